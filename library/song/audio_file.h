// Whole-file audio services shared by the click subdivision, the analysis and the renders:
// decoding with the file's own channels and rate, and the dithered 16-bit WAV writer that keeps a
// source's channel count and rate. The simple forms the stem and render services replace.
//
//   save_wav_file: TPDF dither from xorshift32 seeded 0x12345678 per file, 16-bit PCM, 44-byte
//   header, written as "<name>.parcial" and moved over the target only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

/** A whole decoded file.  */
struct AudioBuffer {
    std::vector<float> samples;  // interleaved
    std::uint32_t channels = 1;
    std::uint32_t rate = 0;
};

/** Decodes the whole file with its own channels and rate; the reader's errors unchanged.  [any] */
[[nodiscard]] Result<AudioBuffer> read_audio_file(const std::filesystem::path& path);

/** 16-bit PCM with dither, written to the target with its extension replaced by "parcial" and
    then moved over it. Errors: "nao consegui criar '{}'" (the temporary path, with the system's
    cause), the system's text of a failed write, "nao consegui gravar '{}': {}" when the move
    fails.  [any] */
[[nodiscard]] Result<void> save_wav_file(const std::filesystem::path& target, std::span<const float> samples,
                                         std::uint16_t channels, std::uint32_t rate);

}  // namespace tavrilen::library
