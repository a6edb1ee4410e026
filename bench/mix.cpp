// The strip mixer against the bare data movement of the same blocks.
//
//   BM_MixStrips/T/N/R    mix_strips_rt of T stereo backing tracks in blocks of N frames (pans
//                         spread, volume 0.9); R=1 moves every track's volume each block, so
//                         every block ramps. ns_frame_track: cost per frame and track.
//   BM_BareMovement/T/N   the same reads and bus updates with nothing else: the buses zeroed,
//                         each track's interleaved samples added into the left and right bus.
//                         The mixer's target is within 1.2x of this.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/mixer.h"
#include "engine/routing.h"

namespace tavrilen::engine {
namespace {

// Sets up identical strips, sample blocks and buses for both benchmarks, so their costs per frame
// and track can be compared directly. Each benchmark builds its rig before the timed loop, runs
// its own mixing over it once per iteration, and hands the same tracks and frames to set_counters.
// Strips and taps are filled in step: index t in both is one track.
struct StripRig {
    std::vector<Strip> strips;
    std::vector<TrackTap> taps;
    SourceBuses buses = new_source_buses(8192);

    StripRig(int tracks, std::size_t frames)
    {
        for (int t = 0; t < tracks; ++t) {
            auto controls = std::make_shared<StripControls>();
            // Five pan positions in turn, from -0.4 to 0.4: track 7 gets 7 % 5 = 2, so 0.0.
            controls->pan = static_cast<float>(t % 5) * 0.2F - 0.4F;
            controls->volume = 0.9F;
            strips.emplace_back(StripKind::Vs, 2, controls);
            // Only the consumer end is kept, and nothing is pushed here: the samples go straight
            // into the tap's scratch below.
            auto [producer, consumer] = platform::make_ring(16);
            taps.emplace_back(std::move(consumer), 2, frames);
            for (std::size_t i = 0; i < frames * 2; ++i) {
                taps.back().scratch[i] = 0.01F * std::sin(static_cast<float>(i + t) * 0.01F);
            }
        }
    }
};

void set_counters(benchmark::State& state, int tracks, std::size_t frames)
{
    // The rate multiplies the value by the iterations and divides by the time; inverting gives
    // time per unit, and 1e-9 turns seconds into nanoseconds. With 8 tracks of 256 frames, a block
    // taking 2.048 us reads as 1.
    state.counters["ns_frame_track"] = benchmark::Counter(
        static_cast<double>(frames) * tracks * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MixStrips(benchmark::State& state)
{
    const int tracks = static_cast<int>(state.range(0));
    const auto frames = static_cast<std::size_t>(state.range(1));
    const bool ramp = state.range(2) != 0;
    StripRig rig(tracks, frames);
    float volume = 0.9F;
    for (auto _ : state) {
        if (ramp) {
            // The exact float comparison holds because volume only ever takes these two literals.
            // The strips start at 0.9, so the first block already changes to 0.8.
            volume = volume == 0.9F ? 0.8F : 0.9F;
            for (Strip& s : rig.strips) s.controls->volume.store(volume);
        }
        mix_strips_rt(rig.strips, rig.taps, frames, rig.buses);
        benchmark::DoNotOptimize(rig.buses[RouteSource::VsL].data());
        benchmark::ClobberMemory();
    }
    set_counters(state, tracks, frames);
}
BENCHMARK(BM_MixStrips)->ArgsProduct({{8, 64}, {256, 1323}, {0, 1}});

using Lanes = float __attribute__((vector_size(16)));

void BM_BareMovement(benchmark::State& state)
{
    const int tracks = static_cast<int>(state.range(0));
    const auto frames = static_cast<std::size_t>(state.range(1));
    StripRig rig(tracks, frames);
    // All four are cleared per block, but only the last two receive samples.
    float* buses[4] = {rig.buses[RouteSource::Click].data(), rig.buses[RouteSource::Guide].data(),
                       rig.buses[RouteSource::VsL].data(), rig.buses[RouteSource::VsR].data()};
    for (auto _ : state) {
        for (float* b : buses) std::fill_n(b, frames, 0.0F);
        float* l = buses[2];
        float* r = buses[3];
        for (const TrackTap& tap : rig.taps) {
            const float* x = tap.scratch.data();
            std::size_t k = 0;
            for (; k + 4 <= frames; k += 4) {
                Lanes lo;
                Lanes hi;
                Lanes vl;
                Lanes vr;
                // memcpy loads the vectors without requiring 16-byte alignment of the buffers.
                std::memcpy(&lo, x + 2 * k, 16);
                std::memcpy(&hi, x + 2 * k + 4, 16);
                std::memcpy(&vl, l + k, 16);
                std::memcpy(&vr, r + k, 16);
#if defined(__clang__)
                // lo holds L0 R0 L1 R1 and hi L2 R2 L3 R3; indices 4 to 7 select from hi, so the
                // even ones give L0 L1 L2 L3.
                vl += __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
                vr += __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
#else
                using Mask = int __attribute__((vector_size(16)));
                vl += __builtin_shuffle(lo, hi, Mask{0, 2, 4, 6});
                vr += __builtin_shuffle(lo, hi, Mask{1, 3, 5, 7});
#endif
                std::memcpy(l + k, &vl, 16);
                std::memcpy(r + k, &vr, 16);
            }
            // Takes the frames left over from the groups of four: none of 256, the last 3 of 1323.
            for (; k < frames; ++k) {
                l[k] += x[2 * k];
                r[k] += x[2 * k + 1];
            }
        }
        benchmark::DoNotOptimize(l);
        benchmark::ClobberMemory();
    }
    set_counters(state, tracks, frames);
}
BENCHMARK(BM_BareMovement)->ArgsProduct({{8, 64}, {256, 1323}});

}  // namespace
}  // namespace tavrilen::engine
