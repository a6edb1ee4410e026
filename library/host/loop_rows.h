// The host's side of the loop library: where loops live for the configured songs folder, the
// rate a loop is prepared for, and the playable song a setlist loop row turns into.
//
// A loop entry is a song of two tracks, "Loop - Clique.wav" on the click route and
// "Loop - VS.wav" on the backing-track route, both the loop itself, so the loop sounds on the
// band's monitors and in the house whatever the role words of the configuration say.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/bus.h"
#include "engine/engine.h"

#include "library/host/state.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The loop folder of the configured songs folder, or "escolha a pasta das musicas no Setup
    antes".  [host] */
[[nodiscard]] Result<std::filesystem::path> loops_dir(const HostState& s);

/** The rate loops are prepared for: the first open output device's while an engine runs, else
    the configured engine rate, else 48,000 Hz.  [host] */
[[nodiscard]] std::uint32_t loop_target_rate(const HostState& s);

/** floor(rate × 10,800 / frames) clamped to 1..20,000: about three hours of a loop, or once
    when it is longer.  [any] */
[[nodiscard]] std::uint64_t loop_repeats(std::uint64_t frames, std::uint32_t rate);

/** About three hours of the loop file (loop_repeats of its length at `rate`, the engine's) as a
    checked play plan; "nao consegui medir o loop" when its length is unknown or 0.  [any] */
[[nodiscard]] Result<std::vector<engine::PlanSegment>> loop_repeat_plan(std::uint32_t rate,
                                                                        const std::filesystem::path& file);

/** The playable song of a loop row's reference; none (a warning logged when the preparation
    fails) when the loop cannot be played.  [host] */
[[nodiscard]] std::optional<Song> loop_row_song(const HostState& s, std::string_view reference);

}  // namespace tavrilen::library
