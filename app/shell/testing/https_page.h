// A loopback HTTPS server for the chart window's tests: Debian's Python serves a folder with a
// throw-away certificate made by `openssl req`. Missing tools leave it not ready (tests skip).
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrilen::app::testing {

class HttpsPage {
public:
    // Blocks until the server has told its port. Each early return leaves port_ at 0, which is
    // what ready() tests.
    explicit HttpsPage(const std::filesystem::path& dir) : dir_(dir)
    {
        // The key and certificate land in the served folder itself, where the server script looks
        // for them.
        const std::string cert = "cd '" + dir.string() +
                                 "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 "
                                 "-subj /CN=localhost >/dev/null 2>&1";
        if (std::system(cert.c_str()) != 0 || ::access("/usr/bin/python3", X_OK) != 0) return;
        // Port 0 lets the system pick a free one, so parallel tests do not collide. The flush
        // matters: output to a pipe is buffered, and the constructor would wait for a line that
        // never leaves the server.
        static const char* kServer =
            "import http.server,ssl,sys,functools\n"
            "class Q(http.server.SimpleHTTPRequestHandler):\n"
            "  def log_message(self,*a): pass\n"
            "H=functools.partial(Q,directory=sys.argv[1])\n"
            "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
            "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER);c.load_cert_chain(sys.argv[1]+'/cert.pem',sys.argv[1]+'/key.pem')\n"
            "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
            "print(s.server_address[1],flush=True)\n"
            "s.serve_forever()\n";
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's standard output becomes the pipe's write end, which carries the port number
        // back.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string d = dir.string();
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(kServer),
                        const_cast<char*>(d.c_str()), nullptr};
        const int rc = posix_spawn(&pid_, "/usr/bin/python3", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) {
            // After a failed spawn the pid is unspecified, so it is put back to the value the
            // destructor ignores.
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The parent's write end is closed by now, so a server that dies before printing gives end
        // of file here instead of a wait without end.
        FILE* f = ::fdopen(out[0], "r");
        if (f == nullptr || std::fscanf(f, "%d", &port_) != 1) port_ = 0;
        if (f != nullptr) std::fclose(f);
    }
    ~HttpsPage()
    {
        // Tests pid_ and not port_, so a server that started but gave no port is stopped too. kill
        // with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop and reap the same process a second time.
    HttpsPage(const HttpsPage&) = delete;
    HttpsPage& operator=(const HttpsPage&) = delete;

    [[nodiscard]] bool ready() const { return port_ > 0; }
    [[nodiscard]] std::string url(const std::string& path) const
    {
        // Uses the name in the certificate's subject; the server itself listens on 127.0.0.1.
        return "https://localhost:" + std::to_string(port_) + path;
    }
    void put(const std::string& path, const std::string& html) const
    {
        // `path` must begin with "/", which is cut off because joining an absolute path would
        // discard dir_. "/a/b" becomes dir_/a/b/index.html, the file Python's handler serves for
        // the folder address "/a/b/".
        const auto file = dir_ / path.substr(1) / "index.html";
        std::filesystem::create_directories(file.parent_path());
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(html.data(), 1, html.size(), f);
        std::fclose(f);
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tavrilen::app::testing
