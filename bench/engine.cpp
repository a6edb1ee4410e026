// Engine benchmarks: the per-block mixing path, the track feeders and the second interface.
//
//   BM_MixBlock/T/N/H        T stereo backing tracks, blocks of N frames, Monitor routing: ring
//                            reads, strips into buses, VS master, routing. ns_frame_track is the
//                            cost per frame and track; pct_period the share of the block's period
//                            at 44100 Hz (percent of one core). H=1: a mix so hot that every
//                            sample goes through the soft clip's tanh.
//   BM_Decode/<format>       decode throughput of a 10 s stereo file (frames/s, x real time).
//   BM_PrepareUntilReady/T   T stereo WAV tracks of 30 s: from the start of the preparation until
//                            every ring holds 0.4 s (the render's start-up threshold).
//   BM_SlavePushBlock        the second-interface feeder per 1323-frame stereo block (the second
//                            device's callback draining the same amount in the loop).
//   BM_SlaveClosedLoop/ppm   120 s on a virtual clock with the second device off by ppm:
//                            fill error (frames, last 10 s), reported correction (ppm), settling
//                            time (s), underruns after priming.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/block_mix.h"
#include "engine/prepare.h"
#include "engine/reader.h"
#include "engine/slave.h"
#include "engine/testing/audio_fixtures.h"
#include "engine/testing/slave_simulation.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::engine;

constexpr double kRate = 44100.0;

// ---- mixing ----------------------------------------------------------------------------------

struct MixRig {
    std::unique_ptr<LiveSong> song = std::make_unique<LiveSong>();
    std::vector<platform::RingProducer> producers;
    std::vector<float> refill_block;
    std::vector<Route> routes;
    std::vector<std::uint32_t> channels{2};
    BlockBuffers buffers;
    std::size_t frames;

    /** `hot`: every track at 0.3 peak, so the buses clip (the soft clip's worst case); else the
        tracks share 0.5 of headroom, as in a mix that stays clean.  */
    MixRig(int tracks, std::size_t n, bool hot) : frames(n)
    {
        routes = settings_for_master({"a", Backend::Asio, 30, 0}).routing.routes;
        buffers = new_block_buffers(channels, 8192);
        song->gain_cell = std::make_shared<GainCell>(1.0F);
        song->total_frames = 1ULL << 40;
        refill_block.resize(n * 2 * 64);
        const float level = hot ? 0.3F : 0.5F / static_cast<float>(tracks);
        for (std::size_t i = 0; i < refill_block.size(); ++i) {
            refill_block[i] = level * std::sin(static_cast<float>(i) * 0.01F);
        }
        for (int t = 0; t < tracks; ++t) {
            auto controls = std::make_shared<StripControls>();
            controls->pan = static_cast<float>(t % 5) * 0.2F - 0.4F;
            controls->volume = 0.9F;
            song->strips.emplace_back(StripKind::Vs, 2, controls);
            auto [producer, consumer] = platform::make_ring(n * 2 * 64);
            producers.push_back(std::move(producer));
            song->taps.emplace_back(std::move(consumer), 2, 8192);
        }
        refill();
    }
    void refill()
    {
        for (auto& p : producers) p.push(refill_block);
    }
    bool needs_refill() const { return song->taps.front().ring.available_rt() < frames * 2; }
    void block()
    {
        for (TrackTap& tap : song->taps) {
            std::fill_n(tap.scratch.begin(), frames * 2, 0.0F);
            read_tap_chunk_rt(tap, 0, frames);
        }
        mix_song_block_rt(*song, routes, channels, buffers, frames);
    }
};

