#!/usr/bin/env bash
# Load on the phone remote's command API, measured with wrk against tavrilen-remote, side by side
# with nginx serving a static file of the same bytes.
#
#   bench/remote_load.sh [BUILD_DIR] [--real] [--stall]
#
# 1. A stand-in host that answers every command at once with a 100 KiB snapshot (the same tree
#    each time, as the host hands out an unchanged hot part). Beside it, on 127.0.0.1, nginx from
#    Debian's package (installed here when missing) serves the very bytes of that answer as a
#    static file, with Debian's settings (worker_processes auto, sendfile, tcp_nopush) and no
#    access log. Both get 50 connections for 10 s from wrk, kept alive and then with a new
#    connection per request. Prints requests/s, p50 and p99 of each, the ratios (ours / nginx),
#    the count of answers that were not 200, and our server's threads before, at the peak and
#    1 s after.
# 2. --real: the same against the real engine host (no audio engine), for the record.
# 3. --stall: a host that holds every command for 65 s, under 500 simultaneous requests: every
#    answer must be 400 "o motor nao respondeu a tempo" and the threads stay bounded.
#
# wrk's connections all come from 127.0.0.1 and stand for many phones: the runs lift the share of
# connections one client address may hold (32) with --max-per-address. BUILD_DIR may be an older
# build (before and after in one sitting).
# Ports: ours from 27878, nginx on 27990 (REMOTE_LOAD_NGINX_PORT).
set -euo pipefail
build=${1:-build/default}
shift || true
real=0
stall=0
for a in "$@"; do
  case "$a" in
    --real) real=1 ;;
    --stall) stall=1 ;;
    *) echo "uso: $0 [BUILD_DIR] [--real] [--stall]" >&2; exit 2 ;;
  esac
done
tool="$build/tools/tavrilen-remote"
[ -x "$tool" ] || { echo "missing $tool (build the target tavrilen-remote)" >&2; exit 2; }
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup-deps)" >&2; exit 2; }
nginx_port=${REMOTE_LOAD_NGINX_PORT:-27990}
# An older build without the share per address (to measure before and after) takes no lift.
lift=()
usage_text=$("$tool" --help 2>&1 || true)
[[ $usage_text == *--max-per-address* ]] && lift=(--max-per-address 1000)

nginx_bin() { command -v nginx 2>/dev/null || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true; }
if [ -z "$(nginx_bin)" ]; then
  echo "installing nginx (Debian's package) for the side-by-side run" >&2
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  install_nginx() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q nginx >/dev/null; }
  install_nginx || { "${as_root[@]}" apt-get update -q >/dev/null && install_nginx; }
