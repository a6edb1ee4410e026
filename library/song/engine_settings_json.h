// JSON form of the engine settings (engine/settings.h): the value of the key "engine" of
// config.json, and the interface profile shown in the status snapshot.
//
//   EngineSettings    version, mode, master, routing, vs_fold required; slave (null or absent:
//                     none); sample_rate 44100, preroll_ms 300.0, fade_ms 20.0,
//                     force_full_volume true when absent
//   InterfaceProfile  name, backend required; buffer_ms 30, offset_ms 0.0 when absent
//   Routing           routes (required): a list of Route
//   Route             source, device (u64), channel (u64), gain_db (f32), all required
//
// Records are read from objects (keys in byte order, unknown keys skipped, the first failing
// value wins, then the first missing required key in declaration order) or from arrays of their
// values in declaration order; enumerations from their variant's name or a one-key object naming
// it (json/read.h). Errors name "struct EngineSettings", "struct InterfaceProfile",
// "struct Routing", "struct Route", "u32", "u64". Writers put every key, in declaration order,
// slave as null when absent; they are templates over json::TextWriter and json::TreeWriter.
#pragma once

#include <optional>

#include "engine/settings.h"
#include "platform/json/read.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::library {

// ---- Readers  [any] -----------------------------------------------------------------------------

/** None for null; the settings of an object or array (not validated: validate_settings does
    that); otherwise the reader's error ("invalid type: ..., expected struct EngineSettings",
    "missing field `mode`", ...).  */
[[nodiscard]] Result<std::optional<engine::EngineSettings>> engine_settings_from_json(
    const json::Value& v);

[[nodiscard]] Result<engine::EngineSettings> read_engine_settings(const json::Value& v,
                                                                  json::Dialect d);
[[nodiscard]] Result<engine::InterfaceProfile> read_interface_profile(const json::Value& v,
                                                                      json::Dialect d);
[[nodiscard]] Result<engine::Routing> read_routing(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<engine::Route> read_route(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<engine::Backend> read_backend(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<engine::EngineMode> read_engine_mode(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<engine::RouteSource> read_route_source(const json::Value& v,
                                                            json::Dialect d);
[[nodiscard]] Result<engine::VsFold> read_vs_fold(const json::Value& v, json::Dialect d);

// ---- Writers  [any] -----------------------------------------------------------------------------

template <class W>
void write_interface_profile(W& w, const engine::InterfaceProfile& p)
{
    w.begin_object();
    w.str_field("name", p.name);
    w.str_field("backend", engine::backend_name(p.backend));
    w.u64_field("buffer_ms", p.buffer_ms);
    w.f64_field("offset_ms", p.offset_ms);
    w.end_object();
}

template <class W>
void write_routing(W& w, const engine::Routing& r)
{
    w.begin_object();
    w.key("routes");
    w.begin_array();
    for (const engine::Route& route : r.routes) {
        w.begin_object();
        w.str_field("source", engine::route_source_name(route.source));
        w.u64_field("device", route.device);
        w.u64_field("channel", route.channel);
        w.f32_field("gain_db", route.gain_db);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

template <class W>
void write_engine_settings(W& w, const engine::EngineSettings& s)
{
    w.begin_object();
    w.u64_field("version", s.version);
    w.str_field("mode", engine::engine_mode_name(s.mode));
    w.key("master");
    write_interface_profile(w, s.master);
    w.key("slave");
    if (s.slave) {
        write_interface_profile(w, *s.slave);
    } else {
        w.null();
    }
    w.key("routing");
    write_routing(w, s.routing);
    w.str_field("vs_fold", engine::vs_fold_name(s.vs_fold));
    w.u64_field("sample_rate", s.sample_rate);
    w.f64_field("preroll_ms", s.preroll_ms);
    w.f64_field("fade_ms", s.fade_ms);
    w.bool_field("force_full_volume", s.force_full_volume);
    w.end_object();
}

/** Appends the key "engine" and its value to the object being written: null for none, else the
    settings. Non-finite floats come out as null (which the reader then refuses).  */
template <class W>
void write_engine_settings_json(W& w, const std::optional<engine::EngineSettings>& settings)
{
    w.key("engine");
    if (settings) {
        write_engine_settings(w, *settings);
    } else {
        w.null();
    }
}

// ---- Object values  [any] -----------------------------------------------------------------------

/** Adds "backend" with the variant's name ("Asio", "WasapiShared", "WasapiExclusive"),
    replacing an earlier value.  */
void put_backend_field(json::Value& object, engine::Backend backend);

/** The profile as an object value: name, backend, buffer_ms and offset_ms (null when not
    finite); printed, its keys come in byte order: backend, buffer_ms, name, offset_ms.  */
[[nodiscard]] json::Value interface_profile_to_value(const engine::InterfaceProfile& profile);

}  // namespace tavrilen::library
