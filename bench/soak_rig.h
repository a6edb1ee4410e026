// The pieces of the soaks (set_soak.cpp, engine_soak.cpp) that stand outside the program under
// test: the generated songs, a trivial JACK client that counts the server's xruns, the twin server
// with its control client in a process of its own, and the phone's HTTP connection.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/piped_child.h"
#include "library/song/arrangement.h"
#include "library/song/audio_file.h"
#include "library/song/song_config.h"
#include "platform/audio/jack_clients.h"
#include "platform/audio/testing/jack_test_server.h"

namespace tavrilen::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kSoakRate = 44100;
inline constexpr std::uint32_t kSoakPeriod = 128;
inline constexpr double kBarSeconds = 2.0;        // 120 bpm in 4/4
inline constexpr std::uint32_t kSectionBars = 4;  // every section but the last

/** One generated song: a click and `tracks - 1` stereo backing tracks (one file written, the
    others hard links to it: each is still opened, decoded and buffered on its own), with a beat
    grid, sections of four bars and the original arrangement.  */
struct SoakSong {
    std::string name;
    double seconds = 0;
    std::uint32_t sections = 0;

    /** The id of the section holding second `at` of the song (1-based, the last when past it).  */
    [[nodiscard]] std::uint32_t section_at(double at) const
    {
        const auto s = static_cast<std::uint32_t>(std::max(0.0, at) / (kBarSeconds * kSectionBars)) + 1;
        return std::min(s, sections);
    }
};

/** `frames` of a click at 120 bpm: a short pulse every half second.  */
inline std::vector<float> soak_click(std::uint64_t frames)
{
    std::vector<float> click(frames, 0.0F);
    for (std::uint64_t at = 0; at < frames; at += kSoakRate / 2) {
        for (std::uint64_t k = 0; k < 400 && at + k < frames; ++k) click[at + k] = 0.5F;
    }
    return click;
}

/** Writes the song.json of `folder`: a 120 bpm grid in 4/4 over `bars` bars, sections of
    kSectionBars bars and the original arrangement; the number of sections.  */
inline std::uint32_t write_soak_map(const fs::path& folder, std::uint32_t bars)
{
    library::SongConfig cfg;
    cfg.map.grid = library::BeatGrid{120.0, 4, 0, kSoakRate, {}};
    std::uint32_t id = 1;
    for (std::uint32_t bar = 0; bar < bars; bar += kSectionBars, ++id) {
        cfg.map.sections.push_back({id, "Parte " + std::to_string(id), bar, std::min(kSectionBars, bars - bar)});
    }
    library::ensure_original_arrangement(cfg.map);
    if (!library::write_song_config(folder, cfg)) std::abort();
    return id - 1;
}

inline SoakSong write_soak_song(const fs::path& folder, std::string name, double seconds, std::size_t tracks,
                                std::size_t index)
{
    const auto bars = static_cast<std::uint32_t>(std::max(3.0, std::round(seconds / kBarSeconds)));
    seconds = bars * kBarSeconds;
    const auto frames = static_cast<std::uint64_t>(seconds * kSoakRate);
    fs::create_directories(folder);
    const std::vector<float> click = soak_click(frames);
    std::vector<float> vs(frames * 2);
    const double hz = 110.0 * static_cast<double>(1 + index % 5);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.1 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kSoakRate));
        vs[2 * i] = v;
        vs[2 * i + 1] = -v;
    }
    if (!library::save_wav_file(folder / "Click.wav", click, 1, kSoakRate) ||
        !library::save_wav_file(folder / "VS 1.wav", vs, 2, kSoakRate)) {
        std::fprintf(stderr, "nao consegui gravar as faixas de '%s'\n", name.c_str());
        std::abort();
    }
    for (std::size_t t = 2; t < tracks; ++t) {
        fs::create_hard_link(folder / "VS 1.wav", folder / ("VS " + std::to_string(t) + ".wav"));
    }
    return SoakSong{std::move(name), seconds, write_soak_map(folder, bars)};
}

/** A trivial client of a JACK server: one output port it fills with silence, and the count of the
    server's xruns it is told of. Nothing else runs in its process callback.  */
class XrunCounter {
public:
    explicit XrunCounter(const std::string& server)
    {
        auto opened = audio::detail::open_jack_client("contador", server);
        if (!opened) {
            why_ = opened.error().message();
            return;
        }
        client_ = *opened;
        port_ = jack_port_register(client_, "saida", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &XrunCounter::process, this);
        jack_set_xrun_callback(client_, &XrunCounter::xrun, this);
        if (port_ == nullptr || jack_activate(client_) != 0) why_ = "o cliente de controle nao ativou";
    }
    ~XrunCounter()
    {
        if (client_ != nullptr) audio::detail::close_jack_client(client_, nullptr, std::chrono::seconds(10));
    }
    XrunCounter(const XrunCounter&) = delete;
    XrunCounter& operator=(const XrunCounter&) = delete;

    [[nodiscard]] bool ok() const { return client_ != nullptr && why_.empty(); }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] std::uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<XrunCounter*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, n));
        std::fill_n(out, n, 0.0F);
        return 0;
    }
    static int xrun(void* arg)
    {
        static_cast<XrunCounter*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint64_t> xruns_{0};
    std::string why_;
};

