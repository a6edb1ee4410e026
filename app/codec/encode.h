// Reply encoding: a HostReply as compact JSON text (the shell's `host_call`) or as a value tree
// (the phone remote's "/api/call", which edits the tree before sending it).
//
// Aims
//   Both encoders give the same keys and values from one writer (write_reply, a template over
//   the writer); they differ only where the writers do:
//     text   {"type":"done","data":{"changed":true}}   "type" first, payload keys in declaration
//                                                      order, f32 at its own width (0.8)
//     tree   {"data":{"changed":true},"type":"done"}   every object's keys in byte order, f32
//                                                      widened (0.800000011920929)
//   ok is {"type":"ok"} with no "data"; wave_source without a song carries "data":null. The hot
//   snapshot is already a tree and is written as it is, so its keys come out sorted in the text
//   too. Payload keys:
//     devices       devices [{backend, name, id}], warnings, asio_available
//     snapshot      the Snapshot (library/host/snapshot_json.h)
//     beats         grid, confidence, tempo_changes, beats_found, warnings
//     cues          sample_rate, segments [{start, end, section}], suggested [CueClip]
//     done          changed
//     env           items [{id, title, status, detail, how}], portable, data_dir
//     lyrics_state  LyricsState; lyrics_song: LyricsSong (lyrics_json.h)
//     songs         songs
//     inputs        devices [InputDevice], warnings
//     wave_source   paths, segments [[start, end]], marks [{at_s, section, name}]
//
//   The only failure: a path (WaveSource paths, the snapshot's configuration root) that is not
//   valid UTF-8, "path contains invalid UTF-8 characters"; nothing of that reply is produced.
//
// Threads: stateless, on the caller's thread (the task runtime for `host_call`, the request
// thread of the phone remote).  [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/host/json_fields.h"
#include "library/host/reply.h"
#include "platform/json/text_writer.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app {

/** Appends the reply's compact JSON text to `out` (callers start from an empty buffer with room
    for 128 bytes); on failure `out` is left as it was.  [any] */
[[nodiscard]] Result<void> write_reply_json(const library::HostReply& reply, std::string& out);

/** The reply as a value tree.  [any] */
[[nodiscard]] Result<json::Value> reply_to_value(const library::HostReply& reply);

/** Appends exactly the compact text of reply_to_value's tree (keys in byte order, f32 widened)
    without building the tree: what the phone receives for a reply it does not edit, at the
    cost of the text form. On failure `out` is left as it was.  [any] */
[[nodiscard]] Result<void> write_reply_tree_text(const library::HostReply& reply, std::string& out);

/** Adds the key "marks" with an array of WaveMark objects.  [any] */
template <class W>
void write_marks_field(W& w, const std::vector<library::WaveMark>& marks)
{
    w.key("marks");
    w.begin_array();
    for (const library::WaveMark& m : marks) {
        w.begin_object();
        w.f64_field("at_s", m.at_s);
        w.u64_field("section", m.section);
        w.str_field("name", m.name);
        w.end_object();
    }
    w.end_array();
}

using library::write_f32_list_field;
using library::write_opt_u64_field;

// Interface profiles and input devices wherever a reply or the snapshot holds one: every key in
// the record's order ("name", "backend", "buffer_ms", "offset_ms"; "backend", "name", "id",
// "channels"), none left out; a non-finite offset_ms is null.  [any]
void write_interface_profile_text(json::TextWriter& w, const engine::InterfaceProfile& p);
[[nodiscard]] json::Value write_interface_profile_value(const engine::InterfaceProfile& p);
void write_input_device_text(json::TextWriter& w, const engine::InputDevice& d);
[[nodiscard]] json::Value write_input_device_value(const engine::InputDevice& d);

/** The answer of the shell's `waveform` command: null without a song, else the compact text of
    {"peaks": [f32 per bin, 0 to 1], "marks": [WaveMark]}.  [any] */
struct Waveform {
    std::vector<float> peaks;
    std::vector<library::WaveMark> marks;
};
[[nodiscard]] std::string waveform_json(const std::optional<Waveform>& waveform);

/** The payload of the "update-progress" event: {"done": bytes received, "total": the announced
    size or null}.  [any] */
[[nodiscard]] std::string update_progress_json(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace tavrilen::app
