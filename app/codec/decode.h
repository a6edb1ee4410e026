// Command decoding: a command value (a JSON value tree) into the host's Cmd.
//
// Aims
//   Both clients send commands as one JSON value tagged by "cmd": the front end through the
//   shell's `host_call` command, the phone remote in the body of "/api/call". Each entry parses
//   the text into a value tree itself; decode_cmd never reads text. It reads
//     - the object form {"cmd": "select", "index": 2} (members visited in the tree's key order;
//       keys that name no field of the kind are skipped unread), or
//     - the array form ["select", 2] (the fields by position, in declaration order),
//   and yields the Cmd or exactly one error text in the reader's standard words, with nothing
//   added: "missing field `index`", "invalid type: string \"2\", expected usize", "unknown variant
//   `Play`, expected one of `snapshot`, ...". The entries add their own prefixes
//   (command_entry.h).
//
//   The 71 kinds are a table (decode.cpp): kind text -> field reader. A kind without fields takes
//   any members and no elements; a kind with fields is one json::RecordSpec named "struct variant
//   Cmd::<Variant>", declared in the group files decode_library.cpp, decode_mixer.cpp and
//   decode_transport.cpp. Records inside fields are read by decode_records.h.
//
// Threads: stateless, no locks; runs on the thread of the entry that received the command.  [any]
#pragma once

#include <cstddef>
#include <string_view>

#include "library/host/cmd.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app {

using library::Cmd;

/** Reads one command value into a Cmd, or fails with one error text.  [any] */
[[nodiscard]] Result<Cmd> decode_cmd(const json::Value& v);

/** The number (0 to 70) of the kind whose text is `text`, compared byte for byte; otherwise
    "unknown variant `{text}`, expected one of `snapshot`, ..., `record_offset`".  [any] */
[[nodiscard]] Result<std::size_t> parse_cmd_tag(std::string_view text);

// One field reader per kind with fields. Each takes the command's body (the members other than
// "cmd" in the object form, the elements after the kind in the array form).  [any]

// Library, setlist and lyrics.
[[nodiscard]] Result<Cmd> decode_cmd_snapshot(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_lyrics(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_section_lyrics(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_chart_text(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_root(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_rules(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_language(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_setlist_new(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_setlist_add(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_open_song(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_setlist_remove(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_setlist_move(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_setlist_load(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_select(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_auto_advance(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_locked(const json::Body& body);

// Mixer, engine and song preparation.
[[nodiscard]] Result<Cmd> decode_cmd_apply_engine_settings(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_track(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_vs_master(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_groups(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_group(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_track_role(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_offset(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_tone(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_map(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_auto_map(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_apply_auto_map(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_separate_stems(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_sections_from_chart(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_transpose(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_tempo(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_click_sub(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_count_in(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_detect_cues(const json::Body& body);

// Transport, loops, row arrangements and recording.
[[nodiscard]] Result<Cmd> decode_cmd_jump_to_section(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_queue_jump(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_seek(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_next(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_prev(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_loop_play(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_setlist_peek(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_loop_to_setlist(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_loop_import(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_loop(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_set_row_arrangement(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_save_row_arrangement(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_delete_song_arrangement(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_record_open(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_record_save(const json::Body& body);
[[nodiscard]] Result<Cmd> decode_cmd_record_offset(const json::Body& body);

namespace detail {

/** Reads a kind's fields from the body with its spec and wraps the result in a Cmd.  */
template <class K>
[[nodiscard]] Result<Cmd> read_kind(const json::RecordSpec<K>& spec, const json::Body& body)
{
    auto r = spec.read_body(body, json::Dialect::command);
    if (!r) return std::move(r).error();
    return Cmd{std::in_place_type<K>, std::move(r).value()};
}

}  // namespace detail
}  // namespace tavrilen::app
