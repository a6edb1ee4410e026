// The lyric mapping's JSON inputs (map, grid and guesses lines), and the mapping of an outside
// chart on what they describe: the input is a chart text, a NUL byte, the JSON text, and after a
// second NUL byte the vocal's samples as raw 32-bit floats.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "library/charts/lyric_votes.h"
#include "library/charts/map_lyrics.h"
#include "library/charts/map_lyrics_input.h"

using namespace tavrilen::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const std::string_view chart_text = cut == std::string_view::npos ? std::string_view{} : all.substr(0, cut);
    std::string_view json = cut == std::string_view::npos ? all : all.substr(cut + 1);
    std::vector<float> samples;
    if (const std::size_t cut2 = json.find('\0'); cut2 != std::string_view::npos) {
        const std::string_view raw = json.substr(cut2 + 1);
        samples.resize(raw.size() / sizeof(float));
        if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
        json = json.substr(0, cut2);
    }

    if (auto guesses = read_guess_line(json)) {
        clean_guesses(*guesses);
        std::uint64_t next = 0;
        for (const KeyedSpan& s : spans_from_guesses(*guesses)) {
            if (s.bars == 0 || s.start_bar != next) __builtin_trap();
            next = s.start_bar + s.bars;
        }
        if (next != guesses->size()) __builtin_trap();
    }

    if (auto grid = read_grid_request(json)) {
        for (double f : grid->index) (void)bar_index_at(grid->grid, f);
        for (std::uint64_t b : grid->start) (void)bar_start_at(grid->grid, b);
    }

    auto request = read_map_request(json);
    // The song's bar count sizes every per-bar list; the harness keeps it small.
    if (!request || request->n > 4096) return 0;
    const Chart chart = parse_chart(chart_text);
    const auto sections = map_lyrics(chart, request->segments, samples, request->grid, request->n,
                                     request->parts ? &*request->parts : nullptr);
    if (sections) {
        std::uint64_t next = 0;
        for (const ChartSection& s : *sections) {
            if (s.bars == 0 || s.start_bar < next || std::uint64_t{s.start_bar} + s.bars > request->n) __builtin_trap();
            next = std::uint64_t{s.start_bar} + s.bars;
        }
    }
    return 0;
}
