// The voiced-word check reads any JSON the chart tool is given: its reader must refuse bad input
// in words, and the filter must take any rate and any samples (NaN included) without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/speech/voiced_input.h"
#include "library/speech/voiced_words.h"

using namespace tavrilen::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = read_voiced_request(text);
    if (!request) return 0;
    const std::size_t given = request->segments.size();
    const auto kept = keep_voiced_words(std::move(request->segments), request->samples, request->rate);
    if (kept.size() > given) __builtin_trap();
    return 0;
}
