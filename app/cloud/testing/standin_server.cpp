/*
 * Imitates the cloud service in memory over real loopback sockets, plain or TLS, with faults a
 * test can script. start binds a free port and runs accept_loop on one thread; every accepted
 * connection gets a detached thread in which serve reads one request, logs it, looks up a fault,
 * waits if the request is held, and writes the result. That result is a streamed file or a Reply
 * built by answer, which passes signed-in requests on to answer_songs. mutex_ guards the songs,
 * accounts, log and scripts that these threads share with the test. Destruction stops the
 * acceptor, then waits until no connection is active.
 */
#include "app/cloud/testing/standin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace tavrilen::app::cloud::testing {

namespace {

std::string lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char above 0x7F may be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Base64 in the URL alphabet without "=" padding, the form a PKCE challenge takes. A tail of one
// byte gives two characters and a tail of two gives three, so a 32-byte digest becomes 43.
std::string b64url(const unsigned char* p, std::size_t n)
{
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        // Three bytes fill 24 bits from the top, with absent ones left zero. The single byte 0x4D
        // gives 0x4D0000, whose first two groups of six bits are 19 and 16: "TQ".
        unsigned v = p[i] << 16;
        if (i + 1 < n) v |= p[i + 1] << 8;
        if (i + 2 < n) v |= p[i + 2];
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        if (i + 1 < n) out += k[v >> 6 & 63];
        if (i + 2 < n) out += k[v & 63];
    }
    return out;
}

// `plus` separates query rules from path rules: "a+b%2Fc" becomes "a b/c" with it and "a+b/c"
// without.
std::string pct_decode(std::string_view s, bool plus)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape counts only with two hex digits after it, so "%2" at the end or "%zz" is
        // copied as it stands. The check also keeps stoi from throwing.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += plus && s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

std::string pct_encode(std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        // Unsigned, so that the shift below indexes the table correctly for bytes above 0x7F: 0xC3
        // becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A key without "=" maps to an empty string, which lets the handlers test for "?link" with count.
// When a key is repeated the last value wins: "a=1&a=2" leaves 2.
std::map<std::string, std::string> query_of(std::string_view target)
{
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        out[pct_decode(piece.substr(0, eq), true)] =
            eq == std::string_view::npos ? std::string() : pct_decode(piece.substr(eq + 1), true);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

/** The decoded segments of a path.  */
std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    // Skips the leading slash. The path is split before it is decoded, so "/songs/a%2Fb" gives
    // "songs" and "a/b", not three segments. A trailing slash adds an empty last segment.
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        out.push_back(pct_decode(path.substr(start, slash - start), false));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}


const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    // Every other code, 400 included, gets this filler; HTTP clients are meant to go by the
    // number.
    default: return "Status";
    }
}

json::Value error_body(const char* text)
{
    json::Value v = json::Value::object();
    v["error"] = text;
    return v;
}

