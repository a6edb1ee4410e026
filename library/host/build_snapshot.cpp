/*
 * Gathers the host's state into one Snapshot, each part made by its own view function from the
 * player, library, engine and jobs. The list of open streams is read once and handed to the
 * transport, meter and arrangement views so that they agree on devices and rates. Building a
 * snapshot is not read-only: it resets the strip peaks and refreshes the cached library view, song
 * length and loops folder. Without an engine or a loaded song the parts that need them keep their
 * defaults.
 */
#include "library/host/build_snapshot.h"

#include "library/host/song_lyrics.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "engine/host_lookup.h"
#include "engine/prepare.h"
#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/library.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDynamicGuideTitle = "Guia dinamico";

// The exchange reads and clears in one atomic step, so a peak stored at the same moment is not
// lost between the two. Each call returns the peak since the previous one, and a second reader
// would take levels away from the first.
float take_peak(std::atomic<std::uint32_t>& cell) { return engine::peak_value(cell.exchange(0)); }

bool has_role(const Song& song, bool (*pred)(const TrackRole&))
{
    return std::any_of(song.tracks.begin(), song.tracks.end(), [&](const SongTrack& t) { return pred(t.role); });
}

// Plain functions, because has_role takes a function pointer and is_guide needs its language
// filled in.
bool is_click_role(const TrackRole& r) { return r.is_click(); }
bool is_guide_pt(const TrackRole& r) { return r.is_guide(Lang::Pt); }
bool is_guide_en(const TrackRole& r) { return r.is_guide(Lang::En); }

// The stored error is shown only while there is no engine; with one running, problems appear
// through its warnings and health.
EngineView engine_view(HostState& s)
{
    EngineView v;
    if (!s.engine) {
        v.error = s.engine_error;
        return v;
    }
    v.running = true;
    v.streams = engine::opened_devices(*s.engine);
    v.warnings = s.engine->warnings;
    v.health = engine::engine_status(*s.engine);
    return v;
}

// Position and duration come from different sources: the position divides the transport's frame
// count by the engine rate, while the duration prefers the planned timeline and falls back to the
// song's own length.
TransportStatus transport_view(HostState& s, const std::vector<engine::OpenedDevice>& streams)
{
    TransportStatus t;
    if (!s.engine) return t;
    engine::Transport& tr = *s.engine->transport;
    switch (tr.state.load(std::memory_order_acquire)) {
        case static_cast<std::uint8_t>(engine::TransportState::Playing):
            t.state = PlayState::playing;
            break;
        case static_cast<std::uint8_t>(engine::TransportState::Paused):
            t.state = PlayState::paused;
            break;
        // Any value other than playing or paused reads as stopped.
        default:
            t.state = PlayState::stopped;
    }
    const double rate = engine::engine_sample_rate(*s.engine);
    // 88200 frames at 44100 Hz give 2.0 s; a rate of zero gives 0 and avoids the division.
    t.position_s = rate > 0 ? static_cast<double>(tr.position.load(std::memory_order_acquire)) / rate : 0.0;
    const std::optional<std::uint64_t> planned = engine::timeline_frames(tr);
    // The timeline length is in frames, so it is usable only with an open stream that has a rate
    // to divide by.
    if (planned && !streams.empty() && streams.front().sample_rate > 0) {
        t.duration_s = static_cast<double>(*planned) / static_cast<double>(streams.front().sample_rate);
    } else {
        t.duration_s = engine::song_duration_s(*s.engine);
    }
    t.finished = tr.finished.load(std::memory_order_acquire);
    return t;
}

LibraryView make_library_view(const HostState& s)
{
    LibraryView v;
    if (s.config.root) v.root = platform::path_text(*s.config.root);
    if (s.library) {
        for (const Song& song : s.library->songs) {
            v.songs.push_back({song.name, song.tracks.size(), has_role(song, is_click_role),
                               has_role(song, is_guide_pt), has_role(song, is_guide_en), song.warnings});
        }
        v.warnings = s.library->warnings;
        v.empty_folders = s.library->empty_folders;
    }
    // Copied whether or not a library is loaded, so an older library and a newer error can be
    // shown together.
    v.error = s.library_error;
    return v;
}

