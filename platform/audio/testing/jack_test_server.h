// A private JACK server for tests and benchmarks, and small JACK clients that record from or
// play into ports of the stream under test.
//
//   JackTestServer server;             // jackd --no-realtime -n <unique> -d dummy -r 44100 -p 256
//   JackTestServer rt(64, 44100, true); // jackd -R (real-time, when the system allows it)
//   JackTestServer wide(128, 48000, false, 8);  // 8 playback ports (-P 8)
//   JackTestServer logged(128, 44100, true, 2, "/tmp/x/jackd.log");  // the server's own output kept
//   if (!server.available()) GTEST_SKIP() << server.why();
//
// The server is stopped by its process id when the object goes (or by stop(); end_with(SIGKILL)
// ends it as a crash would), and what it leaves behind is cleaned up.
#pragma once

#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/jack_host.h"
#include "platform/audio/jack_clients.h"

namespace tavrilen::audio::testing {

/** The jackd program on PATH, or an empty path.  */
inline std::filesystem::path find_jackd()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / "jackd";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

class JackTestServer {
public:
    explicit JackTestServer(std::uint32_t period = 256, std::uint32_t rate = 44100, bool realtime = false,
                            std::uint16_t playback = 2, std::filesystem::path log = {})
        : period_(std::to_string(period)), rate_(std::to_string(rate)), playback_(std::to_string(playback)),
          realtime_(realtime), log_(std::move(log))
    {
        static std::atomic<int> counter{0};
        name_ = "tavrilen-teste-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (find_jackd().empty()) {
            why_ = "jackd nao instalado (scripts/setup-deps instala o jackd2)";
            return;
        }
        pid_ = spawn();
        if (pid_ < 0) {
            why_ = "nao consegui iniciar o jackd";
            return;
        }
        // A busy machine can take a while to start a server: wait for it, generously.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (probe_jack_server(name_)) return;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                why_ = "o jackd de teste terminou ao iniciar (o JACK aceita 8 servidores por maquina)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "o jackd de teste nao respondeu";
        stop();
    }
    ~JackTestServer() { stop(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    [[nodiscard]] bool available() const { return pid_ > 0 && why_.empty(); }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::string id() const { return "jack:" + name_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    /** Ends the server with `signal` (SIGTERM as a user stops it, SIGKILL as a crash) and waits
        for it, killing it after 30 s. Its leftovers go with stop().  */
    void end_with(int signal)
    {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        left_entry_ = !ended_cleanly(reap(pid_)) || left_entry_;
        pid_ = -1;
    }

    /** Stops the server (SIGTERM) and removes what it left behind.  */
    void stop()
    {
        end_with(SIGTERM);
        // A server that did not end by itself (killed, or dead of a broken pipe while a client
        // left) keeps its entry among the eight servers JACK allows on the machine: a server of
        // the same name takes the entry back and gives it up when it ends cleanly.
        if (std::exchange(left_entry_, false)) {
            if (const pid_t again = spawn(); again > 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!detail::jack_server_answers(name_) && std::chrono::steady_clock::now() < until &&
                       ::waitpid(again, nullptr, WNOHANG) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ::kill(again, SIGTERM);
                reap(again);
            }
        }
        // Clients still open when the server went leave their semaphores behind.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
            const std::string file = entry.path().filename().string();
            if (file.find("_" + name_ + "_") != std::string::npos) std::filesystem::remove(entry.path(), ec);
        }
    }

private:
    /** Starts jackd for name_; the server dies with this process, even when a test crashes.  */
    pid_t spawn() const
    {
        std::vector<std::string> args{find_jackd().string(), realtime_ ? "-R" : "--no-realtime", "-n", name_,
                                      "-d", "dummy", "-r", rate_, "-p", period_};
        if (playback_ != "2") args.insert(args.end(), {"-P", playback_});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            const int out = log_.empty() ? ::open("/dev/null", O_WRONLY)
                                         : ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    /** Waits for `pid` to end (SIGKILL after 30 s); its wait status.  */
    static int reap(pid_t pid)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }

    static bool ended_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

    std::string name_;
    std::string why_;
    std::string period_;
    std::string rate_;
    std::string playback_;
    bool realtime_ = false;
    std::filesystem::path log_;  // empty: the server's output is dropped
    pid_t pid_ = -1;
    bool left_entry_ = false;  // the server ended without giving up its entry
};

/** A JACK client with one port per channel that either records what reaches its input ports
    (connected from the ports whose names match `pattern`, in name order) or plays a constant
    per channel into them.  */
class JackTestClient {
public:
    enum class Mode { Record, Play };

    JackTestClient(const std::string& server, Mode mode, std::size_t channels,
                   std::size_t capacity_frames = 44100 * 4)
        : mode_(mode), data_(channels, std::vector<float>(capacity_frames, 0.0F)),
          levels_(channels)
    {
        auto opened = detail::open_jack_client(mode == Mode::Record ? "teste-gravador" : "teste-gerador",
                                               server);
        if (!opened) return;
        client_ = *opened;
        for (std::size_t c = 0; c < channels; ++c) {
            const std::string n = (mode == Mode::Record ? "in_" : "out_") + std::to_string(c + 1);
            ports_.push_back(jack_port_register(client_, n.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                mode == Mode::Record ? JackPortIsInput : JackPortIsOutput, 0));
        }
        jack_set_process_callback(client_, &JackTestClient::process, this);
        jack_activate(client_);
    }
    ~JackTestClient() { detail::close_jack_client(client_, nullptr, std::chrono::seconds(60)); }
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    [[nodiscard]] bool ok() const { return client_ != nullptr; }

    /** Every port of the server whose full name matches `pattern`.  */
    [[nodiscard]] std::vector<std::string> ports_matching(const std::string& pattern) const
    {
        std::vector<std::string> out;
        const std::regex re(pattern);
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
        if (ports == nullptr) return out;
        for (const char** p = ports; *p != nullptr; ++p) {
            if (std::regex_search(*p, re)) out.emplace_back(*p);
        }
        jack_free(static_cast<void*>(ports));
        return out;
    }

    /** Connects port c of this client with others[c] (from them when recording, to them when
        playing). Returns whether all connected.  */
    bool connect(const std::vector<std::string>& others)
    {
        bool all = others.size() >= ports_.size();
        for (std::size_t c = 0; c < ports_.size() && c < others.size(); ++c) {
            const char* mine = jack_port_name(ports_[c]);
            const int rc = mode_ == Mode::Record ? jack_connect(client_, others[c].c_str(), mine)
                                                 : jack_connect(client_, mine, others[c].c_str());
            all = all && (rc == 0 || rc == EEXIST);
        }
        return all;
    }

    /** The full names of the ports connected to `port`.  */
    [[nodiscard]] std::vector<std::string> connections(const std::string& port) const
    {
        std::vector<std::string> out;
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        if (p == nullptr) return out;
        const char** names = jack_port_get_all_connections(client_, p);
        if (names == nullptr) return out;
        for (const char** n = names; *n != nullptr; ++n) out.emplace_back(*n);
        jack_free(static_cast<void*>(names));
        return out;
    }

    void set_level(std::size_t channel, float level) { levels_[channel].store(level); }

    /** Frames recorded so far.  */
    [[nodiscard]] std::size_t frames() const { return frames_.load(std::memory_order_acquire); }
    [[nodiscard]] const std::vector<float>& channel(std::size_t c) const { return data_[c]; }

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<JackTestClient*>(arg);
        for (std::size_t c = 0; c < self->ports_.size(); ++c) {
            auto* buf = static_cast<float*>(jack_port_get_buffer(self->ports_[c], n));
            if (self->mode_ == Mode::Play) {
                for (jack_nframes_t f = 0; f < n; ++f) buf[f] = self->levels_[c].load(std::memory_order_relaxed);
                continue;
            }
            const std::size_t at = self->frames_.load(std::memory_order_relaxed);
            auto& dst = self->data_[c];
            for (jack_nframes_t f = 0; f < n && at + f < dst.size(); ++f) dst[at + f] = buf[f];
        }
        if (self->mode_ == Mode::Record) {
            const std::size_t at = self->frames_.load(std::memory_order_relaxed);
            self->frames_.store(std::min(at + n, self->data_.front().size()), std::memory_order_release);
        }
        return 0;
    }

    Mode mode_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::vector<float>> data_;
    std::vector<std::atomic<float>> levels_;
    std::atomic<std::size_t> frames_{0};
};

}  // namespace tavrilen::audio::testing