/** Reads and writes one connection, plain or TLS.  */
struct Conn {
    // Borrowed, like ssl: serve opens and releases both.
    int fd = -1;
    SSL* ssl = nullptr;
    ssize_t read(char* buf, std::size_t n) const
    {
        // Zero or less means the end, a timeout or an error, and callers stop reading on it.
        return ssl != nullptr ? SSL_read(ssl, buf, static_cast<int>(n)) : ::recv(fd, buf, n, 0);
    }
    /** False when the connection took not all of it.  */
    bool write(std::string_view s) const
    {
        while (!s.empty()) {
            // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a plain
            // send to a closed peer into an error, where SIGPIPE would end the test program.
            const ssize_t n = ssl != nullptr ? SSL_write(ssl, s.data(), static_cast<int>(s.size()))
                                             : ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

// ---- Downloads block: served files from disk, cut short or without a length ---------------

/** Sends a served file's answer: the headers, then the body from disk or memory in pieces
    (256 KiB unless `how` says), stopping after `cut_after` bytes when set.  */
void write_streamed(const Conn& c, const StandinServer::FileServing& how, std::string_view body, std::uint64_t length)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    // Without the length the client can tell the end of the body only by the connection closing.
    if (!how.without_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
    c.write(head + "Connection: close\r\n\r\n");
    // The header keeps the full length: with length 1000 and cut_after 300 the client is promised
    // 1000 bytes and gets 300.
    const std::uint64_t to_send = std::min(length, how.cut_after.value_or(length));
    std::FILE* f = how.disk.empty() ? nullptr : std::fopen(how.disk.c_str(), "rb");
    // The headers are already out, so the client sees a body that ended before its first byte.
    if (!how.disk.empty() && f == nullptr) return;
    std::vector<char> buf(how.piece > 0 ? how.piece : 256 * 1024);
    for (std::uint64_t sent = 0; sent < to_send;) {
        // With 600 KiB to send and the default buffer, the pieces are 256, 256 and 88 KiB.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to_send - sent));
        const std::string_view piece = f != nullptr ? std::string_view(buf.data(), std::fread(buf.data(), 1, want, f))
                                                    : body.substr(static_cast<std::size_t>(sent), want);
        // A file that turns out shorter than `length` ends here; otherwise `sent` would stop
        // growing and the loop would not end.
        if (piece.empty()) break;
        if (!c.write(piece)) break;  // the client has gone
        sent += piece.size();
        if (how.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(how.pause_ms));
    }
    if (f != nullptr) std::fclose(f);
}

// ---- end of the downloads block ----------------------------------------------------------

}  // namespace

std::string gzip(std::string_view in)
{
    z_stream z{};
    // 31 is the largest window, 15, plus 16, which asks zlib for a gzip wrapper in place of its
    // own.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that one deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    // zlib takes a non-const pointer here but doesn't write to its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the spare room off; the total has to be read before deflateEnd.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---- Downloads block ----------------------------------------------------------------------

void StandinServer::serve_file(std::string song, std::string file, FileServing how)
{
    std::lock_guard lock(mutex_);
    // A file on disk gets an empty entry among the songs, so the list shows it, with size 0, and
    // link requests find it. try_emplace leaves existing bytes alone. This runs before the names
    // are moved below.
    if (!how.disk.empty()) songs_[song].try_emplace(file);
    served_files_[{std::move(song), std::move(file)}] = std::move(how);
}

// Finds a file registered through serve_file. nullopt sends the request on to answer, which serves
// ordinary song files itself.
std::optional<StandinServer::StreamedReply> StandinServer::streamed_reply(const LoggedRequest& r)
{
    if (r.method != "GET" || !r.path().starts_with("/files/")) return std::nullopt;
    const auto seg = segments(r.path());
    std::lock_guard lock(mutex_);
    if (seg.size() < 3) return std::nullopt;
    const auto it = served_files_.find({seg[1], seg[2]});
    if (it == served_files_.end()) return std::nullopt;
    // The settings and any in-memory body are copied under the lock, so a slow download doesn't
    // block other requests.
    StreamedReply reply{it->second, {}, 0};
    if (!reply.how.disk.empty()) {
        std::error_code ec;
        reply.length = std::filesystem::file_size(reply.how.disk, ec);
    } else if (songs_.count(seg[1]) && songs_[seg[1]].count(seg[2])) {
        reply.body = songs_[seg[1]][seg[2]];
        reply.length = reply.body.size();
    } else {
        return std::nullopt;
    }
    return reply;
}

// ---- end of the downloads block ----------------------------------------------------------

std::optional<std::string> LoggedRequest::header(std::string_view name) const
{
    // serve stores names in lower case and this comparison is exact, so `name` must be lower case
    // too. The first of several equal headers wins.
    for (const auto& [k, v] : headers) {
        if (k == name) return v;
    }
    return std::nullopt;
}

std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

std::unique_ptr<StandinServer> StandinServer::start(StandinOptions options)
{
    std::unique_ptr<StandinServer> s(new StandinServer());
    s->options_ = std::move(options);
    if (s->options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, s->options_.cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, s->options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            // The context isn't yet in ssl_ctx_, so the destructor wouldn't free it.
            SSL_CTX_free(ctx);
            return nullptr;
        }
        s->ssl_ctx_ = ctx;
    }
    s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The port stays zero, so the system picks a free one and servers can run side by side;
    // getsockname reads it back below.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listen_fd_, 64) != 0 ||
        ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Destroying the half-built server closes the socket; its thread hasn't started, so there
        // is nothing to join.
        return nullptr;
    }
    s->port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the socket and the TLS context without the lock. The
    // raw pointer stays good when the unique_ptr is returned, as the object itself doesn't move.
    s->acceptor_ = std::thread([p = s.get()] { p->accept_loop(); });
    return s;
}

StandinServer::~StandinServer()
{
    // Set before anything is woken: the accept loop and the waiting loops in serve end when they
    // see it.
    stopping_ = true;
    // Wakes the acceptor from its blocking accept. The descriptor is closed only after the join,
    // so its number can't be reused while the loop still holds it.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::unique_lock lock(mutex_);
        // Connection threads are detached and can't be joined, so their count stands in for that.
        // The acceptor is gone by now, so the count can only fall.
        idle_.wait(lock, [this] { return active_ == 0; });
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string StandinServer::base_url() const
{
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void StandinServer::set_fault(std::string key, Fault fault)
{
    std::lock_guard lock(mutex_);
    // The key is "METHOD /path", with the query if the fault is for one exact target. Setting a
    // key again replaces the fault and its countdown.
    faults_[std::move(key)] = std::move(fault);
}

void StandinServer::set_upload_id_prefix(std::string prefix)
{
    std::lock_guard lock(mutex_);
    upload_id_prefix_ = std::move(prefix);
}

void StandinServer::clear_faults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void StandinServer::set_idp_error(std::string error)
{
    std::lock_guard lock(mutex_);
    idp_error_ = std::move(error);
}

std::string StandinServer::add_account(std::string email, std::string name)
{
    std::lock_guard lock(mutex_);
    // Built before the email is moved from. The counter keeps two accounts with one address apart,
    // as in "tok-7-a@b" and "tok-8-a@b".
    std::string token = "tok-" + std::to_string(next_id_++) + "-" + email;
    accounts_[token] = {std::move(email), std::move(name)};
    return token;
}

void StandinServer::add_song(std::string name, std::vector<std::pair<std::string, std::string>> files)
{
    std::lock_guard lock(mutex_);
    auto& song = songs_[std::move(name)];
    // Adds to a song that already exists; only files with the same path are replaced.
    for (auto& [path, bytes] : files) song[path] = std::move(bytes);
}

void StandinServer::set_me(json::Value me)
{
    std::lock_guard lock(mutex_);
    me_ = std::move(me);
}

void StandinServer::set_songs_answer(std::string body)
{
    std::lock_guard lock(mutex_);
    // Raw text and not a json::Value, so a test can also send an answer that isn't valid JSON.
    songs_answer_ = std::move(body);
}

std::string StandinServer::JobScript::job_status(std::string_view status, std::optional<std::string_view> error)
{
    json::Value v = json::Value::object();
    v["status"] = std::string(status);
    // Without an error the key is left out altogether, not set to null.
    if (error) v["error"] = std::string(*error);
    return json::to_compact_text(v);
}

void StandinServer::script_jobs(JobScript script)
{
    std::lock_guard lock(mutex_);
    jobs_ = std::move(script);
    job_questions_ = 0;
}

std::vector<LoggedRequest> StandinServer::log() const
{
    // Returns a copy, so a test can walk it while other requests are being logged.
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t StandinServer::count(std::string_view method_path) const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The query is ignored: "GET /songs" also counts a request for "/songs?x=1".
    for (const auto& r : log_) n += (r.method + " " + r.path()) == method_path ? 1 : 0;
    return n;
}

std::vector<std::string> StandinServer::song_names() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, files] : songs_) out.push_back(name);
    return out;
}

