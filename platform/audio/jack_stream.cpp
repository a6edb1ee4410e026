#include "platform/audio/jack_stream.h"

#include <jack/jack.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/thread_name.h"

namespace tavrilen::audio::detail {

namespace {

/** Largest period a stream can take without being rebuilt (JACK's own upper bound).  */
constexpr std::uint32_t kMaxFrames = 8192;
constexpr std::uint16_t kMaxChannels = 256;

std::atomic<bool> g_not_realtime_logged{false};

std::mutex g_clients_mutex;                // every client open and close
std::condition_variable g_clients_changed;
std::atomic<int> g_dead_clients{0};         // clients of a stopped server not closed yet
std::vector<std::pair<jack_client_t*, std::string>> g_open_clients;  // guarded by g_clients_mutex

void drop_jack_message(const char*) {}

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class End : int { None = 0, Lost = 1, Invalidated = 2 };

/** How long a running stream may go without a process call before the server is asked.  */
constexpr auto kStallLimit = std::chrono::seconds(2);

class JackStream final : public AudioStream {
public:
    JackStream(bool output, std::string server, StreamConfig config,
               std::unique_ptr<OutputCallback> out, std::unique_ptr<InputCallback> in)
        : output_(output), server_(std::move(server)), config_(config), out_cb_(std::move(out)),
          in_cb_(std::move(in))
    {
        ::sem_init(&events_, 0, 0);
    }

    ~JackStream() override
    {
        stop();
        quit_.store(true, std::memory_order_release);
        ::sem_post(&events_);
        if (watcher_.joinable()) watcher_.join();
        if (client_ != nullptr) close_jack_client(client_);
        ::sem_destroy(&events_);
    }

    JackStream(const JackStream&) = delete;
    JackStream& operator=(const JackStream&) = delete;

    /** Connects to the server and registers the ports; the stream stays stopped.  */
    Result<void> open()
    {
        quiet_jack_messages();
        if (config_.channels == 0 || config_.channels > kMaxChannels) {
            return Error{fmt::format("{} canais pedidos; o JACK aceita de 1 a {}", config_.channels,
                                     kMaxChannels)};
        }
        if (config_.format != SampleFormat::F32) {
            return Error{fmt::format("formato {} nao suportado (o JACK usa F32)",
                                     sample_format_name(config_.format))};
        }
        auto client = open_jack_client(output_ ? "tavrilen" : "tavrilen-entrada", server_);
        if (!client) return std::move(client).error();
        client_ = *client;
        const std::uint32_t rate = jack_get_sample_rate(client_);
        const std::uint32_t frames = jack_get_buffer_size(client_);
        if (config_.sample_rate != rate) {
            return Error{fmt::format("taxa {} Hz nao suportada (o servidor JACK '{}' roda a {} Hz)",
                                     config_.sample_rate, server_, rate)};
        }
        if (config_.buffer_frames && *config_.buffer_frames != frames) {
            return Error{fmt::format("o servidor JACK '{}' usa buffer de {} frames", server_, frames)};
        }
        config_.buffer_frames = frames;

        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsPhysical | (output_ ? JackPortIsInput : JackPortIsOutput));
        if (ports != nullptr) {
            for (const char** p = ports; *p != nullptr; ++p) physical_.emplace_back(*p);
            jack_free(static_cast<void*>(ports));
        }
        for (std::uint16_t c = 0; c < config_.channels; ++c) {
            const std::string port_name = fmt::format("{}_{}", output_ ? "saida" : "entrada", c + 1);
            jack_port_t* port = jack_port_register(client_, port_name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                   output_ ? JackPortIsOutput : JackPortIsInput, 0);
            if (port == nullptr) return Error{fmt::format("nao consegui criar a porta JACK {}", port_name)};
            ports_.push_back(port);
        }
        interleaved_.assign(std::size_t{std::max(frames, kMaxFrames)} * config_.channels, 0.0F);

