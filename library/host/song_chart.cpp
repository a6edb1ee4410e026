/*
 * Keeps one song folder's parsed chord chart in s.chart_cache, keyed by the folder and the file's
 * time and size. song_chart compares that key on each call and either starts a fresh entry or
 * collects a finished read job. sync_song_chart also collects, but stops at the folder when that
 * is already the loaded song's. Short charts are parsed before the call returns, while a long
 * one's ChartFile arrives later from a job. keep_song_chart fills the entry from a chart its
 * caller has parsed.
 */
#include "library/host/song_chart.h"

#include "library/host/state.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

// Looks only at metadata and never opens the file, so a pipe named cifra.txt cannot block here.
// The status follows symbolic links: a link to a regular file gets a stamp, a link to a device
// does not.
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

std::string refusal_text(const fs::path& path, const Error& why)
{
    return "nao consegui ler " + platform::path_text(path) + ": " + why.message() + "; a musica abre sem a cifra";
}

/** Takes what a reading job handed back, when it has.  */
void take_read_chart(HostState& s, SongChart& entry)
{
    if (!entry.reading) return;
    JobPoll<ChartFile> poll = poll_job(*entry.reading);
    if (poll.state == JobState::running) return;
    // The job is dropped before its outcome is examined, so a vanished one is reported once. The
    // entry keeps its stamp, and song_chart does not start the read again until the file or folder
    // changes.
    entry.reading.reset();
    if (poll.state == JobState::vanished) {
        log_host_message(s, std::string(kChartReadJob.vanished_text));
        return;
    }
    // Assigning through the base replaces text, is_text, chart and refusal but leaves folder and
    // stamp, the key song_chart compares.
    if (poll.outcome && *poll.outcome) static_cast<ChartFile&>(entry) = std::move(**poll.outcome);
    if (entry.refusal) log_host_message(s, *entry.refusal);
}

SongChart start_song_chart(HostState& s, const fs::path& folder, std::optional<ChartStamp> stamp)
{
    SongChart entry;
    entry.folder = folder;
    entry.stamp = stamp;
    if (!stamp) return entry;  // missing, or a folder or device of that name
    const fs::path path = folder / kChartFileName;
    const std::uint64_t limit = chart_text_limit().bytes();
    if (stamp->size > limit) {
        entry.refusal = refusal_text(path, Error{platform::too_large_text(stamp->size, limit)});
    } else if (stamp->size > kChartInlineBytes) {
        // The job captures its own copy of the path and nothing of HostState, which belongs to the
        // host thread.
        auto job = start_job<ChartFile>(kChartReadJob.thread_name, platform::path_text(folder.filename()), folder,
                                        [path](JobProgressCell&) -> Result<ChartFile> { return read_chart_file(path); });
        if (job) {
            entry.reading = std::move(*job);
            return entry;
        }
        static_cast<ChartFile&>(entry) = read_chart_file(path);  // no thread to be had: read it here
    } else {
        static_cast<ChartFile&>(entry) = read_chart_file(path);
    }
    if (entry.refusal) log_host_message(s, *entry.refusal);
    return entry;
}

}  // namespace

Result<void> check_pasted_chart(std::string_view text)
{
    const std::uint64_t limit = chart_text_limit().bytes();
    if (text.size() <= limit) return ok();
    return Error{"a cifra colada e grande demais (" + platform::size_text(text.size()) + ", o limite e " +
                 platform::size_text(limit) + ")"};
}

ChartFile read_chart_file(const fs::path& path)
{
    ChartFile out;
    platform::ReadRefusal refused = platform::ReadRefusal::none;
    auto bytes = platform::read_file_bytes(path, chart_text_limit().bytes(), &refused);
    if (!bytes) {
        // A file that went away or cannot be opened reads as none, silently, like a missing one.
        if (refused != platform::ReadRefusal::none) out.refusal = refusal_text(path, bytes.error());
        return out;
    }
    out.is_text = platform::is_valid_utf8(*bytes);
    out.chart = std::make_shared<const Chart>(parse_chart(*bytes));
    out.text = std::move(*bytes);
    return out;
}

const SongChart& song_chart(HostState& s, const fs::path& folder)
{
    // The stamp is taken before the file is read, so a change made in between shows up as a
    // different stamp on the next call. Two empty stamps compare equal, which keeps a missing file
    // cached too.
    std::optional<ChartStamp> stamp = stamp_of(folder / kChartFileName);
    if (!s.chart_cache || s.chart_cache->folder != folder || s.chart_cache->stamp != stamp) {
        s.chart_cache = start_song_chart(s, folder, stamp);
    } else {
        take_read_chart(s, *s.chart_cache);
    }
    return *s.chart_cache;
}

void sync_song_chart(HostState& s)
{
    if (s.chart_cache) take_read_chart(s, *s.chart_cache);
    if (!s.player || !s.player->loaded) return;
    const Song* song = current_entry(*s.player);
    if (song == nullptr || (s.chart_cache && s.chart_cache->folder == song->folder)) return;
    (void)song_chart(s, song->folder);
}

void keep_song_chart(HostState& s, const fs::path& folder, std::string text, Chart chart)
{
    SongChart entry;
    entry.folder = folder;
    // The file must already be written when this runs: the stamp then matches in the next
    // song_chart, which skips a second parse.
    entry.stamp = stamp_of(folder / kChartFileName);
    entry.is_text = platform::is_valid_utf8(text);
    entry.chart = std::make_shared<const Chart>(std::move(chart));
    entry.text = std::move(text);
    s.chart_cache = std::move(entry);
}

void forget_song_chart(HostState& s) { s.chart_cache.reset(); }

}  // namespace tavrilen::library
