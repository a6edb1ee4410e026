#include "platform/audio/jack_stream.h"

#include <jack/jack.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/audio/jack_clients.h"
#include "platform/audio/jack_host.h"
#include "platform/thread_name.h"

namespace tavrilen::audio::detail {

namespace {

/** Largest period a stream can take (JACK's own upper bound); the server may change its
    period to any size up to it while the stream runs.  */
constexpr std::uint32_t kMaxFrames = 8192;
constexpr std::uint16_t kMaxChannels = 256;

/** How long a running stream may go without a process call before the server is asked.  */
constexpr auto kStallLimit = std::chrono::seconds(2);
/** How long dropping a stream waits for its client to be closed (the closer goes on after).  */
constexpr auto kCloseWait = std::chrono::seconds(3);

std::atomic<bool> g_not_realtime_logged{false};

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class End : int { None = 0, Lost = 1, Invalidated = 2 };

/** Nanoseconds to add to a time of libjack's clock (microseconds) to get one of ours.  */
std::int64_t jack_clock_offset_ns()
{
    std::int64_t best = INT64_MAX;
    std::int64_t offset = 0;
    for (int i = 0; i < 5; ++i) {
        const std::int64_t before = now_ns();
        const auto jack = static_cast<std::int64_t>(jack_get_time());
        const std::int64_t after = now_ns();
        if (after - before < best) {
            best = after - before;
            offset = before + (after - before) / 2 - jack * 1000;
        }
    }
    return offset;
}

/** Where the server's frame time meets our clock, for every stream of the process (it has
    clients of one server at a time): dated by the first stream, kept while any is open. The
    times of all the streams count from it, whole frames apart, so that an output and an input
    compare frame for frame however the server's own estimate of its cycles' times wanders.  */
struct FrameClock {
    std::mutex lock;
    int users = 0;                 // guarded by lock
    jack_nframes_t frame = 0;      // guarded by lock
    std::int64_t ns = 0;           // guarded by lock
};

FrameClock& frame_clock()
{
    static FrameClock clock;
    return clock;
}

/** A JACK client of one server with one port per channel. Stopping and dropping never call
    libjack: stop only ends the deliveries, and the client is closed by the closer thread
    (jack_clients.h), which dropping waits for at most kCloseWait.  */
class JackStream final : public AudioStream, private ClientCallbacks {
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
        jack_client_t* client = take_client();
        if (client != nullptr) close_jack_client(client, link_, kCloseWait);
        if (link_) link_->detach();  // the close may still be queued: nothing reaches us after this
        ::sem_destroy(&events_);
        if (counted_) {
            FrameClock& clock = frame_clock();
            const std::lock_guard lock{clock.lock};
            --clock.users;
        }
    }

    JackStream(const JackStream&) = delete;
    JackStream& operator=(const JackStream&) = delete;

    /** Connects to the server and registers the ports; the stream stays stopped.  */
    Result<void> open()
    {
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
        rt_client_ = client_;
        {
            FrameClock& clock = frame_clock();
            const std::lock_guard lock{clock.lock};
            if (clock.users++ == 0) {
                const jack_time_t at = jack_get_time();
                clock.frame = jack_time_to_frames(client_, at);
                clock.ns = static_cast<std::int64_t>(at) * 1000 + jack_clock_offset_ns();
            }
            base_frame_ = clock.frame;
            base_ns_ = clock.ns;
            counted_ = true;
        }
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
        period_.store(frames, std::memory_order_relaxed);
        reported_period_ = frames;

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

        ClientCallbacks& callbacks = *this;
        link_ = std::make_shared<ClientLink>(callbacks, output_ ? ports_ : std::vector<jack_port_t*>{});
        if (!link_->install(client_)) return Error{"nao consegui instalar os callbacks do JACK"};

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
        if (end_.load(std::memory_order_acquire) != 0 || client_ == nullptr) {
            return Error{fmt::format("o servidor JACK '{}' parou", server_)};
        }
        count_xruns_from_.store(UINT64_MAX, std::memory_order_release);
        running_.store(true, std::memory_order_seq_cst);
        if (!active_) {
            if (jack_activate(client_) != 0) {
                running_.store(false, std::memory_order_seq_cst);
                return Error{fmt::format("nao consegui ativar o cliente no servidor JACK '{}'", server_)};
            }
            active_ = true;
            connect_ports();
        }
        // The graph changes of starting (activation, connections) may cost the server a cycle;
        // glitches count from two cycles after the stream is wired.
        count_xruns_from_.store(cycles_.load(std::memory_order_relaxed) + 2, std::memory_order_release);
        refresh_latency_locked();
        ::sem_post(&events_);
        if (jack_is_realtime(client_) == 0 && !g_not_realtime_logged.exchange(true)) {
            spdlog::warn("o servidor JACK '{}' roda sem tempo real; o audio pode falhar sob carga "
                         "(inicie o jackd com -R e de ao usuario o grupo audio)",
                         server_);
        }
        return ok();
    }

