/*
 * Builds and caches the lines of a song's sections by merging the chart's lyrics with the typed
 * ones. Each call takes the chart from song_chart, then compares it, the folder, the lyrics file's
 * time and a key of the sections with the cached entry. Any difference rebuilds the whole entry.
 */
#include "library/host/song_lyrics.h"

#include "library/host/state.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

std::optional<fs::file_time_type> modified(const fs::path& path)
{
    std::error_code ec;
    const fs::file_time_type t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return t;
}

}  // namespace

const SongLyricsCache& song_lyrics(HostState& s, const Song& song)
{
    const SongChart& chart = song_chart(s, song.folder);
    const std::optional<fs::file_time_type> lyrics_time = modified(song.folder / kCustomLyricsName);
    std::string sections_key = lyrics_fingerprint(std::nullopt, CustomLyrics{}, song.map.sections);
    // The chart pointer is compared besides the stamp because a long chart has its stamp from the
    // start, while its pointer turns from null to the parse later.
    if (s.lyrics_cache && s.lyrics_cache->folder == song.folder && s.lyrics_cache->chart_stamp == chart.stamp &&
        s.lyrics_cache->chart == chart.chart && s.lyrics_cache->lyrics_time == lyrics_time &&
        s.lyrics_cache->sections_key == sections_key) {
        return *s.lyrics_cache;
    }

    SongLyricsCache entry;
    entry.folder = song.folder;
    entry.chart_stamp = chart.stamp;
    entry.lyrics_time = lyrics_time;
    entry.sections_key = std::move(sections_key);
    entry.chart = chart.chart;
    entry.custom = read_custom_lyrics(song.folder);
    // The id is carried over from the old entry while the folder stays the same, so this must come
    // before the cache is replaced below.
    entry.song_id = s.lyrics_cache && s.lyrics_cache->folder == song.folder ? s.lyrics_cache->song_id
                                                                            : song_id(song.folder);
    const SectionLyricsMap from_chart = lyrics_by_section(entry.chart.get(), song.map.sections);
    AppliedLyrics applied = merge_custom_lyrics(from_chart, entry.custom, song.map.sections);
    entry.lines = std::move(applied.lines);
    entry.typed = std::move(applied.custom);
    entry.fingerprint = lyrics_fingerprint(chart.text, entry.custom, song.map.sections);
    s.lyrics_cache = std::move(entry);
    return *s.lyrics_cache;
}

void forget_song_lyrics(HostState& s) { s.lyrics_cache.reset(); }

}  // namespace tavrilen::library
