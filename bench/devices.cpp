// The engine on (virtual) devices, in device time: each run plays a song for a minute of the
// main device's clock at the virtual host's speed factor (TAVRILEN_VIRTUAL_SPEED, default 2).
//
//   BM_SteadyPlayback        24 stereo tracks, 30 ms buffers, one interface, 60 s of device time:
//                            device and track underruns (expect 0) and the frames delivered per
//                            second of device time (expect 44100).
//   BM_SecondInterfaceDrift  the same song on two interfaces whose clocks are 300 ppm apart:
//                            second-interface underruns after priming (expect 0), the drift
//                            loop's correction at the end (ppm) and the device underruns.
//   BM_PlayToFirstSound/N    from start_playback to the first non-silent sample a device plays
//                            (its capture file, plus the one buffer a written block waits to be
//                            heard), N interfaces, rings already full and the second interface
//                            primed (so no pre-roll): 30 ms buffers, and with two interfaces the
//                            alignment delay of the main output (3646 frames).
//   BM_InstallToPlayable     24 tracks: from the start of the preparation to the first non-silent
//                            sample, play pressed right after the installation (the render waits
//                            for every ring to hold 0.4 s).
//
// Times are reported in milliseconds of device time (ms) and of the wall clock (wall_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/song_control.h"
#include "platform/audio/virtual_host.h"
#include "bench/tone_folder.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::engine;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr std::size_t kTracks = 24;
constexpr std::uint64_t kTrackFrames = 20 * 44100;  // played three times over: 60 s

double speed()
{
    const char* text = std::getenv("TAVRILEN_VIRTUAL_SPEED");
    const double v = text != nullptr ? std::atof(text) : 0.0;
    return v > 0.0 ? v : 2.0;
}

const tavrilen::bench::ToneFolder& song_folder()
{
    static const tavrilen::bench::ToneFolder folder(kTracks, kTrackFrames, 110.0, 20.0, 0.02);
    return folder;
}

const std::vector<std::filesystem::path>& song_tracks() { return song_folder().tracks; }

audio::VirtualDeviceSpec device(std::string name, std::string id, double ppm = 0.0,
                                std::optional<std::filesystem::path> capture = std::nullopt)
{
    audio::VirtualDeviceSpec d;
    d.name = std::move(name);
    d.id = std::move(id);
    d.backends = {audio::kAllBackends.begin(), audio::kAllBackends.end()};
    d.outputs = 2;
    d.rates = {44100};
    d.formats = {audio::SampleFormat::F32, audio::SampleFormat::I16};
    d.buffer_frames = audio::BufferSizeRange{32, 8192};
    d.clock_ppm = ppm;
    d.capture = std::move(capture);
    return d;
}

/** Installs a virtual host for one run.  */
struct Devices {
    std::shared_ptr<audio::VirtualHost> host;
    explicit Devices(std::vector<audio::VirtualDeviceSpec> specs)
    {
        host = *audio::VirtualHost::create(std::move(specs));
        (void)host->set_speed(speed());
        audio::set_process_audio_host(host);
    }
    ~Devices() { audio::set_process_audio_host(nullptr); }
};

EngineSettings one_interface()
{
    return settings_for_master(InterfaceProfile{"Virtual A", Backend::Asio, 30, 0.0});
}

EngineSettings two_interfaces()
{
    EngineSettings s = one_interface();
    s.slave = InterfaceProfile{"Virtual B", Backend::Asio, 30, 0.0};
    set_mode(s, EngineMode::TwoInterfaces);
    return s;
}

std::vector<TrackEntry> entries(std::size_t count)
{
    std::vector<TrackEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back({song_tracks()[i], i == 0 ? StripKind::Click : StripKind::Vs});
    }
    return out;
}

std::unique_ptr<Engine> start(const EngineSettings& s, benchmark::State& state)
{
    auto engine = start_engine(s);
    if (!engine) {
        state.SkipWithError(engine.error().message().c_str());
        return nullptr;
    }
    return std::move(*engine);
}

/** Installs the 24 tracks along a plan that plays each file three times (60 s).  */
bool install_minute(Engine& e, benchmark::State& state)
{
    const std::vector<PlanSegment> plan(3, PlanSegment{0, kTrackFrames});
    auto ready = prepare_song(e, entries(kTracks), plan, std::nullopt);
    if (!ready) {
        state.SkipWithError(ready.error().message().c_str());
        return false;
    }
    (void)install_song(e, std::move(*ready));
    return true;
}

std::uint64_t main_frames(const Engine& e) { return e.streams.front().counters()->frames.load(); }

