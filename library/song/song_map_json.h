// JSON forms of the song map records (song_map.h).
//
// Reading: by key in any order (unknown keys ignored) or as an array of the values in
// declaration order, by the rules of platform/json/record.h; `grid`, `no_dynamic` and an item's
// `bars` take null as none. Errors name the records as "struct SongMap", "struct BeatGrid",
// "struct Section", "struct Arrangement", "struct Item", "struct CueSet", "struct CueClip". The
// readers serve value trees (song.json, commands) and text-order documents (setlists) alike
// (platform/json/document.h).
//
// Writing: every key in declaration order, none as null except `grid`, `no_dynamic` and an
// item's `bars`; a grid's `bars` is left out when empty (in text and in trees alike); `bpm`
// always with a fraction (120.0). Each writer is a template over json::TextWriter (compact or
// pretty text) and json::TreeWriter (value tree) and writes one value at the writer's current
// place (after a key, in an array, or at the top).
#pragma once

#include "library/song/song_map.h"
#include "platform/json/read.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::library {

// ---- Readers  [any] -----------------------------------------------------------------------------

[[nodiscard]] Result<SongMap> read_song_map(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<BeatGrid> read_beat_grid(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<Section> read_section(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<Arrangement> read_arrangement(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<Item> read_item(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<CueSet> read_cue_set(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<CueClip> read_cue_clip(const json::Value& v, json::Dialect d);

// ---- Writers  [any] -----------------------------------------------------------------------------

template <class W>
void write_beat_grid(W& w, const BeatGrid& g)
{
    w.begin_object();
    w.f64_field("bpm", g.bpm);
    w.u64_field("beats_per_bar", g.beats_per_bar);
    w.u64_field("first_beat", g.first_beat);
    w.u64_field("sample_rate", g.sample_rate);
    if (!g.bars.empty()) {
        w.key("bars");
        w.begin_array();
        for (std::uint64_t b : g.bars) w.u64(b);
        w.end_array();
    }
    w.end_object();
}

template <class W>
void write_section(W& w, const Section& s)
{
    w.begin_object();
    w.u64_field("id", s.id);
    w.str_field("name", s.name);
    w.u64_field("start_bar", s.start_bar);
    w.u64_field("bars", s.bars);
    w.end_object();
}

template <class W>
void write_item(W& w, const Item& i)
{
    w.begin_object();
    w.u64_field("section", i.section);
    w.u64_field("repeat", i.repeat);
    if (i.bars) {
        w.u64_field("bars", *i.bars);
    } else {
        w.null_field("bars");
    }
    w.bool_field("hold", i.hold);
    w.end_object();
}

template <class W>
void write_arrangement(W& w, const Arrangement& a)
{
    w.begin_object();
    w.str_field("name", a.name);
    w.key("items");
    w.begin_array();
    for (const Item& i : a.items) write_item(w, i);
    w.end_array();
    w.end_object();
}

template <class W>
void write_cue_clip(W& w, const CueClip& c)
{
    w.begin_object();
    w.u64_field("section", c.section);
    w.u64_field("start", c.start);
    w.u64_field("end", c.end);
    w.end_object();
}

template <class W>
void write_cue_set(W& w, const CueSet& c)
{
    w.begin_object();
    w.key("pt");
    w.begin_array();
    for (const CueClip& clip : c.pt) write_cue_clip(w, clip);
    w.end_array();
    w.key("en");
    w.begin_array();
    for (const CueClip& clip : c.en) write_cue_clip(w, clip);
    w.end_array();
    w.end_object();
}

template <class W>
void write_song_map(W& w, const SongMap& m)
{
    w.begin_object();
    w.key("grid");
    if (m.grid) {
        write_beat_grid(w, *m.grid);
    } else {
        w.null();
    }
    w.key("sections");
    w.begin_array();
    for (const Section& s : m.sections) write_section(w, s);
    w.end_array();
    w.key("arrangements");
    w.begin_array();
    for (const Arrangement& a : m.arrangements) write_arrangement(w, a);
    w.end_array();
    w.u64_field("active", m.active);
    w.key("cues");
    write_cue_set(w, m.cues);
    w.u64_field("cue_lead_beats", m.cue_lead_beats);
    w.bool_field("auto_tried", m.auto_tried);
    if (m.no_dynamic) {
        w.str_field("no_dynamic", *m.no_dynamic);
    } else {
        w.null_field("no_dynamic");
    }
    w.bool_field("no_count_in", m.no_count_in);
    w.bool_field("made_by_app", m.made_by_app);
    w.end_object();
}

}  // namespace tavrilen::library
