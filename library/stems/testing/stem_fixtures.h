// Shared bits of the stem tests: the committed tiny models and file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrilen::library::testing {

/** A committed tiny model (testing/models/<name>).  */
inline std::filesystem::path stem_model(const std::string& name)
{
    return std::filesystem::path{TAVRILEN_STEM_TEST_MODELS} / name;
}

/** The whole file as bytes; empty when it cannot be read.  */
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);

/** The interleaved 16-bit samples of a stem WAV (after its 44-byte header).  */
std::vector<std::int16_t> stem_samples(const std::filesystem::path& path);

}  // namespace tavrilen::library::testing
