// Fixtures for the library tests: temporary folders, text files, tiny song folders of WAV
// tracks, and a data folder of their own (through APPDATA) for the caches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/testing/audio_fixtures.h"

namespace tavrilen::library::testing {

using engine::testing::TempDir;

/** Writes `text` to `path`, creating its folder.  */
void write_text(const std::filesystem::path& path, std::string_view text);

/** The whole file, or none when it cannot be read.  */
[[nodiscard]] std::optional<std::string> read_text(const std::filesystem::path& path);

/** A mono 16-bit WAV of `frames` frames at `rate` (a quiet ramp).  */
void write_tiny_wav(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate = 44100);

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
