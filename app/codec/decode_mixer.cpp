// Fields of the mixer, engine and song-preparation commands.
#include "app/codec/decode.h"
#include "app/codec/decode_records.h"
#include "platform/json/read.h"

namespace tavrilen::app {

using json::field;
using json::Sort;
using namespace library::cmd;

// Describes the fields of commands that change sound settings or prepare a song, and passes each
// table with the body to read_kind. Nested records go to the readers of decode_records.h, and
// plain numbers and flags to the json readers, whose type limits are the only range checks made
// here. The choice between optional and defaulted_optional matters in the array form: both accept
// null and an absent key, but an optional element must keep its place in the array, while a
// defaulted one may be left out. A null volume therefore means no value was given, which is
// different from zero.
Result<Cmd> decode_cmd_apply_engine_settings(const json::Body& body)
{
    static const json::RecordSpec<ApplyEngineSettings> spec{"struct variant Cmd::ApplyEngineSettings", {
        field("settings", Sort::required, &ApplyEngineSettings::settings, decode_engine_settings),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_track(const json::Body& body)
{
    // Only index is required by key, yet the array form needs all five elements, because optional
    // ones cannot be dropped: ["set_track",0] fails with length 1, while
    // ["set_track",1,0.8,-1,null,false] sets volume, pan and solo and leaves mute empty.
    static const json::RecordSpec<SetTrack> spec{"struct variant Cmd::SetTrack", {
        field("index", Sort::required, &SetTrack::index, json::read_usize),
        field("volume", Sort::optional, &SetTrack::volume, json::read_f32),
        field("pan", Sort::optional, &SetTrack::pan, json::read_f32),
        field("mute", Sort::optional, &SetTrack::mute, json::read_bool),
        field("solo", Sort::optional, &SetTrack::solo, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_vs_master(const json::Body& body)
{
    static const json::RecordSpec<SetVsMaster> spec{"struct variant Cmd::SetVsMaster", {
        field("value", Sort::required, &SetVsMaster::value, json::read_f32),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_groups(const json::Body& body)
{
    static const json::RecordSpec<SetGroups> spec{"struct variant Cmd::SetGroups", {
        field("groups", Sort::required, &SetGroups::groups, decode_group_list),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_group(const json::Body& body)
{
    static const json::RecordSpec<SetGroup> spec{"struct variant Cmd::SetGroup", {
        field("index", Sort::required, &SetGroup::index, json::read_usize),
        field("volume", Sort::optional, &SetGroup::volume, json::read_f32),
        field("mute", Sort::optional, &SetGroup::mute, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_track_role(const json::Body& body)
{
    // A missing or null role gives an empty optional, not an error. file is matched to nothing
    // here, so any string is accepted.
    static const json::RecordSpec<SetTrackRole> spec{"struct variant Cmd::SetTrackRole", {
        field("file", Sort::required, &SetTrackRole::file, json::read_string),
        field("role", Sort::optional, &SetTrackRole::role, decode_track_role),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_offset(const json::Body& body)
{
    static const json::RecordSpec<SetOffset> spec{"struct variant Cmd::SetOffset", {
        field("ms", Sort::required, &SetOffset::ms, json::read_f64),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_tone(const json::Body& body)
{
    // The optional device stands before the required channel, so an array without a device has to
    // write it as null: [1,0] after the tag is device 1, channel 0.
    static const json::RecordSpec<Tone> spec{"struct variant Cmd::Tone", {
        field("device", Sort::optional, &Tone::device, json::read_usize),
        field("channel", Sort::required, &Tone::channel, json::read_usize),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_map(const json::Body& body)
{
    static const json::RecordSpec<SetMap> spec{"struct variant Cmd::SetMap", {
        field("map", Sort::required, &SetMap::map, decode_song_map),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_auto_map(const json::Body& body)
{
    static const json::RecordSpec<AutoMap> spec{"struct variant Cmd::AutoMap", {
        field("force", Sort::defaulted, &AutoMap::force, json::read_bool),
        field("unasked", Sort::defaulted, &AutoMap::unasked, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_apply_auto_map(const json::Body& body)
{
    static const json::RecordSpec<ApplyAutoMap> spec{"struct variant Cmd::ApplyAutoMap", {
        field("song", Sort::required, &ApplyAutoMap::song, json::read_string),
        field("outcome", Sort::required, &ApplyAutoMap::outcome, decode_auto_outcome),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_separate_stems(const json::Body& body)
{
    // Absent flags keep the struct's own defaults, and these differ: keys_live decodes as true,
    // the other three as false. In the array form everything before meter may fall back to a
    // default except input and name, so ["separate_stems","a.wav",null] fails only at meter and
    // reports length 6, the position of the missing element.
    static const json::RecordSpec<SeparateStems> spec{"struct variant Cmd::SeparateStems", {
        field("input", Sort::required, &SeparateStems::input, json::read_string),
        field("name", Sort::optional, &SeparateStems::name, json::read_string),
        field("best", Sort::defaulted, &SeparateStems::best, json::read_bool),
        field("simple", Sort::defaulted, &SeparateStems::simple, json::read_bool),
        field("keys_live", Sort::defaulted, &SeparateStems::keys_live, json::read_bool),
        field("no_click_guide", Sort::defaulted, &SeparateStems::no_click_guide, json::read_bool),
        field("meter", Sort::required, &SeparateStems::meter, decode_meter),
        field("chart", Sort::defaulted_optional, &SeparateStems::chart, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_sections_from_chart(const json::Body& body)
{
    static const json::RecordSpec<SectionsFromChart> spec{"struct variant Cmd::SectionsFromChart", {
        field("chart", Sort::defaulted_optional, &SectionsFromChart::chart, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_transpose(const json::Body& body)
{
    // The defaulted row comes before the required semitones, so ["set_transpose",5] takes 5 as the
    // row and then fails with length 1; a command without a row is written
    // ["set_transpose",null,5]. The i8 reader refuses 128 and -129, but 13 passes, as no musical
    // limit is applied here.
    static const json::RecordSpec<SetTranspose> spec{"struct variant Cmd::SetTranspose", {
        field("row", Sort::defaulted_optional, &SetTranspose::row, json::read_usize),
        field("semitones", Sort::required, &SetTranspose::semitones, json::read_i8),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_tempo(const json::Body& body)
{
    static const json::RecordSpec<SetTempo> spec{"struct variant Cmd::SetTempo", {
        field("row", Sort::defaulted_optional, &SetTempo::row, json::read_usize),
        field("speed", Sort::required, &SetTempo::speed, json::read_f64),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_click_sub(const json::Body& body)
{
    // sub holds 0 to 255. Both 256 and -1 are refused by the reader instead of wrapping round.
    static const json::RecordSpec<SetClickSub> spec{"struct variant Cmd::SetClickSub", {
        field("row", Sort::defaulted_optional, &SetClickSub::row, json::read_usize),
        field("sub", Sort::required, &SetClickSub::sub, json::read_u8),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_count_in(const json::Body& body)
{
    static const json::RecordSpec<SetCountIn> spec{"struct variant Cmd::SetCountIn", {
        field("row", Sort::defaulted_optional, &SetCountIn::row, json::read_usize),
        field("on", Sort::required, &SetCountIn::on, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_detect_cues(const json::Body& body)
{
    static const json::RecordSpec<DetectCues> spec{"struct variant Cmd::DetectCues", {
        field("lang", Sort::required, &DetectCues::lang, decode_language),
    }};
    return detail::read_kind(spec, body);
}

}  // namespace tavrilen::app