    /** Ends the deliveries to the callback: an output plays silence from the next cycle on.
        From another thread it returns once a delivery in progress has ended; from the
        callback it only asks. Takes no lock and calls no JACK function, so it returns whatever
        the server does.  */
    void stop() override
    {
        running_.store(false, std::memory_order_seq_cst);
        if (in_process_.load(std::memory_order_acquire) &&
            ::pthread_equal(process_thread_.load(std::memory_order_acquire), ::pthread_self())) {
            return;
        }
        while (delivering_.load(std::memory_order_seq_cst)) std::this_thread::yield();
    }

    [[nodiscard]] StreamConfig config() const override
    {
        StreamConfig c = config_;
        c.buffer_frames = period_.load(std::memory_order_relaxed);
        return c;
    }

    [[nodiscard]] StreamStats stats() const override
    {
        return {frames_.load(std::memory_order_relaxed), xruns_.load(std::memory_order_relaxed),
                end_.load(std::memory_order_acquire) == static_cast<int>(End::Lost)};
    }

    [[nodiscard]] JackLoad load() const
    {
        JackLoad l;
        {
            std::lock_guard lock{control_};
            if (client_ != nullptr && end_.load() == 0) l.dsp_load_percent = jack_cpu_load(client_);
        }
        const std::uint64_t cycles = cycles_.load(std::memory_order_relaxed);
        const double period_ns = 1e9 * static_cast<double>(period_.load(std::memory_order_relaxed)) / config_.sample_rate;
        l.cycles = cycles;
        if (cycles > 0) {
            l.callback_share_mean =
                static_cast<double>(busy_ns_.load(std::memory_order_relaxed)) / cycles / period_ns;
            l.callback_share_max = static_cast<double>(busy_max_ns_.load(std::memory_order_relaxed)) / period_ns;
        }
        return l;
    }

private:
    /** The latency the server reports for the ports in use: the largest of our ports' own and
        of the ports they are connected to (playback latency for an output, capture latency for
        an input), and at least one period. control_ is held.  */
    void refresh_latency_locked()
    {
        if (client_ == nullptr || end_.load(std::memory_order_acquire) != 0) return;
        const jack_latency_callback_mode_t mode = output_ ? JackPlaybackLatency : JackCaptureLatency;
        std::uint32_t reported = 0;
        for (jack_port_t* port : ports_) {
            jack_latency_range_t range{};
            jack_port_get_latency_range(port, mode, &range);
            reported = std::max(reported, range.max);
            const char** names = jack_port_get_all_connections(client_, port);
            if (names == nullptr) continue;
            for (const char** n = names; *n != nullptr; ++n) {
                jack_port_t* other = jack_port_by_name(client_, *n);
                if (other == nullptr) continue;
                jack_port_get_latency_range(other, mode, &range);
                reported = std::max(reported, range.max);
            }
            jack_free(static_cast<void*>(names));
        }
        const std::uint32_t latency = std::max(reported, period_.load(std::memory_order_relaxed));
        latency_frames_.store(latency, std::memory_order_relaxed);
        latency_ns_.store(static_cast<std::int64_t>(std::uint64_t{latency} * 1'000'000'000ULL / config_.sample_rate),
                          std::memory_order_relaxed);
    }

    void refresh_latency()
    {
        std::lock_guard lock{control_};
        refresh_latency_locked();
    }

    void connect_ports()
    {
        const std::size_t n = std::min(ports_.size(), physical_.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char* ours = jack_port_name(ports_[i]);
            const int rc = output_ ? jack_connect(client_, ours, physical_[i].c_str())
                                   : jack_connect(client_, physical_[i].c_str(), ours);
            if (rc != 0 && rc != EEXIST) {
                spdlog::warn("JACK: nao consegui ligar {} a {}", ours, physical_[i]);
            }
        }
    }

    void process_rt(jack_nframes_t n) noexcept override
    {
        ticks_.fetch_add(1, std::memory_order_relaxed);
        if (!in_process_.load(std::memory_order_relaxed)) {
            process_thread_.store(::pthread_self(), std::memory_order_relaxed);
            in_process_.store(true, std::memory_order_release);
        }
        // Paired with stop(): either stop sees this delivery and waits for it, or it sees stop.
        delivering_.store(true, std::memory_order_seq_cst);
        const std::uint16_t ch = config_.channels;
        const bool deliver = running_.load(std::memory_order_seq_cst) &&
                             end_.load(std::memory_order_relaxed) == 0 &&
                             std::size_t{n} * ch <= interleaved_.size();
        if (deliver) {
            deliver_rt(n);
        } else if (output_) {
            for (jack_port_t* p : ports_) std::memset(jack_port_get_buffer(p, n), 0, sizeof(float) * n);
        }
        delivering_.store(false, std::memory_order_seq_cst);
    }

    void deliver_rt(jack_nframes_t n) noexcept
    {
        const std::int64_t start = now_ns();
        const std::uint16_t ch = config_.channels;
        float* buf = interleaved_.data();
        const std::size_t count = std::size_t{n} * ch;
        const std::int64_t latency = latency_ns_.load(std::memory_order_relaxed);
        // The server's latencies count from the start of its cycle, which the frame time dates:
        // a callback that runs late still says when its frames are heard (or were captured).
        const jack_nframes_t since = jack_last_frame_time(rt_client_) - base_frame_;  // wraps after 27 h
        const std::int64_t anchor =
            base_ns_ + static_cast<std::int64_t>(static_cast<double>(since) * 1e9 / config_.sample_rate);
        if (output_) {
            const OutputBuffer b{std::span<std::byte>(reinterpret_cast<std::byte*>(buf), count * sizeof(float)),
                                 SampleFormat::F32, ch, n};
            out_cb_->fill_rt(b, OutputTime{anchor, anchor + latency});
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
            in_cb_->receive_rt(b, InputTime{start, anchor - latency});
        }
        frames_.fetch_add(n, std::memory_order_relaxed);
        const auto busy = static_cast<std::uint64_t>(now_ns() - start);
        cycles_.fetch_add(1, std::memory_order_relaxed);
        busy_ns_.fetch_add(busy, std::memory_order_relaxed);
        if (busy > busy_max_ns_.load(std::memory_order_relaxed)) {
            busy_max_ns_.store(busy, std::memory_order_relaxed);
        }
    }

    void xrun() noexcept override
    {
        if (!running_.load(std::memory_order_acquire)) return;
        if (cycles_.load(std::memory_order_relaxed) < count_xruns_from_.load(std::memory_order_acquire)) return;
        xruns_.fetch_add(1, std::memory_order_relaxed);
        ::sem_post(&events_);
    }

    /** A new period: the stream goes on at it (the watcher tells the callback), unless it is
        beyond what the stream's buffers hold.  */
    void buffer_size(jack_nframes_t n) noexcept override
    {
        if (n == 0) return;
        changed_frames_.store(n, std::memory_order_relaxed);
        if (n > kMaxFrames) {
            end(End::Invalidated);
            return;
        }
        ::sem_post(&events_);
    }

    void graph_changed() noexcept override { ::sem_post(&events_); }

    void stopped(const char* reason) noexcept override { lose(reason); }

    /** The server is gone: from its shutdown notice, or found dead by the watcher when the
        notice never came. The first of the two wins.  */
    void lose(const char* reason) noexcept
    {
        if (lose_claimed_.exchange(true, std::memory_order_acq_rel)) return;
        if (reason != nullptr) std::strncpy(reason_, reason, sizeof(reason_) - 1);
        end(End::Lost);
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

    /** Hands the events of the JACK threads to on_error, away from them.  */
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
            note_period();
            refresh_latency();
            note_latency();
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
                // A delivery in progress ends first: nothing reaches the callback after this.
                while (delivering_.load(std::memory_order_seq_cst)) std::this_thread::yield();
                const std::string text =
                    reason_[0] != '\0'
                        ? fmt::format("o servidor JACK '{}' parou ({})", server_, reason_)
                        : fmt::format("o servidor JACK '{}' parou", server_);
                report({StreamErrorKind::DeviceNotAvailable, text});
                give_up_client();
            } else if (kind == static_cast<int>(End::Invalidated)) {
                ended = true;
                const std::string text =
                    fmt::format("o servidor JACK '{}' mudou o buffer para {} frames (o maximo e {})",
                                server_, changed_frames_.load(), kMaxFrames);
                report({StreamErrorKind::StreamInvalidated, text});
            }
        }
    }