fi
nginx=$(nginx_bin)
[ -n "$nginx" ] || { echo "nginx could not be installed" >&2; exit 2; }

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as another user
pid=
nginx_pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts tavrilen-remote with the given options, switches the phone remote on and sets PORT,
# TOKEN and pid.
start() {
  [ -n "$pid" ] && { exec 3>&-; kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work/data" "$work/in"
  mkfifo "$work/in"
  "$tool" --data "$work/data" --port 27878 "${lift[@]}" "$@" <"$work/in" >"$work/out" 2>/dev/null &
  pid=$!
  exec 3>"$work/in"
  echo 'remote_set {"on":true,"newCode":false}' >&3
  for _ in $(seq 1 100); do grep -q '"port"' "$work/out" 2>/dev/null && break; sleep 0.1; done
  PORT=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/out" | head -1)
  TOKEN=$(sed -n 's/.*"token": "\([0-9a-fA-F]*\)".*/\1/p' "$work/data/remoto.json")
  [ -n "$PORT" ] && [ -n "$TOKEN" ] || { echo "the remote did not start" >&2; cat "$work/out" >&2; exit 1; }
}

# Starts nginx serving FILE as /snapshot.json on 127.0.0.1:nginx_port.
start_nginx() {
  mkdir -p "$work/www" "$work/nginx"
  cp "$1" "$work/www/snapshot.json"
  chmod -R a+rX "$work/www"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
  "$nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/snapshot.json" && return; sleep 0.1; done
  echo "nginx did not start" >&2
  cat "$work/nginx/error.log" >&2
  exit 1
}

threads() { ls "/proc/$pid/task" | wc -l; }

# A wrk script: the request (POST with the code for ours, GET for nginx) and a summary line that
# also goes to $work/last: requests/s, p50 ms, p99 ms.
lua() {
  local request=$1 extra=$2
  cat >"$work/call.lua" <<LUA
$request
$extra
local non200 = 0
response = function(status, headers, body)
  if status ~= 200 then non200 = non200 + 1 end
end
done = function(summary, latency, requests)
  local rps = summary.requests / (summary.duration / 1e6)
  local p50, p99 = latency:percentile(50) / 1000, latency:percentile(99) / 1000
  io.write(string.format("requests/s %.0f   p50 %.2f ms   p99 %.2f ms   non-200 %d   errors %d\n", rps, p50, p99,
    non200, summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
  local f = io.open("$work/last", "w")
  f:write(string.format("%f %f %f\n", rps, p50, p99))
  f:close()
end
LUA
}

ours_request() {
  cat <<LUA
wrk.method = "POST"
wrk.body = '{"cmd":"snapshot","cold":17}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Tavril-Key"] = "$TOKEN"
LUA
}

load() { wrk -t4 -c50 -d10s --timeout 5s -s "$work/call.lua" "$1" | grep -E 'requests/s' | sed 's/^/  /'; }

# Our server under load, with its threads sampled; then nginx the same way when asked.
run_wrk() {
  local label=$1 extra=$2 side=${3:-}
  local before peak
  echo "$label"
  lua "$(ours_request)" "$extra"
  before=$(threads)
  ( while kill -0 "$pid" 2>/dev/null; do threads; sleep 0.2; done ) >"$work/threads" &
  local sampler=$!
  printf '  tavrilen'
  load "http://127.0.0.1:$PORT/api/call"
  read -r ours_rps _ ours_p99 <"$work/last"
  sleep 1
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  peak=$(sort -n "$work/threads" | tail -1)
  if [ -n "$side" ]; then
    lua "" "$extra"
    printf '  nginx   '
    load "http://127.0.0.1:$nginx_port/snapshot.json"
    read -r nginx_rps _ nginx_p99 <"$work/last"
    awk -v a="$ours_rps" -v b="$nginx_rps" -v c="$ours_p99" -v d="$nginx_p99" \
      'BEGIN { printf "  ratio    requests/s %.2fx (target >= 0.5x)   p99 %.2fx (target <= 2x)\n", a / b, c / d }'
  fi
  echo "  threads: before $before, peak $peak, 1 s after $(threads)"
}

echo "== stand-in host, 100 KiB snapshot, 50 connections, 10 s; nginx beside it"
start --fake-snapshot 100
curl -s -o "$work/answer.json" -H "X-Tavril-Key: $TOKEN" -d '{"cmd":"snapshot","cold":17}' "http://127.0.0.1:$PORT/api/call"
start_nginx "$work/answer.json"
echo "  answer: $(wc -c <"$work/answer.json") bytes, the same file from nginx"
run_wrk "keep-alive" "" side
run_wrk "new connection per request" 'wrk.headers["Connection"] = "close"' side

if [ $real = 1 ]; then
  echo "== real engine host (no audio engine), 50 connections, 10 s"
  start --no-engine
  run_wrk "keep-alive" ""
  run_wrk "new connection per request" 'wrk.headers["Connection"] = "close"'
fi

if [ $stall = 1 ]; then
  echo "== host held for 65 s, 500 simultaneous requests"
  start --fake-snapshot 1 --fake-delay 65000
  before=$(threads)
  ( while kill -0 "$pid" 2>/dev/null; do threads; sleep 0.5; done ) >"$work/threads" &
  sampler=$!
  seq 1 500 | xargs -P 500 -I{} curl -s -o "$work/a.{}" -w '%{http_code}\n' --max-time 180 \
    -H "X-Tavril-Key: $TOKEN" -d '{"cmd":"snapshot"}' "http://127.0.0.1:$PORT/api/call" >"$work/codes"
  sleep 1
  kill "$sampler" 2>/dev/null || true
  echo "  answers: $(sort "$work/codes" | uniq -c | tr '\n' ' ')"
  echo "  texts:   $(for f in "$work"/a.*; do cat "$f"; echo; done | sort | uniq -c | tr '\n' ' ')"
  echo "  threads: before $before, peak $(sort -n "$work/threads" | tail -1), 1 s after $(threads)"
fi
