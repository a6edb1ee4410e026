/*
 * Reads the song map records out of JSON values by means of tables. Each record type has one
 * RecordSpec that lists its keys, whether a key may be missing, the member it fills and the reader
 * for its value. A public reader takes the spec of its record and applies it through
 * json::document_order. The specs name those same public readers for nested records, so reading a
 * map goes down to its arrangements and their items, and through the cues to the clips.
 */
#include "library/song/song_map_json.h"

#include "platform/json/document.h"
#include "platform/json/record.h"

namespace tavrilen::library {

namespace {

using json::field;
using json::Sort;

// The spec is a function-local static: it is built on the first call, once even if several threads
// arrive together, and the returned reference stays valid afterwards. The other spec functions
// work the same way.
const json::RecordSpec<BeatGrid>& beat_grid_spec()
{
    // `bars` has to stay defaulted because write_beat_grid leaves the key out when the list is
    // empty; as a required field it would make the reader refuse a grid the writer had just
    // produced.
    static const json::RecordSpec<BeatGrid> spec{
        "struct BeatGrid",
        {
            field("bpm", Sort::required, &BeatGrid::bpm, json::read_f64),
            field("beats_per_bar", Sort::required, &BeatGrid::beats_per_bar, json::read_u32),
            field("first_beat", Sort::required, &BeatGrid::first_beat, json::read_u64),
            field("sample_rate", Sort::required, &BeatGrid::sample_rate, json::read_u32),
            field("bars", Sort::defaulted, &BeatGrid::bars, json::list_of(json::read_u64)),
        }};
    return spec;
}

const json::RecordSpec<Section>& section_spec()
{
    // With all four fields required, the array form needs four values: [1,"A",0] is refused for
    // its length.
    static const json::RecordSpec<Section> spec{
        "struct Section",
        {
            field("id", Sort::required, &Section::id, json::read_u32),
            field("name", Sort::required, &Section::name, json::read_string),
            field("start_bar", Sort::required, &Section::start_bar, json::read_u32),
            field("bars", Sort::required, &Section::bars, json::read_u32),
        }};
    return spec;
}

const json::RecordSpec<Item>& item_spec()
{
    // The order of the entries is part of the format, since the array form is read by position.
    // [1] sets section to 1 and leaves repeat at 1, bars at none and hold at false.
    static const json::RecordSpec<Item> spec{
        "struct Item",
        {
            field("section", Sort::required, &Item::section, json::read_u32),
            field("repeat", Sort::defaulted, &Item::repeat, json::read_u32),
            field("bars", Sort::defaulted_optional, &Item::bars, json::read_u32),
            field("hold", Sort::defaulted, &Item::hold, json::read_bool),
        }};
    return spec;
}

const json::RecordSpec<Arrangement>& arrangement_spec()
{
    // The list takes the function read_item, which the header declares, and not item_spec(), so
    // building this spec doesn't build the item's spec.
    static const json::RecordSpec<Arrangement> spec{
        "struct Arrangement",
        {
            field("name", Sort::required, &Arrangement::name, json::read_string),
            field("items", Sort::required, &Arrangement::items, json::list_of(read_item)),
        }};
    return spec;
}

const json::RecordSpec<CueClip>& cue_clip_spec()
{
    static const json::RecordSpec<CueClip> spec{
        "struct CueClip",
        {
            field("section", Sort::required, &CueClip::section, json::read_u32),
            field("start", Sort::required, &CueClip::start, json::read_u64),
            field("end", Sort::required, &CueClip::end, json::read_u64),
        }};
    return spec;
}

const json::RecordSpec<CueSet>& cue_set_spec()
{
    // Either list may be missing and is then empty: {"pt":[[1,2,3]]} gives one clip in pt and none
    // in en.
    static const json::RecordSpec<CueSet> spec{
        "struct CueSet",
        {
            field("pt", Sort::defaulted, &CueSet::pt, json::list_of(read_cue_clip)),
            field("en", Sort::defaulted, &CueSet::en, json::list_of(read_cue_clip)),
        }};
    return spec;
}

const json::RecordSpec<SongMap>& song_map_spec()
{
    // `grid` accepts null as none, but `cues` is only defaulted: it may be left out, while
    // "cues":null is refused. A new field also changes the element count that the length error
    // reports, now 10.
    static const json::RecordSpec<SongMap> spec{
        "struct SongMap",
        {
            field("grid", Sort::optional, &SongMap::grid, read_beat_grid),
            field("sections", Sort::required, &SongMap::sections, json::list_of(read_section)),
            field("arrangements", Sort::required, &SongMap::arrangements, json::list_of(read_arrangement)),
            field("active", Sort::defaulted, &SongMap::active, json::read_u64),
            field("cues", Sort::defaulted, &SongMap::cues, read_cue_set),
            field("cue_lead_beats", Sort::defaulted, &SongMap::cue_lead_beats, json::read_u32),
            field("auto_tried", Sort::defaulted, &SongMap::auto_tried, json::read_bool),
            field("no_dynamic", Sort::defaulted_optional, &SongMap::no_dynamic, json::read_string),
            field("no_count_in", Sort::defaulted, &SongMap::no_count_in, json::read_bool),
            field("made_by_app", Sort::defaulted, &SongMap::made_by_app, json::read_bool),
        }};
    return spec;
}

}  // namespace

// Every reader goes through document_order, so that inside a text-order document (a setlist)
// nested records refuse repeated keys too; on a plain tree it is the RecordSpec's own read.
Result<SongMap> read_song_map(const json::Value& v, json::Dialect d)
{
    return json::document_order(song_map_spec())(v, d);
}

Result<BeatGrid> read_beat_grid(const json::Value& v, json::Dialect d)
{
    return json::document_order(beat_grid_spec())(v, d);
}

Result<Section> read_section(const json::Value& v, json::Dialect d)
{
    return json::document_order(section_spec())(v, d);
}

Result<Arrangement> read_arrangement(const json::Value& v, json::Dialect d)
{
    return json::document_order(arrangement_spec())(v, d);
}

Result<Item> read_item(const json::Value& v, json::Dialect d)
{
    return json::document_order(item_spec())(v, d);
}

Result<CueSet> read_cue_set(const json::Value& v, json::Dialect d)
{
    return json::document_order(cue_set_spec())(v, d);
}

Result<CueClip> read_cue_clip(const json::Value& v, json::Dialect d)
{
    return json::document_order(cue_clip_spec())(v, d);
}

}  // namespace tavrilen::library
