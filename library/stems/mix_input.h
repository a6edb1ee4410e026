// The separation input: a whole song file as two float channels at 44,100 Hz.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

/** Left and right of equal length at 44,100 Hz, in the decoder's full scale (not clipped).  */
struct StereoMix {
    std::vector<float> left;
    std::vector<float> right;
};

/** Decodes `path` whole: a mono file gives two equal channels, another rate is resampled with
    resample_lanczos. Errors: "nao consegui abrir '{}' (aceito: WAV e MP3)" with the reader's
    error as cause; a decoding error unchanged.  [job] */
[[nodiscard]] Result<StereoMix> read_mix_stereo(const std::filesystem::path& path);

}  // namespace tavrilen::library
