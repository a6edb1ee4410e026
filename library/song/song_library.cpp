/*
 * Turns a folder tree into songs ready to play, and turns the state of a playing song back into a
 * storable document. Loading goes from scan_library and list_audio_files to read_song_config and
 * build_song for each folder; trouble in one song folder becomes a warning, while an unreadable
 * root fails the load. For playback a track is resolved to the file to play, and
 * find_track_by_path goes the other way, so that mixer values are saved under the right track. A
 * setlist row's temporary arrangement is tracked by `saved_active`, which apply_row_arrangement
 * sets and song_config_from_mix uses to leave that arrangement out.
 */
#include "library/song/song_library.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "library/song/click_cache.h"
#include "library/song/prepared.h"
#include "library/song/song_edits.h"
#include "library/song/text_fold.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

bool is_hidden_name(std::string_view name) { return name.starts_with(".") || name.starts_with("~$"); }

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters pass through
        // untouched and the locale plays no part.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool is_audio_name(std::string_view name)
{
    const std::string lower = ascii_lower(name);
    return lower.ends_with(".wav") || lower.ends_with(".mp3");
}

/** Sorts by natural_compare of the names, folding each name once.  */
template <class T, class Name>
void natural_sort(std::vector<T>& items, Name name)
{
    struct Key {
        std::string folded;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    // The keys must be complete before an item is moved below, since they are folded from the
    // items' own names.
    for (std::size_t i = 0; i < items.size(); ++i) keys.push_back({fold_text(name(items[i])), i});
    // Names that fold to the same text compare equal; the stable sort leaves them in their
    // incoming order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return natural_compare_folded(a.folded, b.folded) < 0;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (Key& k : keys) sorted.push_back(std::move(items[k.index]));
    items = std::move(sorted);
}

/** The entry's own type, not following a symbolic link; from what the folder listing already
    told when it did (no system call per entry).  */
fs::file_type entry_type(const fs::directory_entry& e, std::error_code& ec)
{
    // The link test must come first, because is_directory and is_regular_file follow links. As it
    // is, a linked folder or audio file is reported as a link and the scans skip it.
    if (e.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::none;
    if (e.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::none;
    return e.is_regular_file(ec) ? fs::file_type::regular : fs::file_type::unknown;
}

Error read_error(const fs::path& path, const std::error_code& ec)
{
    return Error{ec.message()}.wrap("nao consegui ler " + platform::path_text(path));
}

constexpr float kNewCueTrackVolume = 1.2589254F;  // +2 dB for a click or guide without stored settings

double limited_speed(double stored)
{
    // NaN has to be caught here, as std::clamp would return it unchanged.
    if (!std::isfinite(stored)) return 1.0;
    const double clamped = std::clamp(stored, 0.8, 1.2);
    // Rounds to four decimals: 0.912345 becomes 9123.45, then 9123, then 0.9123.
    return std::round(clamped * 10000.0) / 10000.0;
}

}  // namespace

Result<std::vector<TrackFile>> list_audio_files(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return read_error(folder, ec);
    std::vector<TrackFile> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return read_error(folder, ec);
        const std::string name = platform::path_text(it->path().filename());
        if (is_hidden_name(name) || !is_audio_name(name)) continue;
        const fs::file_type type = entry_type(*it, ec);
        if (ec) return read_error(it->path(), ec);
        if (type != fs::file_type::regular) continue;
        files.push_back({name, it->path()});
    }
    // A failed increment makes the iterator equal to the end iterator, so a listing that breaks
    // off leaves the loop and is noticed here. Without this check a partial list would look
    // complete.
    if (ec) return read_error(folder, ec);
    natural_sort(files, [](const TrackFile& f) -> const std::string& { return f.name; });
    return files;
}

Result<LibraryScan> scan_library(const fs::path& root)
{
    std::error_code ec;
    // fs::status follows links, so the root itself may be a symbolic link, unlike the entries
    // below it.
    if (!fs::is_directory(fs::status(root, ec)) || ec) {
        return Error{"a pasta das musicas '" + platform::path_text(root) + "' nao existe ou nao e uma pasta"};
    }
    fs::directory_iterator it(root, ec);
    if (ec) return read_error(root, ec);
    LibraryScan scan;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return read_error(root, ec);
        const std::string name = platform::path_text(it->path().filename());
        if (is_hidden_name(name)) continue;
        const fs::file_type type = entry_type(*it, ec);
        if (ec) {
            // One entry the system cannot tell about is left out, not the whole folder.
            scan.unreadable.push_back(read_error(it->path(), ec).message());
            // Cleared so that this entry's error is not taken for a failure of the root's listing.
            ec.clear();
            continue;
        }
        if (type != fs::file_type::directory || ascii_lower(name) == "loops") continue;
        auto files = list_audio_files(it->path());
        if (!files) {
            // A folder the program may not read (a drive's "lost+found") or whose listing
            // breaks off is named once; the other songs are still listed.
            scan.unreadable.push_back(files.error().message());
            continue;
        }
        if (files->empty()) {
            scan.empty_folders.push_back(name);
        } else {
            scan.folders.push_back({name, it->path(), std::move(files).value()});
        }
    }
    if (ec) return read_error(root, ec);
    natural_sort(scan.folders, [](const SongFolder& f) -> const std::string& { return f.name; });
    natural_sort(scan.empty_folders, [](const std::string& s) -> const std::string& { return s; });
    natural_sort(scan.unreadable, [](const std::string& s) -> const std::string& { return s; });
    return scan;
}

