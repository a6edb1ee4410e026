// The current song's lyrics as the snapshot and the lyrics feed read them on every poll: the
// parsed chord chart (cifra.txt), the lyrics typed per section (letra.json) and each section's
// lines. One entry is kept; it stays while the song folder, both files' modification times and
// the sections stay the same, and set_chart_text / set_section_lyrics empty it (a write within
// the file system's time resolution is still seen).  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "library/charts/chart.h"
#include "library/charts/lyric_feed.h"
#include "library/song/custom_lyrics.h"
#include "library/song/song_library.h"

namespace tavrilen::library {

inline constexpr std::string_view kChartFileName = "cifra.txt";

struct SongLyricsCache {
    std::filesystem::path folder;
    std::optional<std::filesystem::file_time_type> chart_time;
    std::optional<std::filesystem::file_time_type> lyrics_time;
    std::string sections_key;   // the lyrics fingerprint of the sections alone
    std::optional<Chart> chart;  // none when cifra.txt cannot be read
    CustomLyrics custom;
    SectionLyricsMap lines;     // every section's lines
    std::set<std::uint32_t> typed;  // sections whose lines come from letra.json
    std::string song_id;
    std::string fingerprint;    // of chart text, typed lyrics and sections
};

struct HostState;

/** The cache entry of `song`, rebuilt first when the folder, a file time or the sections
    changed. Valid until the cache is next emptied or refilled.  [host] */
[[nodiscard]] const SongLyricsCache& song_lyrics(HostState& s, const Song& song);

/** Empties the cache.  [host] */
void forget_song_lyrics(HostState& s);

}  // namespace tavrilen::library
