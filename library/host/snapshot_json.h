// JSON forms of the status snapshot (snapshot.h) and its views.
//
// Every writer is a template over the writer interface of platform/json (TextWriter for the
// `host_call` text, TreeWriter for the phone remote's tree and the hot form, SortedTextWriter for
// the cold_rev digest) and writes one value at the writer's current place. Keys come in the order
// below (a tree sorts them); optional values are null and never left out; 32-bit floats (volume,
// pan, peak_db, channels_db, peaks_db, percent, vs_master, group volume, route gain) come out at
// their own width in text and widened in trees; a non-finite float is null.
//
//   Snapshot         cold_rev, groups*, engine, transport, library*, setlist*, song_name, tracks,
//                    meters, vs_master, language, auto_advance, locked, config*, arrangement*,
//                    stems, transpose_job, chart_job, loops*, record, messages   (* cold)
//   EngineView       running, streams, warnings, health, error
//   OpenedDevice     backend, device, sample_rate, channels, format, buffer_frames, notes,
//                    device_rate (the device's own rate: sample_rate unless the audio layer
//                    converts), conversion_ms (0 without conversion)
//   EngineStatus     devices, track_underruns, slave_correction_ppm, slave_underruns, any_lost
//   DeviceStatus     name, backend, lost, underruns, errors, frames, info
//   TransportStatus  state, position_s, duration_s, finished
//   TrackView        index, file, kind, detected, ambiguous, channels, volume, pan, mute, solo,
//                    peak_db, muted_by_language
//   OutputMeter      name, channels_db
//   RecorderView     device, channels, status, offset_ms, error
//   RecorderStatus   peaks_db, armed, capturing, has_take, take_s, take_start_s, dropped, lost,
//                    latency_ms
//   JobProgress      name, stage, percent
//   LibraryView      root, songs, warnings, empty_folders, error
//   LibrarySong      name, tracks, has_click, has_guide_pt, has_guide_en, warnings
//   SetlistView      name, rows, current, next_preloaded, saved
//   SetlistRowView   name, missing, own_arrangement, count_in, transpose, speed, bpm, is_loop,
//                    transpose_pending, click_sub
//   ArrangementView  map, arranged, status, has_click, has_guide_pt, has_guide_en, has_chart,
//                    sample_rate, file_frames, listening, listen_stage, setlist, lyrics
//   LiveStatus       section, section_name, bar, bars, next_section, next_section_name, looping,
//                    dynamic_guide, swap_pending, file_frame, queued_section, queued_name,
//                    change_beats_left
//   SetlistRowInfo   name, row, own, invalid, models, saved
//   SectionLyrics    section, text, custom
//   LoopsView        dir, items, playing
//   LoopItem         file, name, bpm, meter
//   config           the AppConfig as config.json holds it (app_config_json.h)
//
// The only failure is a configuration root that is not valid UTF-8: "path contains invalid
// UTF-8 characters". What was written before it is left in the writer for the caller to discard.
// All writers are [any].
#pragma once

#include <cstddef>

#include "library/host/json_fields.h"
#include "library/host/snapshot.h"
#include "library/song/app_config_json.h"
#include "library/song/song_config_json.h"
#include "library/song/song_map_json.h"
#include "platform/result.h"