/** The library view, made again only when the library changed since the last poll.  */
SharedLibraryView library_view(HostState& s)
{
    // The address and count of the songs catch a library that was replaced or resized. An edit in
    // place changes neither, nor does a new library_error, so code making such a change must also
    // change library_rev or the old view stays.
    const Song* songs = s.library ? s.library->songs.data() : nullptr;
    const std::size_t count = s.library ? s.library->songs.size() : 0;
    auto& c = s.library_view_cache;
    // The empty-cache test comes first because the others read through c. The root is compared
    // too, since the view carries its text.
    if (!c || c->rev != s.library_rev || c->songs != songs || c->count != count ||
        (*c->view).root != (s.config.root ? std::optional{platform::path_text(*s.config.root)} : std::nullopt)) {
        c = HostState::LibraryViewCache{s.library_rev, songs, count, make_library_view(s)};
    }
    return c->view;
}

bool folder_listed(const std::vector<fs::path>& folders, const fs::path& folder)
{
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return paths_equal(f, folder); });
}

// A row is resolved in two ways: rows ties it to a player entry and decides whether it is missing,
// while find_song supplies the song's details. A row whose song is not in the library keeps the
// defaults for those.
SetlistView setlist_view(HostState& s)
{
    SetlistView v;
    v.name = s.setlist.name;
    const auto rows = resolve_setlist_rows(s);
    const std::vector<std::string> titles = row_display_titles(s, s.setlist.songs);
    for (std::size_t r = 0; r < s.setlist.songs.size(); ++r) {
        const std::string& text = s.setlist.songs[r];
        SetlistRowView row;
        row.name = titles[r];
        row.missing = !rows[r];
        // The arrangements list may be shorter than the songs, so the index is checked before it
        // is read.
        row.own_arrangement = r < s.setlist.arrangements.size() && s.setlist.arrangements[r].has_value();
        row.is_loop = loop_row_file(text).has_value();
        const Song* song = s.library ? find_song(*s.library, text) : nullptr;
        if (song != nullptr) {
            const auto& g = song->map.grid;
            // Left unset when the song has no sections or its first beat is at the very start, so
            // that "no count-in possible" differs from "count-in turned off".
            if (g && g->first_beat > 0 && !song->map.sections.empty()) row.count_in = !song->map.no_count_in;
            row.transpose = song->transpose;
            row.speed = song->speed;
            row.click_sub = song->click_sub;
            row.transpose_pending = folder_listed(s.prepared_songs, song->folder);
            // Six beats per bar are shown at half the grid's tempo, so 120 becomes 60. Loop rows
            // get no tempo.
            if (!row.is_loop && g) row.bpm = g->beats_per_bar == 6 ? g->bpm / 2.0 : g->bpm;
        }
        v.rows.push_back(std::move(row));
    }
    if (s.player && s.player->loaded) {
        // Row and entry numbers can differ: with rows tied to entries 0, none and 1, current entry
        // 1 is row 2. If several rows share an entry, the first is marked.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r] && *rows[r] == s.player->current) {
                v.current = r;
                break;
            }
        }
    }
    if (s.player) {
        const Player& p = *s.player;
        // With nothing loaded the next entry is the first. After the last entry the index is out
        // of range and the answer is false; it does not wrap round.
        const std::size_t next = p.loaded ? p.current + 1 : 0;
        v.next_preloaded = next < p.entries.size() && p.preload && p.preload->index == next;
    }
    v.saved = saved_setlist_names(s);
    return v;
}

