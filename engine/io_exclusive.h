// Exclusive-mode output: an endpoint taken whole by the engine, with a short fixed latency and
// no system mixer in the path.
//
// Two steps. At engine start probe_exclusive_format asks the endpoint which channel count and
// sample format it accepts (2 channels and the endpoint's own count; five formats in a fixed
// order) and records the answer in a StreamPlan. open_exclusive_device then starts the thread
// "wasapi-excl-{device}", which claims the endpoint with the planned format and a period near
// the profile's buffer, sends one first report (the OpenedDevice, or the failure with the render
// callback given back for plan B), and renders one device buffer each time the device signals
// its event, until the engine sets the stop flag.
//
// The thread owns everything it touches (render callback, counters, stop flag, report sender),
// so an opener that gave up after 15 s may let it go unjoined: it ends at its next look at the
// flag, at most one event wait (1 s) later. Failures carry the Windows audio client's HRESULT
// values (platform/audio/exclusive_client.h), whose texts the user sees.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/output.h"
#include "platform/audio/exclusive_client.h"

namespace tavrilen::engine {

/** One exclusive format: its label, container and valid bits, and subformat.  */
struct ExclusiveFormat {
    std::string_view label;
    std::uint16_t container_bits;
    std::uint16_t valid_bits;
    audio::WaveSubformat subformat;
};

/** The exclusive formats in probing order; the index is the plan's format_code.  */
inline constexpr std::array<ExclusiveFormat, 5> kExclusiveFormats{{
    {"32 bits float", 32, 32, audio::WaveSubformat::IeeeFloat},
    {"32 bits inteiro", 32, 32, audio::WaveSubformat::Pcm},
    {"24 bits em container de 32", 32, 24, audio::WaveSubformat::Pcm},
    {"24 bits empacotado", 24, 24, audio::WaveSubformat::Pcm},
    {"16 bits inteiro", 16, 16, audio::WaveSubformat::Pcm},
}};

inline constexpr std::uint8_t kExclusiveInt16 = 4;
inline constexpr std::uint32_t kExclusiveDitherSeed = 0x9E3779B9U;
inline constexpr std::chrono::seconds kExclusiveOpenTimeout{15};

/** The wave format of exclusive format `index` for `channels` at `rate` (channel mask: the
    lowest `channels` bits below 19 channels, else 0).  [any] */
[[nodiscard]] audio::WaveFormat exclusive_wave_format(std::uint16_t channels, std::uint32_t rate,
                                                      std::uint8_t index);

/** The user's text for an HRESULT: the engine's own text for the five codes it names, else a
    short system description.  [any] */
[[nodiscard]] std::string hresult_text(audio::HResult hr);

/** "HRESULT 0x88890008: formato nao suportado pelo dispositivo".  [any] */
[[nodiscard]] std::string hresult_failure(audio::HResult hr);

/** The requested period P0 (100 ns units) aligned to whole units of lcm(block align, 128) bytes
    and raised to at least the minimum period's frames; 297,506 for 30 ms at 44,100 Hz with
    block align 8. P0 itself when block align is 0.  [any] */
[[nodiscard]] std::int64_t aligned_exclusive_period(std::int64_t p0_hns, std::int64_t minimum_hns,
                                                    std::uint32_t block_align, std::uint32_t rate);

/** The exclusive plan for an endpoint: the first channel count and format it accepts, with the
    notes "formatos recusados antes deste: {}" and, for 16 bits, "a interface so aceita 16 bits em
    modo exclusivo: conversao com dither". Fails with "o dispositivo nao aceita nenhum formato a {}
    Hz em modo exclusivo (testados: {})" or the endpoint's own failure.  [host] */
[[nodiscard]] Result<StreamPlan> probe_exclusive_format(const OutputDevice& device,
                                                        const StreamRequest& request);

/** Starts "wasapi-excl-{}" and waits up to `timeout` for its first report.  [host] */
[[nodiscard]] std::variant<OpenOutput, OpenFailure> open_exclusive_device(
    const OutputDevice& device, const StreamPlan& plan, const StreamRequest& request,
    RenderBox render, std::chrono::milliseconds timeout = kExclusiveOpenTimeout);

/** Packs float samples for exclusive formats 0 to 3 (float copied; integers clamped, rounded
    half away from zero, NaN 0): never more samples than `out` holds.  [rt] */
void pack_exclusive_samples(std::uint8_t index, std::span<const float> samples,
                            std::span<std::byte> out) noexcept;

}  // namespace tavrilen::engine
