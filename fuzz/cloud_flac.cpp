// The cloud store's track readers: any bytes handed to the WAV → FLAC conversion and, as a
// ".flac" file in a folder, to the FLAC → WAV conversion give an outcome or an error text.
// A WAV that converts must come back through the decoder. The decoder is told the folder has
// 4 MiB free, so a few bytes of FLAC that stand for gigabytes stop early, as they would on a
// full disk, and no WAV it writes passes that room.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cloud/flac.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path& work_folder() { return tavrilen::fuzz::work_folder("tavrilen-fuzz-flac", true); }

constexpr std::uint64_t kRoom = 4u << 20;
// Larger inputs say nothing new and only slow each run.
constexpr std::size_t kLargestInput = 256u << 10;

tavrilen::Result<std::uint64_t> room(const fs::path&) { return kRoom; }

void write_file(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    tavrilen::fuzz::require(f != nullptr, "the input file opens");
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::app::cloud;
    if (size > kLargestInput) return 0;
    const fs::path& dir = work_folder();
    const fs::path tracks = dir / "tracks";
    std::error_code ec;
    fs::remove_all(tracks, ec);
    fs::create_directory(tracks);

    write_file(dir / "in.wav", data, size);
    auto encoded = wav_to_flac(dir / "in.wav", tracks / "a.flac");
    if (encoded.ok() && *encoded) {
        auto decoded = flac_folder_to_wav(tracks, room);
        tavrilen::fuzz::require(decoded.ok(), "a FLAC made from a WAV decodes");
        tavrilen::fuzz::require(fs::exists(tracks / "a.wav") && !fs::exists(tracks / "a.flac"),
                                "the WAV replaces the FLAC");
    }
    tavrilen::fuzz::require(encoded.ok() || !encoded.error().message().empty(), "an error has a text");

    fs::remove_all(tracks, ec);
    fs::create_directory(tracks);
    write_file(tracks / "b.flac", data, size);
    auto decoded = flac_folder_to_wav(tracks, room);
    tavrilen::fuzz::require(decoded.ok() || decoded.error().message().rfind("b.flac: ", 0) == 0,
                            "a failing track is named");
    tavrilen::fuzz::require(fs::file_size(tracks / "b.wav", ec) <= kRoom || ec, "no WAV passes its room");
    return 0;
}
