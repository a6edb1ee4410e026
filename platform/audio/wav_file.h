// A small RIFF/WAVE reader and writer for the virtual devices (capture and input files) and for
// test fixtures.
//
// Reading: PCM 16, 24 and 32 bits and IEEE float 32 bits, plain or WAVE_FORMAT_EXTENSIBLE,
// into interleaved floats (an n-bit integer s reads as s / 2^(n-1)). Unknown chunks are skipped.
// A data chunk whose size runs past the end of the file (a writer that was killed, or one that
// wrote a placeholder size) is read up to the last whole frame present.
//
// Writing: float 32 bits or PCM 16 bits (x -> round(x * 32768) clamped, so s / 32768 reads back
// as s). write_wav_file replaces its target atomically; WavWriter streams a file as it grows and
// rewrites the header sizes on demand, so that a process killed mid-way leaves a readable file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/result.h"

namespace tavrilen::audio {

enum class WavEncoding : std::uint8_t { Pcm16, Pcm24, Pcm32, Float32 };

struct WavSpec {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 44100;
    WavEncoding encoding = WavEncoding::Float32;
    friend bool operator==(const WavSpec&, const WavSpec&) = default;
};

struct WavData {
    WavSpec spec;
    std::vector<float> samples;  // interleaved
    [[nodiscard]] std::size_t frames() const
    {
        return spec.channels == 0 ? 0 : samples.size() / spec.channels;
    }
};

/** Decodes a whole WAV file held in memory.  [any] */
[[nodiscard]] Result<WavData> parse_wav(std::span<const std::byte> bytes);

/** Reads and decodes the WAV file at `path`; errors name the path.  [any] */
[[nodiscard]] Result<WavData> read_wav_file(const std::filesystem::path& path);

/** Writes `samples` (interleaved, whole frames) as a new WAV file that replaces `path`
    atomically. Encodings: Float32 or Pcm16.  [any] */
[[nodiscard]] Result<void> write_wav_file(const std::filesystem::path& path, const WavSpec& spec,
                                          std::span<const float> samples);

/** A WAV file written as it grows. Not thread-safe: one thread at a time.  */
class WavWriter {
public:
    /** Creates (or truncates) `path` and writes a header for zero frames. Encodings: Float32 or
        Pcm16.  [any] */
    [[nodiscard]] static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path,
                                                                   const WavSpec& spec);

    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    /** Closes the file after a last header update (errors are dropped: call close() to see
        them).  */
    ~WavWriter();

    /** Appends interleaved samples; a trailing partial frame is dropped. Fails once the file
        would pass the 4 GB limit of the format, writing nothing of that call.  [any] */
    [[nodiscard]] Result<void> write(std::span<const float> samples);

    /** Writes the current sizes into the header and hands the data to the system.  [any] */
    [[nodiscard]] Result<void> update_header();

    /** Updates the header and closes the file; later calls do nothing.  [any] */
    [[nodiscard]] Result<void> close();

    [[nodiscard]] const WavSpec& spec() const { return spec_; }
    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    WavWriter(std::filesystem::path path, WavSpec spec, std::FILE* file);

    std::filesystem::path path_;
    WavSpec spec_;
    std::FILE* file_ = nullptr;
    std::uint64_t frames_ = 0;
    std::vector<std::byte> scratch_;  // PCM 16 encoding, reused
};

}  // namespace tavrilen::audio
