// Audio steps the click subdivision needs: whole-file decoding with the file's own channels,
// the metronome click detector, and the dithered 16-bit WAV writer that keeps a source's
// channel count and rate.
//
// These are the shared analysis and render services of the program, written here by their
// common rules so that the subdivided click can be made before those subsystems land; they hold
// no state and may move to their own modules unchanged.
//
//   click_onsets: 64-sample peak envelope, minimum spacing 0.12 s, threshold 0.3 x the median
//   local peak, re-armed below half the threshold; each click's frame is the first sample of
//   its window reaching half the window's peak.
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

/** One detected click: the frame where it starts and its peak level.  */
struct ClickOnset {
    std::uint64_t frame = 0;
    float level = 0.0F;
    friend bool operator==(const ClickOnset&, const ClickOnset&) = default;
};

/** The clicks of a mono metronome signal, in time order; empty under 512 samples or when the
    signal's peak is under 0.01.  [any] */
[[nodiscard]] std::vector<ClickOnset> click_onsets(std::span<const float> samples, std::uint32_t rate);

/** 16-bit PCM with dither, written to the target with its extension replaced by "parcial" and
    then moved over it. Errors: "nao consegui criar '{}'" (the temporary path, with the system's
    cause), the system's text of a failed write, "nao consegui gravar '{}': {}" when the move
    fails.  [any] */
[[nodiscard]] Result<void> save_wav_file(const std::filesystem::path& target, std::span<const float> samples,
                                         std::uint16_t channels, std::uint32_t rate);

}  // namespace tavrilen::library