void BM_MixBlock(benchmark::State& state)
{
    const int tracks = static_cast<int>(state.range(0));
    const auto frames = static_cast<std::size_t>(state.range(1));
    MixRig rig(tracks, frames, state.range(2) != 0);
    double seconds = 0.0;
    for (auto _ : state) {
        if (rig.needs_refill()) rig.refill();  // the ring's producer, outside the measurement
        const auto start = std::chrono::steady_clock::now();
        rig.block();
        benchmark::DoNotOptimize(rig.buffers.devices[0].data());
        benchmark::ClobberMemory();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(t);
        seconds += t;
    }
    const double per_block = seconds / static_cast<double>(state.iterations());
    state.counters["ns_frame_track"] = per_block * 1e9 / (static_cast<double>(frames) * tracks);
    state.counters["pct_period"] = 100.0 * per_block / (static_cast<double>(frames) / kRate);
}
BENCHMARK(BM_MixBlock)
    ->ArgsProduct({{1, 8, 24, 64}, {64, 256, 1323}, {0}})
    ->Args({64, 1323, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- decoding --------------------------------------------------------------------------------

struct Fixtures {
    testing::TempDir dir;
    std::vector<std::pair<std::string, std::filesystem::path>> formats;
    std::vector<std::filesystem::path> song_tracks;

    Fixtures()
    {
        const testing::EncodeTrack ten_s{2, 44100, testing::sine(441000, 2, 44100, 440.0, 0.4F)};
        testing::write_wav(dir / "pcm16.wav", testing::WavFormat::Pcm16, 2, 44100, ten_s.samples);
        formats.emplace_back("wav_pcm16", dir / "pcm16.wav");
        testing::write_wav(dir / "float.wav", testing::WavFormat::Float32, 2, 44100, ten_s.samples);
        formats.emplace_back("wav_float", dir / "float.wav");
        const struct {
            const char* name;
            const char* container;
            const char* codec;
            const char* file;
        } encoded[] = {{"flac", "flac", "flac", "t.flac"},
                       {"mp3", "mp3", "libmp3lame", "t.mp3"},
                       {"ogg_vorbis", "ogg", "libvorbis", "t.ogg"},
                       {"wav_ima_adpcm", "wav", "adpcm_ima_wav", "ima.wav"},
                       {"mkv_flac", "matroska", "flac", "t.mkv"}};
        for (const auto& e : encoded) {
            if (testing::encode_audio(dir / e.file, e.container, e.codec, {&ten_s, 1})) {
                formats.emplace_back(e.name, dir / e.file);
            }
        }
    }

    const std::vector<std::filesystem::path>& tracks(std::size_t count)
    {
        const auto thirty_s = testing::sine(44100 * 30, 2, 44100, 220.0, 0.2F);
        while (song_tracks.size() < count) {
            const auto path = dir / ("track" + std::to_string(song_tracks.size()) + ".wav");
            testing::write_wav(path, testing::WavFormat::Pcm16, 2, 44100, thirty_s);
            song_tracks.push_back(path);
        }
        return song_tracks;
    }
};

Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

void BM_Decode(benchmark::State& state, std::size_t index)
{
    const auto& [name, path] = fixtures().formats.at(index);
    std::uint64_t frames = 0;
    std::vector<float> out;
    for (auto _ : state) {
        auto reader = open_reader(path);
        if (!reader.ok()) {
            state.SkipWithError(reader.error().message().c_str());
            return;
        }
        for (;;) {
            out.clear();
            auto got = read_chunk(*reader, out);
            if (!got.ok() || *got == 0) break;
            frames += *got;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / kRate,
                                                      benchmark::Counter::kIsRate);
}

// ---- preparation -----------------------------------------------------------------------------

void BM_PrepareUntilReady(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto& files = fixtures().tracks(count);
    const std::size_t threshold = static_cast<std::size_t>(kRate * 0.4);
    double prepare_s = 0.0;
    for (auto _ : state) {
        PrepareRequest request;
        for (std::size_t i = 0; i < count; ++i) request.tracks.push_back({files[i], StripKind::Vs});
        const auto start = std::chrono::steady_clock::now();
        auto song = build_prepared_song(std::move(request));
        const auto prepared = std::chrono::steady_clock::now();
        if (!song.ok()) {
            state.SkipWithError(song.error().message().c_str());
            return;
        }
        for (const TrackTap& tap : song->live->taps) {
            while (tap.ring.available_rt() < threshold * tap.channels) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        const auto ready = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
        prepare_s += std::chrono::duration<double>(prepared - start).count();
    }  // dropping the song (joining its reader) is outside the manual time
    state.counters["build_ms"] =
        benchmark::Counter(prepare_s * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PrepareUntilReady)->Arg(8)->Arg(24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- second interface ------------------------------------------------------------------------

void BM_SlavePushBlock(benchmark::State& state)
{
    auto clock = std::make_shared<testing::ManualClock>();
    auto status = std::make_shared<SlaveStatus>();
    SlaveFeederSettings settings;
    settings.latency_target = slave_latency_target(44100, 30, 30);
    auto parts = new_slave_feeder(settings, clock, status);
    parts->feeder->prefill_silence(settings.latency_target);
    std::vector<float> block(1323 * 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = 0.3F * std::sin(0.01F * static_cast<float>(i));
    }
    std::vector<float> out(1323 * 2);
    double t = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        clock->set(t);
        parts->callback->slave_callback(out);  // the second device keeps pace, unmeasured
        const auto start = std::chrono::steady_clock::now();
        parts->feeder->push_block(block);
        benchmark::ClobberMemory();
        const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(d);
        seconds += d;
        t += 1323.0 / kRate;
    }
    state.counters["pct_period"] =
        100.0 * seconds / static_cast<double>(state.iterations()) / (1323.0 / kRate);
    state.counters["ppm"] = status->correction_ppm.load();
}
BENCHMARK(BM_SlavePushBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SlaveClosedLoop(benchmark::State& state)
{
    testing::SimulationSetup setup;
    setup.ppm = static_cast<double>(state.range(0));
    setup.seconds = 120;
    setup.channels = 2;
    testing::SimulationReport report;
    for (auto _ : state) report = testing::simulate_second_interface(setup);
    state.counters["fill_error"] = report.final_fill_error;
    state.counters["max_err_2nd_half"] = report.max_fill_error_last_half;
    state.counters["reported_ppm"] = report.reported_ppm;
    state.counters["settling_s"] = report.settling_s;
    state.counters["underruns"] = static_cast<double>(report.underruns_after_priming);
    state.counters["priming_offset"] = static_cast<double>(report.priming_offset);
}
BENCHMARK(BM_SlaveClosedLoop)
    ->Arg(-500)->Arg(-250)->Arg(-100)->Arg(0)->Arg(100)->Arg(250)->Arg(500)
    ->Iterations(1)->Unit(benchmark::kMillisecond);

/** One decode benchmark per format the encoders could make.  */
const bool kDecodeRegistered = [] {
    for (std::size_t i = 0; i < fixtures().formats.size(); ++i) {
        benchmark::RegisterBenchmark(("BM_Decode/" + fixtures().formats[i].first).c_str(),
                                     BM_Decode, i)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