    /** Tells the callback of a period the server changed to (once per change).  */
    void note_period()
    {
        const std::uint32_t n = changed_frames_.load(std::memory_order_relaxed);
        if (n == 0 || n > kMaxFrames || n == reported_period_) return;
        reported_period_ = n;
        period_.store(n, std::memory_order_relaxed);
        if (out_cb_) out_cb_->on_period_change(n);
        if (in_cb_) in_cb_->on_period_change(n);
    }

    /** Tells the callback of a latency the server reports anew.  */
    void note_latency()
    {
        const std::uint32_t latency = latency_frames_.load(std::memory_order_relaxed);
        if (latency == 0 || latency == reported_latency_) return;
        reported_latency_ = latency;
        if (out_cb_) out_cb_->on_latency(latency);
        if (in_cb_) in_cb_->on_latency(latency);
    }

    /** The client of a stopped server goes to the closer at once, so that opens on a server
        started again are not held by it; nothing here waits for the close.  */
    void give_up_client()
    {
        running_.store(false, std::memory_order_seq_cst);
        link_->mark_stopped();
        jack_client_t* client = take_client();
        if (client != nullptr) close_jack_client(client, link_, std::chrono::milliseconds(0));
    }

    jack_client_t* take_client()
    {
        std::lock_guard lock{control_};
        active_ = false;
        return std::exchange(client_, nullptr);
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

    std::shared_ptr<ClientLink> link_;  // libjack's callbacks reach the stream through it
    std::vector<jack_port_t*> ports_;
    std::vector<std::string> physical_;
    std::vector<float> interleaved_;

    mutable std::mutex control_;        // play, load and the hand-over of the client
    jack_client_t* client_ = nullptr;   // guarded by control_ once the watcher runs
    jack_client_t* rt_client_ = nullptr;  // the same client for the process thread, never cleared
    jack_nframes_t base_frame_ = 0;       // the process's FrameClock, copied at opening
    std::int64_t base_ns_ = 0;
    bool counted_ = false;                // among the FrameClock's users
    std::uint32_t reported_period_ = 0;   // the watcher's: the period the callback knows
    std::uint32_t reported_latency_ = 0;  // the watcher's: the latency the callback knows
    bool active_ = false;               // guarded by control_
    std::atomic<bool> running_{false};
    std::atomic<bool> delivering_{false};  // the callback is being called
    std::atomic<pthread_t> process_thread_{};
    std::atomic<bool> in_process_{false};  // process_thread_ is known
    std::atomic<int> end_{0};
    std::atomic<bool> lose_claimed_{false};
    std::atomic<std::uint64_t> ticks_{0};  // every process call, delivering or not
    std::atomic<std::uint32_t> changed_frames_{0};  // the last period the server announced
    std::atomic<std::uint32_t> period_{0};          // the period the stream runs at
    std::atomic<std::uint32_t> latency_frames_{0};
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