/** Plays the installed minute from its start and waits for 60 s of the main device's time.  */
void play_minute(Engine& e, std::uint64_t& frames, double& wall_s)
{
    const std::uint64_t f0 = main_frames(e);
    const auto t0 = Clock::now();
    (void)start_playback(e);
    while (main_frames(e) < f0 + 60 * 44100 && e.transport->completed_songs.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    frames = main_frames(e) - f0;
    wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_SteadyPlayback(benchmark::State& state)
{
    song_tracks();
    for (auto _ : state) {
        Devices devices({device("Virtual A", "virtual-a")});
        auto engine = start(one_interface(), state);
        if (!engine || !install_minute(*engine, state)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::uint64_t frames = 0;
        double wall = 0.0;
        play_minute(*engine, frames, wall);
        const EngineStatus st = engine_status(*engine);
        state.counters["device_underruns"] = static_cast<double>(st.devices[0].underruns);
        state.counters["track_underruns"] = static_cast<double>(st.track_underruns);
        state.counters["frames_per_device_s"] = static_cast<double>(frames) / (wall * speed());
        state.counters["device_s"] = static_cast<double>(frames) / kRate;
        state.counters["speed"] = speed();
    }
}
BENCHMARK(BM_SteadyPlayback)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SecondInterfaceDrift(benchmark::State& state)
{
    song_tracks();
    for (auto _ : state) {
        Devices devices({device("Virtual A", "virtual-a"), device("Virtual B", "virtual-b", 300.0)});
        auto engine = start(two_interfaces(), state);
        if (!engine || !install_minute(*engine, state)) return;
        // The second device has started and the feeder primed well before the play.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::uint64_t before = engine->slave_status->underruns.load();
        std::uint64_t frames = 0;
        double wall = 0.0;
        play_minute(*engine, frames, wall);
        const EngineStatus st = engine_status(*engine);
        state.counters["slave_underruns_after_priming"] =
            static_cast<double>(*st.slave_underruns - before);
        state.counters["correction_ppm"] = *st.slave_correction_ppm;
        state.counters["priming_offset"] = static_cast<double>(engine->slave_status->priming_offset.load());
        state.counters["device_underruns"] =
            static_cast<double>(st.devices[0].underruns + st.devices[1].underruns);
        state.counters["track_underruns"] = static_cast<double>(st.track_underruns);
        state.counters["device_s"] = static_cast<double>(frames) / kRate;
    }
}
BENCHMARK(BM_SecondInterfaceDrift)->Iterations(1)->Unit(benchmark::kSecond);

/** The first frame at or after `from` where a capture file is not silent, in device frames.  */
std::optional<std::uint64_t> first_sound(const std::filesystem::path& capture, std::uint64_t from)
{
    auto wav = audio::read_wav_file(capture);
    if (!wav) return std::nullopt;
    const std::size_t ch = wav->spec.channels;
    for (std::size_t f = from; f < wav->frames(); ++f) {
        for (std::size_t c = 0; c < ch; ++c) {
            if (wav->samples[f * ch + c] != 0.0F) return f;
        }
    }
    return std::nullopt;
}

/** Waits until half a second of the song has played, then reports the device time from `marks`
    (each device's frame count at the start) to the first sound on any device.  */
void report_first_sound(benchmark::State& state, std::unique_ptr<Engine> engine,
                        const std::vector<std::filesystem::path>& captures,
                        const std::vector<std::uint64_t>& marks)
{
    const std::uint64_t buffer_frames = engine->output_latency->load();
    while (engine->transport->position.load() < 22050) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine.reset();  // closes the devices and their capture files
    std::optional<std::uint64_t> best;
    for (std::size_t d = 0; d < captures.size(); ++d) {
        if (const auto f = first_sound(captures[d], marks[d])) {
            const std::uint64_t after = *f - marks[d];
            best = best ? std::min(*best, after) : after;
        }
    }
    if (!best) {
        state.SkipWithError("no sound reached the devices");
        return;
    }
    // A block written at a callback is heard over the device's next period: add one buffer.
    const double frames = static_cast<double>(*best + buffer_frames);
    state.counters["ms"] = frames * 1000.0 / kRate;
    state.counters["wall_ms"] = frames * 1000.0 / kRate / speed();
}

void BM_PlayToFirstSound(benchmark::State& state)
{
    song_tracks();
    const bool two = state.range(0) == 2;
    for (auto _ : state) {
        const auto dir = song_folder().dir;
        const std::vector<std::filesystem::path> captures{dir / "a.wav", dir / "b.wav"};
        Devices devices({device("Virtual A", "virtual-a", 0.0, captures[0]),
                         device("Virtual B", "virtual-b", 0.0, captures[1])});
        auto engine = start(two ? two_interfaces() : one_interface(), state);
        if (!engine) return;
        auto ready = prepare_song(*engine, entries(2), std::nullopt, std::nullopt);
        if (!ready) return state.SkipWithError(ready.error().message().c_str());
        (void)install_song(*engine, std::move(*ready));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // rings full
        std::vector<std::uint64_t> marks;
        for (const OpenOutput& s : engine->streams) marks.push_back(s.counters()->frames.load());
        if (!two) marks.push_back(0);
        (void)start_playback(*engine);
        report_first_sound(state, std::move(engine), captures, marks);
    }
}
BENCHMARK(BM_PlayToFirstSound)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InstallToPlayable(benchmark::State& state)
{
    song_tracks();
    for (auto _ : state) {
        const auto dir = song_folder().dir;
        const std::vector<std::filesystem::path> captures{dir / "a.wav"};
        Devices devices({device("Virtual A", "virtual-a", 0.0, captures[0])});
        auto engine = start(one_interface(), state);
        if (!engine) return;
        const std::vector<std::uint64_t> marks{main_frames(*engine)};
        const auto t0 = Clock::now();
        auto ready = prepare_song(*engine, entries(kTracks), std::nullopt, std::nullopt);
        if (!ready) return state.SkipWithError(ready.error().message().c_str());
        const double prepare_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        (void)install_song(*engine, std::move(*ready));
        (void)start_playback(*engine);
        report_first_sound(state, std::move(engine), captures, marks);
        state.counters["prepare_wall_ms"] = prepare_ms;
    }
}
BENCHMARK(BM_InstallToPlayable)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
