// Fuzz target: an update package (gzip tar) unpacked beside a scratch program folder. Whatever
// the bytes, nothing may be written outside the private folder, which is removed again. The same
// bytes, read as the list of what an install brought, give only names that are not empty.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/update/install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path base = fs::temp_directory_path() / ("tavrilen-fuzz-archive-" + std::to_string(::getpid()));
    static const fs::path program = base / "prog";
    static const bool ready = fs::create_directories(program) || fs::exists(program);
    (void)ready;
    auto unpacked = tavrilen::platform::unpack_package(std::span<const std::uint8_t>(data, size), program);
    if (unpacked) {
        tavrilen::fuzz::require(unpacked->parent_path() == base || unpacked->parent_path().parent_path() == base,
                                "the package stays beside the program folder");
        std::error_code ec;
        fs::remove_all(unpacked->filename() == "p" ? unpacked->parent_path() : *unpacked, ec);
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(base)) ++entries;
    tavrilen::fuzz::require(entries == 1, "no folder is left behind");
    for (const std::string& path : tavrilen::platform::read_shipped_list(tavrilen::fuzz::as_text(data, size))) {
        tavrilen::fuzz::require(!path.empty() && path.find('\0') == std::string::npos, "a listed path is one name");
    }
    return 0;
}
