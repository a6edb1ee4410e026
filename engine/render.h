// The render step: every block the engine plays, on the main output device's callback thread.
//
// One render_block call: adopts a song handed off by the control side (try-lock only), applies
// the second interface's offset, carries out the transport command with fades (play, pause,
// stop), waits briefly for the track rings when a song starts, plays the pre-roll, reads the
// tracks from their rings following plan switches sample-accurately, mixes and routes them
// (block_mix.h, the same mixing the offline renderer uses), applies the transport and end-of-song
// fades, adds the test tone, delays the main output so that it lines up with the second
// interface, pushes the second device's channels to its feeder, raises the peak meters and
// settles pauses, stops and the song's end.
//
// Real time: every buffer is made by build_renderer for blocks of up to 8192 frames; a block
// allocates nothing (except when the retired-songs list must grow), frees nothing, takes no lock
// but the hand-off slot's try-lock, logs nothing and never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/block_mix.h"
#include "engine/callback_timing.h"
#include "engine/output.h"
#include "engine/slave.h"
#include "engine/transport.h"
#include "platform/result.h"

namespace tavrilen::engine {

inline constexpr std::size_t kMaxRenderBlock = 8192;
inline constexpr double kRingWaitMs = 750.0;

struct Renderer {
    // Routing and devices.
    std::vector<Route> routes;
    std::vector<std::uint32_t> channel_counts;  // main device first
    std::vector<std::unique_ptr<SlaveFeeder>> feeders;  // feeder k serves device k + 1
    std::vector<double> base_delays;                    // per feeder, frames

    // Main output delay ring: ring_frames x channels of device 0.
    std::vector<float> delay_ring;
    std::size_t ring_frames = 0;
    std::size_t write_index = 0;
    std::uint64_t master_delay = 0;
    std::uint64_t base_master_delay = 0;

    BlockBuffers buffers;         // the five source buses and one buffer per device
    std::vector<float> envelope;  // per-frame gain of the current block

    std::shared_ptr<Transport> transport;
    std::int64_t last_offset = 0;

    std::unique_ptr<LiveSong> live;
    std::uint64_t live_generation = 0;
    std::uint64_t plays_taken = 0;  // the transport's play_count as of the last play it started
    std::uint64_t end_frame = 0;
    std::uint64_t start_frame = 0;
    std::uint64_t position = 0;

    std::uint64_t fade_frames = 1;
    std::uint64_t preroll_frames = 0;
    std::uint64_t wait_frames = 0;
    std::uint64_t wait_left = 0;
    std::uint64_t preroll_left = 0;
    float fade_gain = 0.0F;
    float fade_target = 0.0F;
    bool running = false;
    bool stop_after_fade = false;
    bool needs_reload = false;

    float tone_phase = 0.0F;
    float rate = 44100.0F;

    PeriodEvents events;  // what the current callback did beside rendering; reset by each one
};

/** What build_renderer makes: the renderer and the Transport it shares with the control side.  */
struct RendererParts {
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<Transport> transport;
};

struct RendererSettings {
    std::vector<Route> routes;
    std::vector<std::uint32_t> channel_counts;  // main device first
    double rate = 44100.0;
    double preroll_ms = 300.0;
    double fade_ms = 20.0;
    std::size_t max_block = kMaxRenderBlock;
    double wait_ms = kRingWaitMs;
};

/** Checks the routes against the devices ("roteamento invalido: {}") and the feeders against
    the devices ("ha {} dispositivo(s) mas {} alimentador(es) de escrava (precisa de um por
    dispositivo alem do mestre)"), then builds the Transport (one meter per device) and the
    renderer with every buffer it will need.  [host] */
[[nodiscard]] Result<RendererParts> build_renderer(RendererSettings settings,
                                                   std::vector<std::unique_ptr<SlaveFeeder>> feeders);

/** Lines the two interfaces up again when their devices hold the sound back by different
    amounts of their own (a rate conversion): the one that holds less waits the difference,
    the main output through its delay, the second through its feeder's target. Frames of the
    engine rate; the user offset still adds to both. Nothing happens without a second
    interface.  [host, before the renderer runs] */
void align_device_delays(Renderer& r, double main_frames, double second_frames);

/** Renders n frames (0 < n <= 8192) into out (at least n x channels of device 0).  [rt] */
void render_block(Renderer& r, std::span<float> out, std::size_t n) noexcept;

/** The main device's render callback: publishes the PositionStamp, renders the device buffer in
    blocks of at most 8192 frames and counts its own time in `timer` (when given). Owns the
    renderer.  [any] */
[[nodiscard]] RenderBox master_callback(std::unique_ptr<Renderer> renderer,
                                        std::shared_ptr<PositionStamp> stamp,
                                        std::shared_ptr<CallbackTimer> timer = nullptr);

}  // namespace tavrilen::engine
