// The cloud store's track readers: any bytes handed to the WAV → FLAC conversion and, as a
// ".flac" file in a folder, to the FLAC → WAV conversion give an outcome or an error text.
// A WAV that converts must come back through the decoder.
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

const fs::path& work_folder() { return tavrilen::fuzz::work_folder("tavrilen-fuzz-flac"); }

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
    const fs::path& dir = work_folder();
    const fs::path tracks = dir / "tracks";
    std::error_code ec;
    fs::remove_all(tracks, ec);
    fs::create_directory(tracks);

    write_file(dir / "in.wav", data, size);
    auto encoded = wav_to_flac(dir / "in.wav", tracks / "a.flac");
    if (encoded.ok() && *encoded) {
        auto decoded = flac_folder_to_wav(tracks);
        tavrilen::fuzz::require(decoded.ok(), "a FLAC made from a WAV decodes");
        tavrilen::fuzz::require(fs::exists(tracks / "a.wav") && !fs::exists(tracks / "a.flac"),
                                "the WAV replaces the FLAC");
    }
    tavrilen::fuzz::require(encoded.ok() || !encoded.error().message().empty(), "an error has a text");

    fs::remove_all(tracks, ec);
    fs::create_directory(tracks);
    write_file(tracks / "b.flac", data, size);
    auto decoded = flac_folder_to_wav(tracks);
    tavrilen::fuzz::require(decoded.ok() || decoded.error().message().rfind("b.flac: ", 0) == 0,
                            "a failing track is named");
    return 0;
}
