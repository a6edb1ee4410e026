/*
 * Builds a running engine from settings and reports on it. start_engine finds the devices and
 * agrees on formats, builds the renderer with an optional feeder for a second device, opens the
 * streams and then starts the maintenance thread; any step that fails returns its error, and what
 * was built so far is released by its owners. The main device's callback owns the renderer, while
 * the transport, counters and status objects are shared, so the status functions can read them as
 * the audio runs. The main device comes first in streams, and the rest of the code relies on that.
 */
#include "engine/engine.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/join_texts.h"
#include "engine/logging.h"
#include "engine/maintenance.h"
#include "engine/render.h"
#include "platform/audio/rate_converter.h"
#include "platform/saturate.h"

namespace tavrilen::engine {

namespace {

// Both count frames: at 48,000 Hz they last about 5.3 ms and 171 ms.
constexpr std::uint32_t kConverterChunk = 256;
constexpr std::uint32_t kStagingFrames = 8192;

/** The engine clock in device time: the monotonic clock scaled by the host's clock speed (a
    virtual host run faster in tests), so that the drift loop measures in the devices' seconds.  */
class DeviceTimeClock final : public EngineClock {
public:
    explicit DeviceTimeClock(double speed) : speed_(speed) {}
    [[nodiscard]] double now_s() const noexcept override
    {
        // At speed 4, half a second of real time reads as 2.0 s.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count() * speed_;
    }

private:
    double speed_;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

std::shared_ptr<EngineClock> make_engine_clock()
{
    auto host = audio::process_audio_host();
    const double speed = host ? (*host)->clock_speed() : 1.0;
    // The second test also catches NaN, which fails every comparison, so a useless speed falls
    // back to the steady clock.
    if (speed == 1.0 || !(speed > 0.0)) return make_steady_engine_clock();
    return std::make_shared<DeviceTimeClock>(speed);
}

void log_opened(const OpenOutput& stream)
{
    const OpenedDevice d = stream.report();
    const std::string buffer =
        d.buffer_frames ? std::to_string(*d.buffer_frames) : std::string{"(padrao do driver)"};
    // A device_rate of 0 means that nothing is converted, and the text is left out.
    const std::string conversion =
        d.device_rate != 0 ? fmt::format(", o dispositivo roda a {} Hz e o audio e convertido de {} Hz (+{:.2f} ms)",
                                         d.device_rate, d.sample_rate, d.conversion_ms)
                           : std::string{};
    logger("engine::engine")
        ->info("aberto: {} [{}] {} canais, {}, buffer {} frames{}. {}", d.device, backend_label(d.backend),
               d.channels, d.format, buffer, conversion, platform::join_texts(d.notes, "; "));
}

}  // namespace

Engine::~Engine()
{
    // The flag must be set before the join, which would otherwise wait on a thread never told to
    // stop. Both members may still be unset when start_engine gives up early, hence the checks.
    if (stop_flag) stop_flag->store(true, std::memory_order_release);
    if (maintenance.joinable()) maintenance.join();
    for (OpenOutput& s : streams) s.close();  // main first: it owns the Renderer and the song
    streams.clear();
}

Result<std::unique_ptr<Engine>> start_engine(const EngineSettings& settings)
{
    if (const auto problems = validate_settings(settings); !problems.empty()) {
        return Error{"configuracao invalida: " + platform::join_texts(problems, " ")};
    }
    const double rate = settings.sample_rate;
    // An ASIO interface named in the settings may be a JACK server of that name.
    std::vector<std::string> servers;
    if (settings.master.backend == Backend::Asio) servers.push_back(settings.master.name);
    if (settings.slave && settings.slave->backend == Backend::Asio) servers.push_back(settings.slave->name);
    audio::note_server_names(std::move(servers));
    // The list is kept to the end: lookups use it, opening gets its devices for the fallback, and
    // its warnings pass to the engine.
    DeviceList list = list_output_devices();
    auto main_device = lookup_interface(list, settings.master);
    if (!main_device) return std::move(main_device).error();
    std::optional<OutputDevice> second_device;
    if (settings.slave) {
        auto found = lookup_interface(list, *settings.slave);
        if (!found) return std::move(found).error();
        second_device = std::move(*found);
    }

    const StreamRequest main_request{settings.sample_rate, settings.master.buffer_ms,
                                     settings.mode == EngineMode::Multichannel};
    auto main_plan = negotiate_format(*main_device, main_request);
    if (!main_plan) return std::move(main_plan).error();
    std::optional<StreamRequest> second_request;
    std::optional<StreamPlan> second_plan;
    if (second_device) {
        second_request = StreamRequest{settings.sample_rate, settings.slave->buffer_ms, false};
        auto plan = negotiate_format(*second_device, *second_request);
        if (!plan) return std::move(plan).error();
        second_plan = std::move(*plan);
    }

    // Index 0 is the main device and index 1 the second, the same order as engine->streams.
    std::vector<std::uint32_t> channel_counts{main_plan->channels};
    if (second_plan) channel_counts.push_back(second_plan->channels);

    auto clock = make_engine_clock();  // the shared start instant
    std::vector<std::unique_ptr<SlaveFeeder>> feeders;
    std::unique_ptr<SlaveCallback> second_callback;
    std::shared_ptr<SlaveStatus> slave_status;
    if (second_plan) {
        slave_status = std::make_shared<SlaveStatus>();
        SlaveFeederSettings fs;
        fs.sample_rate = rate;
        fs.latency_target = slave_latency_target(settings.sample_rate, settings.slave->buffer_ms,
                                                 settings.master.buffer_ms);
        fs.channels = second_plan->channels;
        fs.chunk_frames = kConverterChunk;
        fs.staging_frames = kStagingFrames;
        fs.rate = settings.sample_rate;
        // This yields two ends: the feeder goes to the renderer, and the callback goes to the
        // second device's stream.
        auto parts = new_slave_feeder(fs, clock, slave_status);
        if (!parts) return std::move(parts).error();
        // Queues the target latency as silence before either callback exists, so the second device
        // has something to play before the renderer feeds it.
        parts->feeder->prefill_silence(fs.latency_target);
        feeders.push_back(std::move(parts->feeder));
        second_callback = std::move(parts->callback);
    }

    RendererSettings rs;
    rs.routes = settings.routing.routes;
    rs.channel_counts = channel_counts;
    rs.rate = rate;
    rs.preroll_ms = settings.preroll_ms;
    rs.fade_ms = settings.fade_ms;
    auto parts = build_renderer(std::move(rs), std::move(feeders));
    if (!parts) return std::move(parts).error();
    // The delays come in seconds and are passed as frames: 0.001 s at 48,000 Hz is 48. This has to
    // happen before the renderer is moved into the main callback, after which parts no longer
    // holds it.
    if (second_plan) {
        align_device_delays(
            *parts->renderer,
            audio::rate_conversion_delay_s(main_request.sample_rate, main_plan->device_rate) * main_request.sample_rate,
            audio::rate_conversion_delay_s(second_request->sample_rate, second_plan->device_rate) * second_request->sample_rate);
    }
    std::shared_ptr<Transport> transport = parts->transport;
    // Milliseconds become frames, so 10 ms at 48,000 Hz is 480. The offset is stored before any
    // stream opens, so the first period already sees it.
    if (settings.slave) {
        transport->offset_frames.store(
            platform::saturate_round<std::int64_t>(settings.slave->offset_ms * rate / 1000.0));
    }

    auto engine = std::make_unique<Engine>();
    engine->warnings = list.warnings;
    // Held apart from engine->streams until the main device is open, because the main one must
    // take the first place there.
    std::optional<OpenOutput> second_stream;
    if (second_device) {
        // The lambda takes ownership of the feeder's callback, so that lives as long as the
        // stream's render function.
        auto slave_render = make_render_callback(
            [cb = std::move(second_callback)](std::span<float> block) { cb->slave_callback(block); });
        auto opened = open_with_shared_fallback(list.devices, *second_device, *second_plan,
                                                *second_request, std::move(slave_render));
        if (!opened) return std::move(opened).error();
        for (std::string& n : opened->notes) engine->warnings.push_back(std::move(n));
        second_stream.emplace(std::move(opened->output));
    }

    auto stamp = std::make_shared<PositionStamp>();
    auto timer = std::make_shared<CallbackTimer>();
    // The renderer is given away here; stamp and timer are copied pointers, so the engine can read
    // what the callback writes.
    auto main_opened = open_with_shared_fallback(list.devices, *main_device, *main_plan,
                                                 main_request,
                                                 master_callback(std::move(parts->renderer), stamp, timer));
    if (!main_opened) return std::move(main_opened).error();  // the second stream closes here
    for (std::string& n : main_opened->notes) engine->warnings.push_back(std::move(n));
    engine->streams.push_back(std::move(main_opened->output));
    if (second_stream) engine->streams.push_back(std::move(*second_stream));

    for (const OpenOutput& s : engine->streams) log_opened(s);
    for (const std::string& w : engine->warnings) logger("engine::engine")->warn("{}", w);

    engine->state = std::make_shared<EngineState>(transport, settings.sample_rate);
    engine->stop_flag = std::make_shared<std::atomic<bool>>(false);

    MaintenanceInputs m;
    m.state = engine->state;
    m.transport = transport;
    m.rate = rate;
    m.stop_flag = engine->stop_flag;
    m.slave_status = slave_status;
    // The thread gets the counters themselves, not a snapshot, so it can follow each device while
    // it plays.
    for (const OpenOutput& s : engine->streams) m.devices.push_back({s.report().device, s.counters()});
    if (settings.force_full_volume) {
        m.volume_targets.push_back(*main_device);
        if (second_device) m.volume_targets.push_back(*second_device);
    }
    auto maintenance = spawn_maintenance(std::move(m));
    // The streams are already open here; destroying the engine on this return closes them.
    if (!maintenance) return std::move(maintenance).error();
    engine->maintenance = std::move(*maintenance);

    const std::shared_ptr<DeviceCounters>& main_counters = engine->streams.front().counters();
    // This pointer shares ownership of the whole counters object but points at one field, so the
    // latency stays readable even after the stream is gone.
    engine->output_latency = std::shared_ptr<const std::atomic<std::uint64_t>>(main_counters, &main_counters->latency_frames);
    // Moved only now, since opening the stream and the volume targets needed it above.
    engine->main_device = std::move(*main_device);
    engine->transport = std::move(transport);
    engine->sample_rate = rate;
    engine->position_stamp = std::move(stamp);
    engine->callback_timer = std::move(timer);
    engine->slave_status = std::move(slave_status);
    return engine;
}

std::vector<OpenedDevice> opened_devices(const Engine& engine)
{
    std::vector<OpenedDevice> out;
    for (const OpenOutput& s : engine.streams) out.push_back(s.report());
    return out;
}

// Each counter is loaded on its own while the callbacks may be running, so the figures can be a
// few periods apart and are not one consistent snapshot.
EngineStatus engine_status(const Engine& engine)
{
    EngineStatus status;
    for (const OpenOutput& s : engine.streams) {
        const DeviceCounters& c = *s.counters();
        DeviceStatus d;
        d.name = s.report().device;
        d.backend = s.report().backend;
        d.lost = c.lost.load();
        d.underruns = c.underruns.load();
        d.errors = c.errors.load();
        d.frames = c.frames.load();
        d.info = s.report();
        status.any_lost = status.any_lost || d.lost;
        status.devices.push_back(std::move(d));
    }
    status.track_underruns = engine.transport->track_underruns.load();
    // With a single device there is no slave status, and these fields keep their defaults.
    if (engine.slave_status) {
        status.slave_correction_ppm = engine.slave_status->correction_ppm.load();
        status.slave_underruns = engine.slave_status->underruns.load();
    }
    return status;
}

CallbackTimes engine_callback_times(const Engine& engine)
{
    // An engine that start_engine has not filled in has no timer and reads as all zeros.
    return engine.callback_timer ? engine.callback_timer->read() : CallbackTimes{};
}

}  // namespace tavrilen::engine
