// Virtual device descriptions: the device file named by TAVRILEN_VIRTUAL_DEVICES, and the
// default pair used when there is none.
//
//   {"devices": [{
//       "name": "Virtual A", "id": "virtual-a",            required, ids unique
//       "backends": ["Asio", "WasapiShared", "WasapiExclusive"],   required, not empty
//       "outputs": 8, "inputs": 2,                         outputs required, inputs 0; <= 256
//       "rates": [44100, 48000],                           required, not empty
//       "formats": ["F32", "I32", "I24", "I16"],           required, short format names
//       "buffer_frames": [32, 8192],                       [min, max] or null (no range); null
//       "clock_ppm": 0,                                    device clock offset, |ppm| <= 100000
//       "default": true,                                   default output of its backends
//       "capture": "/path/a.wav",                          WAV of everything played, or null
//       "input_file": "/path/in.wav",                      WAV played into the inputs, or null
//       "faults": {"lose_at_frame": 441000,                optional, see VirtualFaults
//                  "exclusive_error": "0x8889000A", "refuse_fixed_buffer": true}
//   }]}
//
// Keys not listed here are refused, so that a misspelt key does not pass unnoticed. Relative
// paths are taken from the device file's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_format.h"
#include "platform/audio/exclusive_client.h"
#include "platform/result.h"

namespace tavrilen::audio {

/** Faults a device file can set up front; tests also set them through VirtualHost.  */
struct VirtualFaults {
    std::optional<std::uint64_t> lose_at_frame;  // device lost once it has played this many frames
    std::optional<HResult> exclusive_error;      // every exclusive initialize fails with this code
    bool refuse_fixed_buffer = false;            // fixed buffer sizes refused; the default works
    friend bool operator==(const VirtualFaults&, const VirtualFaults&) = default;
};

struct VirtualDeviceSpec {
    std::string name;
    std::string id;
    std::vector<Backend> backends;
    std::uint16_t outputs = 0;
    std::uint16_t inputs = 0;
    std::vector<std::uint32_t> rates;
    std::vector<SampleFormat> formats;
    std::optional<BufferSizeRange> buffer_frames;
    double clock_ppm = 0.0;
    bool is_default = false;
    std::optional<std::filesystem::path> capture;
    std::optional<std::filesystem::path> input_file;
    VirtualFaults faults;

    [[nodiscard]] bool serves(Backend b) const;
    friend bool operator==(const VirtualDeviceSpec&, const VirtualDeviceSpec&) = default;
};

inline constexpr std::string_view kVirtualDevicesVariable = "TAVRILEN_VIRTUAL_DEVICES";
inline constexpr std::uint16_t kMaxVirtualChannels = 256;

/** Reads device descriptions from JSON text; relative paths are resolved against `base_dir`.
    Errors name the device and the field: "dispositivo 2 ('X'): campo 'rates': ...".  [any] */
[[nodiscard]] Result<std::vector<VirtualDeviceSpec>> parse_virtual_devices(
    std::string_view json_text, const std::filesystem::path& base_dir);

/** Reads the device file at `path`; errors start with the quoted path.  [any] */
[[nodiscard]] Result<std::vector<VirtualDeviceSpec>> load_virtual_devices(
    const std::filesystem::path& path);

/** "Virtual A" (virtual-a, the default) and "Virtual B" (virtual-b): every backend, 8 outputs,
    2 inputs, 44100 and 48000 Hz, F32 I32 I24 I16, buffers of 32 to 8192 frames.  [any] */
[[nodiscard]] std::vector<VirtualDeviceSpec> default_virtual_devices();

}  // namespace tavrilen::audio
