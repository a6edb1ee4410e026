#include "app/codec/decode.h"

#include <array>
#include <string>

#include "platform/json/read.h"

namespace tavrilen::app {
namespace {

using namespace library::cmd;
using Reader = Result<Cmd> (*)(const json::Body&);

// A kind without fields: the object form ignores every other member unread; the array form
// takes nothing after the kind.
template <class K>
Result<Cmd> decode_no_fields(const json::Body& body)
{
    if (!body.is_members()) {
        const std::size_t size = body.container().size();
        const std::size_t n = size > body.first() ? size - body.first() : 0;
        if (n > 0) return json::invalid_length(n, "0 elements in sequence");
    }
    return Cmd{std::in_place_type<K>};
}

// The field reader of each kind, in kind order (the order of library::Cmd).
constexpr std::array<Reader, library::kCmdKindCount> kReaders{
    decode_cmd_snapshot,                      // snapshot
    decode_cmd_lyrics,                        // lyrics
    decode_cmd_set_section_lyrics,            // set_section_lyrics
    decode_cmd_set_chart_text,                // set_chart_text
    decode_no_fields<ListDevices>,            // list_devices
    decode_cmd_apply_engine_settings,         // apply_engine_settings
    decode_no_fields<StopEngine>,             // stop_engine
    decode_cmd_set_root,                      // set_root
    decode_cmd_set_rules,                     // set_rules
    decode_cmd_set_language,                  // set_language
    decode_no_fields<Refresh>,                // refresh
    decode_cmd_setlist_new,                   // setlist_new
    decode_cmd_setlist_add,                   // setlist_add
    decode_cmd_open_song,                     // open_song
    decode_cmd_setlist_remove,                // setlist_remove
    decode_cmd_setlist_move,                  // setlist_move
    decode_no_fields<SetlistSave>,            // setlist_save
    decode_cmd_setlist_load,                  // setlist_load
    decode_cmd_select,                        // select
    decode_no_fields<Play>,                   // play
    decode_no_fields<Pause>,                  // pause
    decode_no_fields<Stop>,                   // stop
    decode_cmd_next,                          // next
    decode_cmd_prev,                          // prev
    decode_cmd_set_auto_advance,              // set_auto_advance
    decode_cmd_set_track,                     // set_track
    decode_cmd_set_vs_master,                 // set_vs_master
    decode_cmd_set_groups,                    // set_groups
    decode_cmd_set_group,                     // set_group
    decode_no_fields<SaveAdjustments>,        // save_adjustments
    decode_cmd_set_track_role,                // set_track_role
    decode_cmd_set_offset,                    // set_offset
    decode_cmd_tone,                          // tone
    decode_cmd_set_locked,                    // set_locked
    decode_no_fields<ClearMessages>,          // clear_messages
    decode_no_fields<AutoConfigure>,          // auto_configure
    decode_no_fields<UsePcPlaybackOutput>,    // use_pc_playback_output
    decode_cmd_set_map,                       // set_map
    decode_cmd_auto_map,                      // auto_map
    decode_cmd_apply_auto_map,                // apply_auto_map
    decode_cmd_separate_stems,                // separate_stems
    decode_cmd_sections_from_chart,           // sections_from_chart
    decode_cmd_set_transpose,                 // set_transpose
    decode_cmd_set_tempo,                     // set_tempo
    decode_cmd_set_click_sub,                 // set_click_sub
    decode_cmd_set_count_in,                  // set_count_in
    decode_no_fields<DetectBeats>,            // detect_beats
    decode_cmd_detect_cues,                   // detect_cues
    decode_cmd_jump_to_section,               // jump_to_section
    decode_cmd_queue_jump,                    // queue_jump
    decode_no_fields<WaveSource>,             // wave_source
    decode_cmd_seek,                          // seek
    decode_no_fields<ExitLoop>,               // exit_loop
    decode_cmd_loop_play,                     // loop_play
    decode_no_fields<LoopStop>,               // loop_stop
    decode_cmd_setlist_peek,                  // setlist_peek
    decode_cmd_loop_to_setlist,               // loop_to_setlist
    decode_cmd_loop_import,                   // loop_import
    decode_cmd_set_loop,                      // set_loop
    decode_no_fields<EnvCheck>,               // env_check
    decode_cmd_set_row_arrangement,           // set_row_arrangement
    decode_cmd_save_row_arrangement,          // save_row_arrangement
    decode_cmd_delete_song_arrangement,       // delete_song_arrangement
    decode_no_fields<RecordInputs>,           // record_inputs
    decode_cmd_record_open,                   // record_open
    decode_no_fields<RecordClose>,            // record_close
    decode_no_fields<RecordStart>,            // record_start
    decode_no_fields<RecordStop>,             // record_stop
    decode_no_fields<RecordDiscard>,          // record_discard
    decode_cmd_record_save,                   // record_save
    decode_cmd_record_offset,                 // record_offset
};

// Matches the kind at once, before any field is read, so that a bad kind is reported even when
// the fields are bad too.
Result<Cmd> decode_tagged(const json::Value& tag, const json::Body& body)
{
    if (!tag.is_string()) return json::invalid_type(tag, "variant identifier");
    auto kind = parse_cmd_tag(tag.get_ref<const std::string&>());
    if (!kind) return std::move(kind).error();
    return kReaders[*kind](body);
}

}  // namespace

Result<std::size_t> parse_cmd_tag(std::string_view text)
{
    for (std::size_t i = 0; i < library::kCmdKindNames.size(); ++i) {
        if (library::kCmdKindNames[i] == text) return i;
    }
    return json::unknown_variant(text, library::kCmdKindNames);
}

Result<Cmd> decode_cmd(const json::Value& v)
{
    if (v.is_object()) {
        // The tree holds each key once, so the tag is found by lookup; every other member is
        // left for the kind's reader.
        const auto& members = v.get_ref<const json::Value::object_t&>();
        const auto tag = members.find("cmd");
        if (tag == members.end()) return json::missing_field("cmd");
        return decode_tagged(tag->second, json::Body::members(v, "cmd"));
    }
    if (v.is_array()) {
        if (v.empty()) return json::missing_field("cmd");
        return decode_tagged(v.front(), json::Body::elements(v, 1));
    }
    return json::invalid_type(v, "internally tagged enum Cmd");
}

}  // namespace tavrilen::app
