// Fields of the transport, loop, row-arrangement and recording commands.
#include "app/codec/decode.h"
#include "app/codec/decode_records.h"
#include "platform/json/read.h"

namespace tavrilen::app {

using json::field;
using json::Sort;
using namespace library::cmd;

// The accepted fields live in a table that pairs a JSON key with a member and the reader for its
// type; detail::read_kind applies that table to the body, and its Result, error included, goes
// back to the caller unchanged. The other decoders here work the same way, so a change to what a
// command accepts is a change to its table.
Result<Cmd> decode_cmd_jump_to_section(const json::Body& body)
{
    // A function-local static is built on the first call, under the language's thread-safe
    // initialisation, and reused by later calls. It must therefore never depend on body.
    static const json::RecordSpec<JumpToSection> spec{"struct variant Cmd::JumpToSection", {
        field("section", Sort::required, &JumpToSection::section, json::read_u32),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_queue_jump(const json::Body& body)
{
    // The key and reader match those of decode_cmd_jump_to_section, but section is Sort::optional
    // here and Sort::required there, so the two tables cannot be merged.
    static const json::RecordSpec<QueueJump> spec{"struct variant Cmd::QueueJump", {
        field("section", Sort::optional, &QueueJump::section, json::read_u32),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_next(const json::Body& body)
{
    // Neither key is required; both share one Sort, with from read as an index and expect as a
    // string.
    static const json::RecordSpec<Next> spec{"struct variant Cmd::Next", {
        field("from", Sort::defaulted_optional, &Next::from, json::read_usize),
        field("expect", Sort::defaulted_optional, &Next::expect, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_prev(const json::Body& body)
{
    // The rows repeat those of Next but point at members of Prev, so a field added to one command
    // has to be added to the other by hand.
    static const json::RecordSpec<Prev> spec{"struct variant Cmd::Prev", {
        field("from", Sort::defaulted_optional, &Prev::from, json::read_usize),
        field("expect", Sort::defaulted_optional, &Prev::expect, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_seek(const json::Body& body)
{
    // Reading a double keeps fractions of a second: 12.5 arrives as 12.5.
    static const json::RecordSpec<Seek> spec{"struct variant Cmd::Seek", {
        field("seconds", Sort::required, &Seek::seconds, json::read_f64),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_loop_play(const json::Body& body)
{
    static const json::RecordSpec<LoopPlay> spec{"struct variant Cmd::LoopPlay", {
        field("file", Sort::required, &LoopPlay::file, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_setlist_peek(const json::Body& body)
{
    static const json::RecordSpec<SetlistPeek> spec{"struct variant Cmd::SetlistPeek", {
        field("name", Sort::required, &SetlistPeek::name, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_loop_to_setlist(const json::Body& body)
{
    // Only index may be missing without breaking a required row: {"setlist":"A","file":"b.wav"}
    // supplies both required keys.
    static const json::RecordSpec<LoopToSetlist> spec{"struct variant Cmd::LoopToSetlist", {
        field("setlist", Sort::required, &LoopToSetlist::setlist, json::read_string),
        field("file", Sort::required, &LoopToSetlist::file, json::read_string),
        field("index", Sort::defaulted_optional, &LoopToSetlist::index, json::read_usize),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_loop_import(const json::Body& body)
{
    // name is the one key of the four that is not required. bpm is a double, so 92.5 is kept, and
    // meter is passed on as text, not split into numbers here.
    static const json::RecordSpec<LoopImport> spec{"struct variant Cmd::LoopImport", {
        field("path", Sort::required, &LoopImport::path, json::read_string),
        field("name", Sort::defaulted_optional, &LoopImport::name, json::read_string),
        field("bpm", Sort::required, &LoopImport::bpm, json::read_f64),
        field("meter", Sort::required, &LoopImport::meter, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_loop(const json::Body& body)
{
    static const json::RecordSpec<SetLoop> spec{"struct variant Cmd::SetLoop", {
        field("on", Sort::required, &SetLoop::on, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_set_row_arrangement(const json::Body& body)
{
    // The two rows use different Sorts, defaulted_optional for row and optional for arrangement;
    // keep that difference when editing. The nested record is left to decode_arrangement.
    static const json::RecordSpec<SetRowArrangement> spec{"struct variant Cmd::SetRowArrangement", {
        field("row", Sort::defaulted_optional, &SetRowArrangement::row, json::read_usize),
        field("arrangement", Sort::optional, &SetRowArrangement::arrangement, decode_arrangement),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_save_row_arrangement(const json::Body& body)
{
    static const json::RecordSpec<SaveRowArrangement> spec{"struct variant Cmd::SaveRowArrangement", {
        field("name", Sort::required, &SaveRowArrangement::name, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_delete_song_arrangement(const json::Body& body)
{
    static const json::RecordSpec<DeleteSongArrangement> spec{"struct variant Cmd::DeleteSongArrangement", {
        field("name", Sort::required, &DeleteSongArrangement::name, json::read_string),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_record_open(const json::Body& body)
{
    // json::list_of turns the reader for one index into a reader for an array of them, so [0,1]
    // gives two entries.
    static const json::RecordSpec<RecordOpen> spec{"struct variant Cmd::RecordOpen", {
        field("input", Sort::defaulted_optional, &RecordOpen::input, decode_input_device),
        field("channels", Sort::required, &RecordOpen::channels, json::list_of(json::read_usize)),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_record_save(const json::Body& body)
{
    // overwrite is the only row in these tables with plain Sort::defaulted.
    static const json::RecordSpec<RecordSave> spec{"struct variant Cmd::RecordSave", {
        field("name", Sort::required, &RecordSave::name, json::read_string),
        field("overwrite", Sort::defaulted, &RecordSave::overwrite, json::read_bool),
    }};
    return detail::read_kind(spec, body);
}

Result<Cmd> decode_cmd_record_offset(const json::Body& body)
{
    // The offset is a signed, fractional quantity in its type, so a value such as -3.5 can be
    // represented.
    static const json::RecordSpec<RecordOffset> spec{"struct variant Cmd::RecordOffset", {
        field("ms", Sort::required, &RecordOffset::ms, json::read_f64),
    }};
    return detail::read_kind(spec, body);
}

}  // namespace tavrilen::app
