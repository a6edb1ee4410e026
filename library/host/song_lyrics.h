// The current song's lyrics as the snapshot and the lyrics feed read them on every poll: the
// parsed chord chart (cifra.txt, from song_chart.h), the lyrics typed per section (letra.json)
// and each section's lines. One entry is kept; it stays while the song folder, the chart's
// stamp and parse (a long chart's comes after its stamp), letra.json's modification time and
// the sections stay the same, and set_chart_text /
// set_section_lyrics empty it (a write within the file system's time resolution is still seen).
// A rebuild reads letra.json again but takes the chart as song_chart keeps it.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "library/charts/chart.h"
#include "library/charts/lyric_feed.h"
#include "library/host/song_chart.h"
#include "library/song/custom_lyrics.h"
#include "library/song/song_library.h"

namespace tavrilen::library {

struct SongLyricsCache {
    std::filesystem::path folder;
    std::optional<ChartStamp> chart_stamp;  // of cifra.txt; none when it is no readable file
    std::optional<std::filesystem::file_time_type> lyrics_time;
    std::string sections_key;   // the lyrics fingerprint of the sections alone
    std::shared_ptr<const Chart> chart;  // null when cifra.txt cannot be read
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