namespace tavrilen::library {

// ---- Hot views ----------------------------------------------------------------------------------

template <class W>
void write_opened_device(W& w, const engine::OpenedDevice& d)
{
    w.begin_object();
    w.str_field("backend", engine::backend_name(d.backend));
    w.str_field("device", d.device);
    w.u64_field("sample_rate", d.sample_rate);
    w.u64_field("channels", d.channels);
    w.str_field("format", d.format);
    write_opt_u32_field(w, "buffer_frames", d.buffer_frames);
    write_str_list_field(w, "notes", d.notes);
    w.u64_field("device_rate", d.device_rate != 0 ? d.device_rate : d.sample_rate);
    w.f64_field("conversion_ms", d.conversion_ms);
    w.end_object();
}

template <class W>
void write_engine_status(W& w, const engine::EngineStatus& s)
{
    w.begin_object();
    w.key("devices");
    w.begin_array();
    for (const engine::DeviceStatus& d : s.devices) {
        w.begin_object();
        w.str_field("name", d.name);
        w.str_field("backend", engine::backend_name(d.backend));
        w.bool_field("lost", d.lost);
        w.u64_field("underruns", d.underruns);
        w.u64_field("errors", d.errors);
        w.u64_field("frames", d.frames);
        w.key("info");
        write_opened_device(w, d.info);
        w.end_object();
    }
    w.end_array();
    w.u64_field("track_underruns", s.track_underruns);
    write_opt_f64_field(w, "slave_correction_ppm", s.slave_correction_ppm);
    write_opt_u64_field(w, "slave_underruns", s.slave_underruns);
    w.bool_field("any_lost", s.any_lost);
    w.end_object();
}

template <class W>
void write_engine_view(W& w, const EngineView& e)
{
    w.begin_object();
    w.bool_field("running", e.running);
    w.key("streams");
    w.begin_array();
    for (const auto& d : e.streams) write_opened_device(w, d);
    w.end_array();
    write_str_list_field(w, "warnings", e.warnings);
    w.key("health");
    if (e.health) {
        write_engine_status(w, *e.health);
    } else {
        w.null();
    }
    write_opt_str_field(w, "error", e.error);
    w.end_object();
}

template <class W>
void write_transport_status(W& w, const TransportStatus& t)
{
    w.begin_object();
    w.str_field("state", kPlayStateNames[static_cast<std::size_t>(t.state)]);
    w.f64_field("position_s", t.position_s);
    w.f64_field("duration_s", t.duration_s);
    w.bool_field("finished", t.finished);
    w.end_object();
}

template <class W>
void write_track_view(W& w, const TrackView& t)
{
    w.begin_object();
    w.u64_field("index", t.index);
    w.str_field("file", t.file);
    w.key("kind");
    write_track_role(w, t.kind);
    w.key("detected");
    write_track_role(w, t.detected);
    w.bool_field("ambiguous", t.ambiguous);
    w.u64_field("channels", t.channels);
    w.f32_field("volume", t.volume);
    w.f32_field("pan", t.pan);
    w.bool_field("mute", t.mute);
    w.bool_field("solo", t.solo);
    w.f32_field("peak_db", t.peak_db);
    w.bool_field("muted_by_language", t.muted_by_language);
    w.end_object();
}

template <class W>
void write_output_meter(W& w, const OutputMeter& m)
{
    w.begin_object();
    w.str_field("name", m.name);
    write_f32_list_field(w, "channels_db", m.channels_db);
    w.end_object();
}

template <class W>
void write_recorder_status(W& w, const engine::RecorderStatus& s)
{
    w.begin_object();
    write_f32_list_field(w, "peaks_db", s.peaks_db);
    w.bool_field("armed", s.armed);
    w.bool_field("capturing", s.capturing);
    w.bool_field("has_take", s.has_take);
    w.f64_field("take_s", s.take_s);
    write_opt_f64_field(w, "take_start_s", s.take_start_s);
    w.u64_field("dropped", s.dropped);
    w.bool_field("lost", s.lost);
    w.f64_field("latency_ms", s.latency_ms);
    w.end_object();
}

template <class W>
void write_recorder_view(W& w, const RecorderView& r)
{
    w.begin_object();
    write_opt_str_field(w, "device", r.device);
    write_u64_list_field(w, "channels", r.channels);
    w.key("status");
    if (r.status) {
        write_recorder_status(w, *r.status);
    } else {
        w.null();
    }
    w.f64_field("offset_ms", r.offset_ms);
    write_opt_str_field(w, "error", r.error);
    w.end_object();
}

/** A job's progress, or null when the job does not run.  */
template <class W>
void write_job_progress(W& w, const std::optional<JobProgress>& j)
{
    if (!j) {
        w.null();
        return;
    }
    w.begin_object();
    w.str_field("name", j->name);
    w.str_field("stage", j->stage);
    w.f32_field("percent", j->percent);
    w.end_object();
}

// ---- Cold views ---------------------------------------------------------------------------------

template <class W>
void write_library_view(W& w, const LibraryView& l)
{
    w.begin_object();
    write_opt_str_field(w, "root", l.root);
    w.key("songs");
    w.begin_array();
    for (const LibrarySong& s : l.songs) {
        w.begin_object();
        w.str_field("name", s.name);
        w.u64_field("tracks", s.tracks);
        w.bool_field("has_click", s.has_click);
        w.bool_field("has_guide_pt", s.has_guide_pt);
        w.bool_field("has_guide_en", s.has_guide_en);
        write_str_list_field(w, "warnings", s.warnings);
        w.end_object();
    }
    w.end_array();
    write_str_list_field(w, "warnings", l.warnings);
    write_str_list_field(w, "empty_folders", l.empty_folders);
    write_opt_str_field(w, "error", l.error);
    w.end_object();
}

template <class W>
void write_setlist_view(W& w, const SetlistView& s)
{
    w.begin_object();
    w.str_field("name", s.name);
    w.key("rows");
    w.begin_array();
    for (const SetlistRowView& r : s.rows) {
        w.begin_object();
        w.str_field("name", r.name);
        w.bool_field("missing", r.missing);
        w.bool_field("own_arrangement", r.own_arrangement);
        write_opt_bool_field(w, "count_in", r.count_in);
        w.i64_field("transpose", r.transpose);
        w.f64_field("speed", r.speed);
        write_opt_f64_field(w, "bpm", r.bpm);
        w.bool_field("is_loop", r.is_loop);
        w.bool_field("transpose_pending", r.transpose_pending);
        w.u64_field("click_sub", r.click_sub);
        w.end_object();
    }
    w.end_array();
    write_opt_u64_field(w, "current", s.current);
    w.bool_field("next_preloaded", s.next_preloaded);
    write_str_list_field(w, "saved", s.saved);
    w.end_object();
}

template <class W>
void write_live_status(W& w, const LiveStatus& s)
{
    w.begin_object();
    w.u64_field("section", s.section);
    w.str_field("section_name", s.section_name);
    w.u64_field("bar", s.bar);
    w.u64_field("bars", s.bars);
    write_opt_u32_field(w, "next_section", s.next_section);
    write_opt_str_field(w, "next_section_name", s.next_section_name);
    w.bool_field("looping", s.looping);
    w.bool_field("dynamic_guide", s.dynamic_guide);
    w.bool_field("swap_pending", s.swap_pending);
    w.u64_field("file_frame", s.file_frame);
    write_opt_u32_field(w, "queued_section", s.queued_section);
    write_opt_str_field(w, "queued_name", s.queued_name);
    write_opt_f64_field(w, "change_beats_left", s.change_beats_left);
    w.end_object();
}

/** The arrangement view, or null when no song is loaded.  */
template <class W>
void write_arrangement_view(W& w, const std::optional<ArrangementView>& view)
{
    if (!view) {
        w.null();
        return;
    }
    const ArrangementView& a = *view;
    w.begin_object();
    w.key("map");
    write_song_map(w, a.map);
    w.bool_field("arranged", a.arranged);
    w.key("status");
    if (a.status) {
        write_live_status(w, *a.status);
    } else {
        w.null();
    }
    w.bool_field("has_click", a.has_click);
    w.bool_field("has_guide_pt", a.has_guide_pt);
    w.bool_field("has_guide_en", a.has_guide_en);
    w.bool_field("has_chart", a.has_chart);
    w.u64_field("sample_rate", a.sample_rate);
    w.u64_field("file_frames", a.file_frames);
    w.bool_field("listening", a.listening);
    write_opt_str_field(w, "listen_stage", a.listen_stage);
    w.key("setlist");
    if (a.setlist) {
        const SetlistRowInfo& r = *a.setlist;
        w.begin_object();
        w.str_field("name", r.name);
        w.u64_field("row", r.row);
        w.bool_field("own", r.own);
        w.bool_field("invalid", r.invalid);
        w.u64_field("models", r.models);
        w.bool_field("saved", r.saved);
        w.end_object();
    } else {
        w.null();
    }
    w.key("lyrics");
    w.begin_array();
    for (const SectionLyrics& l : a.lyrics) {
        w.begin_object();
        w.u64_field("section", l.section);
        w.str_field("text", l.text);
        w.bool_field("custom", l.custom);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

template <class W>
void write_loops_view(W& w, const LoopsView& l)
{
    w.begin_object();
    write_opt_str_field(w, "dir", l.dir);
    w.key("items");
    w.begin_array();
    for (const LoopItem& i : l.items) {
        w.begin_object();
        w.str_field("file", i.file);
        w.str_field("name", i.name);
        write_opt_f64_field(w, "bpm", i.bpm);
        w.str_field("meter", i.meter);
        w.end_object();
    }
    w.end_array();
    write_opt_str_field(w, "playing", l.playing);
    w.end_object();
}

template <class W>
void write_group_list(W& w, const std::vector<GroupCfg>& groups)
{
    w.begin_array();
    for (const GroupCfg& g : groups) write_group_cfg(w, g);
    w.end_array();
}

/** The value of the cold key kColdKeys[index] ("library", "config", "setlist", "arrangement",
    "loops", "groups").  */
template <class W>
[[nodiscard]] Result<void> write_cold_value(W& w, const Snapshot& s, std::size_t index)
{
    switch (index) {
    case 0: write_library_view(w, *s.library); return ok();
    case 1: return write_app_config(w, s.config);
    case 2: write_setlist_view(w, s.setlist); return ok();
    case 3: write_arrangement_view(w, s.arrangement); return ok();
    case 4: write_loops_view(w, s.loops); return ok();
    default: write_group_list(w, s.groups); return ok();
    }
}

// ---- The snapshot -------------------------------------------------------------------------------

/** The record's keys in order, with `cold(index)` (returning Result<void>) writing each cold
    key and its value, or nothing.  */
template <class W, class Cold>
[[nodiscard]] Result<void> write_snapshot_parts(W& w, const Snapshot& s, Cold&& cold)
{
    w.begin_object();
    w.u64_field("cold_rev", s.cold_rev);
    if (auto r = cold(5); !r) return r;  // groups
    w.key("engine");
    write_engine_view(w, s.engine);
    w.key("transport");
    write_transport_status(w, s.transport);
    if (auto r = cold(0); !r) return r;  // library
    if (auto r = cold(2); !r) return r;  // setlist
    write_opt_str_field(w, "song_name", s.song_name);
    w.key("tracks");
    w.begin_array();
    for (const TrackView& t : s.tracks) write_track_view(w, t);
    w.end_array();
    w.key("meters");
    w.begin_array();
    for (const OutputMeter& m : s.meters) write_output_meter(w, m);
    w.end_array();
    w.f32_field("vs_master", s.vs_master);
    w.key("language");
    write_lang(w, s.language);
    w.bool_field("auto_advance", s.auto_advance);
    w.bool_field("locked", s.locked);
    if (auto r = cold(1); !r) return r;  // config
    if (auto r = cold(3); !r) return r;  // arrangement
    w.key("stems");
    write_job_progress(w, s.stems);
    w.key("transpose_job");
    write_job_progress(w, s.transpose_job);
    w.key("chart_job");
    write_job_progress(w, s.chart_job);
    if (auto r = cold(4); !r) return r;  // loops
    w.key("record");
    write_recorder_view(w, s.record);
    write_str_list_field(w, "messages", s.messages);
    w.end_object();
    return ok();
}

/** The full record, or its hot form: the same object without the six cold keys.  */
enum class SnapshotForm : std::uint8_t { full, hot };

/** The record with each cold key's value written by `cold_value(w, index)` (returning
    Result<void>) in place of write_cold_value: the encoders splice kept text there.  */
template <class W, class ColdValue>
[[nodiscard]] Result<void> write_snapshot_with(W& w, const Snapshot& s, ColdValue&& cold_value)
{
    return write_snapshot_parts(w, s, [&](std::size_t index) -> Result<void> {
        w.key(kColdKeys[index]);
        return cold_value(w, index);
    });
}

template <class W>
[[nodiscard]] Result<void> write_snapshot(W& w, const Snapshot& s, SnapshotForm form = SnapshotForm::full)
{
    if (form == SnapshotForm::hot) return write_snapshot_parts(w, s, [](std::size_t) { return ok(); });
    return write_snapshot_with(w, s, [&s](W& cw, std::size_t index) { return write_cold_value(cw, s, index); });
}

}  // namespace tavrilen::library
