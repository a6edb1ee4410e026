// The chart alignment's JSON inputs (align and equalize), and the alignment of an outside chart
// against the words read: the input is a chart text and a JSON text separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "library/charts/chart_align.h"
#include "library/charts/chart_align_input.h"

using namespace tavrilen::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const std::string_view chart_text = cut == std::string_view::npos ? std::string_view{} : all.substr(0, cut);
    const std::string_view json = cut == std::string_view::npos ? all : all.substr(cut + 1);

    (void)read_equalize_request(json);
    auto request = read_align_request(json);
    if (!request) return 0;
    const Chart chart = parse_chart(chart_text);
    std::optional<std::span<const HarmonyVector>> harmony;
    if (request->harmony) harmony = std::span<const HarmonyVector>(*request->harmony);
    const auto spans = align_chart_blocks(chart, request->words, request->voiced, request->n, harmony);
    if (spans) {
        std::uint64_t next = 0;
        for (const NamedSpan& s : *spans) {
            if (s.bars == 0 || s.start_bar < next || s.start_bar + s.bars > request->n) __builtin_trap();
            next = s.start_bar + s.bars;
        }
    }
    return 0;
}
