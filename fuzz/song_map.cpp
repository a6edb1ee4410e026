// Song maps (beat grid, sections, arrangements, cues) as song.json and the page's commands
// carry them; a map that is read is saved inside a song.json its reader takes back.
#include "fuzz/fuzz_support.h"
#include "library/song/song_config.h"
#include "library/song/song_map_json.h"
#include "platform/json/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto v = json::parse(fuzz::as_text(data, size));
    if (!v.ok()) return 0;
    for (const json::Dialect d : {json::Dialect::file, json::Dialect::command}) {
        auto map = library::read_song_map(*v, d);
        if (!map.ok()) continue;
        library::SongConfig cfg;
        cfg.map = std::move(*map);
        const std::string text = library::song_config_text(cfg);
        auto again = library::parse_song_config(text, "song.json");
        fuzz::require(again.ok(), "a song map saved in song.json reads back");
    }
    return 0;
}
