#include "library/host/song_lyrics.h"

#include <utility>

#include "library/host/state.h"
#include "platform/read_file.h"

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
    const fs::path chart_path = song.folder / kChartFileName;
    const std::optional<fs::file_time_type> chart_time = modified(chart_path);
    const std::optional<fs::file_time_type> lyrics_time = modified(song.folder / kCustomLyricsName);
    std::string sections_key = lyrics_fingerprint(std::nullopt, CustomLyrics{}, song.map.sections);
    if (s.lyrics_cache && s.lyrics_cache->folder == song.folder && s.lyrics_cache->chart_time == chart_time &&
        s.lyrics_cache->lyrics_time == lyrics_time && s.lyrics_cache->sections_key == sections_key) {
        return *s.lyrics_cache;
    }

    SongLyricsCache entry;
    entry.folder = song.folder;
    entry.chart_time = chart_time;
    entry.lyrics_time = lyrics_time;
    entry.sections_key = std::move(sections_key);
    std::optional<std::string> text;
    if (auto bytes = platform::read_file_bytes(chart_path)) text = std::move(*bytes);
    if (text) entry.chart = parse_chart(*text);
    entry.custom = read_custom_lyrics(song.folder);
    entry.song_id = s.lyrics_cache && s.lyrics_cache->folder == song.folder ? s.lyrics_cache->song_id
                                                                            : song_id(song.folder);
    const SectionLyricsMap from_chart = lyrics_by_section(entry.chart ? &*entry.chart : nullptr, song.map.sections);
    AppliedLyrics applied = merge_custom_lyrics(from_chart, entry.custom, song.map.sections);
    entry.lines = std::move(applied.lines);
    entry.typed = std::move(applied.custom);
    entry.fingerprint = lyrics_fingerprint(text, entry.custom, song.map.sections);
    s.lyrics_cache = std::move(entry);
    return *s.lyrics_cache;
}

void forget_song_lyrics(HostState& s) { s.lyrics_cache.reset(); }

}  // namespace tavrilen::library
