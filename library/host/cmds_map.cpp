// set_map: an edited song map of the loaded song, checked against the song's length and stored
// in its song.json. While the song plays only changes that leave the playing timeline as it is
// are accepted (and then nothing needs writing). detect_beats: the bar grid of the loaded song's
// click track, read on the host thread and answered unchanged. detect_cues: the spoken cues of
// the loaded song's guide track in one language, matched to the song's sections.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/prepare.h"
#include "engine/reader.h"
#include "library/analysis/beat_grid.h"
#include "library/host/handlers.h"
#include "library/host/library.h"
#include "library/loops/cue_detection.h"
#include "library/song/arranged.h"
#include "library/song/arrangement.h"
#include "library/song/song_edits.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace {

/** The entry's map without the row's own arrangement (appended last as the active one).  */
SongMap base_map_of(const Song& entry)
{
    SongMap base = clone_song_map(entry.map);
    if (entry.saved_active && !base.arrangements.empty()) {
        base.arrangements.pop_back();
        const std::uint64_t last = base.arrangements.empty() ? 0 : base.arrangements.size() - 1;
        base.active = std::min(*entry.saved_active, last);
    }
    return base;
}

std::uint64_t cached_song_length(HostState& s, const Song& entry)
{
    if (s.song_length_cache && paths_equal(s.song_length_cache->folder, entry.folder)) {
        return s.song_length_cache->frames;
    }
    const std::uint64_t frames = song_frames(entry);
    s.song_length_cache = SongLengthCache{entry.folder, frames};
    return frames;
}

bool same_timeline(const SongMap& a, const SongMap& b)
{
    return a.sections == b.sections && a.grid == b.grid && a.cues == b.cues && a.cue_lead_beats == b.cue_lead_beats;
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::SetMap& c)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    const Song* entry = s.player ? current_entry(*s.player) : nullptr;
    if (!entry) return Error{"nenhuma musica carregada"};
    const SongMap base = base_map_of(*entry);
    const std::uint64_t length = cached_song_length(s, *entry);

    SongMap incoming = std::move(c.map);
    incoming.arrangements = base.arrangements;
    incoming.active = base.active;
    ensure_original_arrangement(incoming);
    if (auto problems = validate_map(incoming, length); !problems.empty()) {
        return Error{platform::join_texts(problems, "; ")};
    }

    if (s.engine && !transport_stopped(s)) {
        if (same_timeline(incoming, base)) return HostReply{ReplyOk{}};
        return Error{"com a musica tocando da para mudar so o arranjo (loop, repetir, ordem). Para mudar as secoes "
                     "ou o andamento, pare a musica e salve"};
    }

    const std::filesystem::path folder = entry->folder;
    if (auto saved = save_current_mix(*s.player, s.vs_master); !saved) return std::move(saved).error();
    {
        // One read-modify-write under the song-document lock, so the mix saver cannot interleave.
        std::lock_guard lock(song_document_lock());
        auto cfg = read_song_config(folder);
        if (!cfg) return std::move(cfg).error();
        cfg->map = std::move(incoming);
        if (auto written = write_song_config(folder, *cfg); !written) return std::move(written).error();
    }

    const auto row = current_song_row(s);
    reload_library(s);
    rebuild_player_list(s);
    if (row) {
        if (auto opened = open_setlist_row(s, *row); !opened) return std::move(opened).error();
    }
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::DetectBeats&)
{
    const Song& song = s.player->entries[s.player->current];
    const auto click = std::find_if(song.tracks.begin(), song.tracks.end(),
                                    [](const SongTrack& t) { return t.role.is_click(); });
    if (click == song.tracks.end()) return Error{"esta musica nao tem faixa de clique"};
    // Runs here on the host thread: the whole file is decoded, which the guard allows only
    // while the transport is stopped.
    auto found = detect_beats_in_file(click->path);
    if (!found) return std::move(found).error();
    BeatsReply reply{std::move(found->grid), found->confidence, found->tempo_changes, found->clicks.size(),
                     std::move(found->warnings)};
    return HostReply{std::move(reply)};
}

HostOutcome handle_cmd(HostState& s, cmd::DetectCues& c)
{
    const Song& song = s.player->entries[s.player->current];
    const auto guide = std::find_if(song.tracks.begin(), song.tracks.end(),
                                    [&](const SongTrack& t) { return t.role.is_guide(c.lang); });
    if (guide == song.tracks.end()) {
        return Error{std::string("esta musica nao tem faixa de guia em ") +
                     (c.lang == Lang::Pt ? "portugues" : "ingles")};
    }
    if (!song.map.grid || song.map.sections.empty()) {
        return Error{"defina a grade de compassos e as secoes antes de recortar os avisos"};
    }
    // Decodes the whole guide on the host thread, which the guard allows only while stopped.
    auto found = find_guide_cues(guide->path, song.map);
    if (!found) return std::move(found).error();
    auto reader = engine::open_reader(guide->path);
    if (!reader) return std::move(reader).error();

    CuesReply reply;
    reply.sample_rate = reader->sample_rate();
    reply.suggested = first_cue_per_section(found->segments, found->matches);
    reply.segments.reserve(found->segments.size());
    for (std::size_t i = 0; i < found->segments.size(); ++i) {
        const CueMatch& m = found->matches[i];
        reply.segments.push_back(CueSegment{found->segments[i].start, found->segments[i].end,
                                            m.found ? std::optional<std::uint32_t>(m.section) : std::nullopt});
    }
    return HostReply{std::move(reply)};
}

}  // namespace tavrilen::library
