/*
 * Carries out changes to stored song documents as read-change-write cycles under one mutex, and
 * pairs stored track settings with the files found in a folder. Each field saver hands a small
 * lambda to one helper, which locks, reads, applies it and writes, so a failed read ends the edit
 * before the write. The whole-document save does not merge: it looks at what is on disk, may
 * refuse or set it aside, and then writes under the same lock. Matching is separate and works in
 * memory on a config its caller has already read.
 */
#include "library/song/song_edits.h"

#include <functional>
#include <system_error>

#include "library/song/doc_files.h"
#include "library/song/text_fold.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

std::mutex& song_config_lock()
{
    static std::mutex lock;
    return lock;
}

namespace {

// Read, change, write, all under the lock (released on every path by the guard).
Result<void> edit_document(const fs::path& folder, const std::function<void(SongConfig&)>& change)
{
    // std::mutex is not recursive, so `change` must not call a saver that takes this lock again.
    std::lock_guard guard(song_config_lock());
    auto cfg = read_song_config(folder);
    if (!cfg) return std::move(cfg).error();
    change(*cfg);
    return write_song_config(folder, *cfg);
}

// The stem of a name: up to its last "." when at most four bytes follow it.
std::string_view stem_of(std::string_view name)
{
    const auto dot = name.rfind('.');
    // "Guia.mp3" has three bytes after the dot and gives "Guia"; "Voz.backup" has six and is kept
    // whole.
    if (dot == std::string_view::npos || name.size() - dot - 1 > 4) return name;
    return name.substr(0, dot);
}

}  // namespace

Result<void> save_song_transpose_speed(const fs::path& folder, std::int8_t transpose, double speed)
{
    return edit_document(folder, [&](SongConfig& c) {
        c.transpose = transpose;
        c.speed = speed;
    });
}

Result<void> save_song_groups(const fs::path& folder, std::vector<GroupCfg> groups)
{
    return edit_document(folder, [&](SongConfig& c) { c.groups = std::move(groups); });
}

Result<void> save_song_count_in(const fs::path& folder, bool on)
{
    return edit_document(folder, [&](SongConfig& c) { c.map.no_count_in = !on; });
}

Result<void> save_song_click_sub(const fs::path& folder, std::uint8_t click_sub)
{
    return edit_document(folder, [&](SongConfig& c) { c.click_sub = click_sub; });
}

Result<void> save_song_arrangement(const fs::path& folder, std::string_view name, const Arrangement& arrangement,
                                   bool& replaced)
{
    return edit_document(folder, [&](SongConfig& c) {
        // A replaced entry keeps its index, so `active` still points at the same place. The stored
        // name becomes arrangement.name, so passing a different `name` renames the entry.
        for (auto& a : c.map.arrangements) {
            if (a.name == name) {
                replaced = true;
                a = arrangement;
                return;
            }
        }
        c.map.arrangements.push_back(arrangement);
    });
}

Result<void> save_song_config(const fs::path& folder, const SongConfig& cfg)
{
    std::lock_guard guard(song_config_lock());
    // The whole record replaces the document, so look at what it would replace first: a newer
    // program's document, one too large to read and one that is no regular file stay as they
    // are, and a broken one is kept aside rather than lost.
    const fs::path path = song_config_path(folder);
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one still counts as existing and is
    // looked at first.
    if (fs::exists(fs::symlink_status(path, ec))) {
        bool kept = false;
        auto bytes = read_song_document(path, &kept);
        // With `kept` set the save ends here. Any other read failure leaves `readable` false and
        // goes on to the copy below.
        if (!bytes && kept) return std::move(bytes).error();
        bool is_newer = false;
        bool readable = false;
        if (bytes && platform::is_valid_utf8(*bytes)) {
            auto current = parse_song_config(*bytes, platform::path_text(path), &is_newer);
            if (!current && is_newer) return std::move(current).error();
            readable = current.ok();
        }
        if (!readable) {
            // The copy has to succeed before the write, which replaces the original.
            if (auto copied = copy_aside(path, with_suffix(path, ".bad")); !copied) return copied;
        }
    }
    return write_song_config(folder, cfg);
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes)
{
    return write_via_temp(path, with_suffix(path, ".tmp"), bytes, TempOnFailure::remove);
}

TrackMatch match_track_settings(const SongConfig& cfg, const std::vector<std::string>& files)
{
    struct Entry {
        // `name` and `cfg` point into cfg.tracks, which must stay unchanged while `entries` is in
        // use.
        const std::string* name;
        const TrackCfg* cfg;
        std::string folded;
        std::string folded_stem;
        bool taken = false;
    };
    std::vector<Entry> entries;
    entries.reserve(cfg.tracks.size());
    for (const auto& [name, track] : cfg.tracks) {
        entries.push_back({&name, &track, fold_text(name), fold_text(stem_of(name))});
    }

    TrackMatch out;
    out.configs.reserve(files.size());
    out.is_new.reserve(files.size());
    for (const auto& file : files) {
        const std::string folded = fold_text(file);
        const std::string folded_stem = fold_text(stem_of(file));
        const std::function<bool(const Entry&)> tests[] = {
            [&](const Entry& e) { return *e.name == file; },
            [&](const Entry& e) { return e.folded == folded; },
            [&](const Entry& e) { return e.folded_stem == folded_stem; },
        };
        Entry* match = nullptr;
        int test_used = 0;
        // Each test runs over all free entries before a looser one is tried. With "Bass.wav" and
        // "bass.wav" stored, a file "bass.wav" therefore gets its exact namesake, whichever entry
        // comes first.
        for (int t = 0; t < 3 && match == nullptr; ++t) {
            for (auto& e : entries) {
                if (!e.taken && tests[t](e)) {
                    match = &e;
                    test_used = t;
                    break;
                }
            }
        }
        if (match == nullptr) {
            out.configs.push_back(TrackCfg{});
            out.is_new.push_back(true);
            continue;
        }
        match->taken = true;
        out.configs.push_back(*match->cfg);
        out.is_new.push_back(false);
        // Test 0 means equal names, so only the folded and stem matches are reported as a change.
        if (test_used > 0) out.name_changes.emplace_back(*match->name, file);
    }
    for (const auto& e : entries) {
        if (!e.taken) out.vanished.push_back(*e.name);
    }
    return out;
}

}  // namespace tavrilen::library
