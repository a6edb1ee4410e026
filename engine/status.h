// What the engine reports about itself: the opened output devices, live statistics and the
// recording input's state. Plain values, copied out by the engine's status calls and carried
// unchanged into the status snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/settings.h"

namespace tavrilen::engine {

/** One output device as the engine opened it.  */
struct OpenedDevice {
    Backend backend = Backend::WasapiShared;
    std::string device;                         // the device's name
    std::uint32_t sample_rate = 0;              // Hz
    std::uint16_t channels = 0;
    std::string format;                         // sample format, as text
    std::optional<std::uint32_t> buffer_frames; // none when the device does not tell it
                                                // (frames of the device's own rate)
    std::vector<std::string> notes;
    std::uint32_t device_rate = 0;              // Hz the device runs at when the audio layer
                                                // converts to sample_rate; 0: no conversion
    double conversion_ms = 0.0;                 // latency the conversion adds
    friend bool operator==(const OpenedDevice&, const OpenedDevice&) = default;
};

/** Counters of one output device.  */
struct DeviceStatus {
    std::string name;
    Backend backend = Backend::WasapiShared;
    bool lost = false;
    std::uint64_t underruns = 0;
    std::uint64_t errors = 0;
    std::uint64_t frames = 0;
    OpenedDevice info;
    friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

/** Live statistics of the running engine.  */
struct EngineStatus {
    std::vector<DeviceStatus> devices;
    std::uint64_t track_underruns = 0;
    std::optional<double> slave_correction_ppm;  // none without a second interface
    std::optional<std::uint64_t> slave_underruns; // none without a second interface
    bool any_lost = false;
    friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

/** State of the open recording input.  */
struct RecorderStatus {
    std::vector<float> peaks_db;  // per recorded channel since the previous reading; -120 is silence
    bool armed = false;
    bool capturing = false;
    bool has_take = false;
    double take_s = 0.0;
    std::optional<double> take_start_s;  // none when the take has no start
    std::uint64_t dropped = 0;
    bool lost = false;
    double latency_ms = 0.0;
    friend bool operator==(const RecorderStatus&, const RecorderStatus&) = default;
};

}  // namespace tavrilen::engine
