/*
 * Helpers that put text and small WAV files on disk for tests, and a scope object that redirects
 * APPDATA to its own temporary folder and puts the old value back.
 */
#include "library/song/testing/library_fixtures.h"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "engine/data_folder.h"
#include "platform/testing/read_back.h"

namespace tavrilen::library::testing {

void write_text(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::optional<std::string> read_text(const std::filesystem::path& path)
{
    return platform::testing::read_back(path);
}

void write_tiny_wav(const std::filesystem::path& path, std::uint64_t frames, std::uint32_t rate)
{
    std::filesystem::create_directories(path.parent_path());
    std::vector<float> samples(frames);
    // The ramp restarts every 64 frames and runs from 0 to 63/256, about 0.25.
    for (std::uint64_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(i % 64) / 256.0F;
    engine::testing::write_wav(path, engine::testing::WavFormat::Pcm16, 1, rate, samples);
}

DataFolderScope::DataFolderScope()
{
    // The value is copied because the setenv below may invalidate the pointer getenv returned.
    if (const char* v = std::getenv("APPDATA")) previous_ = v;
    ::setenv("APPDATA", dir_.path().c_str(), 1);
}

DataFolderScope::~DataFolderScope()
{
    // An APPDATA that was unset before is removed again, not left as an empty string.
    if (previous_) {
        ::setenv("APPDATA", previous_->c_str(), 1);
    } else {
        ::unsetenv("APPDATA");
    }
}

std::filesystem::path DataFolderScope::data_folder() const { return engine::data_folder(); }

}  // namespace tavrilen::library::testing
