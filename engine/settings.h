// Engine settings: which interfaces the engine opens and how, how the five sources reach device
// channels, and the playback constants. Plain values, copied whole when handed on; their JSON
// form lives in library/song/engine_settings_json.h.
//
// The enumerations keep their declaration order: it is also the numeric code used in memory
// (RouteSource doubles as the index of the source bus).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_format.h"

namespace tavrilen::engine {

/** The audio layer's backend enum is the engine's: one enum from devices to settings.  */
using Backend = audio::Backend;
enum class EngineMode : std::uint8_t { TwoInterfaces, SingleInterface, Monitor, Multichannel };
enum class RouteSource : std::uint8_t { Click, Guide, VsL, VsR, VsMono };
enum class VsFold : std::uint8_t { Sum, Left, Right };

/** Variant names, in declaration order, as written in JSON and read back.  */
inline constexpr std::array<std::string_view, 3> kBackendNames{"Asio", "WasapiShared",
                                                               "WasapiExclusive"};
inline constexpr std::array<std::string_view, 4> kEngineModeNames{
    "TwoInterfaces", "SingleInterface", "Monitor", "Multichannel"};
inline constexpr std::array<std::string_view, 5> kRouteSourceNames{"Click", "Guide", "VsL",
                                                                   "VsR", "VsMono"};
inline constexpr std::array<std::string_view, 3> kVsFoldNames{"Sum", "Left", "Right"};

using audio::backend_name;

[[nodiscard]] constexpr std::string_view engine_mode_name(EngineMode m)
{
    return kEngineModeNames[static_cast<std::size_t>(m)];
}
[[nodiscard]] constexpr std::string_view route_source_name(RouteSource s)
{
    return kRouteSourceNames[static_cast<std::size_t>(s)];
}
[[nodiscard]] constexpr std::string_view vs_fold_name(VsFold f)
{
    return kVsFoldNames[static_cast<std::size_t>(f)];
}

inline constexpr std::size_t kSourceCount = 5;

/** One audio interface.  */
struct InterfaceProfile {
    std::string name;                  // the device's name or a part of it
    Backend backend = Backend::WasapiShared;
    std::uint32_t buffer_ms = 30;      // requested device buffer
    double offset_ms = 0.0;            // delay against the main interface (second interface only)
    friend bool operator==(const InterfaceProfile&, const InterfaceProfile&) = default;
};

/** One source routed to one device channel.  */
struct Route {
    RouteSource source = RouteSource::Click;
    std::uint64_t device = 0;   // 0 main interface, 1 second interface
    std::uint64_t channel = 0;  // counted from 0
    float gain_db = 0.0F;       // linear factor 10^(dB/20)
    friend bool operator==(const Route&, const Route&) = default;
};

struct Routing {
    std::vector<Route> routes;
    friend bool operator==(const Routing&, const Routing&) = default;
};

inline constexpr std::uint32_t kSettingsVersion = 1;
inline constexpr std::uint32_t kProjectSampleRate = 44100;
inline constexpr double kDefaultPrerollMs = 300.0;
inline constexpr double kDefaultFadeMs = 20.0;

/** The whole configuration of the audio engine.  */
struct EngineSettings {
    std::uint32_t version = kSettingsVersion;
    EngineMode mode = EngineMode::Monitor;
    InterfaceProfile master;
    std::optional<InterfaceProfile> slave;  // only TwoInterfaces uses it
    Routing routing;
    VsFold vs_fold = VsFold::Sum;
    std::uint32_t sample_rate = kProjectSampleRate;
    double preroll_ms = kDefaultPrerollMs;
    double fade_ms = kDefaultFadeMs;
    bool force_full_volume = true;
    friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

/** The default settings for a chosen main interface: Monitor mode with its six routes, no second
    interface, pre-roll 300 ms, fade 20 ms, 44100 Hz, full volume kept.  [any] */
[[nodiscard]] EngineSettings settings_for_master(InterfaceProfile master);

/** Stores `mode` and rebuilds the routes of its preset (always, also for the same mode); every
    mode but TwoInterfaces drops the second interface. Multichannel keeps the existing routes
    when there is at least one and all target device 0.  [any] */
void set_mode(EngineSettings& settings, EngineMode mode);

/** Every problem of the settings, in a fixed order; empty when they are usable.  [any] */
[[nodiscard]] std::vector<std::string> validate_settings(const EngineSettings& settings);

/** A 64-bit float as the shortest plain decimal that reads back as the same value, without a
    trailing ".0": 250.0 -> "250", -250.5 -> "-250.5", 1e-7 -> "0.0000001".  [any] */
[[nodiscard]] std::string shortest_decimal(double v);

}  // namespace tavrilen::engine
