// The mixing half of one render block, shared by the render step and the offline renderer:
// the tracks' scratch blocks (already read from their rings) become the five source buses, the
// VS master ramp and soft clip, and the routed device channels. All buffers are made once for the
// largest block; mixing a block allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/routing.h"
#include "engine/transport.h"

namespace tavrilen::engine {

/** The five source buses and one interleaved buffer per output device, each for `max_frames`.  */
struct BlockBuffers {
    SourceBuses buses;
    std::vector<std::vector<float>> devices;
    std::vector<float*> device_ptrs;  // devices[d].data(), for apply_routing
    std::size_t max_frames = 0;
};

/** Buffers for devices of these channel counts (main device first).  [host] */
[[nodiscard]] BlockBuffers new_block_buffers(std::span<const std::uint32_t> channel_counts,
                                             std::size_t max_frames);

/** Mixes the live song's strips (from its taps' scratch blocks) into the buses, applies the VS
    master from its gain cell and routes the buses into the device buffers, for n frames.  [rt] */
void mix_song_block_rt(LiveSong& song, std::span<const Route> routes,
                       std::span<const std::uint32_t> channel_counts, BlockBuffers& buffers,
                       std::size_t n) noexcept;

}  // namespace tavrilen::engine
