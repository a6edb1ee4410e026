/*
 * Turns parsed JSON values into the records of the song document. Each record has a static table
 * that pairs a key with a member, a rule for its absence and a value reader; the public readers
 * run these tables. The tables nest: the song's table calls the track and group readers for its
 * entries, and the track table calls the role reader. Roles and languages are named variants, so
 * they are read by hand-written functions. An error from an inner reader travels out unchanged in
 * the Result.
 */
#include "library/song/song_config_json.h"

#include "platform/json/document.h"
#include "platform/json/record.h"

namespace tavrilen::library {

namespace {

using json::field;
using json::Sort;

// A defaulted key that is missing keeps the member's initial value, so {} reads as TrackCfg{}. The
// role entry is optional as well: null and a missing key both mean that no role is stored.
const json::RecordSpec<TrackCfg>& track_cfg_spec()
{
    static const json::RecordSpec<TrackCfg> spec{
        "struct TrackCfg",
        {
            field("volume", Sort::defaulted, &TrackCfg::volume, json::read_f32),
            field("pan", Sort::defaulted, &TrackCfg::pan, json::read_f32),
            field("mute", Sort::defaulted, &TrackCfg::mute, json::read_bool),
            field("solo", Sort::defaulted, &TrackCfg::solo, json::read_bool),
            field("role", Sort::defaulted_optional, &TrackCfg::role, read_track_role),
        }};
    return spec;
}

// Only the name must be present; a group without files reads as an empty group.
const json::RecordSpec<GroupCfg>& group_cfg_spec()
{
    static const json::RecordSpec<GroupCfg> spec{
        "struct GroupCfg",
        {
            field("name", Sort::required, &GroupCfg::name, json::read_string),
            field("files", Sort::defaulted, &GroupCfg::files, json::list_of(json::read_string)),
            field("volume", Sort::defaulted, &GroupCfg::volume, json::read_f32),
            field("mute", Sort::defaulted, &GroupCfg::mute, json::read_bool),
        }};
    return spec;
}

// The version is the only required key, so {"version":1} is a complete document. Values are
// checked against the width of their member and not against the play limits: a transpose of 100 is
// read, while 300 does not fit an i8 and is refused. The order of the entries matches
// write_song_config_json.
const json::RecordSpec<SongConfig>& song_config_spec()
{
    static const json::RecordSpec<SongConfig> spec{
        "struct SongConfig",
        {
            field("version", Sort::required, &SongConfig::version, json::read_u32),
            field("vs_master", Sort::defaulted, &SongConfig::vs_master, json::read_f32),
            field("tracks", Sort::defaulted, &SongConfig::tracks, json::document_map_of(read_track_cfg)),
            field("map", Sort::defaulted, &SongConfig::map, read_song_map),
            field("transpose", Sort::defaulted, &SongConfig::transpose, json::read_i8),
            field("speed", Sort::defaulted, &SongConfig::speed, json::read_f64),
            field("click_sub", Sort::defaulted, &SongConfig::click_sub, json::read_u8),
            field("groups", Sort::defaulted, &SongConfig::groups, json::list_of(read_group_cfg)),
        }};
    return spec;
}

}  // namespace

Result<Lang> read_lang(const json::Value& v, json::Dialect d)
{
    auto index = json::read_unit_variant(v, d, kLangNames);
    if (!index) return std::move(index).error();
    // The position in kLangNames is cast straight to Lang, so the names must stay in the order of
    // the enumerators.
    return static_cast<Lang>(*index);
}

Result<TrackRole> read_track_role(const json::Value& v, json::Dialect d)
{
    auto variant = json::read_variant(v, kTrackRoleNames);
    if (!variant) return std::move(variant).error();
    // The same kind of cast as in read_lang: kTrackRoleNames must follow TrackRole::Kind, with
    // Click at 0.
    switch (static_cast<TrackRole::Kind>(variant->index)) {
    case TrackRole::Kind::Guide: {
        // Guide carries a language, so the bare string "Guide" fails here for want of a payload.
        auto payload = json::newtype_payload(*variant);
        if (!payload) return std::move(payload).error();
        auto lang = read_lang(**payload, d);
        if (!lang) return std::move(lang).error();
        return TrackRole::guide(*lang);
    }
    case TrackRole::Kind::Click:
    case TrackRole::Kind::Vs:
        // Click and Vs carry nothing. The dialect decides what counts as nothing: {"Click": {}}
        // passes for a command but is refused in a file.
        if (auto unit = json::expect_unit(*variant, d); !unit) return std::move(unit).error();
        return variant->index == 0 ? TrackRole::click() : TrackRole::vs();
    }
    // Reached only if the index matches none of the kinds above.
    return TrackRole::vs();
}

Result<TrackCfg> read_track_cfg(const json::Value& v, json::Dialect d)
{
    return json::document_order(track_cfg_spec())(v, d);
}

Result<GroupCfg> read_group_cfg(const json::Value& v, json::Dialect d)
{
    return json::document_order(group_cfg_spec())(v, d);
}

Result<SongConfig> read_song_config_value(const json::Value& v, json::Dialect d)
{
    return json::document_order(song_config_spec())(v, d);
}

}  // namespace tavrilen::library