std::vector<std::string> StandinServer::tokens() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [token, who] : accounts_) out.push_back(token);
    return out;
}

void StandinServer::accept_loop()
{
    while (!stopping_) {
        // Close-on-exec keeps programs started by a test from inheriting the socket and holding
        // the connection open.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A failed accept ends the loop only during shutdown; at other times the next client
            // is awaited.
            if (stopping_) return;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            // Counted before the thread starts. Were the thread to count itself, the destructor
            // could see zero while a connection was about to be served.
            ++active_;
        }
        std::thread([this, fd] {
            serve(fd);
            // The count and the notice both happen under the lock, so the destructor can't get
            // past its wait, and destroy the members, until this thread is done with them.
            std::lock_guard lock(mutex_);
            if (--active_ == 0) idle_.notify_all();
        }).detach();
    }
}

void StandinServer::serve(int fd)
{
    Conn c{fd, nullptr};
    if (ssl_ctx_ != nullptr) {
        c.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
        SSL_set_fd(c.ssl, fd);
        // A failed handshake ends here, before anything is logged, so it leaves no trace in log().
        if (SSL_accept(c.ssl) != 1) {
            SSL_free(c.ssl);
            ::close(fd);
            return;
        }
    }
    // Ends a read after five seconds without data, so a client that falls quiet can't keep this
    // thread waiting on one read.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    // What was read past the blank line stays in `data` and becomes the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = c.read(buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    LoggedRequest r;
    // If the connection ended too early, `r` stays empty; it is still logged and still goes
    // through the steps below.
    if (head_end != std::string::npos) {
        std::string_view head = std::string_view(data).substr(0, head_end);
        const auto line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        // In "GET /songs?x=1 HTTP/1.1" the spaces are at 3 and 14, so the target is the 10
        // characters from 4.
        const auto sp1 = line.find(' ');
        const auto sp2 = line.find(' ', sp1 + 1);
        r.method = std::string(line.substr(0, sp1));
        r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t length = 0;
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto end = head.find("\r\n", pos);
            if (end == std::string_view::npos) end = head.size();
            const std::string_view h = head.substr(pos, end - pos);
            const auto colon = h.find(':');
            // Header names don't depend on case in HTTP; one spelling lets header() compare them
            // exactly.
            std::string name = lower(std::string(h.substr(0, colon)));
            std::string value(colon == std::string_view::npos ? "" : h.substr(colon + 1));
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            if (name == "content-length") length = std::stoull(value);
            r.headers.emplace_back(std::move(name), std::move(value));
            pos = end + 2;
        }
        r.body = data.substr(head_end + 4);
        // The rest of the body is read up to the announced length. Without that header the length
        // is 0 and nothing more is awaited.
        while (r.body.size() < length) {
            const ssize_t n = c.read(buf, sizeof buf);
            if (n <= 0) break;
            r.body.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(r);
        // Only the logged copy is shortened, to save memory on large uploads; `r` keeps its body
        // for the handlers.
        if (!options_.keep_bodies) log_.back().body = std::to_string(r.body.size()) + " bytes";
        // A fault for the whole target (with its query) wins over one for the path.
        auto it = faults_.find(r.method + " " + r.target);
        if (it == faults_.end()) it = faults_.find(r.method + " " + r.path());
        if (it != faults_.end()) {
            // Lets that many matching requests through first: with after = 2 the third one fails,
            // and so do later ones until the fault is replaced or cleared.
            if (it->second.after > 0) {
                --it->second.after;
            } else {
                fault = it->second;
            }
        }
    }
    // Called without the lock, as it takes mutex_ itself. The wait comes after logging and before
    // the answer is built, so a held request is already in the log but has changed nothing yet.
    wait_if_held(r);
    Reply reply;
    // Sends not a single byte and then closes. Sleeping in short steps lets shutdown cut the wait
    // short.
    if (fault && fault->silent_ms > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->silent_ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (fault && fault->garbage) {
        c.write("this is not http\r\n\r\n");
    } else if (auto streamed = fault ? std::nullopt : streamed_reply(r)) {
        // Reached only without a fault; with one, the file's in-memory bytes go through answer,
        // and the fault's cut, trickle and stall apply to them.
        write_streamed(c, streamed->how, streamed->body, streamed->length);
    } else {
        // Status 0 keeps the normal answer, so the fault changes only how it is delivered.
        if (fault && fault->status != 0) {
            reply.status = fault->status;
            reply.body = fault->body;
            reply.location = fault->location;
        } else {
            reply = answer(r);
        }
        std::string extra;
        const auto accept = r.header("accept-encoding");
        // Only the header changes: the body goes out as it is, whatever encoding the fault names.
        if (fault && !fault->content_encoding.empty()) {
            extra += "Content-Encoding: " + fault->content_encoding + "\r\n";
        } else if (options_.gzip && accept && accept->find("gzip") != std::string::npos && !reply.body.empty()) {
            reply.body = gzip(reply.body);
            extra += "Content-Encoding: gzip\r\n";
        }
        if (!reply.location.empty()) extra += "Location: " + reply.location + "\r\n";
        // Content-Length below still gives the whole body: 100 bytes with cut_after 40 announce
        // 100 and send 40. After gzip the cut counts compressed bytes.
        const std::size_t sent = fault && fault->cut_after ? std::min(*fault->cut_after, reply.body.size()) : reply.body.size();
        // Needs a body, because writing an empty one succeeds at once and the loop below would
        // spin without the client's departure ever showing.
        const bool endless = fault && fault->endless && !reply.body.empty();
        // The blank line that ends the headers is left out on purpose, so that the drip below can
        // add more of them.
        c.write("HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\nContent-Type: " +
                reply.content_type + "\r\n" +
                (endless ? std::string() : "Content-Length: " + std::to_string(reply.body.size()) + "\r\n") + extra +
                "Connection: close\r\n");
        // Each extra header is fresh data, so a client's timeout for a single read may never fire.
        // With drip_ms 100 and drip_for_ms 1000 about ten are sent.
        if (fault && fault->drip_ms > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->drip_for_ms);
            for (int i = 0; !stopping_ && std::chrono::steady_clock::now() < until; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->drip_ms));
                c.write("X-Wait-" + std::to_string(i) + ": 1\r\n");
            }
        }
        if (fault && fault->trickle_ms > 0) {
            // One byte at a time until all is sent or a write fails: the client has gone.
            bool open = c.write("\r\n");
            // The body goes out at a fixed pace: 100 bytes with trickle_ms 50 take about five
            // seconds.
            for (std::size_t i = 0; open && i < sent && !stopping_; ++i) {
                open = c.write(std::string_view(reply.body).substr(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->trickle_ms));
            }
        } else {
            c.write("\r\n" + reply.body.substr(0, sent));
        }
        // An endless body goes on until a write fails: the client has gone.
        while (endless && !stopping_ && c.write(reply.body)) {
        }
        // Keeps the connection open after the last byte. Together with cut_after, the client is
        // left waiting for bytes that don't come; at 0 the loop doesn't run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault ? fault->stall_ms : 0);
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (c.ssl != nullptr) {
        // Tells the client that the TLS stream ends, without waiting for its reply. This has to
        // come before the socket is closed.
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Returns the token itself, which is the key into accounts_, and not the email. Takes no lock:
// answer calls it with mutex_ held.
std::optional<std::string> StandinServer::account_of(const LoggedRequest& r) const
{
    const auto auth = r.header("authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    // 7 is the length of "Bearer ".
    const std::string token = auth->substr(7);
    if (accounts_.count(token) == 0) return std::nullopt;
    return token;
}

StandinServer::Reply StandinServer::answer(const LoggedRequest& r)
{
    // Held for the whole answer, so each request sees and changes the state in one step.
    // account_of and answer_songs rely on it.
    std::lock_guard lock(mutex_);
    const std::string path = r.path();
    const auto body = json::parse(r.body);
    const auto field = [&](const char* key) -> std::string {
        // A body that isn't JSON, a missing key and a value that isn't a string all read as "", so
        // the handlers have one case to refuse.
        if (!body || !body->is_object() || !body->contains(key) || !(*body)[key].is_string()) return {};
        return (*body)[key].get<std::string>();
    };
    const auto json_reply = [](const json::Value& v, int status = 200) {
        return Reply{status, json::to_compact_text(v), "application/json", {}};
    };
    const auto signed_in = [&](const std::string& email, const std::string& name) {
        std::string token = "tok-" + std::to_string(next_id_++);
        accounts_[token] = {email, name};
        json::Value v = json::Value::object();
        v["token"] = token;
        v["email"] = email;
        v["name"] = name;
        return json_reply(v);
    };

    if (r.method == "POST" && path == "/auth/start") {
        // The offset gives six digits: counter 7 makes "100007". Asking again for the same email
        // replaces the earlier code.
        const std::string code = std::to_string(100000 + next_id_++);
        email_codes_[field("email")] = code;
        json::Value v = json::Value::object();
        v["ok"] = true;
        v["dev_code"] = code;
        return json_reply(v);
    }
    if (r.method == "POST" && path == "/auth/verify") {
        const auto it = email_codes_.find(field("email"));
        // A wrong code or a missing device leaves the code in place for another try; only success
        // uses it up.
        if (it == email_codes_.end() || it->second != field("code") || field("device").empty()) {
            return json_reply(error_body("código inválido"), 400);
        }
        email_codes_.erase(it);
        return signed_in(field("email"), "Conta " + field("email"));
    }
    if (r.method == "GET" && path == "/auth/config") {
        json::Value v = json::Value::object();
        v["google_client_id"] = "standin-client";
        return json_reply(v);
    }
    if (r.method == "GET" && path == "/idp/authorize") {
        // Not const, so that [] can give "" for parameters the client left out.
        auto q = query_of(r.target);
        std::string location = q["redirect_uri"] + "/?state=" + pct_encode(q["state"]);
        // An error set by the test comes first, then a request without the S256 method or the code
        // response type; only then is a code handed out.
        if (!idp_error_.empty()) {
            location += "&error=" + pct_encode(idp_error_);
        } else if (q["code_challenge_method"] != "S256" || q["response_type"] != "code") {
            location += "&error=invalid_request";
        } else {
            // A code holding "/" shows that the desktop decodes it before the exchange.
            const std::string code = "g/" + std::to_string(next_id_++);
            // Kept for the exchange, which must show the matching verifier and the same redirect
            // address.
            google_codes_[code] = {q["code_challenge"], q["redirect_uri"]};
            location += "&code=" + pct_encode(code);
        }
        return Reply{302, {}, "text/plain", location};
    }
    if (r.method == "POST" && path == "/auth/google") {
        const auto it = google_codes_.find(field("code"));
        if (it == google_codes_.end()) return json_reply(error_body("código do Google inválido"), 400);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const std::string verifier = field("verifier");
        SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
        // Hashes the verifier as the client did for its challenge, so only the one who began the
        // sign-in can finish it. Worked out before the erase, which invalidates `it`.
        const bool matches = b64url(digest, sizeof digest) == it->second.first && field("redirect_uri") == it->second.second;
        // Erased before the result is looked at, so a failed exchange uses the code up too.
        google_codes_.erase(it);
        if (!matches || field("device").empty()) return json_reply(error_body("verificador inválido"), 400);
        return signed_in("google@example.com", "Conta Google");
    }
    // Handled ahead of the account check: an address obtained through "?link" works without a
    // token.
    if (path.starts_with("/files/") && r.method == "GET") {
        const auto seg = segments(path);
        // count comes before [], which would otherwise create an empty song for an unknown name.
        if (seg.size() >= 3 && songs_.count(seg[1]) && songs_[seg[1]].count(seg[2])) {
            return Reply{200, songs_[seg[1]][seg[2]], "application/octet-stream", {}};
        }
        return Reply{404, {}, "text/plain", {}};
    }
    if (path.starts_with("/moved/")) return json_reply(json::Value::array());

    // Everything from here on needs a known token.
    const auto account = account_of(r);
    if (!account) return Reply{401, {}, "text/plain", {}};
    if (r.method == "POST" && path == "/auth/logout") {
        // The account is gone with its token, so later requests with it get 401.
        accounts_.erase(*account);
        return json_reply(json::Value::object());
    }
    if (r.method == "GET" && path == "/me") {
        // Replaces the whole answer, but the request still needs a valid token.
        if (me_) return json_reply(*me_);
        json::Value v = json::Value::object();
        v["email"] = accounts_[*account].first;
        v["name"] = accounts_[*account].second;
        v["plan"] = "free";
        v["quota"] = 5;
        v["used"] = songs_.size();
        v["storage_used"] = 0;
        v["storage_total"] = 1073741824;
        return json_reply(v);
    }
    return answer_songs(r, *account);
}

// Runs with mutex_ already held by answer. The account is unused: one set of songs serves all
// accounts.
StandinServer::Reply StandinServer::answer_songs(const LoggedRequest& r, const std::string&)
{
    const std::string path = r.path();
    const auto seg = segments(path);
    const auto q = query_of(r.target);
    const auto json_reply = [](const json::Value& v, int status = 200) {
        return Reply{status, json::to_compact_text(v), "application/json", {}};
    };
    if (path == "/songs" && r.method == "GET") {
        if (songs_answer_) return Reply{200, *songs_answer_, "application/json", {}};
        json::Value list = json::Value::array();
        for (const auto& [name, files] : songs_) {
            json::Value song = json::Value::object();
            song["name"] = name;
            // Sums the files: two of 3 and 5 bytes give a song of 8.
            std::uint64_t size = 0;
            json::Value fl = json::Value::array();
            for (const auto& [p, bytes] : files) {
                json::Value f = json::Value::object();
                f["path"] = p;
                f["size"] = bytes.size();
                size += bytes.size();
                fl.push_back(std::move(f));
            }
            song["files"] = std::move(fl);
            song["size"] = size;
            list.push_back(std::move(song));
        }
        return json_reply(list);
    }
    if (seg.size() == 2 && seg[0] == "songs" && r.method == "DELETE") {
        if (songs_.erase(seg[1]) == 0) return Reply{404, {}, "text/plain", {}};
        return json_reply(json::Value::object());
    }
    if (seg.size() >= 3 && seg[0] == "songs") {
        // The file path may hold "/", encoded or not.
        std::string file = seg[2];
        // "/songs/a/x/y.wav" and "/songs/a/x%2Fy.wav" thus both name the file "x/y.wav".
        for (std::size_t i = 3; i < seg.size(); ++i) file += "/" + seg[i];
        if (r.method == "GET" && q.count("link")) {
            if (!songs_.count(seg[1]) || !songs_[seg[1]].count(file)) return json_reply(error_body("arquivo não existe"), 404);
            json::Value v = json::Value::object();
            // The file's own slashes become %2F, because the "/files/" handlers look at one
            // segment for the file.
            v["path"] = "/files/" + pct_encode(seg[1]) + "/" + pct_encode(file);
            return json_reply(v);
        }
        if (r.method == "PUT" && q.count("mpu") == 0) {
            // When bodies aren't kept the file is still listed, with size 0.
            songs_[seg[1]][file] = options_.keep_bodies ? r.body : std::string();
            return json_reply(json::Value::object());
        }
        if (r.method == "POST" && q.count("mpu") && q.at("mpu") == "create") {
            // The query is decoded before the id is looked up, so a prefix with "+" or "&" in it
            // matches only if the client encodes it.
            const std::string id = upload_id_prefix_ + std::to_string(next_id_++);
            // Creates the entry that marks this id as open; an id without one falls through to the
            // 404 at the end.
            uploads_[id].clear();
            json::Value v = json::Value::object();
            v["uploadId"] = id;
            return json_reply(v);
        }
        if (q.count("mpu") && uploads_.count(q.at("mpu"))) {
            std::string& parts = uploads_[q.at("mpu")];
            if (r.method == "PUT" && q.count("part")) {
                // Parts are joined in the order they arrive; the part number goes only into the
                // etag.
                if (options_.keep_bodies) parts += r.body;
                json::Value v = json::Value::object();
                v["etag"] = "etag-" + q.at("part");
                return json_reply(v);
            }
            if (r.method == "POST" && q.count("complete")) {
                // Only now does the file appear among the songs, so an aborted upload leaves none.
                // `parts` refers into uploads_, so the copy comes before the erase.
                songs_[seg[1]][file] = parts;
                uploads_.erase(q.at("mpu"));
                return json_reply(json::Value::object());
            }
            if (r.method == "POST" && q.count("abort")) {
                uploads_.erase(q.at("mpu"));
                return json_reply(json::Value::object());
            }
        }
    }
    // ---- Section jobs (scripted through script_jobs) ----
    if (path == "/sections" && r.method == "POST") {
        // A new job starts the scripted states from the beginning.
        job_questions_ = 0;
        json::Value v = json::Value::object();
        v["id"] = jobs_.id;
        return json_reply(v);
    }
    if (path == "/jobs" && r.method == "GET") return Reply{200, jobs_.list, "application/json", {}};
    if (seg.size() >= 2 && seg[0] == "jobs" && r.method == "GET") {
        if (seg[1] != jobs_.id) return json_reply(error_body("pedido não existe"), 404);
        if (seg.size() == 3 && seg[2] == "result") return Reply{200, jobs_.result, "application/json", {}};
        // The empty check also protects the subtraction below, which would wrap around at size 0.
        if (seg.size() != 2 || jobs_.states.empty()) return Reply{404, {}, "text/plain", {}};
        // Each question moves one state on and the last one repeats: three states are answered as
        // 0, 1, 2, 2.
        const std::size_t at = std::min(job_questions_++, jobs_.states.size() - 1);
        return Reply{200, jobs_.states[at], "application/json", {}};
    }
    // ---- end of section jobs ----
    return Reply{404, {}, "text/plain", {}};
}

// ---- Held requests -------------------------------------------------------------------------
// A test holds "METHOD /path" to act while such a request is on the wire (a cancel, say), then
// releases it; the request then gets its normal answer. Stopping the server releases it too.

void StandinServer::hold(std::string method_path)
{
    std::lock_guard lock(mutex_);
    // The key carries no query, so holding "GET /songs" also holds "/songs?x=1".
    held_.insert(std::move(method_path));
}

void StandinServer::release_held()
{
    {
        std::lock_guard lock(mutex_);
        // Releases every held key at once, not a single one.
        held_.clear();
    }
    held_cv_.notify_all();
}

std::size_t StandinServer::held_waiting() const
{
    std::lock_guard lock(mutex_);
    // Lets a test wait until its request has really arrived before it acts.
    return held_waiting_;
}

void StandinServer::wait_if_held(const LoggedRequest& r)
{
    std::unique_lock lock(mutex_);
    const std::string key = r.method + " " + r.path();
    if (held_.count(key) == 0) return;
    // The loop below gives the lock up while it waits, so a test can still release the request. It
    // also wakes every 20 ms, because the destructor sets stopping_ without notifying held_cv_.
    ++held_waiting_;
    while (!stopping_ && held_.count(key) != 0) held_cv_.wait_for(lock, std::chrono::milliseconds(20));
    --held_waiting_;
}

}  // namespace tavrilen::app::cloud::testing
