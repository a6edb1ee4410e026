/*
 * Wraps the analysis library's peaks as a PeaksFn and, given such a function, turns a host reply
 * into the waveform's JSON text. An error from either step is passed on, and peaks are computed
 * only when the reply holds a source.
 */
#include "app/codec/waveform_answer.h"

#include <algorithm>
#include <utility>

#include "library/analysis/waveform.h"

namespace tavrilen::app {

PeaksFn analysis_waveform_peaks()
{
    return [](const library::WaveSource& source, std::uint32_t bins) -> Result<std::optional<Waveform>> {
        auto peaks = library::waveform_peaks(source, bins);
        if (!peaks) return std::move(peaks).error();
        return std::optional<Waveform>{Waveform{std::move(peaks->peaks), std::move(peaks->marks)}};
    };
}

Result<std::string> waveform_answer(Result<library::HostReply> reply, std::uint64_t bins, const PeaksFn& peaks)
{
    if (!reply) return std::move(reply).error();
    const auto* wave = std::get_if<library::WaveSourceReply>(&*reply);
    if (wave == nullptr) return Error("resposta inesperada do motor");
    if (!wave->source) return std::string("null");
    // Clamped while still 64 bits wide: 4294967297 becomes 4000, where casting first would wrap it
    // to 1.
    auto waveform = peaks(*wave->source, static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bins, 16, 4000)));
    if (!waveform) return std::move(waveform).error();
    return waveform_json(*waveform);
}

}  // namespace tavrilen::app
