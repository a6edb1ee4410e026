// Song library throughput: scanning and building a library of 1,000 song folders of 10 tracks
// each (tiny WAV files and a song.json with a map, generated once per run in a temporary
// folder), and the name order every list uses: folding and natural sorting of 10,000 names.
//
// Run: build/<dir>/bench/bench_library. Items/s for BM_LoadLibrary counts songs; for the name
// benchmarks, names. BM_CopyNamesBaseline copies the same names, as a floor for the sort.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/song/roles.h"
#include "library/song/song_config.h"
#include "library/song/song_library.h"
#include "library/song/text_fold.h"

namespace {

using namespace tavrilen;
namespace fs = std::filesystem;

// Measures reading a song library from disk and putting names in order, both on generated data.
// library_on_disk() writes the folders on its first call, before the timing loop, and
// BM_LoadLibrary and BM_ScanOnly then read the same ones. The folder's name carries the process
// id, and its contents are deleted when the static object is destroyed at exit. The name
// benchmarks don't touch the disk: names() returns the same list on each call, so their times can
// be set against each other.
constexpr int kSongs = 1000;
// Can't go above ten without more entries in parts, which is indexed by track number.
constexpr int kTracksPerSong = 10;
constexpr int kNames = 10000;

// A mono 16-bit WAV of 64 silent frames.
std::string tiny_wav()
{
    // 64 frames of one 2-byte sample: 128 bytes.
    const std::uint32_t data = 64 * 2;
    std::string b = "RIFF";
    // Writes the lowest byte first, as WAV requires, whatever the byte order of the machine.
    const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i)); };
    const auto u16 = [&](std::uint16_t v) { b += static_cast<char>(v); b += static_cast<char>(v >> 8); };
    // The RIFF size leaves out the first 8 bytes: 36 of remaining header plus 128 of data is 164,
    // for a file of 172 bytes.
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    // Format 1 is plain PCM, followed by one channel. The byte rate further down must equal rate
    // times frame size: 44100 * 2 = 88200.
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    b += "data";
    u32(data);
    b.append(data, '\0');
    return b;
}

// Owns the folder: the constructor fills it and the destructor deletes it, so the object must
// outlive the benchmarks that read from it.
class LibraryOnDisk {
public:
    LibraryOnDisk()
    {
        // The process id keeps two runs at the same time apart. The removal below clears what an
        // earlier process with the same id may have left, so the song count is exact.
        root_ = fs::temp_directory_path() / ("tavrilen-bench-library-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        const std::string wav = tiny_wav();
        const char* parts[] = {"Click", "Guia PT", "Guia EN", "Baixo", "Bateria", "Teclas", "Violao", "Guitarra",
                               "Voz", "Pad"};
        library::SongConfig cfg;
        cfg.map.grid = library::BeatGrid{120.0, 4, 88200, 44100, {}};
        for (std::uint32_t i = 0; i < 8; ++i) cfg.map.sections.push_back({i, "Parte " + std::to_string(i), i * 4, 4});
        cfg.map.arrangements = {{"Original", {}}};
        for (int s = 0; s < kSongs; ++s) {
            const fs::path folder = root_ / ("M\xC3\xBAsica " + std::to_string(s));
            fs::create_directories(folder);
            for (int t = 0; t < kTracksPerSong; ++t) {
                std::ofstream(folder / (std::string(parts[t]) + ".wav"), std::ios::binary) << wav;
                // The key is the file name with its extension. The same ten keys are set again for
                // each song, so the songs get equal configs, with volumes from 0.50 to 0.59.
                cfg.tracks[std::string(parts[t]) + ".wav"].volume = 0.5F + 0.01F * static_cast<float>(t);
            }
            (void)library::write_song_config(folder, cfg);
        }
    }
    ~LibraryOnDisk()
    {
        // With an error code a failed removal doesn't throw, which would end the program from
        // inside a destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    [[nodiscard]] const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

const LibraryOnDisk& library_on_disk()
{
    static const LibraryOnDisk lib;
    return lib;
}

// Six stems and 500 numbers allow at most 3,000 different names, so at least 7,000 of the 10,000
// are repeats and the sort meets many ties.
std::vector<std::string> names()
{
    std::vector<std::string> out;
    out.reserve(kNames);
    // The first two stems differ in case, accent and separator, which gives folding real work.
    const char* stems[] = {"Aguas Purificadas", "\xC3\x81GUAS-Purificadas", "Pr\xC3\xA9-Refr\xC3\xA3o", "Take",
                           "Guia_PT (Final)", "Musica"};
    std::uint64_t x = 12345;
    for (int i = 0; i < kNames; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the higher bits of the generator, because the low bits of one that wraps at 2^64
        // repeat after short cycles.
        out.push_back(std::string(stems[(x >> 33) % 6]) + " " + std::to_string((x >> 40) % 500) + ".wav");
    }
    return out;
}

void BM_LoadLibrary(benchmark::State& state)
{
    const auto& disk = library_on_disk();
    const auto rules = library::default_role_rules();
    for (auto _ : state) {
        auto lib = library::load_library(disk.root(), rules);
        // Tests the result before looking inside it. A short library is an error too, since the
        // items count below assumes 1,000 songs per iteration.
        if (!lib || lib->songs.size() != kSongs) state.SkipWithError("library did not load");
        benchmark::DoNotOptimize(lib);
    }
    state.SetItemsProcessed(state.iterations() * kSongs);
    state.SetLabel(std::to_string(kSongs) + " songs x " + std::to_string(kTracksPerSong) + " tracks");
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

void BM_ScanOnly(benchmark::State& state)
{
    const auto& disk = library_on_disk();
    for (auto _ : state) benchmark::DoNotOptimize(library::scan_library(disk.root()));
    state.SetItemsProcessed(state.iterations() * kSongs);
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond);

void BM_FoldNames(benchmark::State& state)
{
    const auto all = names();
    for (auto _ : state) {
        for (const auto& n : all) benchmark::DoNotOptimize(library::fold_text(n));
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_FoldNames)->Unit(benchmark::kMillisecond);

void BM_NaturalSortNames(benchmark::State& state)
{
    const auto all = names();
    for (auto _ : state) {
        // Sorting needs a fresh unsorted copy in each iteration, or later ones would sort a list
        // already in order. The copy is timed, and BM_CopyNamesBaseline shows its share.
        auto copy = all;
        // Equal names keep their order. The comparison must stay strictly below zero, as the sort
        // requires that equal names are not less than each other.
        std::stable_sort(copy.begin(), copy.end(),
                         [](const std::string& a, const std::string& b) { return library::natural_compare(a, b) < 0; });
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_NaturalSortNames)->Unit(benchmark::kMillisecond);

void BM_CopyNamesBaseline(benchmark::State& state)
{
    const auto all = names();
    for (auto _ : state) {
        auto copy = all;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_CopyNamesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
