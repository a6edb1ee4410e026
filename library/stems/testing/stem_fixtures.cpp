/*
 * Reads test output back as raw bytes and rebuilds 16-bit samples from little-endian byte pairs.
 */
#include "library/stems/testing/stem_fixtures.h"

#include <string>

#include "platform/testing/read_back.h"

namespace tavrilen::library::testing {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    const std::string bytes = platform::testing::read_back(path).value_or(std::string());
    return {bytes.begin(), bytes.end()};
}

std::vector<std::int16_t> stem_samples(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> b = file_bytes(path);
    std::vector<std::int16_t> out;
    // A file of 45 bytes or fewer gives no samples, and an odd last byte is dropped.
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    }
    return out;
}

}  // namespace tavrilen::library::testing
