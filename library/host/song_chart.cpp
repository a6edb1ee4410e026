#include "library/host/song_chart.h"

#include "library/host/state.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

std::optional<ChartStamp> stamp_of(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    ChartStamp stamp;
    stamp.time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    stamp.size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return stamp;
}

SongChart read_song_chart(const fs::path& folder, std::optional<ChartStamp> stamp)
{
    SongChart entry;
    entry.folder = folder;
    entry.stamp = stamp;
    if (!stamp) return entry;  // missing, or a folder or device of that name
    auto bytes = platform::read_file_bytes(folder / kChartFileName);
    if (!bytes) return entry;
    entry.is_text = platform::is_valid_utf8(*bytes);
    entry.chart = std::make_shared<const Chart>(parse_chart(*bytes));
    entry.text = std::move(*bytes);
    return entry;
}

}  // namespace

const SongChart& song_chart(HostState& s, const fs::path& folder)
{
    std::optional<ChartStamp> stamp = stamp_of(folder / kChartFileName);
    if (!s.chart_cache || s.chart_cache->folder != folder || s.chart_cache->stamp != stamp) {
        s.chart_cache = read_song_chart(folder, stamp);
    }
    return *s.chart_cache;
}

void sync_song_chart(HostState& s)
{
    if (!s.player || !s.player->loaded) return;
    const Song* song = current_entry(*s.player);
    if (song == nullptr || (s.chart_cache && s.chart_cache->folder == song->folder)) return;
    (void)song_chart(s, song->folder);
}

void keep_song_chart(HostState& s, const fs::path& folder, std::string text, Chart chart)
{
    SongChart entry;
    entry.folder = folder;
    entry.stamp = stamp_of(folder / kChartFileName);
    entry.is_text = platform::is_valid_utf8(text);
    entry.chart = std::make_shared<const Chart>(std::move(chart));
    entry.text = std::move(text);
    s.chart_cache = std::move(entry);
}

void forget_song_chart(HostState& s) { s.chart_cache.reset(); }

}  // namespace tavrilen::library
