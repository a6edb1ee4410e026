// The loaded song's chord chart (cifra.txt) read and parsed once: when the song loads, when the
// chart is pasted, when a chart job has written it, or when the file's modification time or size
// changed. The lyrics cache, the lyrics feed and the sections-from-chart command take the parsed
// chart from here, so a lyrics edit, a section rename or a second song's poll never parses a
// long chart again while the file stays as it was. One entry is kept.
//
// A chart of up to kChartInlineBytes (every real one) is read and parsed on the host thread at
// once. A longer one, up to the chart limit (chart_text_limit), is read and parsed on a thread
// of its own, so that opening a song never waits for it: until it is done the entry has no text
// and no chart (the song's lyrics come without the chart's lines), and the sync after every
// command and every tick fills them in. A file over the limit is never read, nor is anything but
// a regular file: the song opens without its chart, and a message says why.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/charts/chart.h"
#include "library/host/jobs.h"

namespace tavrilen::library {

inline constexpr std::string_view kChartFileName = "cifra.txt";

/** The longest chart read and parsed on the host thread itself.  */
inline constexpr std::uint64_t kChartInlineBytes = std::uint64_t{64} << 10;

/** The thread that reads a longer chart, and the text when it stops short.  */
inline constexpr JobKind kChartReadJob{"leitura-cifra", "a leitura da cifra parou de repente"};

/** What identifies one version of the file: none when it is not a regular file or its
    metadata cannot be read.  */
struct ChartStamp {
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    friend bool operator==(const ChartStamp&, const ChartStamp&) = default;
};

/** The file's text and its parse.  */
struct ChartFile {
    std::optional<std::string> text;     // the file's bytes; none when it cannot be read
    bool is_text = false;                // the bytes are UTF-8 text
    std::shared_ptr<const Chart> chart;  // the parsed bytes; null without text
    std::optional<std::string> refusal;  // why a file that is there was not read
};

struct SongChart : ChartFile {
    std::filesystem::path folder;
    std::optional<ChartStamp> stamp;
    std::optional<Job<ChartFile>> reading;  // a long chart being read: text and chart come later
};

struct HostState;

/** The chart of the song folder, read again only when the cached entry is for another folder or
    the file's stamp changed. Valid until the next call.  [host] */
[[nodiscard]] const SongChart& song_chart(HostState& s, const std::filesystem::path& folder);

/** Takes a long chart that has been read, and reads the loaded song's chart when it is not the
    cached one (after a command or a tick; a song that has just loaded gets its chart here
    rather than in the next poll).  [host] */
void sync_song_chart(HostState& s);

/** Keeps a chart just written to the folder's cifra.txt, parsed by the caller.  [host] */
void keep_song_chart(HostState& s, const std::filesystem::path& folder, std::string text, Chart chart);

/** Empties the cache.  [host] */
void forget_song_chart(HostState& s);

/** "a cifra colada e grande demais (2 MB, o limite e 1 MB)" for a pasted chart over the chart
    limit.  [any] */
[[nodiscard]] Result<void> check_pasted_chart(std::string_view text);

/** "ainda estou lendo a cifra desta musica: tente de novo em instantes", for a command that
    needs the stored chart while a long one is being read.  */
inline constexpr std::string_view kChartStillReading = "ainda estou lendo a cifra desta musica: tente de novo em instantes";

/** Reads and parses the chart file at `path` (a regular file of at most the chart limit).  [any] */
[[nodiscard]] ChartFile read_chart_file(const std::filesystem::path& path);

}  // namespace tavrilen::library
