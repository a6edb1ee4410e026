#include "app/codec/waveform_answer.h"

#include <algorithm>
#include <utility>

#include "app/codec/encode.h"
#include "library/analysis/waveform.h"

namespace tavrilen::app {

Result<std::string> waveform_answer(Result<library::HostReply> reply, std::uint64_t bins)
{
    if (!reply) return std::move(reply).error();
    const auto* wave = std::get_if<library::WaveSourceReply>(&*reply);
    if (wave == nullptr) return Error("resposta inesperada do motor");
    if (!wave->source) return waveform_json(std::nullopt);
    auto peaks = library::waveform_peaks(*wave->source, std::clamp<std::uint64_t>(bins, 16, 4000));
    if (!peaks) return std::move(peaks).error();
    return waveform_json(Waveform{std::move(peaks->peaks), std::move(peaks->marks)});
}

}  // namespace tavrilen::app
