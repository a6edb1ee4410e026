// Song map records, enumerations and the automatic-section outcome inside commands.
#include "app/codec/decode_records.h"

#include <string>

#include "library/song/app_config_json.h"
#include "library/song/engine_settings_json.h"
#include "library/song/song_config_json.h"
#include "library/song/song_map_json.h"
#include "platform/json/read.h"
#include "platform/json/record.h"

namespace tavrilen::app {
namespace {

// Connects the command readers to the library's record readers and reads the outcome of automatic
// mapping by itself. Most functions only add this dialect to a library reader, or wrap such a
// reader in list_of for a sequence, so they add no checks of their own. An outcome takes a longer
// path: its tag is turned into an index, the index picks one of two field tables, and that table
// reads what is left of the object or array. The first error ends the read and is returned in
// place of a partly filled record.
constexpr json::Dialect kCommand = json::Dialect::command;

// The position in this array is the variant's index: a tag of 0 means the same as "built".
// read_outcome_body relies on that order, so reordering the names would send fields to the wrong
// table.
constexpr std::array<std::string_view, 2> kOutcomeKinds{"built", "no_dynamic"};

const json::RecordSpec<library::BuiltOutcome>& built_spec()
{
    using library::BuiltOutcome;
    // All three members are required, and a missing one is reported in this order: with map and
    // notes both absent, the error names map. Empty lists are accepted for role_changes and notes.
    static const json::RecordSpec<BuiltOutcome> spec{"struct Built", {
        json::field("map", json::Sort::required, &BuiltOutcome::map, decode_song_map),
        json::field("role_changes", json::Sort::required, &BuiltOutcome::role_changes, decode_role_changes),
        json::field("notes", json::Sort::required, &BuiltOutcome::notes, json::list_of(json::read_string)),
    }};
    return spec;
}

const json::RecordSpec<library::NoDynamicOutcome>& no_dynamic_spec()
{
    using library::NoDynamicOutcome;
    // In an object grid may be left out, but an array has to spell it as null: ["no_dynamic","r"]
    // fails with length 1 of 2.
    static const json::RecordSpec<NoDynamicOutcome> spec{"struct variant AutoOutcome::NoDynamic", {
        json::field("reason", json::Sort::required, &NoDynamicOutcome::reason, json::read_string),
        json::field("grid", json::Sort::optional, &NoDynamicOutcome::grid, decode_beat_grid),
    }};
    return spec;
}

// Reads the chosen variant's fields from the members or elements set aside.
Result<library::AutoOutcome> read_outcome_body(std::size_t kind, const json::Body& body)
{
    // kind has to come from decode_auto_outcome_kind, which yields 0 or 1. Any other number would
    // be read as no_dynamic, so a third variant needs its own branch here.
    if (kind == 0) {
        auto built = built_spec().read_body(body, kCommand);
        if (!built) return std::move(built).error();
        return library::AutoOutcome{std::move(built).value()};
    }
    auto none = no_dynamic_spec().read_body(body, kCommand);
    if (!none) return std::move(none).error();
    return library::AutoOutcome{std::move(none).value()};
}

// Accepts the array form only; an object with file and role keys is refused. Checks run from left
// to right, so a bad element is reported before a wrong length.
Result<library::RoleChange> decode_role_change(const json::Value& v)
{
    constexpr std::string_view kTuple = "a tuple of size 2";
    if (!v.is_array()) return json::invalid_type(v, kTuple);
    library::RoleChange change;
    if (v.empty()) return json::invalid_length(0, kTuple);
    auto file = json::read_string(v[0]);
    if (!file) return std::move(file).error();
    change.file = std::move(file).value();
    // This waits until file has been read: [5] complains about the integer, while ["a"] gets here
    // and reports length 1. It also has to come before v[1] is touched.
    if (v.size() < 2) return json::invalid_length(v.size(), kTuple);
    auto role = decode_track_role(v[1]);
    if (!role) return std::move(role).error();
    change.role = *role;
    // Extra elements are refused last, so ["a","Bass",1] reports the unknown role and ["a","Vs",1]
    // reports length 3.
    if (v.size() > 2) return json::invalid_length(v.size(), "2 elements in sequence");
    return change;
}

}  // namespace

Result<engine::EngineSettings> decode_engine_settings(const json::Value& v)
{
    return library::read_engine_settings(v, kCommand);
}

Result<engine::InterfaceProfile> decode_interface_profile(const json::Value& v)
{
    return library::read_interface_profile(v, kCommand);
}

Result<engine::Routing> decode_routing(const json::Value& v)
{
    return library::read_routing(v, kCommand);
}

Result<std::vector<engine::Route>> decode_route_list(const json::Value& v)
{
    return json::list_of(library::read_route)(v, kCommand);
}

Result<engine::InputDevice> decode_input_device(const json::Value& v)
{
    return library::read_input_device(v, kCommand);
}

Result<library::RoleRules> decode_role_rules(const json::Value& v) { return library::read_role_rules(v, kCommand); }

Result<std::vector<library::GroupCfg>> decode_group_list(const json::Value& v)
{
    return json::list_of(library::read_group_cfg)(v, kCommand);
}

Result<library::Arrangement> decode_arrangement(const json::Value& v)
{
    return library::read_arrangement(v, kCommand);
}

Result<library::TrackRole> decode_track_role(const json::Value& v) { return library::read_track_role(v, kCommand); }

Result<library::Lang> decode_language(const json::Value& v) { return library::read_lang(v, kCommand); }

Result<library::Meter> decode_meter(const json::Value& v)
{
    // The accepted names come from kMeterNames, so "3/4" fails with a text that lists "4/4" and
    // "6/8". The object form {"6/8":null} works too.
    return json::enum_of<library::Meter>(library::kMeterNames)(v, kCommand);
}

Result<engine::Backend> decode_backend(const json::Value& v) { return library::read_backend(v, kCommand); }

Result<engine::EngineMode> decode_engine_mode(const json::Value& v)
{
    return library::read_engine_mode(v, kCommand);
}

Result<engine::VsFold> decode_vs_fold(const json::Value& v) { return library::read_vs_fold(v, kCommand); }

Result<engine::RouteSource> decode_route_source(const json::Value& v)
{
    return library::read_route_source(v, kCommand);
}

Result<library::SongMap> decode_song_map(const json::Value& v) { return library::read_song_map(v, kCommand); }

Result<library::BeatGrid> decode_beat_grid(const json::Value& v) { return library::read_beat_grid(v, kCommand); }

Result<std::vector<library::Section>> decode_section_list(const json::Value& v)
{
    return json::list_of(library::read_section)(v, kCommand);
}

Result<std::vector<library::Arrangement>> decode_arrangement_list(const json::Value& v)
{
    return json::list_of(library::read_arrangement)(v, kCommand);
}

Result<std::vector<library::Item>> decode_item_list(const json::Value& v)
{
    return json::list_of(library::read_item)(v, kCommand);
}

Result<library::CueSet> decode_cue_set(const json::Value& v) { return library::read_cue_set(v, kCommand); }

Result<std::vector<library::CueClip>> decode_cue_clip_list(const json::Value& v)
{
    return json::list_of(library::read_cue_clip)(v, kCommand);
}

Result<std::vector<library::RoleChange>> decode_role_changes(const json::Value& v)
{
    // decode_role_change takes the value alone; the dialect reaches the role through
    // decode_track_role.
    return json::list_of(decode_role_change)(v, kCommand);
}

Result<std::size_t> decode_auto_outcome_kind(const json::Value& tag)
{
    if (tag.is_string()) {
        const auto& text = tag.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kOutcomeKinds.size(); ++i) {
            if (kOutcomeKinds[i] == text) return i;
        }
        return json::unknown_variant(text, kOutcomeKinds);
    }
    // The test is for unsigned integers, so -1 and 0.0 fall through to the type error below, while
    // 2 has the right type and gets the range error.
    if (tag.is_number_unsigned()) {
        // The full 64-bit value is compared before it is narrowed to size_t, so a huge index
        // cannot wrap into 0 or 1. The 2 in the error text is fixed and has to follow the size of
        // kOutcomeKinds.
        const auto index = tag.get<std::uint64_t>();
        if (index < kOutcomeKinds.size()) return static_cast<std::size_t>(index);
        return json::invalid_value(tag, "variant index 0 <= i < 2");
    }
    return json::invalid_type(tag, "variant identifier");
}

Result<library::AutoOutcome> decode_auto_outcome(const json::Value& v)
{
    // The tag is read before any field, so an error in it is reported first.
    if (v.is_object()) {
        const auto& members = v.get_ref<const json::Value::object_t&>();
        const auto tag = members.find("kind");
        if (tag == members.end()) return json::missing_field("kind");
        auto kind = decode_auto_outcome_kind(tag->second);
        if (!kind) return std::move(kind).error();
        // The tag's key is named so that the remaining members are read as the variant's own
        // fields. Only this level is affected: a "kind" inside map belongs to the map.
        return read_outcome_body(*kind, json::Body::members(v, "kind"));
    }
    if (v.is_array()) {
        // An empty array has no first element for v.front(), and it gets the same error as an
        // object without the tag.
        if (v.empty()) return json::missing_field("kind");
        auto kind = decode_auto_outcome_kind(v.front());
        if (!kind) return std::move(kind).error();
        // Reading starts after the tag, and so does counting: ["no_dynamic","r",null,1] is
        // reported as length 3, not 4.
        return read_outcome_body(*kind, json::Body::elements(v, 1));
    }
    return json::invalid_type(v, "internally tagged enum AutoOutcome");
}

}  // namespace tavrilen::app
