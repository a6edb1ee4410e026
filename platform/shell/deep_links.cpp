/*
 * Registers the program as handler of its URL scheme and passes opened links between two of its
 * processes over a Unix stream socket. Registration writes the desktop entry, asks xdg-mime for
 * the current handler and sets one only when the answer is blank. The sender connects, writes its
 * payload and closes, and that close marks the end of the payload. The receiver binds and listens
 * in start, then a thread serves one connection after another until the destructor wakes it
 * through a pipe.
 */
#include "platform/shell/deep_links.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"

extern char** environ;

namespace tavrilen::platform {

namespace fs = std::filesystem;

namespace {

std::string env_or_empty(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

/** A path quoted for an Exec line: inside double quotes, with ", `, $ and \ escaped.  */
std::string exec_quoted(const std::string& path)
{
    // The path a$b leaves the first loop as "a\$b and, with the closing quote added, the second
    // one as "a\\$b". A backslash in the path itself ends up as four.
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    // In a desktop file a backslash is itself escaped once more.
    std::string escaped;
    for (const char c : out + "\"") {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

/** Runs a program without a shell and returns its standard output; none when it cannot run or
    fails.  */
std::optional<std::string> run_for_output(std::vector<std::string> args)
{
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy made by dup2 as
    // descriptor 1 does not carry the flag and stays open there.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The pointers refer to the strings in args, so args must not change until the spawn is done.
    // The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[1024];
    ssize_t n = 0;
    // End of file comes only when no copy of the write end is open, which is why ours is closed
    // before this loop. Reading before waiting also keeps a program with much output from blocking
    // on a full pipe.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure just like a non-zero exit code, and the text read so far
    // is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

sockaddr_un address_of(const fs::path& socket)
{
    // The struct starts zeroed and at most one byte less than the field is copied, so sun_path
    // stays null-terminated.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

}  // namespace

std::string desktop_entry_text(const fs::path& exe)
{
    return "[Desktop Entry]\nType=Application\nName=Tavrilen\nExec=" + exec_quoted(exe.string()) +
           " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" + std::string(kUrlScheme) + ";\n";
}

fs::path user_applications_folder()
{
    const std::string xdg = env_or_empty("XDG_DATA_HOME");
    // Only an absolute value counts; an unset, empty or relative one falls back to the folder
    // under HOME.
    if (!xdg.empty() && xdg.front() == '/') return fs::path(xdg) / "applications";
    return fs::path(env_or_empty("HOME")) / ".local" / "share" / "applications";
}

Result<void> register_url_scheme(const fs::path& exe, const fs::path& applications, const std::string& xdg_mime)
{
    std::error_code ec;
    fs::create_directories(applications, ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui criar " + applications.string());
    // The entry is written before xdg-mime is asked to use it. It is also rewritten when a handler
    // already exists, so an entry that is already the handler picks up a changed program path.
    if (auto written = write_file_atomic(applications / "tavrilen.desktop", desktop_entry_text(exe)); !written) {
        return written;
    }
    const std::string mime = "x-scheme-handler/" + std::string(kUrlScheme);
    auto current = run_for_output({xdg_mime, "query", "default", mime});
    if (!current) return Error{"nao consegui consultar o xdg-mime"};
    if (current->find_first_not_of(" \t\r\n") != std::string::npos) return ok();  // another handler stays
    if (!run_for_output({xdg_mime, "default", "tavrilen.desktop", mime})) {
        return Error{"nao consegui registrar o endereco tavrilen:// no xdg-mime"};
    }
    return ok();
}

fs::path hand_off_socket_path()
{
    // Both processes compute this path on their own, so it has to depend on nothing but the
    // environment and the user id.
    const std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/') return fs::path(runtime) / "tavrilen-links.sock";
    const fs::path dir = fs::temp_directory_path() / ("tavrilen-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    return dir / "links.sock";
}

// An empty payload sends nothing and returns true as soon as the connection is made;
// LinkListener::start uses that to find out whether somebody listens. True means that the bytes
// were written to the socket, not that the listener has handled them.
bool hand_off_links(const fs::path& socket, std::string_view payload)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un addr = address_of(socket);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    bool sent = true;
    while (!payload.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error result; without it SIGPIPE
        // would end the process by default.
        const ssize_t n = ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sent = false;
            break;
        }
        // send may take fewer bytes than offered, so the rest goes out in the next round.
        payload.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return sent;
}

Result<std::unique_ptr<LinkListener>> LinkListener::start(fs::path socket, std::function<void(std::string)> on_links)
{
    std::unique_ptr<LinkListener> l(new LinkListener());
    l->socket_ = std::move(socket);
    l->on_links_ = std::move(on_links);
    if (::pipe2(l->stop_pipe_, O_CLOEXEC) != 0) return Error{std::strerror(errno)};
    l->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->fd_ < 0) return Error{std::strerror(errno)};
    const sockaddr_un addr = address_of(l->socket_);
    // EADDRINUSE only says that the socket file exists. The empty hand-off tells the cases apart:
    // if it connects, a listener is alive, and its loop drops the empty payload.
    if (::bind(l->fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A socket nobody answers on is what a program that ended left behind.
        if (errno != EADDRINUSE || hand_off_links(l->socket_, "")) return Error{std::strerror(EADDRINUSE)};
        ::unlink(l->socket_.c_str());
        if (::bind(l->fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Error{std::strerror(errno)};
    }
    ::chmod(l->socket_.c_str(), 0600);
    if (::listen(l->fd_, 8) != 0) return Error{std::strerror(errno)};
    // The thread starts last, when the members that loop reads are set, so they need no lock. The
    // object lives on the heap, so the captured pointer stays valid when the unique_ptr is moved.
    l->thread_ = std::thread([p = l.get()] { p->loop(); });
    return l;
}

LinkListener::~LinkListener()
{
    // The byte wakes the poll in loop, and the join comes before the descriptors are closed so
    // that the thread does not use them afterwards. The callback must not destroy its own
    // listener, since a thread cannot join itself.
    if (stop_pipe_[1] >= 0) (void)::write(stop_pipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(socket_.c_str());
    }
    for (const int fd : stop_pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void LinkListener::loop()
{
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is looked at first, so a waiting connection does not delay the end.
        if (fds[1].revents != 0) return;
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel supplies the peer's user id, so it does not depend on anything the peer
        // sends. A connection from another user is closed unread.
        const bool same_user = ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        std::string payload;
        if (same_user) {
            // A peer that connects and stays silent is given up after two seconds; otherwise it
            // would hold up the thread and the destructor's join.
            timeval tv{2, 0};
            ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[4096];
            ssize_t n = 0;
            // The limit is 65536 bytes, or 16 full buffers. A payload of exactly that size gets
            // one more recv, which finds the end; any further byte takes the size over the limit,
            // and the payload is then dropped whole instead of being cut.
            while (payload.size() <= kMaxHandOffBytes && (n = ::recv(conn, buf, sizeof buf, 0)) > 0) {
                payload.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(conn);
        if (same_user && !payload.empty() && payload.size() <= kMaxHandOffBytes) on_links_(std::move(payload));
    }
}

}  // namespace tavrilen::platform
