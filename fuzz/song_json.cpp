// song.json: any text is read or refused, and what is read is written as text its own reader
// takes back unchanged.
#include "fuzz/fuzz_support.h"
#include "library/song/song_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto cfg = library::parse_song_config(fuzz::as_text(data, size), "song.json");
    if (!cfg.ok()) return 0;
    const std::string text = library::song_config_text(*cfg);
    auto again = library::parse_song_config(text, "song.json");
    fuzz::require(again.ok(), "a saved song.json reads back");
    fuzz::require(library::song_config_text(*again) == text, "a saved song.json saves the same");
    return 0;
}