/** A dummy JACK server like the one under test (real-time when the system grants it), falling
    back to a server without real-time scheduling; its own output goes to `log` when one is
    named.  */
struct SoakServer {
    std::optional<audio::testing::JackTestServer> server;
    bool realtime = false;

    explicit SoakServer(const fs::path& log = {})
    {
        server.emplace(kSoakPeriod, kSoakRate, true, 2, log);
        realtime = server->available();
        if (!realtime) server.emplace(kSoakPeriod, kSoakRate, false, 2, log);
    }
    [[nodiscard]] bool available() const { return server->available(); }
};

inline constexpr const char* kControlFlag = "--servidor-de-controle";

/** The body of the control process: the twin server (its output into `log` when named) and its
    trivial client; prints "pronto rt" (or "pronto normal") once both run, then the xrun count
    for every line it reads; ends with its input.  */
inline int run_control_process(const fs::path& log = {})
{
    SoakServer twin(log);
    if (!twin.available()) {
        std::printf("falhou %s\n", twin.server->why().c_str());
        return 1;
    }
    XrunCounter counter(twin.server->name());
    if (!counter.ok()) {
        std::printf("falhou %s\n", counter.why().c_str());
        return 1;
    }
    std::printf("pronto %s\n", twin.realtime ? "rt" : "normal");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::printf("%llu\n", static_cast<unsigned long long>(counter.xruns()));
        std::fflush(stdout);
    }
    return 0;
}

/** The control process, started from this program's own file (named `program`) with
    kControlFlag and the server's log when one is named: a twin server in a process of its own,
    since libjack serves one server per process.  */
class ControlTwin {
public:
    explicit ControlTwin(const char* program, const fs::path& log = {})
        : child_([&] {
              if (log.empty()) {
                  ::execl("/proc/self/exe", program, kControlFlag, static_cast<char*>(nullptr));
              } else {
                  ::execl("/proc/self/exe", program, kControlFlag, log.c_str(), static_cast<char*>(nullptr));
              }
          })
    {
        if (!child_.running()) {
            why_ = "o processo de controle nao comecou";
            return;
        }
        const std::string first = child_.line();
        if (first.rfind("pronto ", 0) == 0) {
            realtime_ = first == "pronto rt";
            ready_ = true;
        } else {
            why_ = first.empty() ? "o processo de controle nao respondeu" : first;
        }
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] bool realtime() const { return realtime_; }
    [[nodiscard]] const std::string& why() const { return why_; }

    /** The twin server's xruns so far.  */
    [[nodiscard]] std::uint64_t xruns()
    {
        return child_.ask_count("?");
    }

private:
    PipedChild child_;
    bool ready_ = false;
    bool realtime_ = false;
    std::string why_;
};

/** An HTTP answer: its status and body.  */
struct PhoneAnswer {
    int status = 0;
    std::string body;
};

/** One kept-alive connection to the phone remote on 127.0.0.1, as the phone page holds it.  */
class PhoneConnection {
public:
    PhoneConnection(std::uint16_t port, std::string pin) : port_(port), pin_(std::move(pin)) {}
    ~PhoneConnection() { drop(); }
    PhoneConnection(const PhoneConnection&) = delete;
    PhoneConnection& operator=(const PhoneConnection&) = delete;

    /** POSTs `body` to /api/call; the answer when one came within `limit`.  */
    std::optional<PhoneAnswer> call(const std::string& body, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        if (fd_ < 0 && !connect_now()) return std::nullopt;
        const std::string request = "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tavril-Key: " + pin_ +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        auto answer = exchange(request, until);
        if (!answer) drop();
        return answer;
    }

private:
    bool connect_now()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            drop();
            return false;
        }
        return true;
    }
    void drop()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    static int left_ms(Clock::time_point until)
    {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    }
    std::optional<PhoneAnswer> exchange(const std::string& request, Clock::time_point until)
    {
        for (std::size_t sent = 0; sent < request.size();) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, left_ms(until)) <= 0) return std::nullopt;
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return std::nullopt;
            sent += static_cast<std::size_t>(n);
        }
        std::string got;
        std::size_t need = std::string::npos;
        std::size_t body_at = 0;
        char buf[16384];
        for (;;) {
            const auto head_end = got.find("\r\n\r\n");
            if (need == std::string::npos && head_end != std::string::npos) {
                const auto cl = got.find("Content-Length: ");
                if (cl == std::string::npos || cl > head_end) return std::nullopt;
                body_at = head_end + 4;
                need = body_at + std::stoul(got.substr(cl + 16));
            }
            if (need != std::string::npos && got.size() >= need) {
                return PhoneAnswer{std::atoi(got.c_str() + 9), got.substr(body_at, need - body_at)};
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left_ms(until)) <= 0) return std::nullopt;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::uint16_t port_;
    std::string pin_;
    int fd_ = -1;
};

/** A field of this process's /proc/self/status in MiB ("VmRSS", "VmHWM").  */
inline double self_status_mib(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0.0;
    char line[256];
    double out = 0.0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') out = std::strtod(line + n + 1, nullptr) / 1024.0;
    }
    std::fclose(f);
    return out;
}

}  // namespace tavrilen::bench
