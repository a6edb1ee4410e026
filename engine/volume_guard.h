// Volume guard: keeps the system from attenuating the engine's outputs.
//
// For every device it is given, the guard raises the endpoint volume to 100 % and unmutes it,
// and does the same for this process's audio sessions on that endpoint (the per-application
// slider of the system mixer). It reports what it changed and what it could not change; the
// maintenance thread logs both. ASIO devices have no endpoint and are skipped. On Linux the
// endpoints, sessions and their volumes are the audio layer's (platform/audio/audio_host.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/host_lookup.h"

namespace tavrilen::engine {

/** A volume below this (0..1 scale) counts as lowered and is set back to 1.  */
inline constexpr float kFullVolumeThreshold = 0.999F;

struct VolumeGuardReport {
    std::vector<std::string> changes;   // one text per change, in the order made
    std::vector<std::string> failures;  // at most one per device, plus one when nothing answers
};

/** The endpoint id of a listed device: none for Asio; the id itself for WasapiExclusive; for
    WasapiShared the first render endpoint whose id the entry's id contains, else the first one
    whose name equals the entry's name.  [host] */
[[nodiscard]] std::optional<std::string> endpoint_id_of(const OutputDevice& device);

/** Raises and unmutes the endpoints of `devices` and this process's sessions on them. Never
    fails as a whole.  [host] */
[[nodiscard]] VolumeGuardReport guard_windows_volume(const std::vector<OutputDevice>& devices);

}  // namespace tavrilen::engine