Song build_song(const SongFolder& folder, const RoleRules& rules, const SongConfig& cfg)
{
    std::vector<std::string> names;
    names.reserve(folder.files.size());
    for (const auto& f : folder.files) names.push_back(f.name);
    // The names are passed in folder order, so match.configs[i] and match.is_new[i] belong to
    // folder.files[i] in the loop below.
    const TrackMatch match = match_track_settings(cfg, names);

    Song song;
    song.name = folder.name;
    song.folder = folder.path;
    // A document full of stale track settings must not fill every snapshot: the first warnings
    // are kept and the rest counted.
    std::size_t dropped = 0;
    // Takes a callable instead of a string, so the text of a dropped warning is never built.
    const auto warn = [&](auto&& text) {
        if (song.warnings.size() < kSongWarningLimit) {
            song.warnings.emplace_back(std::forward<decltype(text)>(text)());
        } else {
            ++dropped;
        }
    };
    for (const auto& change : match.name_changes) {
        warn([&] { return "'" + change.second + "' recebeu os ajustes guardados de '" + change.first + "'"; });
    }
    for (const auto& stored : match.vanished) {
        warn([&] { return "os ajustes de '" + stored + "' foram guardados, mas o arquivo nao esta mais na pasta"; });
    }
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
        const TrackCfg& c = match.configs[i];
        const RoleGuess guess = detect_role(rules, folder.files[i].name);
        SongTrack t;
        t.file = folder.files[i].name;
        t.path = folder.files[i].path;
        t.volume = c.volume;
        t.pan = c.pan;
        t.mute = c.mute;
        t.solo = c.solo;
        t.stored_role = c.role;
        t.detected_role = guess.role;
        // A stored role overrides the detected one. Both are also kept separately, so a save can
        // write back the stored role without turning a guess into a setting.
        t.role = c.role.value_or(guess.role);
        t.ambiguous = guess.ambiguous;
        // This tests the role in force. A file with a stored entry keeps its stored volume
        // whatever its role.
        if (match.is_new[i] && !t.role.is_vs()) t.volume = kNewCueTrackVolume;
        if (guess.ambiguous) {
            warn([&] {
                return "'" + t.file + "' casa com os nomes de guia dos dois idiomas; foi tratada como guia em portugues";
            });
        }
        song.tracks.push_back(std::move(t));
    }
    song.map = clone_song_map(cfg.map);
    song.vs_master = cfg.vs_master;
    // Out-of-range transpositions move to the nearest limit, so 19 becomes 12, whereas an invalid
    // click_sub such as 0 or 9 falls back to 1.
    song.transpose = std::clamp<std::int8_t>(cfg.transpose, -12, 12);
    song.speed = limited_speed(cfg.speed);
    song.click_sub = cfg.click_sub >= 1 && cfg.click_sub <= 4 ? cfg.click_sub : 1;
    // Must run after the tracks are built, because it looks at the roles in force, including
    // stored ones.
    for (Lang lang : {Lang::Pt, Lang::En}) {
        const bool has_guide = std::any_of(song.tracks.begin(), song.tracks.end(),
                                           [&](const SongTrack& t) { return t.role.is_guide(lang); });
        if (!has_guide) warn([&] { return "esta musica nao tem faixa de guia em " + std::string(lang_label(lang)); });
    }
    if (dropped > 0) {
        // Added directly, not through `warn`, which would count it as dropped too. The list can
        // thus hold one entry more than kSongWarningLimit.
        song.warnings.push_back("\u2026 e mais " + std::to_string(dropped) + (dropped == 1 ? " aviso" : " avisos"));
    }
    return song;
}

