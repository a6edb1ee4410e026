// A track's role from its file name.
//
// Three ordered word lists (RoleRules, kept in config.json) say which file names are the click
// and which are the spoken guide in each language; every other file is a backing track. Names
// and words are compared folded (text_fold.h), a word matching anywhere inside the name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/song/track_role.h"

namespace tavrilen::library {

struct RoleRules {
    std::vector<std::string> click;
    std::vector<std::string> guide_pt;
    std::vector<std::string> guide_en;
    friend bool operator==(const RoleRules&, const RoleRules&) = default;
};

/** click: "click", "clique", "metronomo", "metronome"; guide_pt: "guia pt", "guide pt";
    guide_en: "guia en", "guide en".  [any] */
[[nodiscard]] RoleRules default_role_rules();

struct RoleGuess {
    TrackRole role;
    bool ambiguous = false;  // both guide lists matched equally long; Portuguese was taken
};

/** The role of a file name (extension included, no folder): Click when any click word occurs;
    else the guide whose longest matching word is longer (a tie goes to Portuguese and is
    ambiguous); else Vs.  [any] */
[[nodiscard]] RoleGuess detect_role(const RoleRules& rules, std::string_view file_name);

}  // namespace tavrilen::library
