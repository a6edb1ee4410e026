// Fields of the library, setlist and lyrics commands.
#include "app/codec/decode.h"
#include "app/codec/decode_records.h"
#include "platform/json/read.h"

namespace tavrilen::app {

using json::field;
using json::Sort;
using namespace library::cmd;

// Turns the fields of one command, whose kind is already known, into its struct and returns it as
// a Cmd. Every function takes the same two steps: a table of fields built once, then read_kind,
// which applies that table to the body. The order of the lines in a table is also the order of the
// elements in the array form, so moving a line changes what an array command means. The quoted
// struct name ends up in length errors, such as "invalid length 0, expected struct variant
// Cmd::Select with 2 elements". The tables are local statics, built by the first call and shared
// unchanged by later ones.
Result<Cmd> decode_cmd_snapshot(const json::Body& body)
{
    // cold may be absent, null or left off the array, and all three give an empty optional. A
    // value that is present has to be an unsigned integer: 12 is taken, while -1, 12.0 and "12"
    // are refused.
    static const json::RecordSpec<Snapshot> spec{"struct variant Cmd::Snapshot", {
        field("cold", Sort::defaulted_optional, &Snapshot::cold, json::read_u64),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_lyrics(const json::Body& body)
{
    // An absent full gives false, but an explicit null is an error, because a plain bool has no
    // empty state to hold it. This is where defaulted differs from defaulted_optional.
    static const json::RecordSpec<Lyrics> spec{"struct variant Cmd::Lyrics", {
        field("full", Sort::defaulted, &Lyrics::full, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_section_lyrics(const json::Body& body)
{
    // With section first, the text can be dropped from the end of the array, so
    // ["set_section_lyrics",3] gives section 3 and no text.
    static const json::RecordSpec<SetSectionLyrics> spec{"struct variant Cmd::SetSectionLyrics", {
        field("section", Sort::required, &SetSectionLyrics::section, json::read_u32),
        field("text", Sort::defaulted_optional, &SetSectionLyrics::text, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_chart_text(const json::Body& body)
{
    static const json::RecordSpec<SetChartText> spec{"struct variant Cmd::SetChartText", {
        field("text", Sort::required, &SetChartText::text, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_root(const json::Body& body)
{
    static const json::RecordSpec<SetRoot> spec{"struct variant Cmd::SetRoot", {
        field("root", Sort::required, &SetRoot::root, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_rules(const json::Body& body)
{
    static const json::RecordSpec<SetRules> spec{"struct variant Cmd::SetRules", {
        field("rules", Sort::required, &SetRules::rules, decode_role_rules),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_language(const json::Body& body)
{
    static const json::RecordSpec<SetLanguage> spec{"struct variant Cmd::SetLanguage", {
        field("lang", Sort::required, &SetLanguage::lang, decode_language),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_setlist_new(const json::Body& body)
{
    static const json::RecordSpec<SetlistNew> spec{"struct variant Cmd::SetlistNew", {
        field("name", Sort::required, &SetlistNew::name, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_setlist_add(const json::Body& body)
{
    static const json::RecordSpec<SetlistAdd> spec{"struct variant Cmd::SetlistAdd", {
        field("song", Sort::required, &SetlistAdd::song, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_open_song(const json::Body& body)
{
    static const json::RecordSpec<OpenSong> spec{"struct variant Cmd::OpenSong", {
        field("song", Sort::required, &OpenSong::song, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_setlist_remove(const json::Body& body)
{
    static const json::RecordSpec<SetlistRemove> spec{"struct variant Cmd::SetlistRemove", {
        field("index", Sort::required, &SetlistRemove::index, json::read_usize),
        field("expect", Sort::defaulted_optional, &SetlistRemove::expect, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_setlist_move(const json::Body& body)
{
    // ["setlist_move",1,2] gives from 1, to 2 and no expect. Both indexes have the same type, so
    // swapping their lines would still compile and would reverse the array form without an error.
    static const json::RecordSpec<SetlistMove> spec{"struct variant Cmd::SetlistMove", {
        field("from", Sort::required, &SetlistMove::from, json::read_usize),
        field("to", Sort::required, &SetlistMove::to, json::read_usize),
        field("expect", Sort::defaulted_optional, &SetlistMove::expect, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_setlist_load(const json::Body& body)
{
    static const json::RecordSpec<SetlistLoad> spec{"struct variant Cmd::SetlistLoad", {
        field("name", Sort::required, &SetlistLoad::name, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_select(const json::Body& body)
{
    // Any usize passes, 18446744073709551615 included, since nothing here knows how long the list
    // is. A decoded index is therefore not yet known to be in range.
    static const json::RecordSpec<Select> spec{"struct variant Cmd::Select", {
        field("index", Sort::required, &Select::index, json::read_usize),
        field("expect", Sort::defaulted_optional, &Select::expect, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_auto_advance(const json::Body& body)
{
    static const json::RecordSpec<SetAutoAdvance> spec{"struct variant Cmd::SetAutoAdvance", {
        field("on", Sort::required, &SetAutoAdvance::on, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_locked(const json::Body& body)
{
    static const json::RecordSpec<SetLocked> spec{"struct variant Cmd::SetLocked", {
        field("locked", Sort::required, &SetLocked::locked, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

}  // namespace tavrilen::app
