// Audio analysis services: whole-file mono decoding through the engine's file reader. The beat
// grid and click onset analysis build on this module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

struct MonoAudio {
    std::vector<float> samples;  // one per frame, in file order
    std::uint32_t sample_rate = 0;
};

/** Decodes the whole file at its own rate, or at `rate` as the engine plays it (converted when
    the file has another rate; 0: its own); stereo frames become (left + right) / 2 and a
    trailing incomplete frame is dropped. The reader's errors are returned unchanged.  [any] */
[[nodiscard]] Result<MonoAudio> read_mono(const std::filesystem::path& path, std::uint32_t rate = 0);

}  // namespace tavrilen::library
