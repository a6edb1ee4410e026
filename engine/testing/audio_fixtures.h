// Audio fixtures generated in code for tests and benchmarks: a WAV writer for every sample
// format the reader must handle, a staircase signal that makes any misread frame visible, and
// FFmpeg encoders for the compressed formats (a test skips a format whose encoder is missing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::engine::testing {

enum class WavFormat { U8, Pcm16, Pcm24, Pcm32, Float32 };

/** A complete RIFF WAVE file holding the interleaved samples.  */
[[nodiscard]] std::string wav_bytes(WavFormat format, std::uint32_t channels, std::uint32_t rate,
                                    std::span<const float> interleaved);

void write_bytes(const std::filesystem::path& path, std::string_view bytes);

void write_wav(const std::filesystem::path& path, WavFormat format, std::uint32_t channels,
               std::uint32_t rate, std::span<const float> interleaved);

/** The staircase value of frame `i`, channel `ch`: ((i + 7919 ch) mod 16384) / 32768. Exact in
    16-bit, 24-bit and float samples; below 0.5, so no soft clip touches it.  */
[[nodiscard]] float staircase_value(std::uint64_t i, std::uint32_t ch);

/** `frames` frames of the staircase, interleaved, starting at frame `first`.  */
[[nodiscard]] std::vector<float> staircase(std::uint64_t frames, std::uint32_t channels,
                                           std::uint64_t first = 0);

/** A sine of `hz` at amplitude `amp`, the same on every channel.  */
[[nodiscard]] std::vector<float> sine(std::uint64_t frames, std::uint32_t channels,
                                      std::uint32_t rate, double hz, float amp);

/** One audio track for encode_audio.  */
struct EncodeTrack {
    std::uint32_t channels = 1;
    std::uint32_t rate = 44100;
    std::vector<float> samples;  // interleaved
};

/** Encodes the tracks with an FFmpeg encoder (`codec`, e.g. "flac", "libmp3lame", "libvorbis",
    "adpcm_ima_wav", "adpcm_ms") into a container (`container`, e.g. "flac", "mp3", "ogg", "wav",
    "matroska"). False when the encoder or the muxer is missing or refuses.  */
[[nodiscard]] bool encode_audio(const std::filesystem::path& path, std::string_view container,
                                std::string_view codec, std::span<const EncodeTrack> tracks);

/** A fresh empty folder under the system's temporary folder, removed by the destructor.  */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const
    {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

}  // namespace tavrilen::engine::testing
