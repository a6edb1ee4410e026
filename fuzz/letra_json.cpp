// letra.json: any text is read or refused, and what is read saves as text that reads back the
// same.
#include <string>

#include "fuzz/fuzz_support.h"
#include "library/song/custom_lyrics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto lyrics = library::parse_custom_lyrics(std::string(fuzz::as_text(data, size)));
    if (!lyrics.ok()) return 0;
    const std::string text = library::custom_lyrics_text(*lyrics);
    auto again = library::parse_custom_lyrics(text);
    fuzz::require(again.ok(), "a saved letra.json reads back");
    fuzz::require(library::custom_lyrics_text(*again) == text, "a saved letra.json saves the same");
    return 0;
}
