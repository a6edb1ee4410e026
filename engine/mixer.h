// Mixer: the per-track pieces of a playing song and the per-block steps that turn the tracks'
// samples into the five source buses. The render step [rt] calls these in order for every block:
//
//   read_tap_chunk_rt   (per track, per chunk)  ring -> the tap's scratch block
//   mix_strips_rt                                scratch blocks -> Click, Guide, VsL, VsR
//   apply_vs_master_rt                           VS master ramp, soft clip, VsMono
//   apply_routing    (routing.h)              buses -> device channels
//
// The offline renderer (offline_render.h) runs the same steps without a device. Nothing here
// allocates, locks or logs. Gains change by a linear ramp over one block, in single precision:
// frame k of an n-frame block gets previous + (new - previous) / n x (k + 1).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/routing.h"
#include "platform/spsc_ring.h"

namespace tavrilen::engine {

/** Which bus a track feeds: 0 Click, 1 Guide, any other value a backing track (VsL/VsR).  */
enum class StripKind : std::uint8_t { Click = 0, Guide = 1, Vs = 2 };

/** A track's mix settings, shared between the host (writes) and the render (reads, and raises
    the peak). Kept across re-preparations of the same song.  */
struct StripControls {
    std::atomic<float> volume{1.0F};
    std::atomic<float> pan{0.0F};
    std::atomic<float> group_gain{1.0F};  // gain of the mixer group holding the track
    std::atomic<std::uint32_t> peak{0};   // bits of a non-negative float; the host takes it
    std::atomic<bool> mute{false};
    std::atomic<bool> solo{false};
    std::atomic<bool> group_mute{false};
    static_assert(std::atomic<float>::is_always_lock_free);
};

/** One track's mixer entry, owned by the render.  */
struct Strip {
    /** channels must be 1 or 2; anything else is a programming error ("faixas mono ou
        estereo").  */
    Strip(StripKind kind, std::uint32_t channels, std::shared_ptr<StripControls> controls);

    StripKind kind;
    std::uint32_t channels;
    std::shared_ptr<StripControls> controls;
    float previous_left = 0.0F;
    float previous_right = 0.0F;
    bool has_previous = false;  // no ramp on the first block
};

/** The consumer end of a track's sample ring (interleaved floats).  */
using TrackRingConsumer = platform::RingConsumer;
using TrackRingProducer = platform::RingProducer;

/** One track's render input: its ring and a scratch block of the renderer's largest block.  */
struct TrackTap {
    TrackTap(TrackRingConsumer ring, std::uint32_t channels, std::size_t block_frames);

    std::vector<float> scratch;  // block_frames x channels, interleaved
    TrackRingConsumer ring;
    std::uint32_t channels;
    std::uint64_t skip_frames = 0;  // frames still to throw away to stay on the timeline
};

/** The backing-track master gain (VS master), shared between the host and the render.  */
using GainCell = std::atomic<float>;

/** The render's ramp state of the VS master gain.  */
struct MasterRamp {
    float previous = 0.0F;
    bool has_previous = false;
};

/** Reads c frames of a track into its scratch block from frame `offset` on: first throws away
    pending skip frames, then copies what the ring holds (whole frames). When the ring holds
    fewer than c frames the rest stays as it was (the caller zeroed it), the shortfall is added
    to skip_frames and true is returned (an underrun).  [rt] */
bool read_tap_chunk_rt(TrackTap& tap, std::size_t offset, std::size_t c) noexcept;

/** Zeroes the Click, Guide, VsL and VsR buses for n frames and mixes every strip (with its
    tap's scratch block) into them: mute, group mute and solo (among backing tracks only),
    volume x group gain, equal-power pan for mono and balance for stereo backing tracks, a linear
    gain ramp from the previous block, and each strip's peak raised into its controls.  [rt] */
void mix_strips_rt(std::span<Strip> strips, std::span<const TrackTap> taps, std::size_t n,
                   SourceBuses& buses) noexcept;

/** Ramps the VS master to `value` over n frames, soft-clips VsL and VsR and derives
    VsMono = soft clip((VsL + VsR) x 0.70710677) from the clipped values.  [rt] */
void apply_vs_master_rt(MasterRamp& ramp, float value, SourceBuses& buses,
                        std::size_t n) noexcept;

/** Raises a peak slot (bits of a non-negative float) to `peak` with a compare-and-swap loop that
    keeps the larger bit pattern. NaN is ignored.  [rt] */
void raise_peak_rt(std::atomic<std::uint32_t>& slot, float peak) noexcept;

/** The float held by a peak slot's bits.  [any] */
[[nodiscard]] float peak_value(std::uint32_t bits) noexcept;

}  // namespace tavrilen::engine
