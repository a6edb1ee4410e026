// The multitrack zip reader: any bytes as a ".zip" file give a check or its error text, every
// entry the check keeps has a name that is UTF-8 text and can be a file here, and either unpacks
// to exactly its recorded size or fails with a text and leaves no file behind.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cloud/zip_read.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;

const fs::path& work_folder() { return tavrilen::fuzz::work_folder("tavrilen-fuzz-zip"); }

// Entries claiming more than this are checked but not unpacked, to keep each run short.
constexpr std::uint64_t kLargestUnpacked = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::app::cloud;
    const fs::path& dir = work_folder();
    const fs::path zip = dir / "in.zip";
    const fs::path out = dir / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directory(out);
    {
        std::FILE* f = std::fopen(zip.c_str(), "wb");
        tavrilen::fuzz::require(f != nullptr, "the input file opens");
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }

    auto check = check_upload_zip(zip);
    if (!check) {
        tavrilen::fuzz::require(!check.error().message().empty(), "an error has a text");
        return 0;
    }
    tavrilen::fuzz::require(!check->name.empty(), "a checked zip names a song");
    auto reader = ZipReader::open(zip);
    if (!reader) return 0;
    for (const ZipCheckEntry& entry : check->entries) {
        tavrilen::fuzz::require(tavrilen::platform::is_valid_utf8(entry.name), "a kept entry's name is text");
        tavrilen::fuzz::require(is_plain_file_name(entry.name) && entry.name.size() <= kLongestEntryName,
                                "a kept entry's name can be a file");
        if (entry.size > kLargestUnpacked) continue;
        const fs::path target = out / entry.name;
        auto unpacked = reader->unpack(entry, target);
        if (unpacked) {
            tavrilen::fuzz::require(fs::file_size(target, ec) == entry.size, "an unpacked entry has its recorded size");
            fs::remove(target, ec);
        } else {
            tavrilen::fuzz::require(!unpacked.error().message().empty(), "an unpack error has a text");
            tavrilen::fuzz::require(!fs::exists(target), "a failed entry leaves no file");
        }
    }
    return 0;
}
