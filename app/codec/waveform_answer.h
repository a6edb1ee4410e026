// The body of the shell's `waveform` command once the host has answered `wave_source`: the
// reply checked, the bin count clamped to 16..4,000, the peaks computed (the envelope cache of
// library/analysis/waveform.h) and written as the command's JSON answer.
#pragma once

#include <cstdint>
#include <string>

#include "library/host/reply.h"
#include "platform/result.h"

namespace tavrilen::app {

/** "null" when no song is loaded, else {"peaks": [...], "marks": [...]}. Errors: the error of
    `call_host` unchanged, "resposta inesperada do motor" for a reply of another kind, and the
    error of a track file that cannot be decoded. Decodes files: call it on the blocking pool.
    [any] */
[[nodiscard]] Result<std::string> waveform_answer(Result<library::HostReply> reply, std::uint64_t bins);

}  // namespace tavrilen::app
