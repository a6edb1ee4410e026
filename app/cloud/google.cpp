// The Google sign-in: a one-shot listener on 127.0.0.1, the authorization page in the browser
// (PKCE S256 and a state value), the redirect back, and the code exchange with the service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "app/cloud/bodies.h"
#include "app/cloud/pkce.h"
#include "app/cloud/query.h"
#include "app/cloud/session.h"

// Signs the user in with Google in one call that blocks until it succeeds, fails or times out.
// cloud_login_google asks the server for the client id, draws the verifier and the state, listens
// on a loopback port and sends the browser to an address that carries the port, the state and the
// verifier's hash. It then polls the listener until a request returns the same state, and hands
// the code to exchange_code. The listener has to exist before the browser starts, because its port
// is part of the redirect address.
extern char** environ;

namespace tavrilen::app::cloud {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSignedIn = "Pronto, você entrou no Tavrilen";
constexpr std::string_view kFailed = "Não deu certo";
constexpr std::string_view kCancelled = "Login cancelado";

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so a descriptor is closed
// once and the early returns below need no close call.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Swaps rather than closes: the descriptor held before goes to the other object and is closed
    // when that one is destroyed.
    Socket& operator=(Socket&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

Error os_error(int err) { return Error{std::strerror(err)}; }

std::string answer_page(std::string_view message)
{
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavrilen</title></head>"
        "<body style=\"font-family:system-ui,sans-serif;background:#141019;color:#eee;display:grid;"
        "place-items:center;height:100vh;margin:0\"><div style=\"text-align:center\">"
        "<h1 style=\"font-weight:700\">MSG</h1><p style=\"color:#aaa\">Pode fechar esta aba e voltar ao Tavrilen.</p>"
        "</div></body></html>";
    // The message goes into the HTML without escaping, so it has to be a fixed text like the
    // constants above, not something read from a request.
    page.replace(page.find("MSG"), 3, message);
    return page;
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop drops what went out and goes on.
        // Without MSG_NOSIGNAL, a connection closed by the browser would raise SIGPIPE, which by
        // default ends the whole program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away: nothing to tell it
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_loopback_reply(int fd, std::string_view page)
{
    // Content-Length is a count of bytes, as size() is; an accented letter in the UTF-8 page
    // counts as two.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(page.size()) + "\r\n\r\n";
    write_all(fd, head + std::string(page));
}

void write_not_found(int fd) { write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); }

Result<std::pair<Socket, std::uint16_t>> open_listener()
{
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return os_error(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back after the bind.
    addr.sin_port = 0;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return os_error(errno);
    if (::listen(s.fd(), 16) != 0) return os_error(errno);
    socklen_t len = sizeof addr;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return os_error(errno);
    return std::pair{std::move(s), ntohs(addr.sin_port)};
}

/** The exchange of the code for the account, stored on success.  */
Result<void> exchange_code(const CloudApp& app, const std::string& code, const std::string& redirect,
                           const std::string& verifier)
{
    json::Value body = json::Value::object();
    body["code"] = code;
    body["device"] = device_name();
    // Has to be the same text as in the authorization address, just as the verifier has to be the
    // one whose hash was sent as the challenge; OAuth refuses the code otherwise.
    body["redirect_uri"] = redirect;
    body["verifier"] = verifier;
    Request r;
    r.method = "POST";
    r.url = load_cloud_session(app).server + "/auth/google";
    r.json_body(body);
    auto doc = json_answer(app.agent().send(std::move(r)));
    if (!doc) return std::move(doc).error();
    return store_sign_in_answer(app, *doc);
}

}  // namespace

// Success means that the program was started, not that it showed the page.
Result<void> open_in_browser(const CloudApp& app, std::string_view url)
{
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    if (!web) return Error{"não consegui abrir o navegador: endereço não permitido"};
    // argv needs writable character pointers, hence the two copies. The address is one argument
    // and not part of a shell command line, so its "&" signs have no special meaning.
    std::string program = app.settings.browser_program;
    std::string arg(url);
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the text is made from rc and not from
    // errno.
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return Error{"não consegui abrir o navegador: " + std::string(std::strerror(rc))};
    // An exited child stays a zombie until its status is collected. The detached thread waits for
    // it so that the sign-in need not, and copies pid because this function may return first.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ok();
}

Result<void> cloud_login_google(const CloudApp& app)
{
    Request config;
    config.url = load_cloud_session(app).server + "/auth/config";
    auto doc = json_answer(app.agent().send(std::move(config)));
    if (!doc) return std::move(doc).error();
    // find runs on an object only; any other JSON type gets end() here and the same error as a
    // missing or null id.
    const auto id = doc->is_object() ? doc->find("google_client_id") : doc->end();
    if (!doc->is_object() || id == doc->end() || !id->is_string()) {
        return Error{"o login com Google ainda não foi ligado no servidor"};
    }
    const std::string client_id = id->get<std::string>();

    // 48 bytes give 64 base64url characters, within the 43 to 128 that PKCE allows for a verifier.
    auto verifier_bytes = random_bytes(48);
    if (!verifier_bytes) return std::move(verifier_bytes).error();
    const std::string verifier = base64url(*verifier_bytes);
    const std::string challenge = s256_challenge(verifier);
    auto state_bytes = random_bytes(24);
    if (!state_bytes) return std::move(state_bytes).error();
    const std::string state = base64url(*state_bytes);

    auto listener = open_listener();
    if (!listener) return std::move(listener).error();
    const Socket server = std::move(listener->first);
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->second);
    // The challenge and the state go in as they are, since base64url has no character that needs
    // an escape. The redirect does need it: its "://" becomes "%3A%2F%2F".
    const std::string auth_url = app.settings.google_authorization_endpoint +
                                 "?client_id=" + encode_path_segment(client_id) +
                                 "&redirect_uri=" + encode_path_segment(redirect) + "&response_type=code&scope=" +
                                 encode_path_segment("openid email profile") + "&code_challenge=" + challenge +
                                 "&code_challenge_method=S256&state=" + state + "&prompt=select_account";
    if (auto opened = open_in_browser(app, auth_url); !opened) return opened;

    // A blocking accept could sleep past the deadline if nobody connects. A browser that comes
    // back before this point waits in the listen queue.
    const int flags = ::fcntl(server.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(server.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return os_error(errno);
    const auto deadline = Clock::now() + app.settings.google_wait;

    while (true) {
        if (Clock::now() > deadline) return Error{"o login demorou demais: tente de novo"};
        Socket conn(::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.fd() < 0) {
            // EAGAIN and EWOULDBLOCK mean that nobody has connected yet, and the other two pass by
            // themselves. Any further error ends the sign-in.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                std::this_thread::sleep_for(app.settings.google_poll);
                continue;
            }
            return os_error(errno);
        }
        // On Linux an accepted socket does not inherit O_NONBLOCK, so recv would wait without end
        // on a connection that sends nothing; this limits it to five seconds.
        timeval tv{5, 0};
        (void)::setsockopt(conn.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
        // A timeout or a read error counts as an empty request, which has no state and gets the
        // 404.
        if (n < 0) n = 0;
        const auto query = loopback_request_query(std::string_view(buf, static_cast<std::size_t>(n)));

        const auto got_state = query.find("state");
        // Checked before error and code, so a request without the right state can neither finish
        // nor cancel the sign-in.
        if (got_state == query.end() || got_state->second != state) {
            write_not_found(conn.fd());
            continue;
        }
        // The page is the same for every error value; only the returned text tells a refusal by
        // the user from other errors.
        if (const auto error = query.find("error"); error != query.end()) {
            write_loopback_reply(conn.fd(), answer_page(kCancelled));
            if (error->second == "access_denied") return Error{"login cancelado"};
            return Error{"o Google recusou: " + error->second};
        }
        const auto code = query.find("code");
        if (code == query.end()) continue;  // closed without an answer

        // The browser waits for this page while the service exchanges the code.
        auto outcome = exchange_code(app, code->second, redirect, verifier);
        // The page depends on the outcome, so it is written after the exchange. A failed write
        // does not change what is returned.
        write_loopback_reply(conn.fd(), answer_page(outcome ? kSignedIn : kFailed));
        return outcome;
    }
}

}  // namespace tavrilen::app::cloud
