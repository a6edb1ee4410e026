// Loop playback folders: a loop file turned into a small song folder the engine can load, the
// loop decoded, brought to the engine's rate and written twice, "Loop - Clique.wav" for the
// click route and "Loop - VS.wav" (a hard link where the file system allows, else a copy) for
// the backing-track route.
//
// The folders are a cache under "<data folder>/loops/<16 hex digits>" (SipHash-1-3, zero keys,
// of the loop's full path) and are never removed. "origem.txt" holds "<path>|<mtime s>|<rate>"
// and is written last: a folder is reused only when that line matches and both WAV files exist,
// so a build that stops half-way is rebuilt by the next call.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::string_view kLoopClickFile = "Loop - Clique.wav";
inline constexpr std::string_view kLoopBackingFile = "Loop - VS.wav";

/** The playback folder of a loop at a rate under `data_folder`/"loops", built when missing or
    stale. Errors: "o loop esta vazio", the decoder's, the resampler's, the writer's and the
    system's texts unchanged.  [host] */
[[nodiscard]] Result<std::filesystem::path> prepare_loop_song(const std::filesystem::path& data_folder,
                                                              const std::filesystem::path& loop_path,
                                                              std::uint32_t rate);

/** Interleaved samples converted from `in_rate` to `out_rate` at a fixed ratio: exactly
    ceil(frames × out / in) frames, aligned with the input.  [any] */
[[nodiscard]] Result<std::vector<float>> resample_fixed(std::span<const float> samples, std::uint32_t channels,
                                                        std::uint32_t in_rate, std::uint32_t out_rate);

}  // namespace tavrilen::library