Result<Library> load_library(const fs::path& root, const RoleRules& rules)
{
    auto scan = scan_library(root);
    if (!scan) return std::move(scan).error();
    Library lib;
    lib.root = root;
    lib.songs.reserve(scan->folders.size());
    lib.warnings = std::move(scan->unreadable);
    for (const auto& folder : scan->folders) {
        auto cfg = read_song_config(folder.path);
        if (!cfg) {
            // An unreadable document does not lose the song: it is built from defaults and the
            // reason is reported.
            lib.warnings.push_back(folder.name + ": " + cfg.error().message() + ". Usando os ajustes padrao.");
        }
        Song song = build_song(folder, rules, cfg ? *cfg : SongConfig{});
        for (const auto& w : song.warnings) lib.warnings.push_back(song.name + ": " + w);
        // The size is read before the push_back below, so it is the index of the song about to be
        // added.
        lib.by_folded_name.emplace(fold_text(song.name), lib.songs.size());
        lib.songs.push_back(std::move(song));
    }
    lib.indexed_songs = lib.songs.size();
    // Moved only now, because the loop above still reads scan->folders.
    lib.folders = std::move(scan->folders);
    lib.empty_folders = std::move(scan->empty_folders);
    return lib;
}

const Song* find_song(const Library& library, std::string_view name)
{
    const std::string folded = fold_text(name);
    // The index is used while the number of songs equals the number indexed at load; otherwise the
    // names are folded and compared one by one. Code that reorders or renames songs without
    // changing their number must update the index itself, since this test would not notice.
    if (library.indexed_songs == library.songs.size()) {
        const auto it = library.by_folded_name.find(folded);
        return it == library.by_folded_name.end() ? nullptr : &library.songs[it->second];
    }
    for (const auto& s : library.songs) {
        if (fold_text(s.name) == folded) return &s;
    }
    return nullptr;
}

Song* find_song(Library& library, std::string_view name)
{
    // The library was passed as non-const, so casting away the const added for the shared lookup
    // is allowed.
    return const_cast<Song*>(find_song(static_cast<const Library&>(library), name));
}

engine::StripKind strip_kind_of(const TrackRole& role)
{
    switch (role.kind()) {
    case TrackRole::Kind::Click:
        return engine::StripKind::Click;
    case TrackRole::Kind::Guide:
        return engine::StripKind::Guide;
    case TrackRole::Kind::Vs:
        // Leaves the switch for the common return below, which also serves a value outside the
        // listed kinds.
        break;
    }
    return engine::StripKind::Vs;
}

double play_speed(const Song& song) { return song.speed_in_force ? *song.speed_in_force : prepared_speed(song); }

std::vector<PlayTrack> play_tracks(const Song& song)
{
    const double speed = play_speed(song);
    std::vector<PlayTrack> out;
    out.reserve(song.tracks.size());
    for (const auto& t : song.tracks) {
        fs::path path = playback_file_for_track(t, song.transpose, speed);
        // The substitution starts from the file already chosen for this transposition and speed,
        // not from the original track. find_track_by_path relies on the same order.
        if (t.role.is_click()) path = click_substitute(path, song.click_sub);
        out.push_back({std::move(path), strip_kind_of(t.role)});
    }
    return out;
}

fs::path click_substitute(const fs::path& path, std::uint8_t click_sub)
{
    // Values 2 to 4 select a copy; anything else, including 1, plays the given file.
    if (click_sub < 2 || click_sub > 4) return path;
    auto copy = subdivided_click_path(path, click_sub);
    std::error_code ec;
    // If the copy is not there as a regular file, the click still plays from the given path.
    if (copy && fs::is_regular_file(*copy, ec)) return *copy;
    return path;
}

