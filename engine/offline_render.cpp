/*
 * Drives the block mixer from a plain loop: wait until the rings hold a block, read every tap,
 * mix, hand each device's samples to a sink, then publish the new position. The entry points are
 * layered: render_song_folder builds a request from a folder, render_offline_to_wav supplies a
 * sink that writes files, and render_offline runs the loop. Waiting for the rings takes the place
 * of a device clock, so a slow disk delays the render instead of leaving gaps. Failures travel up
 * as Result values, and the first one ends the render.
 */
#include "engine/offline_render.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/block_mix.h"
#include "engine/routing.h"
#include "engine/song_folder.h"
#include "engine/wav_writer.h"
#include "platform/join_texts.h"

namespace tavrilen::engine {

namespace {

// The largest block in frames; the song preparation and the device buffers get the same figure,
// and no n in the loop exceeds it.
constexpr std::size_t kOfflineBlock = 4096;
// A reader that makes no progress for this long (while it has not failed) is taken as stuck.
constexpr auto kStallLimit = std::chrono::seconds(30);

/** Waits until every tap's ring holds n frames; fails when the track reader reports an error.  */
Result<void> wait_for_rings(const LiveSong& live, const TrackReaderHandle& reader, std::size_t n)
{
    // Nothing is consumed during the wait, so a change in the summed fill means that some ring
    // received samples, and that restarts the stall clock.
    auto last_progress = std::chrono::steady_clock::now();
    std::size_t last_total = 0;
    for (;;) {
        bool ready = true;
        std::size_t total = 0;
        for (const TrackTap& tap : live.taps) {
            const std::size_t have = tap.ring.available_rt();
            total += have;
            // The ring counts samples, so n frames of a stereo track need 2 x n.
            if (have < n * tap.channels) ready = false;
        }
        // Tested before the errors, so a block that is already complete is still rendered after a
        // reader failure. With no taps the wait ends at once.
        if (ready) return ok();
        if (const auto errors = reader.errors(); !errors.empty()) return errors.front();
        const auto now = std::chrono::steady_clock::now();
        if (total != last_total) {
            last_total = total;
            last_progress = now;
        } else if (now - last_progress > kStallLimit) {
            return Error{"o leitor de faixas parou de produzir"};
        }
        // Gives the CPU to the reader thread between polls.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

std::vector<std::uint32_t> offline_device_channels(const EngineSettings& settings)
{
    const std::size_t devices =
        settings.mode == EngineMode::TwoInterfaces && settings.slave ? 2 : 1;
    // Every device starts at two channels; a route to channel 5 raises its device to 6.
    std::vector<std::uint32_t> counts(devices, 2);
    for (const Route& r : settings.routing.routes) {
        // Routes to a device not in use or to channel 1024 and up do not widen a device, which
        // caps a count at 1024. They stay in the list that render_offline passes to
        // validate_routing.
        if (r.device < devices && r.channel < 1024) {
            counts[r.device] = std::max(counts[r.device], static_cast<std::uint32_t>(r.channel + 1));
        }
    }
    return counts;
}

Result<OfflineRenderSummary> render_offline(const OfflineRenderRequest& request,
                                            const OfflineSink& sink)
{
    const EngineSettings& settings = request.settings;
    if (const auto problems = validate_settings(settings); !problems.empty()) {
        return Error{"configuracao invalida: " + platform::join_texts(problems, " ")};
    }
    OfflineRenderSummary summary;
    summary.channel_counts = offline_device_channels(settings);
    const std::vector<Route>& routes = settings.routing.routes;
    if (const auto problems = validate_routing(routes, summary.channel_counts); !problems.empty()) {
        return Error{"roteamento invalido: " + platform::join_texts(problems, " ")};
    }

    PrepareRequest prepare;
    prepare.tracks = request.tracks;
    prepare.plan = request.plan;
    prepare.rate = settings.sample_rate;
    prepare.block_frames = kOfflineBlock;
    auto song = build_prepared_song(std::move(prepare));
    if (!song.ok()) return std::move(song).error();
    summary.warnings = song->warnings;
    // Refers into song, which must therefore outlive the loop, as must the reader it holds.
    LiveSong& live = *song->live;
    summary.frames = live.total_frames;

    BlockBuffers buffers = new_block_buffers(summary.channel_counts, kOfflineBlock);
    std::uint64_t position = 0;
    while (position < live.total_frames) {
        // The last block is shorter: 10000 frames give 4096, 4096 and 1808.
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kOfflineBlock, live.total_frames - position));
        if (auto ready = wait_for_rings(live, song->reader, n); !ready.ok()) return ready.error();
        for (TrackTap& tap : live.taps) {
            // read_tap_chunk_rt leaves frames it cannot fill untouched, so without this the
            // previous block's samples could sound again.
            std::fill_n(tap.scratch.begin(), n * tap.channels, 0.0F);
            // The result can be ignored: after the wait the ring holds n whole frames, so with no
            // skip pending there is no shortfall.
            read_tap_chunk_rt(tap, 0, n);
        }
        mix_song_block_rt(live, routes, summary.channel_counts, buffers, n);
        for (std::size_t d = 0; d < buffers.devices.size(); ++d) {
            // Covers only the n frames of this block, not the whole buffer. The next block reuses
            // the buffer, so a sink has to use or copy the samples before it returns.
            const std::span<const float> block(buffers.devices[d].data(),
                                               n * summary.channel_counts[d]);
            if (auto r = sink(d, block); !r.ok()) return r.error();
        }
        position += n;
        // Stored only after the block has been read and delivered; the release order lets a thread
        // that acquires the new position also see the work done before it.
        live.bus->consumer_position.store(position, std::memory_order_release);
    }
    return summary;
}

std::filesystem::path offline_output_path(const std::filesystem::path& out, std::size_t index)
{
    if (index == 0) return out;
    // Only the last extension is split off: a.b.wav gives a.b.2.wav for index 1, and a name
    // without an extension just gets .2 at the end.
    std::filesystem::path p = out;
    const std::string ext = out.extension().string();
    p.replace_filename(out.stem().string() + "." + std::to_string(index + 1) + ext);
    return p;
}

Result<OfflineRenderSummary> render_offline_to_wav(const OfflineRenderRequest& request,
                                                   const std::filesystem::path& out)
{
    // render_offline derives its counts from the same settings with the same function, so writer d
    // matches the sink's device d in index and channel count.
    const std::vector<std::uint32_t> counts = offline_device_channels(request.settings);
    std::vector<FloatWavWriter> writers;
    for (std::size_t d = 0; d < counts.size(); ++d) {
        auto w = FloatWavWriter::create(offline_output_path(out, d), counts[d],
                                        request.settings.sample_rate);
        if (!w.ok()) return std::move(w).error();
        writers.push_back(std::move(*w));
    }
    auto summary = render_offline(request, [&](std::size_t d, std::span<const float> block) {
        return writers[d].write(block);
    });
    // Returns before any finish call, so the writers are dropped unfinished when the render fails.
    if (!summary.ok()) return summary;
    for (FloatWavWriter& w : writers) {
        if (auto r = w.finish(); !r.ok()) return std::move(r).error();
    }
    return summary;
}

Result<OfflineRenderSummary> render_song_folder(const std::filesystem::path& folder,
                                                const EngineSettings& settings,
                                                std::optional<std::vector<PlanSegment>> plan,
                                                const std::filesystem::path& out,
                                                const StripKindOf& kind_of)
{
    auto files = list_song_tracks(folder);
    if (!files.ok()) return std::move(files).error();
    OfflineRenderRequest request{{}, std::move(plan), settings};
    for (const auto& path : *files) {
        // The name includes the extension and is a view of a temporary string, so kind_of must not
        // keep it after returning.
        request.tracks.push_back(TrackEntry{path, kind_of(path.filename().string())});
    }
    return render_offline_to_wav(request, out);
}

}  // namespace tavrilen::engine
