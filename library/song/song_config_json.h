// JSON forms of the song document's records (song_config.h) and of TrackRole and Lang.
//
//   TrackRole   none: null; "Click"; {"Guide": "Pt"} / {"Guide": "En"}; "Vs". Read also as
//               {"Click": null} (the command dialect also takes {"Click": {}}); the bare
//               "Guide" is refused with "invalid type: unit variant, expected newtype variant".
//   Lang        "Pt" or "En"; read also as {"Pt": null} ({"Pt": {}} in commands).
//   TrackCfg    volume, pan, mute, solo, role: every key may be missing; all are written.
//   GroupCfg    name (required), files, volume, mute; all are written.
//   SongConfig  version (required), vs_master, tracks, map, transpose, speed, click_sub, groups;
//               written with transpose only when not 0, speed only when not 1.0, click_sub only
//               when 2 or more and groups only when not empty.
//
// Errors name "struct SongConfig", "struct TrackCfg", "struct GroupCfg". Writers are templates
// over json::TextWriter and json::TreeWriter (see song_map_json.h); 32-bit floats come out at
// their own width in text and widened exactly in trees.
#pragma once

#include "library/song/song_config.h"
#include "library/song/song_map_json.h"
#include "platform/json/read.h"
#include "platform/result.h"

namespace tavrilen::library {

// ---- Readers  [any] -----------------------------------------------------------------------------

[[nodiscard]] Result<Lang> read_lang(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<TrackRole> read_track_role(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<TrackCfg> read_track_cfg(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<GroupCfg> read_group_cfg(const json::Value& v, json::Dialect d);
/** The record alone: no version rule (see parse_song_config).  */
[[nodiscard]] Result<SongConfig> read_song_config_value(const json::Value& v, json::Dialect d);

// ---- Writers  [any] -----------------------------------------------------------------------------

template <class W>
void write_lang(W& w, Lang l)
{
    w.string(lang_name(l));
}

template <class W>
void write_track_role(W& w, const TrackRole& r)
{
    if (!r.is_guide()) {
        w.string(kTrackRoleNames[static_cast<std::size_t>(r.kind())]);
        return;
    }
    w.begin_object();
    w.key("Guide");
    write_lang(w, r.lang());
    w.end_object();
}

/** A role or null.  */
template <class W>
void write_optional_track_role(W& w, const std::optional<TrackRole>& r)
{
    if (r) {
        write_track_role(w, *r);
    } else {
        w.null();
    }
}

template <class W>
void write_track_cfg(W& w, const TrackCfg& t)
{
    w.begin_object();
    w.f32_field("volume", t.volume);
    w.f32_field("pan", t.pan);
    w.bool_field("mute", t.mute);
    w.bool_field("solo", t.solo);
    w.key("role");
    write_optional_track_role(w, t.role);
    w.end_object();
}

template <class W>
void write_group_cfg(W& w, const GroupCfg& g)
{
    w.begin_object();
    w.str_field("name", g.name);
    w.key("files");
    w.begin_array();
    for (const auto& f : g.files) w.string(f);
    w.end_array();
    w.f32_field("volume", g.volume);
    w.bool_field("mute", g.mute);
    w.end_object();
}

template <class W>
void write_song_config_json(W& w, const SongConfig& c)
{
    w.begin_object();
    w.u64_field("version", c.version);
    w.f32_field("vs_master", c.vs_master);
    w.key("tracks");
    w.begin_object();
    for (const auto& [name, cfg] : c.tracks) {
        w.key(name);
        write_track_cfg(w, cfg);
    }
    w.end_object();
    w.key("map");
    write_song_map(w, c.map);
    if (c.transpose != 0) w.i64_field("transpose", c.transpose);
    if (c.speed != 1.0) w.f64_field("speed", c.speed);
    if (c.click_sub >= 2) w.u64_field("click_sub", c.click_sub);
    if (!c.groups.empty()) {
        w.key("groups");
        w.begin_array();
        for (const auto& g : c.groups) write_group_cfg(w, g);
        w.end_array();
    }
    w.end_object();
}

}  // namespace tavrilen::library