const SongTrack* find_track_by_path(const Song& song, const fs::path& path)
{
    // Three passes from strict to loose: the track's own file, a prepared version of it, then a
    // subdivided click. Finishing one pass over all tracks before the next keeps a loose match on
    // an early track from hiding an exact match on a later one.
    for (const auto& t : song.tracks) {
        if (paths_equal(t.path, path)) return &t;
    }
    for (const auto& t : song.tracks) {
        if (is_prepared_version_of(t.path, path)) return &t;
    }
    const double speed = play_speed(song);
    for (const auto& t : song.tracks) {
        if (!t.role.is_click()) continue;
        // Rebuilds the path play_tracks had before substitution, so both must use the same
        // transposition and play_speed.
        if (is_subdivided_click_of(playback_file_for_track(t, song.transpose, speed), path)) return &t;
    }
    return nullptr;
}

SongConfig song_config_from_mix(const Song& song, std::span<const fs::path> track_paths,
                                std::span<const std::shared_ptr<engine::StripControls>> mix, Lang language,
                                float master_gain)
{
    SongConfig cfg;
    cfg.map = clone_song_map(song.map);
    if (song.saved_active) {
        // The setlist row's arrangement is temporary: it is the last one and never saved.
        if (!cfg.map.arrangements.empty()) cfg.map.arrangements.pop_back();
        const std::uint64_t last = cfg.map.arrangements.empty() ? 0 : cfg.map.arrangements.size() - 1;
        // The saved index is limited to what remains. With three arrangements including the
        // temporary one, two are left and `last` is 1, so a saved index of 4 becomes 1.
        cfg.map.active = std::min(*song.saved_active, last);
    }
    // The groups come from disk, and a failed read leaves them empty. No lock is taken here, so a
    // caller that writes the result should hold song_config_lock from before this call until after
    // the write, or a groups edit made in between is lost.
    if (auto on_disk = read_song_config(song.folder)) cfg.groups = std::move(on_disk->groups);

    // First fills in the song's own values; the loop below overrides them where a mixer strip is
    // found. A track without one therefore keeps its settings.
    for (const auto& t : song.tracks) cfg.tracks[t.file] = TrackCfg{t.volume, t.pan, t.mute, t.solo, t.stored_role};
    // Paths and strips are paired by position, so a surplus in the longer span is ignored.
    const std::size_t n = std::min(track_paths.size(), mix.size());
    for (std::size_t i = 0; i < n; ++i) {
        const SongTrack* t = find_track_by_path(song, track_paths[i]);
        if (t == nullptr || !mix[i]) continue;
        TrackCfg& entry = cfg.tracks[t->file];
        const engine::StripControls& c = *mix[i];
        entry.volume = c.volume.load();
        entry.pan = c.pan.load();
        entry.solo = c.solo.load();
        // The mixer mutes the guide of the other language; that is not the user's mute.
        if (!(t->role.is_guide() && t->role.lang() != language)) entry.mute = c.mute.load();
    }
    cfg.version = kSongConfigVersion;
    cfg.vs_master = master_gain;
    cfg.transpose = song.transpose;
    cfg.speed = song.speed;
    cfg.click_sub = song.click_sub;
    return cfg;
}

bool apply_row_arrangement(Song& song, const std::vector<Item>& items)
{
    if (items.empty() || !song.map.grid) return false;
    // The items are checked before anything is changed, so a false result leaves the song as it
    // was.
    for (const Item& item : items) {
        const bool known = std::any_of(song.map.sections.begin(), song.map.sections.end(),
                                       [&](const Section& s) { return s.id == item.section; });
        if (!known) return false;
    }
    // On a second row the previous temporary arrangement is removed and `saved_active` stays. With
    // two arrangements and active 1, the first call gives three, active 2 and saved 1; the next
    // again gives three, active 2, and saved is still 1, not 2.
    if (song.saved_active) {
        if (!song.map.arrangements.empty()) song.map.arrangements.pop_back();
    } else {
        song.saved_active = song.map.active;
    }
    song.map.arrangements.push_back(Arrangement{std::string(kRowArrangementName), items});
    song.map.active = song.map.arrangements.size() - 1;
    return true;
}

}  // namespace tavrilen::library
