// Offline render: a song's tracks mixed along a plan through the settings' routing, as fast as
// the disk allows, without devices. The song is prepared exactly as for playback (readers,
// feeders with their joins, rings, the track-reader thread); each block is read from the rings
// and mixed with the render step's own mixing (block_mix.h). There is no transport here: no
// fades, no pre-roll, no start-up wait, no second-interface converter and no output delay, so
// every device channel carries exactly what the routing puts there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bus.h"
#include "engine/prepare.h"
#include "engine/settings.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** The output devices the settings use and their channel counts: the main interface, and the
    second one in TwoInterfaces mode; each with as many channels as its highest routed channel
    plus one, at least two.  [any] */
[[nodiscard]] std::vector<std::uint32_t> offline_device_channels(const EngineSettings& settings);

struct OfflineRenderRequest {
    std::vector<TrackEntry> tracks;
    std::optional<std::vector<PlanSegment>> plan;  // none: each file from start to end
    EngineSettings settings;
};

/** Receives each rendered block of one device: (device index, interleaved samples).  */
using OfflineSink = std::function<Result<void>(std::size_t, std::span<const float>)>;

struct OfflineRenderSummary {
    std::vector<std::uint32_t> channel_counts;  // per device
    std::uint64_t frames = 0;                   // timeline length rendered
    std::vector<std::string> warnings;          // the preparation's
};

/** Renders the whole timeline into `sink`. Errors, before anything is rendered: "configuracao
    invalida: {}" and "roteamento invalido: {}" (problems joined by one space), the song
    preparation's; while rendering: a track reader's failure or the sink's.  [host] */
[[nodiscard]] Result<OfflineRenderSummary> render_offline(const OfflineRenderRequest& request,
                                                          const OfflineSink& sink);

/** Where device `index` of an offline render is written: OUT.wav for the main interface,
    OUT.2.wav for the second one (the number before the extension).  [any] */
[[nodiscard]] std::filesystem::path offline_output_path(const std::filesystem::path& out,
                                                        std::size_t index);

/** Renders into one 32-bit float WAV per device (offline_output_path), each saved atomically;
    nothing is left behind when the render fails.  [host] */
[[nodiscard]] Result<OfflineRenderSummary> render_offline_to_wav(
    const OfflineRenderRequest& request, const std::filesystem::path& out);

/** A track's bus from its file name (the caller's role rules).  */
using StripKindOf = std::function<StripKind(std::string_view file_name)>;

/** Renders a song folder: its tracks (list_song_tracks), each on the bus `kind_of` gives its
    file name, along the plan, into the WAV files of render_offline_to_wav.  [host] */
[[nodiscard]] Result<OfflineRenderSummary> render_song_folder(
    const std::filesystem::path& folder, const EngineSettings& settings,
    std::optional<std::vector<PlanSegment>> plan, const std::filesystem::path& out,
    const StripKindOf& kind_of);

}  // namespace tavrilen::engine
