#!/usr/bin/env bash
# Load on the phone remote's command API, measured with wrk against tavrilen-remote.
#
#   bench/remote_load.sh [BUILD_DIR] [--real] [--stall]
#
# 1. A stand-in host that answers every command at once with a 100 KiB snapshot: 50 connections
#    for 10 s, with keep-alive and with a new connection per request. Prints requests/s, the 99th
#    percentile latency, the count of answers that were not 200, and the server's threads before,
#    at the peak and 1 s after.
# 2. --real: the same against the real engine host (no audio engine), for the record.
# 3. --stall: a host that holds every command for 65 s, under 500 simultaneous requests: every
#    answer must be 400 "o motor nao respondeu a tempo" and the threads stay bounded.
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

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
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
  "$tool" --data "$work/data" --port 27878 "$@" <"$work/in" >"$work/out" 2>/dev/null &
  pid=$!
  exec 3>"$work/in"
  echo 'remote_set {"on":true,"newCode":false}' >&3
  for _ in $(seq 1 100); do grep -q '"port"' "$work/out" 2>/dev/null && break; sleep 0.1; done
  PORT=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/out" | head -1)
  TOKEN=$(sed -n 's/.*"token": "\([0-9a-fA-F]*\)".*/\1/p' "$work/data/remoto.json")
  [ -n "$PORT" ] && [ -n "$TOKEN" ] || { echo "the remote did not start" >&2; cat "$work/out" >&2; exit 1; }
}

threads() { ls "/proc/$pid/task" | wc -l; }

lua() {
  cat >"$work/call.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"cmd":"snapshot","cold":17}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Tavril-Key"] = "$TOKEN"
$1
local non200 = 0
response = function(status, headers, body)
  if status ~= 200 then non200 = non200 + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("  requests/s %.0f   p99 %.2f ms   non-200 %d (wrk counted %d)   errors %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000, non200,
    summary.errors.status, summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA
}

run_wrk() {
  local label=$1 extra=$2
  lua "$extra"
  local before peak=0 t
  before=$(threads)
  echo "$label"
  ( while kill -0 "$pid" 2>/dev/null; do t=$(threads); echo "$t"; sleep 0.2; done ) >"$work/threads" &
  local sampler=$!
  wrk -t4 -c50 -d10s --timeout 5s -s "$work/call.lua" "http://127.0.0.1:$PORT/api/call" | grep -E 'requests/s'
  sleep 1
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  peak=$(sort -n "$work/threads" | tail -1)
  echo "  threads: before $before, peak $peak, 1 s after $(threads)"
}

echo "== stand-in host, 100 KiB snapshot, 50 connections, 10 s"
start --fake-snapshot 100
run_wrk "keep-alive" ""
run_wrk "new connection per request" 'wrk.headers["Connection"] = "close"'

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
  echo "  texts:   $(cat "$work"/a.* | sort | uniq -c | tr '\n' ' ')"
  echo "  threads: before $before, peak $(sort -n "$work/threads" | tail -1), 1 s after $(threads)"
fi
