// Value types of the audio layer: backends, sample formats, the configuration ranges a device
// offers and the configuration a stream is built with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrilen::audio {

/** How a device is played. The enumerators and their order match the engine's settings, so a
    value converts between the two by its numeric code.  */
enum class Backend : std::uint8_t { Asio, WasapiShared, WasapiExclusive };

inline constexpr std::array<Backend, 3> kAllBackends{Backend::Asio, Backend::WasapiShared,
                                                     Backend::WasapiExclusive};

/** "Asio", "WasapiShared", "WasapiExclusive".  [any] */
[[nodiscard]] std::string_view backend_name(Backend b);

/** The backend of that exact name, or none.  [any] */
[[nodiscard]] std::optional<Backend> backend_from_name(std::string_view name);

/** Sample formats of the device layer. I24 and U24 travel as 32-bit words holding the 24-bit
    value (low-aligned, sign- or zero-extended).  */
enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

inline constexpr std::size_t kSampleFormatCount = 12;

/** Short name: "I8", "I16", ... "F64".  [any] */
[[nodiscard]] std::string_view sample_format_name(SampleFormat f);

/** The format with that short name, or none.  [any] */
[[nodiscard]] std::optional<SampleFormat> sample_format_from_name(std::string_view name);

/** Rank of a sample format the engine plays or records (and a converted stream feeds), lower is
    better: F32 0, I32 1, I24 2, I16 3; -1 for every other format.  [any] */
[[nodiscard]] int usable_format_rank(SampleFormat f);

/** Bytes one sample takes in a stream buffer (4 for I24 and U24).  [any] */
[[nodiscard]] std::size_t sample_bytes(SampleFormat f);

/** Buffer sizes a device accepts, in frames, both ends included.  */
struct BufferSizeRange {
    std::uint32_t min_frames = 0;
    std::uint32_t max_frames = 0;
    friend bool operator==(const BufferSizeRange&, const BufferSizeRange&) = default;
};

/** One configuration range a device offers for output or input.  */
struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;  // Hz
    std::uint32_t max_rate = 0;  // Hz
    std::optional<BufferSizeRange> buffer_size;  // none: the driver picks its own size
    SampleFormat format = SampleFormat::F32;
    std::uint32_t device_rate = 0;  // Hz the device really runs at when the layer converts
                                    // to these rates (rate_converter.h); 0: it runs at them
    friend bool operator==(const ConfigRange&, const ConfigRange&) = default;
};

/** What a stream is built with.  */
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;                // Hz
    std::optional<std::uint32_t> buffer_frames;   // none: the driver's default size
    SampleFormat format = SampleFormat::F32;
    std::uint32_t device_rate = 0;  // Hz the device runs at, the layer converting to and
                                    // from sample_rate; 0: the device runs at sample_rate.
                                    // buffer_frames counts frames at this rate.
    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

/** One listed device. `id` is stable while the host lives and is what every other call takes
    to name the device.  */
struct DeviceInfo {
    std::string name;
    std::string id;
    std::uint16_t outputs = 0;  // output channels
    std::uint16_t inputs = 0;   // input channels
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace tavrilen::audio
