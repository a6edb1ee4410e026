// The cloud store's FLAC reader: any bytes, as a ".flac" file in a downloaded song's folder, give
// a WAV or an error text that names the track, and a track that fails leaves no WAV. The decoder is told the folder has 64 KiB free, so
// a few bytes of FLAC that stand for gigabytes stop early, as they would on a full disk, and no
// WAV it writes passes that room. (The WAV reader of the other direction is cloud_wav_to_flac.)
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/cloud/flac.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kRoom = 64u << 10;
// Larger inputs say nothing new and only slow each run.
constexpr std::size_t kLargestInput = 256u << 10;

tavrilen::Result<std::uint64_t> room(const fs::path&) { return kRoom; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::app::cloud;
    if (size > kLargestInput) return 0;
    static const fs::path tracks = tavrilen::fuzz::work_folder("tavrilen-fuzz-flac", true);
    std::error_code ec;
    fs::remove(tracks / "b.wav", ec);
    {
        std::FILE* f = std::fopen((tracks / "b.flac").c_str(), "wb");
        tavrilen::fuzz::require(f != nullptr, "the input file opens");
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto decoded = flac_folder_to_wav(tracks, room);
    tavrilen::fuzz::require(decoded.ok() || decoded.error().message().rfind("b.flac: ", 0) == 0,
                            "a failing track is named");
    tavrilen::fuzz::require(decoded.ok() == !fs::exists(tracks / "b.flac"), "a converted track leaves its FLAC");
    tavrilen::fuzz::require(fs::file_size(tracks / "b.wav", ec) <= kRoom || ec, "no WAV passes its room");
    tavrilen::fuzz::require(decoded.ok() == fs::exists(tracks / "b.wav"), "a failed track leaves no WAV");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tracks)) ++files;
    tavrilen::fuzz::require(files == 1, "nothing else is left beside the track");
    return 0;
}
