// Whole-file audio services shared by the click subdivision, the analysis, the loop import and
// the key and tempo renders: decoding with the file's own channels and rate, and the one WAV
// writer for audio that keeps its source's channel count and rate.
//
// The writer turns 32-bit float samples into 16-bit PCM with triangular dither from an xorshift32
// generator that starts at 0x12345678 for every file, so the same samples always give the same
// bytes. It writes through a 1 MiB buffer behind a 44-byte zero placeholder that becomes the
// header at the end. save_wav_file writes "<name>.parcial" (the file name's extension replaced)
// and moves it over the target only when it is complete: no failure leaves a partial file under
// the target's name. The 32-bit size fields of a WAV file bound its data to 4 GiB; anything
// larger is refused before a byte is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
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

/** One file being written. Move-only; a writer dropped without dither_wav_finish closes its file
    and leaves it incomplete.  */
class DitherWavWriter {
public:
    DitherWavWriter(DitherWavWriter&&) noexcept = default;
    DitherWavWriter& operator=(DitherWavWriter&&) noexcept = default;
    ~DitherWavWriter() = default;

    /** Frames written so far.  */
    [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    DitherWavWriter() = default;

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::filesystem::path path_;
    std::uint64_t frames_ = 0;
    std::uint32_t rate_ = 0;
    std::uint32_t state_ = 0x12345678U;
    std::uint16_t channels_ = 1;
    std::vector<std::int16_t> block_;

    friend Result<DitherWavWriter> dither_wav_create(const std::filesystem::path&, std::uint16_t, std::uint32_t);
    friend Result<void> dither_wav_write(DitherWavWriter&, std::span<const float>);
    friend Result<void> dither_wav_finish(DitherWavWriter&&);
};

/** Creates (or empties) the file. Error: "nao consegui criar '{}'" with the system's cause; a
    channel count of 0 is refused the same way.  [any] */
[[nodiscard]] Result<DitherWavWriter> dither_wav_create(const std::filesystem::path& path, std::uint16_t channels,
                                                        std::uint32_t rate);

/** Converts and appends samples; frames grow by samples / channels. Errors: the system's text, or
    the size limit's text when the data would pass 4 GiB (nothing of this call is written).  [any] */
[[nodiscard]] Result<void> dither_wav_write(DitherWavWriter& writer, std::span<const float> samples);

/** Flushes, writes the header with the counted frames and closes the file; the system's text on
    failure.  [any] */
[[nodiscard]] Result<void> dither_wav_finish(DitherWavWriter&& writer);

/** Whether `samples` 16-bit samples fit the 32-bit size fields; else the error "'{}' passaria de
    4 GiB, o limite de um arquivo WAV" with the path.  [any] */
[[nodiscard]] Result<void> check_wav_size(const std::filesystem::path& path, std::uint64_t samples);

/** The temporary name of a target: its file name's extension replaced by "parcial" (a name
    without extension, or whose only dot comes first, gets ".parcial" added).  [any] */
[[nodiscard]] std::filesystem::path partial_path(const std::filesystem::path& target);

/** The whole file through partial_path(target), moved over the target when complete. Errors:
    "nao consegui criar '{}'" (the temporary path, with the system's cause), the system's text of
    a failed write, the size limit's text, "nao consegui gravar '{}': {}" when the move fails
    (the complete temporary file stays).  [any] */
[[nodiscard]] Result<void> save_wav_file(const std::filesystem::path& target, std::span<const float> samples,
                                         std::uint16_t channels, std::uint32_t rate);

/** "nao consegui gravar '{}': {}" with the path and the system's text, in one message.  [any] */
[[nodiscard]] Error err_cannot_write(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace tavrilen::library
