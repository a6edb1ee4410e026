// Tavrilen JSON: the one way records are read from and written to JSON.
//
// Aims
//   Every record of the system (commands, replies, snapshots, song.json, config.json, setlists)
//   passes through these pieces, so that numbers, strings, key order and error texts come out
//   the same everywhere:
//   - value.h        the value tree (nlohmann::json: objects keep sorted, unique keys; numbers
//                    stay unsigned / negative / float), put_*_field builders, describe()
//   - parse.h        strict JSON text -> tree, errors with line and column, never throws
//   - float_format.h the shortest round-trip float text shared by every writer (1.0, 0.8, 1e20)
//   - print.h        tree -> compact or pretty text; the shared string escaping
//   - text_writer.h  records -> text straight into a std::string, keys in declaration order
//   - read.h         typed readers with the standard error texts, enumerations, lists, maps
//   - record.h       records read from a table of fields, by key or by position; command bodies
//
// Threads and lifecycle
//   Everything here is stateless and runs on the caller's thread ([any]); nothing locks. Record
//   specs are immutable statics, safe to share. Nothing here may run on the audio thread: it all
//   allocates.
//
// Reading a record
//   struct Route {                                         // defaults live in the struct
//       RouteSource source{};  std::uint64_t device = 0;
//       std::uint64_t channel = 0;  float gain_db = 0;
//       std::optional<std::string> label;                  // an optional field
//   };
//   constexpr std::array<std::string_view, 5> kRouteSourceNames{"Click", "Guide", "VsL", "VsR", "VsMono"};
//
//   Result<Route> read_route(const json::Value& v, json::Dialect d)
//   {
//       using json::Sort;
//       static const json::RecordSpec<Route> spec{"struct Route", {
//           json::field("source", Sort::required, &Route::source, json::enum_of<RouteSource>(kRouteSourceNames)),
//           json::field("device", Sort::required, &Route::device, json::read_usize),
//           json::field("channel", Sort::required, &Route::channel, json::read_usize),
//           json::field("gain_db", Sort::required, &Route::gain_db, json::read_f32),
//           json::field("label", Sort::defaulted_optional, &Route::label, json::read_string),
//       }};
//       return spec.read(v, d);
//   }
//
//   Files: parse the text first (json::parse, errors "...at line L column C"), then read with
//   Dialect::file. Commands arrive as trees and are read with Dialect::command; a command's
//   fields are read with spec.read_body(json::Body::members(v, "cmd"), Dialect::command) or
//   json::Body::elements(v, 1) for the array form. Lists: json::list_of(read_route) or
//   json::list_of(spec.reader()).
//
// Writing a record
//   As JSON text (replies, files), in declaration order:
//       void write_route(json::TextWriter& w, const Route& r)
//       {
//           w.begin_object();
//           w.str_field("source", kRouteSourceNames[static_cast<std::size_t>(r.source)]);
//           w.u64_field("device", r.device);
//           w.u64_field("channel", r.channel);
//           w.f32_field("gain_db", r.gain_db);            // 32-bit form: 0.8, non-finite null
//           w.end_object();
//       }
//       std::string out; json::TextWriter w(out);  write_route(w, r);         // {"source":"Guide",...}
//       std::string file; json::TextWriter pw(file, json::Layout::pretty);     // library files
//   As a value tree (phone remote, hot snapshot), keys end up sorted:
//       json::Value v;
//       json::put_enum_field(v, "source", kRouteSourceNames[...]);
//       json::put_f32_field(v, "gain_db", r.gain_db);     // widened: 0.800000011920929
//       std::string text = json::to_compact_text(v);
//   Never print a tree with nlohmann's dump(): its number and escape forms differ from ours.
#pragma once

#include "platform/json/float_format.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/json/read.h"
#include "platform/json/record.h"
#include "platform/json/text_writer.h"
#include "platform/json/value.h"
