// The outcome of building a song's sections automatically: either a complete song map built from
// the spoken guide (with the role changes of the guide tracks that were heard and notes for the
// user), or the reason why no map could be built (with the beat grid when one was found).
//
// The guide-listening job builds it in memory; the command "apply_auto_map" carries it as JSON
// when the analysis ran elsewhere (app/codec/decode_records.h reads that form). It is never
// written.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "library/song/song_config.h"
#include "library/song/song_map.h"

namespace tavrilen::library {

/** A track of the song that is to take another role.  */
struct RoleChange {
    std::string file;  // the track's file name
    TrackRole role;
    friend bool operator==(const RoleChange&, const RoleChange&) = default;
};

/** A song map was built.  */
struct BuiltOutcome {
    SongMap map;
    std::vector<RoleChange> role_changes;
    std::vector<std::string> notes;
    friend bool operator==(const BuiltOutcome&, const BuiltOutcome&) = default;
};

/** No map could be built.  */
struct NoDynamicOutcome {
    std::string reason;
    std::optional<BeatGrid> grid;
    friend bool operator==(const NoDynamicOutcome&, const NoDynamicOutcome&) = default;
};

/** Tagged "built" (index 0) or "no_dynamic" (index 1).  */
using AutoOutcome = std::variant<BuiltOutcome, NoDynamicOutcome>;

}  // namespace tavrilen::library
