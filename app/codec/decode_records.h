// Readers of the records and enumerations that travel inside commands.
//
// A record is read from an object by key (keys in any order, unknown keys skipped unread) or from
// an array by position; enumerations from the string of a variant's name or from an object with
// that name as its only key (a unit variant's value null or {}). The forms and error texts are
// the library's and the engine's own (read with json::Dialect::command, whose too-long arrays fail
// with "invalid length {n}, expected {N} elements in sequence"); this header names them as the
// command readers use them and adds the two records that travel only in commands, Meter and
// AutoOutcome.
//
//   decode_auto_outcome({"kind": "no_dynamic", "reason": "sem guia"})      -> NoDynamic, no grid
//   decode_auto_outcome(["built", map, [["Guia.wav", {"Guide": "Pt"}]], []])
//   decode_auto_outcome({"kind": "Built"})  -> "unknown variant `Built`, expected `built` or `no_dynamic`"
//   decode_meter("3/4")                     -> "unknown variant `3/4`, expected `4/4` or `6/8`"
//
// Every reader keeps no state and returns the record whole or one error text.  [any]
#pragma once

#include <cstddef>
#include <vector>

#include "engine/input_device.h"
#include "engine/settings.h"
#include "library/host/cmd.h"
#include "library/song/auto_outcome.h"
#include "library/song/roles.h"
#include "library/song/song_config.h"
#include "library/song/song_map.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app {

// Settings and device records.
[[nodiscard]] Result<engine::EngineSettings> decode_engine_settings(const json::Value& v);
[[nodiscard]] Result<engine::InterfaceProfile> decode_interface_profile(const json::Value& v);
[[nodiscard]] Result<engine::Routing> decode_routing(const json::Value& v);
[[nodiscard]] Result<std::vector<engine::Route>> decode_route_list(const json::Value& v);
[[nodiscard]] Result<engine::InputDevice> decode_input_device(const json::Value& v);
[[nodiscard]] Result<library::RoleRules> decode_role_rules(const json::Value& v);
[[nodiscard]] Result<std::vector<library::GroupCfg>> decode_group_list(const json::Value& v);
[[nodiscard]] Result<library::Arrangement> decode_arrangement(const json::Value& v);

// Enumerations.
[[nodiscard]] Result<library::TrackRole> decode_track_role(const json::Value& v);
[[nodiscard]] Result<library::Lang> decode_language(const json::Value& v);
[[nodiscard]] Result<library::Meter> decode_meter(const json::Value& v);
[[nodiscard]] Result<engine::Backend> decode_backend(const json::Value& v);
[[nodiscard]] Result<engine::EngineMode> decode_engine_mode(const json::Value& v);
[[nodiscard]] Result<engine::VsFold> decode_vs_fold(const json::Value& v);
[[nodiscard]] Result<engine::RouteSource> decode_route_source(const json::Value& v);

// Song map records.
[[nodiscard]] Result<library::SongMap> decode_song_map(const json::Value& v);
[[nodiscard]] Result<library::BeatGrid> decode_beat_grid(const json::Value& v);
[[nodiscard]] Result<std::vector<library::Section>> decode_section_list(const json::Value& v);
[[nodiscard]] Result<std::vector<library::Arrangement>> decode_arrangement_list(const json::Value& v);
[[nodiscard]] Result<std::vector<library::Item>> decode_item_list(const json::Value& v);
[[nodiscard]] Result<library::CueSet> decode_cue_set(const json::Value& v);
[[nodiscard]] Result<std::vector<library::CueClip>> decode_cue_clip_list(const json::Value& v);

// The automatic-section outcome.

/** Reads an outcome tagged by "kind" ("built", "no_dynamic", or the variant index 0 or 1) in
    the object form (the tag anywhere) or the array form (the tag first).  */
[[nodiscard]] Result<library::AutoOutcome> decode_auto_outcome(const json::Value& v);

/** The variant a tag value names: 0 built, 1 no_dynamic.  */
[[nodiscard]] Result<std::size_t> decode_auto_outcome_kind(const json::Value& tag);

/** A list of two-element arrays [file, role].  */
[[nodiscard]] Result<std::vector<library::RoleChange>> decode_role_changes(const json::Value& v);

}  // namespace tavrilen::app
