// One separated stem as a stereo 16-bit PCM WAV file at 44,100 Hz, streamed block by block.
//
// The file starts as 44 zero bytes; the real header is written by wav_finish once the frame count
// is known, so an unfinished file never reads as WAV. On the way the writer counts frames and sums
// the squares of the unclamped samples: the stem's level for the silence test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace tavrilen::library {

/** The most frames whose sizes fit the 32-bit RIFF and data size fields (36 + 4 x frames).  */
inline constexpr std::uint64_t kStemWavMaxFrames = (0xFFFFFFFFULL - 36) / 4;

/** One open stem file. Closes its file when dropped.  */
class StemWav {
public:
    StemWav() = default;
    StemWav(StemWav&& other) noexcept;
    StemWav& operator=(StemWav&& other) noexcept;
    StemWav(const StemWav&) = delete;
    StemWav& operator=(const StemWav&) = delete;
    ~StemWav();

    std::uint64_t frames = 0;       // frames written so far
    double sum_squares = 0.0;       // of every sample written, both channels, before clamping
    std::uint64_t max_frames = kStemWavMaxFrames;  // refused beyond this (tests lower it)

    /** square root of (sum_squares / (2 x frames)), 0 for no frames.  [any] */
    [[nodiscard]] double level() const;

private:
    friend Result<StemWav> wav_create(const std::filesystem::path& path);
    friend Result<void> wav_write_stereo(StemWav& wav, std::span<const float> left, std::span<const float> right);
    friend Result<void> wav_finish(StemWav& wav);
    int fd_ = -1;
    std::filesystem::path path_;
};

/** Creates (or truncates) the file and writes the 44-byte zero placeholder. Errors:
    "nao consegui criar '{}'" with the system's cause; the system's text when the placeholder
    cannot be written.  [job] */
[[nodiscard]] Result<StemWav> wav_create(const std::filesystem::path& path);

/** Appends min(left, right) frames, left then right, as one write. The counters include the block
    even when the write fails. A block that would take the file past the 32-bit WAV sizes is refused
    before anything is written: "a faixa '{}' ficou longa demais para um arquivo WAV".  [job] */
[[nodiscard]] Result<void> wav_write_stereo(StemWav& wav, std::span<const float> left, std::span<const float> right);

/** Writes the header for the final frame count at offset 0 and closes the file in every case.  [job] */
[[nodiscard]] Result<void> wav_finish(StemWav& wav);

/** One float sample as a 16-bit PCM value: clamped to [-1, 1], x 32767, rounded half away from
    zero; NaN gives 0.  [any] */
[[nodiscard]] std::int16_t stem_sample(float x);

}  // namespace tavrilen::library