        if (jack_set_process_callback(client_, &JackStream::process, this) != 0 ||
            jack_set_xrun_callback(client_, &JackStream::xrun, this) != 0 ||
            jack_set_buffer_size_callback(client_, &JackStream::buffer_size, this) != 0) {
            return Error{"nao consegui instalar os callbacks do JACK"};
        }
        jack_on_info_shutdown(client_, &JackStream::shutdown, this);

        try {
            watcher_ = std::thread([this] { watch(); });
        } catch (const std::system_error& e) {
            return Error{fmt::format("nao consegui criar a thread: {}", e.what())};
        }
        return ok();
    }

    Result<void> play() override
    {
        std::lock_guard lock{control_};
        if (end_.load(std::memory_order_acquire) != 0) {
            return Error{fmt::format("o servidor JACK '{}' parou", server_)};
        }
        if (active_) return ok();
        count_xruns_from_.store(UINT64_MAX, std::memory_order_release);
        running_.store(true, std::memory_order_release);
        if (jack_activate(client_) != 0) {
            running_.store(false);
            return Error{fmt::format("nao consegui ativar o cliente no servidor JACK '{}'", server_)};
        }
        active_ = true;
        const std::size_t n = std::min(ports_.size(), physical_.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char* ours = jack_port_name(ports_[i]);
            const int rc = output_ ? jack_connect(client_, ours, physical_[i].c_str())
                                   : jack_connect(client_, physical_[i].c_str(), ours);
            if (rc != 0 && rc != EEXIST) {
                spdlog::warn("JACK: nao consegui ligar {} a {}", ours, physical_[i]);
            }
        }
        // The graph changes of starting (activation, connections) may cost the server a cycle;
        // glitches count from two cycles after the stream is wired.
        count_xruns_from_.store(cycles_.load(std::memory_order_relaxed) + 2, std::memory_order_release);
        jack_latency_range_t range{};
        jack_port_get_latency_range(ports_.front(), output_ ? JackPlaybackLatency : JackCaptureLatency,
                                    &range);
        const std::uint64_t latency = std::max<std::uint64_t>(range.max, *config_.buffer_frames);
        latency_ns_.store(static_cast<std::int64_t>(latency * 1'000'000'000ULL / config_.sample_rate));
        if (jack_is_realtime(client_) == 0 && !g_not_realtime_logged.exchange(true)) {
            spdlog::warn("o servidor JACK '{}' roda sem tempo real; o audio pode falhar sob carga "
                         "(inicie o jackd com -R e de ao usuario o grupo audio)",
                         server_);
        }
        return ok();
    }

    void stop() override
    {
        if (in_process_.load(std::memory_order_acquire) &&
            ::pthread_equal(process_thread_.load(std::memory_order_acquire), ::pthread_self())) {
            running_.store(false, std::memory_order_release);  // from the callback: only ask
            return;
        }
        std::lock_guard lock{control_};
        running_.store(false, std::memory_order_release);
        if (!active_) return;
        active_ = false;
        // A client whose server is gone takes no more calls but jack_client_close.
        if (end_.load(std::memory_order_acquire) != static_cast<int>(End::Lost)) {
            jack_deactivate(client_);  // returns after the cycle in progress
        }
    }

    [[nodiscard]] StreamConfig config() const override { return config_; }

    [[nodiscard]] StreamStats stats() const override
    {
        return {frames_.load(std::memory_order_relaxed), xruns_.load(std::memory_order_relaxed),
                end_.load(std::memory_order_acquire) == static_cast<int>(End::Lost)};
    }

    [[nodiscard]] JackLoad load() const
    {
        JackLoad l;
        std::lock_guard lock{control_};
        if (client_ != nullptr && end_.load() == 0) l.dsp_load_percent = jack_cpu_load(client_);
        const std::uint64_t cycles = cycles_.load(std::memory_order_relaxed);
        const double period_ns = 1e9 * static_cast<double>(*config_.buffer_frames) / config_.sample_rate;
        l.cycles = cycles;
        if (cycles > 0) {
            l.callback_share_mean =
                static_cast<double>(busy_ns_.load(std::memory_order_relaxed)) / cycles / period_ns;
            l.callback_share_max = static_cast<double>(busy_max_ns_.load(std::memory_order_relaxed)) / period_ns;
        }
        return l;
    }

private:
    static int process(jack_nframes_t n, void* arg) noexcept
    {
        static_cast<JackStream*>(arg)->process_rt(n);
        return 0;
    }

    void process_rt(jack_nframes_t n) noexcept
    {
        ticks_.fetch_add(1, std::memory_order_relaxed);
        if (!in_process_.load(std::memory_order_relaxed)) {
            process_thread_.store(::pthread_self(), std::memory_order_relaxed);
            in_process_.store(true, std::memory_order_release);
        }
        const std::uint16_t ch = config_.channels;
        const bool deliver = running_.load(std::memory_order_acquire) &&
                             end_.load(std::memory_order_relaxed) == 0 &&
                             std::size_t{n} * ch <= interleaved_.size();
        if (!deliver) {
            if (output_) {
                for (jack_port_t* p : ports_) {
                    std::memset(jack_port_get_buffer(p, n), 0, sizeof(float) * n);
                }
            }
            return;
        }
        const std::int64_t start = now_ns();
        float* buf = interleaved_.data();
        const std::size_t count = std::size_t{n} * ch;
        const std::int64_t latency = latency_ns_.load(std::memory_order_relaxed);
        if (output_) {
            const OutputBuffer b{std::span<std::byte>(reinterpret_cast<std::byte*>(buf), count * sizeof(float)),
                                 SampleFormat::F32, ch, n};
            out_cb_->fill_rt(b, OutputTime{start, start + latency});
            for (std::uint16_t c = 0; c < ch; ++c) {
                auto* dst = static_cast<float*>(jack_port_get_buffer(ports_[c], n));
                for (jack_nframes_t f = 0; f < n; ++f) dst[f] = buf[std::size_t{f} * ch + c];
            }
        } else {
            for (std::uint16_t c = 0; c < ch; ++c) {
                const auto* src = static_cast<const float*>(jack_port_get_buffer(ports_[c], n));
                for (jack_nframes_t f = 0; f < n; ++f) buf[std::size_t{f} * ch + c] = src[f];
            }
            const InputBuffer b{std::span<const std::byte>(reinterpret_cast<const std::byte*>(buf),
                                                           count * sizeof(float)),
                                SampleFormat::F32, ch, n};
            in_cb_->receive_rt(b, InputTime{start, start - latency});
        }
        frames_.fetch_add(n, std::memory_order_relaxed);
        const auto busy = static_cast<std::uint64_t>(now_ns() - start);
        cycles_.fetch_add(1, std::memory_order_relaxed);
        busy_ns_.fetch_add(busy, std::memory_order_relaxed);
        if (busy > busy_max_ns_.load(std::memory_order_relaxed)) {
            busy_max_ns_.store(busy, std::memory_order_relaxed);
        }
    }

    static int xrun(void* arg) noexcept
    {
        auto* self = static_cast<JackStream*>(arg);
        if (!self->running_.load(std::memory_order_acquire)) return 0;
        if (self->cycles_.load(std::memory_order_relaxed) < self->count_xruns_from_.load(std::memory_order_acquire)) {
            return 0;
        }
        self->xruns_.fetch_add(1, std::memory_order_relaxed);
        ::sem_post(&self->events_);
        return 0;
    }

    static int buffer_size(jack_nframes_t n, void* arg) noexcept
    {
        auto* self = static_cast<JackStream*>(arg);
        if (n != *self->config_.buffer_frames) {
            self->changed_frames_.store(n, std::memory_order_relaxed);
            self->end(End::Invalidated);
        }
        return 0;
    }

    static void shutdown(jack_status_t, const char* reason, void* arg) noexcept
    {
        static_cast<JackStream*>(arg)->lose(reason);
    }

    /** The server is gone: from its shutdown notice, or found dead by the watcher when the
        notice never came. The first of the two wins.  */
    void lose(const char* reason) noexcept
    {
        if (lose_claimed_.exchange(true, std::memory_order_acq_rel)) return;
        if (reason != nullptr) std::strncpy(reason_, reason, sizeof(reason_) - 1);
        int none = 0;
        if (end_.compare_exchange_strong(none, static_cast<int>(End::Lost), std::memory_order_acq_rel)) {
            g_dead_clients.fetch_add(1, std::memory_order_acq_rel);
            ::sem_post(&events_);
        }
    }

    /** While the stream runs and the server has not called us for kStallLimit, asks whether
        its socket still answers; a server that died without a word is a lost one.  */
    void check_stall(std::uint64_t& last_ticks, std::chrono::steady_clock::time_point& last_change)
    {
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t ticks = ticks_.load(std::memory_order_relaxed);
        if (!running_.load(std::memory_order_acquire) || ticks != last_ticks) {
            last_ticks = ticks;
            last_change = now;
            return;
        }
        if (now - last_change < kStallLimit) return;
        last_change = now;
        if (!jack_server_answers(server_)) lose("nao responde mais");
    }

    void end(End kind) noexcept
    {
        int none = 0;
        if (end_.compare_exchange_strong(none, static_cast<int>(kind), std::memory_order_acq_rel)) {
            ::sem_post(&events_);
        }
    }

    /** Hands the events of the JACK threads to on_error, away from the process thread.  */
    void watch()
    {
        platform::set_current_thread_name(output_ ? "jack-eventos" : "jack-eventos-ent");
        std::uint64_t reported = 0;
        bool ended = false;
        std::uint64_t last_ticks = 0;
        auto last_change = std::chrono::steady_clock::now();
        while (true) {
            timespec until{};
            ::clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_nsec += 500'000'000;
            if (until.tv_nsec >= 1'000'000'000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1'000'000'000;
            }
            const int rc = ::sem_clockwait(&events_, CLOCK_MONOTONIC, &until);
            if (quit_.load(std::memory_order_acquire)) return;
            if (ended) continue;
            if (rc != 0) {
                if (errno == ETIMEDOUT) check_stall(last_ticks, last_change);
                continue;
            }
            const std::uint64_t xruns = xruns_.load(std::memory_order_relaxed);
            for (; reported < xruns; ++reported) {
                report({StreamErrorKind::BufferUnderrun, "xrun no servidor JACK"});
            }
            const int kind = end_.load(std::memory_order_acquire);
            if (kind == static_cast<int>(End::Lost)) {
                ended = true;
                const std::string text =
                    reason_[0] != '\0'
                        ? fmt::format("o servidor JACK '{}' parou ({})", server_, reason_)
                        : fmt::format("o servidor JACK '{}' parou", server_);
                // Said before the client is closed: closing can take a moment.
                report({StreamErrorKind::DeviceNotAvailable, text});
                close_dead_client();
            } else if (kind == static_cast<int>(End::Invalidated)) {
                ended = true;
                const std::string text =
                    fmt::format("o servidor JACK '{}' mudou o buffer para {} frames", server_,
                                changed_frames_.load());
                report({StreamErrorKind::StreamInvalidated, text});
            }
        }
    }

    /** Closes the client of a stopped server at once (see open_jack_client).  */
    void close_dead_client()
    {
        std::lock_guard lock{control_};
        running_.store(false, std::memory_order_release);
        active_ = false;
        if (client_ == nullptr) return;
        close_jack_client(client_);
        client_ = nullptr;
        g_dead_clients.fetch_sub(1, std::memory_order_acq_rel);
        g_clients_changed.notify_all();
    }

    void report(const StreamError& e)
    {
        if (out_cb_) out_cb_->on_error(e);
        if (in_cb_) in_cb_->on_error(e);
    }

    const bool output_;
    const std::string server_;
    StreamConfig config_;
    std::unique_ptr<OutputCallback> out_cb_;
    std::unique_ptr<InputCallback> in_cb_;

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::string> physical_;
    std::vector<float> interleaved_;

    mutable std::mutex control_;  // play, stop and load
    bool active_ = false;         // guarded by control_
    std::atomic<bool> running_{false};
    std::atomic<pthread_t> process_thread_{};
    std::atomic<bool> in_process_{false};  // process_thread_ is known
    std::atomic<int> end_{0};
    std::atomic<bool> lose_claimed_{false};
    std::atomic<std::uint64_t> ticks_{0};  // every process call, delivering or not
    std::atomic<std::uint32_t> changed_frames_{0};
    char reason_[256]{};  // written before end_ is set

    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::int64_t> latency_ns_{0};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> count_xruns_from_{UINT64_MAX};  // the cycle glitches count from
    std::atomic<std::uint64_t> busy_ns_{0};
    std::atomic<std::uint64_t> busy_max_ns_{0};

    sem_t events_{};
    std::atomic<bool> quit_{false};
    std::thread watcher_;
};

Result<std::unique_ptr<AudioStream>> open_stream(bool output, const std::string& server,
                                                 const StreamConfig& config,
                                                 std::unique_ptr<OutputCallback> out,
                                                 std::unique_ptr<InputCallback> in)
{
    auto stream = std::make_unique<JackStream>(output, server, config, std::move(out), std::move(in));
    if (auto r = stream->open(); !r) return std::move(r).error();
    return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace

bool jack_server_answers(const std::string& server)
{
    // PipeWire's libjack has no server socket of its own and none of the state above.
    static const bool pipewire = std::string_view{jack_get_version_string()}.find("PipeWire") !=
                                 std::string_view::npos;
    if (pipewire) return true;
    std::string name = server;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr
                                 ? fmt::format("/dev/shm/jack_{}_0", name)
                                 : fmt::format("/dev/shm/jack_{}_{}_0", name, ::getuid());
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return answers;
}

Result<jack_client_t*> open_jack_client(const char* client_name, const std::string& server)
{
    quiet_jack_messages();
    std::unique_lock lock{g_clients_mutex};
    g_clients_changed.wait_for(lock, std::chrono::seconds(2),
                               [] { return g_dead_clients.load(std::memory_order_acquire) == 0; });
    for (const auto& [client, other] : g_open_clients) {
        if (other != server) {
            return Error{fmt::format("servidor JACK '{}' nao pode ser usado junto com o '{}'", server, other)};
        }
    }
    // A server that has just started answers on its socket a moment before it takes clients:
    // try again briefly while the socket answers.
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < 5 && client == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!jack_server_answers(server)) break;
        jack_status_t status{};
        client = jack_client_open(client_name, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, server.c_str());
    }
    if (client == nullptr) return Error{fmt::format("servidor JACK '{}' nao esta rodando", server)};
    g_open_clients.emplace_back(client, server);
    return client;
}

void close_jack_client(jack_client_t* client)
{
    if (client == nullptr) return;
    {
        std::lock_guard lock{g_clients_mutex};
        jack_client_close(client);
        std::erase_if(g_open_clients, [&](const auto& c) { return c.first == client; });
    }
    g_clients_changed.notify_all();
}

void quiet_jack_messages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&drop_jack_message);
        jack_set_info_function(&drop_jack_message);
    });
}

Result<std::unique_ptr<AudioStream>> open_jack_output(const std::string& server,
                                                      const StreamConfig& config,
                                                      std::unique_ptr<OutputCallback> callback)
{
    return open_stream(true, server, config, std::move(callback), nullptr);
}

Result<std::unique_ptr<AudioStream>> open_jack_input(const std::string& server,
                                                     const StreamConfig& config,
                                                     std::unique_ptr<InputCallback> callback)
{
    return open_stream(false, server, config, nullptr, std::move(callback));
}

}  // namespace tavrilen::audio::detail

namespace tavrilen::audio {

std::optional<JackLoad> jack_load(const AudioStream& stream)
{
    const auto* jack = dynamic_cast<const detail::JackStream*>(&stream);
    if (jack == nullptr) return std::nullopt;
    return jack->load();
}

}  // namespace tavrilen::audio
