// The body of the `waveform` command once the host has answered `wave_source`: the reply
// checked, the bin count clamped to 16..4,000, the peaks computed and written as the command's
// JSON answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/codec/encode.h"
#include "library/host/reply.h"
#include "platform/result.h"

namespace tavrilen::app {

/** Peaks and marks of the played timeline for a bin count of 16..4000, or none.  [pool] */
using PeaksFn = std::function<Result<std::optional<Waveform>>(const library::WaveSource&, std::uint32_t bins)>;

/** The analysis library's peaks (its envelope cache of library/analysis/waveform.h).  [any] */
[[nodiscard]] PeaksFn analysis_waveform_peaks();

/** "null" when no song is loaded, else {"peaks": [...], "marks": [...]}. Errors: the error of
    `call_host` unchanged, "resposta inesperada do motor" for a reply of another kind, and the
    error of `peaks` (a track file that cannot be decoded). Decodes files: call it on the
    blocking pool.  [any] */
[[nodiscard]] Result<std::string> waveform_answer(Result<library::HostReply> reply, std::uint64_t bins,
                                                  const PeaksFn& peaks);

}  // namespace tavrilen::app