// Needs a running engine, which build_snapshot checks before calling. Tracks and strips are
// matched by position, and the shorter list sets the limit.
std::vector<TrackView> track_views(HostState& s, const Song& song, LoadedSong& loaded)
{
    std::vector<TrackView> out;
    const Lang language = s.config.language;
    const std::vector<engine::TrackInfo> engine_tracks = engine::track_list(*s.engine);
    const std::size_t n = std::min(loaded.tracks.size(), loaded.strips.size());
    for (std::size_t i = 0; i < n; ++i) {
        const fs::path& path = loaded.tracks[i];
        if (!loaded.strips[i]) continue;
        engine::StripControls& strip = *loaded.strips[i];
        TrackView v;
        // The index is the position in the loaded song, not in this list, so skipped tracks leave
        // gaps and the numbers still address the right strip.
        v.index = i;
        // The dynamic guide has no track in the song, so its title and role are made here, in the
        // current language; it is therefore not marked as muted by language.
        if (path == fs::path(engine::kDynamicGuideName)) {
            v.file = std::string(kDynamicGuideTitle);
            v.channels = 1;
            v.kind = TrackRole::guide(language);
            v.detected = v.kind;
        } else {
            const SongTrack* t = find_track_by_path(song, path);
            if (t == nullptr) continue;
            v.file = t->file;
            v.kind = t->role;
            v.detected = t->detected_role;
            v.ambiguous = t->ambiguous;
            // Stands only when the engine lists no track with this path.
            v.channels = 2;
            for (const engine::TrackInfo& info : engine_tracks) {
                if (paths_equal(info.track.path, path)) {
                    v.channels = info.description.channels;
                    break;
                }
            }
            v.muted_by_language = t->role.is_guide() && t->role.lang() != language;
        }
        v.volume = strip.volume.load();
        v.pan = strip.pan.load();
        v.mute = strip.mute.load();
        v.solo = strip.solo.load();
        v.peak_db = peak_to_db(take_peak(strip.peak));
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<OutputMeter> meter_views(HostState& s, const std::vector<engine::OpenedDevice>& streams)
{
    std::vector<OutputMeter> out;
    if (!s.engine) return out;
    auto& meters = s.engine->transport->device_meters;
    for (std::size_t d = 0; d < meters.size(); ++d) {
        OutputMeter m;
        // A meter without a matching open stream keeps an empty name but still reports its levels.
        if (d < streams.size()) m.name = streams[d].device;
        for (std::size_t ch = 0; ch < meters[d].channel_count(); ++ch) {
            m.channels_db.push_back(peak_to_db(meters[d].take(ch)));
        }
        out.push_back(std::move(m));
    }
    return out;
}

// Remembers one song only, by folder. Going to another song counts again, while changed files in
// the same folder keep the old length until the cache is replaced or cleared.
std::uint64_t cached_song_frames(HostState& s, const Song& song)
{
    if (s.song_length_cache && paths_equal(s.song_length_cache->folder, song.folder)) {
        return s.song_length_cache->frames;
    }
    const std::uint64_t frames = song_frames(song);
    s.song_length_cache = SongLengthCache{song.folder, frames};
    return frames;
}

// The engine must exist, because an arranged song reads its position from the transport.
ArrangementView arrangement_view(HostState& s, const Song& song, const LoadedSong& loaded,
                                 const std::vector<engine::OpenedDevice>& streams)
{
    ArrangementView v;
    v.map = song.map;
    v.arranged = loaded.is_arranged();
    if (loaded.arranged) v.status = arranged_position(*loaded.arranged, *s.engine->transport);
    v.has_click = has_role(song, is_click_role);
    v.has_guide_pt = has_role(song, is_guide_pt);
    v.has_guide_en = has_role(song, is_guide_en);
    std::error_code ec;
    // The error code form makes a failed lookup count as no chart where the other form would
    // throw.
    v.has_chart = fs::is_regular_file(song.folder / "cifra.txt", ec);
    v.sample_rate = !streams.empty() ? streams.front().sample_rate : 44100;
    v.file_frames = cached_song_frames(s, song);
    if (s.listen_job && s.listen_job->name == song.name) {
        v.listening = true;
        const JobProgress progress = read_progress(*s.listen_job);
        if (!progress.stage.empty()) {
            // A stage at 41.6 percent is shown as "(42%)".
            v.listen_stage = progress.stage + " (" + std::to_string(std::lround(progress.percent)) + "%)";
        }
    }
    if (const auto row = current_song_row(s)) {
        SetlistRowInfo info;
        info.name = s.setlist.name;
        info.row = *row;
        // A set saved_active marks the row's own arrangement as in use. If the set list keeps one
        // for the row but the song does not have it in use, the row is reported as invalid.
        info.own = song.saved_active.has_value();
        const bool kept = *row < s.setlist.arrangements.size() && s.setlist.arrangements[*row].has_value();
        info.invalid = !info.own && kept;
        // The own arrangement is counted among the map's, so three with an own one leave two
        // models. The check for empty keeps the unsigned subtraction from wrapping.
        info.models = song.map.arrangements.size() - (info.own && !song.map.arrangements.empty() ? 1 : 0);
        const std::vector<std::string> saved = saved_setlist_names(s);
        info.saved = std::find(saved.begin(), saved.end(), s.setlist.name) != saved.end();
        v.setlist = std::move(info);
    }
    const SongLyricsCache& lyrics = song_lyrics(s, song);
    // Every section gets an entry, with empty text when it has no lyric lines, so the list runs
    // parallel to the map's sections.
    for (const Section& section : song.map.sections) {
        std::string text;
        if (auto it = lyrics.lines.find(section.id); it != lyrics.lines.end()) {
            for (const std::string& line : it->second) {
                if (!text.empty()) text += '\n';
                text += line;
            }
        }
        v.lyrics.push_back({section.id, std::move(text), lyrics.typed.contains(section.id)});
    }
    return v;
}

// Works for jobs of any result type, since only the progress is read; no job gives no value.
template <class T>
std::optional<JobProgress> job_view(const std::optional<Job<T>>& job)
{
    if (!job) return std::nullopt;
    return read_progress(*job);
}

LoopsView loops_view(HostState& s)
{
    LoopsView v;
    if (s.config.root) {
        // The folder text is worked out again only when the root differs from the one it was made
        // for.
        if (s.loops_dir_root != s.config.root) {  // a root the library was not loaded from
            s.loops_dir = platform::path_text(loops_folder_of(*s.config.root));
            s.loops_dir_root = s.config.root;
        }
        v.dir = s.loops_dir;
    }
    v.items = s.loops;
    if (s.loop_playback) v.playing = s.loop_playback->file;
    return v;
}

RecorderView recorder_view(HostState& s)
{
    RecorderView v;
    if (s.recorder) {
        const engine::InputDevice& d = s.recorder->device();
        v.device = d.name + " (" + std::string(engine::backend_label(d.backend)) + ")";
        v.channels = s.recorder->channels();
        v.status = engine::recorder_status(*s.recorder);
    } else {
        // Without a recorder the configured channels are shown in place of those really open.
        v.channels = s.config.record.channels;
    }
    v.offset_ms = s.config.record.offset_ms;
    v.error = s.recorder_error;
    return v;
}

}  // namespace

float peak_to_db(float peak)
{
    // Written as a negated comparison so that NaN also ends at the floor. The limit 0.000001 is
    // exactly -120 dB, so the scale has no jump there; 1.0 gives 0 dB and 0.5 about -6.
    if (!(peak > 0.000001F)) return -120.0F;
    return 20.0F * std::log10(peak);
}

Snapshot build_snapshot(HostState& s)
{
    Snapshot snap;
    const std::vector<engine::OpenedDevice> streams =
        s.engine ? engine::opened_devices(*s.engine) : std::vector<engine::OpenedDevice>{};
    // The parts below that read player->loaded rely on current_entry giving a song only while one
    // is loaded.
    Song* song = s.player ? current_entry(*s.player) : nullptr;
    if (song != nullptr) snap.groups = s.groups;
    snap.engine = engine_view(s);
    snap.transport = transport_view(s, streams);
    snap.library = library_view(s);
    snap.setlist = setlist_view(s);
    if (song != nullptr) {
        snap.song_name = song->name;
        if (s.engine) snap.tracks = track_views(s, *song, *s.player->loaded);
    }
    snap.meters = meter_views(s, streams);
    snap.vs_master = s.vs_master;
    snap.language = s.config.language;
    snap.auto_advance = s.auto_advance;
    snap.locked = s.locked;
    snap.config = s.config;
    if (song != nullptr && s.engine) snap.arrangement = arrangement_view(s, *song, *s.player->loaded, streams);
    snap.stems = job_view(s.separation_job);
    snap.transpose_job = job_view(s.prep_job);
    snap.chart_job = job_view(s.chart_job);
    snap.loops = loops_view(s);
    snap.record = recorder_view(s);
    snap.messages = s.messages;
    return snap;
}

// An unarranged song yields only the paths of its Vs tracks. An arranged one adds a segment for
// each timeline entry and a mark wherever a section begins.
WaveSource wave_source_view(const Player& p)
{
    WaveSource out;
    if (!p.loaded) return out;
    const LoadedSong& song = *p.loaded;
    for (std::size_t i = 0; i < song.tracks.size() && i < song.kinds.size(); ++i) {
        if (song.kinds[i] == engine::StripKind::Vs) out.paths.push_back(song.tracks[i]);
    }
    if (!song.arranged) return out;
    const ArrangedPlan& plan = *song.arranged;
    const auto& entries = plan.timeline.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TimelineEntry& e = entries[i];
        out.segments.push_back({e.start, e.end});
        // An entry that carries on the same section from where the previous one ended gets no new
        // mark. For one section played 0-100, 100-200 and 0-100 again, the first and third entries
        // are marked, the third because it jumps back.
        const bool starts = i == 0 || e.section != entries[i - 1].section || e.start != entries[i - 1].end;
        if (!starts) continue;
        const auto section = std::find_if(plan.map.sections.begin(), plan.map.sections.end(),
                                          [&](const Section& x) { return x.id == e.section; });
        // An entry whose section is not in the plan's map keeps its segment but gets no mark, as
        // there is no name to show.
        if (section == plan.map.sections.end()) continue;
        // Turns engine frames into seconds, so 88200 at 44100 is 2.0; without a positive rate the
        // frame number passes through undivided.
        const double rate = plan.engine_rate > 0 ? plan.engine_rate : 1.0;
        out.marks.push_back({static_cast<double>(e.at) / rate, e.section, section->name});
    }
    return out;
}

}  // namespace tavrilen::library
