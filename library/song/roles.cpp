/*
 * Assigns a role by searching the folded file name for each list's longest matching word, testing
 * click first so that it beats any guide word.
 */
#include "library/song/roles.h"

#include "library/song/text_fold.h"

namespace tavrilen::library {

RoleRules default_role_rules()
{
    return RoleRules{
        {"click", "clique", "metronomo", "metronome"},
        {"guia pt", "guide pt"},
        {"guia en", "guide en"},
    };
}

RoleGuess detect_role(const RoleRules& rules, std::string_view file_name)
{
    const std::string folded = fold_text(file_name);
    if (longest_keyword_match(folded, rules.click)) return {TrackRole::click(), false};
    const auto pt = longest_keyword_match(folded, rules.guide_pt);
    const auto en = longest_keyword_match(folded, rules.guide_en);
    // "guia pt guia en" matches 7 characters in both lists, so Portuguese wins and the guess is
    // ambiguous.
    if (pt && (!en || *en <= *pt)) return {TrackRole::guide(Lang::Pt), en && *en == *pt};
    if (en) return {TrackRole::guide(Lang::En), false};
    return {TrackRole::vs(), false};
}

}  // namespace tavrilen::library
