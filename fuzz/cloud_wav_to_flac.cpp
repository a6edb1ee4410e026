// The cloud store's WAV reader: any bytes handed to the WAV → FLAC conversion of an upload give
// an outcome or an error text, and a WAV that converts comes back through the decoder.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/cloud/flac.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Larger inputs say nothing new and only slow each run.
constexpr std::size_t kLargestInput = 256u << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::app::cloud;
    if (size > kLargestInput) return 0;
    const fs::path& dir = tavrilen::fuzz::work_folder("tavrilen-fuzz-wav", true);
    const fs::path tracks = dir / "tracks";
    std::error_code ec;
    fs::remove_all(tracks, ec);
    fs::create_directory(tracks);
    {
        std::FILE* f = std::fopen((dir / "in.wav").c_str(), "wb");
        tavrilen::fuzz::require(f != nullptr, "the input file opens");
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto encoded = wav_to_flac(dir / "in.wav", tracks / "a.flac");
    tavrilen::fuzz::require(encoded.ok() || !encoded.error().message().empty(), "an error has a text");
    if (encoded.ok() && *encoded) {
        auto decoded = flac_folder_to_wav(tracks);
        tavrilen::fuzz::require(decoded.ok(), "a FLAC made from a WAV decodes");
        tavrilen::fuzz::require(fs::exists(tracks / "a.wav") && !fs::exists(tracks / "a.flac"),
                                "the WAV replaces the FLAC");
    }
    return 0;
}
