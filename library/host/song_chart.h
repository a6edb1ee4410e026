// The loaded song's chord chart (cifra.txt) read and parsed once: when the song loads, when the
// chart is pasted, when a chart job has written it, or when the file's modification time or size
// changed. The lyrics cache, the lyrics feed and the sections-from-chart command take the parsed
// chart from here, so a lyrics edit, a section rename or a second song's poll never parses a
// long chart again while the file stays as it was. One entry is kept.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/charts/chart.h"

namespace tavrilen::library {

inline constexpr std::string_view kChartFileName = "cifra.txt";

/** What identifies one version of the file: none when it is not a regular file or its
    metadata cannot be read.  */
struct ChartStamp {
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    friend bool operator==(const ChartStamp&, const ChartStamp&) = default;
};

struct SongChart {
    std::filesystem::path folder;
    std::optional<ChartStamp> stamp;
    std::optional<std::string> text;     // the file's bytes; none when it cannot be read
    bool is_text = false;                // the bytes are UTF-8 text
    std::shared_ptr<const Chart> chart;  // the parsed bytes; null without text
};

struct HostState;

/** The chart of the song folder, read and parsed again only when the cached entry is for
    another folder or the file's stamp changed. Valid until the next call.  [host] */
[[nodiscard]] const SongChart& song_chart(HostState& s, const std::filesystem::path& folder);

/** Reads the loaded song's chart when it is not the cached one (after a command or a tick; a
    song that has just loaded gets its chart here rather than in the next poll).  [host] */
void sync_song_chart(HostState& s);

/** Keeps a chart just written to the folder's cifra.txt, parsed by the caller.  [host] */
void keep_song_chart(HostState& s, const std::filesystem::path& folder, std::string text, Chart chart);

/** Empties the cache.  [host] */
void forget_song_chart(HostState& s);

}  // namespace tavrilen::library
