/*
 * Allocates the buses and device buffers for the largest block, then renders each block in a fixed
 * order: strips into buses, master over the buses, buses out to the devices.
 */
#include "engine/block_mix.h"

namespace tavrilen::engine {

BlockBuffers new_block_buffers(std::span<const std::uint32_t> channel_counts,
                               std::size_t max_frames)
{
    BlockBuffers b;
    b.buses = new_source_buses(max_frames);
    b.max_frames = max_frames;
    for (const std::uint32_t c : channel_counts) b.devices.emplace_back(max_frames * c, 0.0F);
    // Moving the struct keeps these pointers valid, because the heap blocks move along; a copy's
    // pointers would still lead to the original.
    for (auto& d : b.devices) b.device_ptrs.push_back(d.data());
    return b;
}

void mix_song_block_rt(LiveSong& song, std::span<const Route> routes,
                       std::span<const std::uint32_t> channel_counts, BlockBuffers& buffers,
                       std::size_t n) noexcept
{
    mix_strips_rt(song.strips, song.taps, n, buffers.buses);
    const float master = song.gain_cell ? song.gain_cell->load(std::memory_order_relaxed) : 1.0F;
    apply_vs_master_rt(song.master_ramp, master, buffers.buses, n);
    apply_routing(routes, buffers.buses, n, channel_counts, buffers.device_ptrs);
}

}  // namespace tavrilen::engine
