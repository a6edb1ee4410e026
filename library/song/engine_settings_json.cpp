/*
 * Reads engine settings from JSON values and writes interface profiles back. Each record has a
 * table tying a key to its sort, its member and the function that reads it; nested records go
 * through the read functions further down, so a call on the whole settings descends into profiles,
 * routing and single routes with the same dialect. The tables are built on first use and constant
 * afterwards. Values for missing defaulted keys are not in the tables but in the start record
 * handed to the read.
 */
#include "library/song/engine_settings_json.h"

#include "platform/json/record.h"

namespace tavrilen::library {

namespace {

using engine::EngineSettings;
using engine::InterfaceProfile;
using engine::Route;
using engine::Routing;
using json::field;
using json::Sort;

// The order of the fields is also their order in the array form (name, backend, buffer_ms,
// offset_ms), so moving a line changes how arrays are read. The two defaulted keys get their
// values from read_interface_profile.
const json::RecordSpec<InterfaceProfile>& interface_profile_spec()
{
    static const json::RecordSpec<InterfaceProfile> spec{
        "struct InterfaceProfile",
        {
            field("name", Sort::required, &InterfaceProfile::name, json::read_string),
            field("backend", Sort::required, &InterfaceProfile::backend, read_backend),
            field("buffer_ms", Sort::defaulted, &InterfaceProfile::buffer_ms, json::read_u32),
            field("offset_ms", Sort::defaulted, &InterfaceProfile::offset_ms, json::read_f64),
        }};
    return spec;
}

// A route's device and channel are 64-bit indexes: the configuration file calls them u64 in
// its errors, commands call them usize.
Result<std::uint64_t> read_route_index(const json::Value& v, json::Dialect d)
{
    return d == json::Dialect::command ? json::read_usize(v) : json::read_u64(v);
}

// All four keys are required, so a route without gain_db is an error and not a route at 0 dB.
const json::RecordSpec<Route>& route_spec()
{
    static const json::RecordSpec<Route> spec{
        "struct Route",
        {
            field("source", Sort::required, &Route::source, read_route_source),
            field("device", Sort::required, &Route::device, read_route_index),
            field("channel", Sort::required, &Route::channel, read_route_index),
            field("gain_db", Sort::required, &Route::gain_db, json::read_f32),
        }};
    return spec;
}

// The elements go through read_route, so one bad route fails the whole routing.
const json::RecordSpec<Routing>& routing_spec()
{
    static const json::RecordSpec<Routing> spec{
        "struct Routing",
        {
            field("routes", Sort::required, &Routing::routes, json::list_of(read_route)),
        }};
    return spec;
}

const json::RecordSpec<EngineSettings>& engine_settings_spec()
{
    // `slave` is optional rather than defaulted: in the array form it sits before the required
    // `routing` and `vs_fold`, so an array that stops at it is too short.
    static const json::RecordSpec<EngineSettings> spec{
        "struct EngineSettings",
        {
            field("version", Sort::required, &EngineSettings::version, json::read_u32),
            field("mode", Sort::required, &EngineSettings::mode, read_engine_mode),
            field("master", Sort::required, &EngineSettings::master, read_interface_profile),
            field("slave", Sort::optional, &EngineSettings::slave, read_interface_profile),
            field("routing", Sort::required, &EngineSettings::routing, read_routing),
            field("vs_fold", Sort::required, &EngineSettings::vs_fold, read_vs_fold),
            field("sample_rate", Sort::defaulted, &EngineSettings::sample_rate, json::read_u32),
            field("preroll_ms", Sort::defaulted, &EngineSettings::preroll_ms, json::read_f64),
            field("fade_ms", Sort::defaulted, &EngineSettings::fade_ms, json::read_f64),
            field("force_full_volume", Sort::defaulted, &EngineSettings::force_full_volume,
                  json::read_bool),
        }};
    return spec;
}

/** The settings a record starts from: every defaulted key at its documented default.  */
EngineSettings defaults()
{
    // Only the keys marked as defaulted are filled in; the required ones come from the document or
    // the read fails. A new defaulted key in the table needs its value here too, or a document
    // without it gets whatever a fresh EngineSettings holds.
    EngineSettings s;
    s.sample_rate = engine::kProjectSampleRate;
    s.preroll_ms = engine::kDefaultPrerollMs;
    s.fade_ms = engine::kDefaultFadeMs;
    s.force_full_volume = true;
    return s;
}

}  // namespace

Result<engine::Backend> read_backend(const json::Value& v, json::Dialect d)
{
    // Two calls in one: enum_of makes a reader from the engine's table of names, and that reader
    // is applied to the value at once. The three readers below work the same way.
    return json::enum_of<engine::Backend>(engine::kBackendNames)(v, d);
}

Result<engine::EngineMode> read_engine_mode(const json::Value& v, json::Dialect d)
{
    return json::enum_of<engine::EngineMode>(engine::kEngineModeNames)(v, d);
}

Result<engine::RouteSource> read_route_source(const json::Value& v, json::Dialect d)
{
    return json::enum_of<engine::RouteSource>(engine::kRouteSourceNames)(v, d);
}

Result<engine::VsFold> read_vs_fold(const json::Value& v, json::Dialect d)
{
    return json::enum_of<engine::VsFold>(engine::kVsFoldNames)(v, d);
}

Result<InterfaceProfile> read_interface_profile(const json::Value& v, json::Dialect d)
{
    // A profile with just name and backend comes out with a buffer of 30 ms and an offset of 0.
    // The master and slave fields are read through this function as well, so they start from the
    // same values and defaults() need not set them.
    InterfaceProfile start;
    start.buffer_ms = 30;
    start.offset_ms = 0.0;
    return interface_profile_spec().read(v, d, start);
}

// No start record is passed, since no key of a route can be missing.
Result<Route> read_route(const json::Value& v, json::Dialect d) { return route_spec().read(v, d); }

Result<Routing> read_routing(const json::Value& v, json::Dialect d)
{
    return routing_spec().read(v, d);
}

Result<EngineSettings> read_engine_settings(const json::Value& v, json::Dialect d)
{
    return engine_settings_spec().read(v, d, defaults());
}

// Gives three outcomes: null is a success without settings, a valid object or array is a success
// with them, and anything else is an error. A caller must check for the error before looking at
// the optional.
Result<std::optional<EngineSettings>> engine_settings_from_json(const json::Value& v)
{
    if (v.is_null()) return std::optional<EngineSettings>{};
    // The dialect is fixed to the file's, so a bad route index is reported here as u64.
    auto s = read_engine_settings(v, json::Dialect::file);
    if (!s) return std::move(s).error();
    return std::optional<EngineSettings>{std::move(s).value()};
}

void put_backend_field(json::Value& object, engine::Backend backend)
{
    json::put_enum_field(object, "backend", engine::backend_name(backend));
}

json::Value interface_profile_to_value(const InterfaceProfile& profile)
{
    // All four keys are written, even when buffer_ms and offset_ms equal their defaults, so a
    // stored profile keeps its values if the defaults change. The names must match those in
    // interface_profile_spec, or the profile will not read back.
    json::Value v = json::Value::object();
    json::put_str_field(v, "name", profile.name);
    put_backend_field(v, profile.backend);
    json::put_u32_field(v, "buffer_ms", profile.buffer_ms);
    json::put_f64_field(v, "offset_ms", profile.offset_ms);
    return v;
}

}  // namespace tavrilen::library
