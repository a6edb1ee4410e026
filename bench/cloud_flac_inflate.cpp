// FLAC that inflates: about 140 KB of FLAC (8 channels, 24 bits, constant frames of 65,535) that
// decodes to about 5 GB of WAV, handed to the download's FLAC → WAV step in a folder on disk.
//
//   BM_InflatingFlac/{0,1,2}   flac_folder_to_wav when the stream declares its true length (0),
//                              no length (1), or one second (2): the time to its refusal, and
//                              "written" = bytes of WAV on disk afterwards
//   BM_PeerFlacTest            `flac -t` of the same file (the peer decoding it whole, writing
//                              nothing), for the time a full decode takes
//
// Wall time (UseRealTime). The peer needs Debian's flac.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include <fstream>

#include <stdlib.h>

#include "app/cloud/flac.h"
#include "app/cloud/testing/flac_maker.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen::app::cloud;

/** A folder on the disk of the temporary folder, removed with the object.  */
struct Folder {
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-inflate-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::optional<std::uint64_t> declared(std::int64_t variant)
{
    if (variant == 1) return 0;
    if (variant == 2) return 44'100;
    return std::nullopt;
}

void BM_InflatingFlac(benchmark::State& state)
{
    Folder dir;
    const std::string flac = testing::constant_flac(testing::constant_stream(8, 24, 65535, 3200, declared(state.range(0))));
    std::uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove(dir.path / "Big.wav", ec);
        write_file(dir.path / "Big.flac", flac);
        state.ResumeTiming();
        auto r = flac_folder_to_wav(dir.path);
        if (r) state.SkipWithError("the WAV was written");
        written = fs::exists(dir.path / "Big.wav") ? fs::file_size(dir.path / "Big.wav") : 0;
    }
    state.counters["flac_bytes"] = static_cast<double>(flac.size());
    state.counters["wav_bytes_it_stands_for"] =
        static_cast<double>(testing::wav_data_bytes(testing::constant_stream(8, 24, 65535, 3200)));
    state.counters["written"] = static_cast<double>(written);
    state.SetLabel(state.range(0) == 0 ? "length declared" : state.range(0) == 1 ? "no length" : "declares one second");
}

void BM_PeerFlacTest(benchmark::State& state)
{
    Folder dir;
    write_file(dir.path / "Big.flac", testing::constant_flac(testing::constant_stream(8, 24, 65535, 3200)));
    const std::string cmd = "flac -t -s '" + (dir.path / "Big.flac").string() + "' 2>/dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("flac -t failed");
    }
}

BENCHMARK(BM_InflatingFlac)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PeerFlacTest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
