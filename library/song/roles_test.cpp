/*
 * Runs file names through detect_role with the default words plus two overlapping ones, checking
 * both the role and the ambiguous flag.
 */
#include "library/song/roles.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

TEST(DetectRole, ClickWinsThenTheLongerGuideWord)
{
    RoleRules rules = default_role_rules();
    // "vozz.wav" contains both added words, so English wins 4 to 3 without being ambiguous.
    rules.guide_pt.push_back("voz");   // 3 code points
    rules.guide_en.push_back("vozz");  // 4
    struct Case {
        const char* file;
        TrackRole role;
        bool ambiguous;
    };
    // "Guia_PT (final).wav" matches "guia pt" because folding makes the underscore equal to a
    // space.
    const Case cases[] = {
        {"Click Guia PT.wav", TrackRole::click(), false},
        {"METRÔNOMO.wav", TrackRole::click(), false},
        {"Metronomo.wav", TrackRole::click(), false},
        {"Guia_PT (final).wav", TrackRole::guide(Lang::Pt), false},
        {"guide en.mp3", TrackRole::guide(Lang::En), false},
        {"guia pt guia en.wav", TrackRole::guide(Lang::Pt), true},
        {"vozz.wav", TrackRole::guide(Lang::En), false},
        {"Baixo.wav", TrackRole::vs(), false},
    };
    for (const auto& c : cases) {
        const RoleGuess g = detect_role(rules, c.file);
        EXPECT_EQ(g.role, c.role) << c.file;
        EXPECT_EQ(g.ambiguous, c.ambiguous) << c.file;
    }
}

}  // namespace
}  // namespace tavrilen::library
