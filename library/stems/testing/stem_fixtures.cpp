#include "library/stems/testing/stem_fixtures.h"

#include <fstream>
#include <iterator>

namespace tavrilen::library::testing {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::int16_t> stem_samples(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> b = file_bytes(path);
    std::vector<std::int16_t> out;
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    }
    return out;
}

}  // namespace tavrilen::library::testing
