// Fixtures for the library tests: temporary folders, text files, tiny song folders of WAV
// tracks, and a data folder of their own (through APPDATA) for the caches.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/testing/audio_fixtures.h"

namespace tavrilen::library::testing {

using engine::testing::TempDir;

/** Writes `text` to `path`, creating its folder.  */
void write_text(const std::filesystem::path& path, std::string_view text);

/** The whole file, or none when it cannot be read.  */
[[nodiscard]] std::optional<std::string> read_text(const std::filesystem::path& path);

/** A mono 16-bit WAV of `frames` frames at `rate` (a quiet ramp).  */
void write_tiny_wav(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate = 44100);

inline constexpr std::uint32_t kTestRate = 44100;

/** A click of 20 ms on every beat, level 0.8, for `frames` frames.  */
inline std::vector<float> click_signal(std::uint64_t frames, double bpm, std::uint32_t rate = kTestRate)
{
    std::vector<float> out(frames, 0.0F);
    const double beat = rate * 60.0 / bpm;
    for (double at = 0; at < static_cast<double>(frames); at += beat) {
        const auto start = static_cast<std::uint64_t>(at);
        for (std::uint64_t k = 0; k < rate / 50 && start + k < frames; ++k) {
            const double t = static_cast<double>(k) / rate;
            out[start + k] = static_cast<float>(0.8 * std::sin(2 * 3.14159265358979 * 1000.0 * t) * std::exp(-120.0 * t));
        }
    }
    return out;
}

/** Points the data folder at a fresh temporary folder while alive (sets APPDATA).  */
class DataFolderScope {
public:
    DataFolderScope();
    ~DataFolderScope();
    DataFolderScope(const DataFolderScope&) = delete;
    DataFolderScope& operator=(const DataFolderScope&) = delete;
    /** The data folder in force.  */
    [[nodiscard]] std::filesystem::path data_folder() const;

private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace tavrilen::library::testing
