// Mutated and truncated texts must never crash the parser; whatever it accepts must print and
// read back to the same tree.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace tavrilen::json {
namespace {

// The raw strings keep their backslashes, so the parser itself has to decode the escapes. The
// fourth seed is split after \xA7 because a hex escape would otherwise take the following `a` as
// one more digit. The last one holds the largest unsigned and the smallest signed 64-bit integers.
const char* const kSeeds[] = {
    R"({"cmd":"set_track","index":3,"volume":0.8,"pan":-0.25,"mute":false,"solo":null})",
    R"({"version":1,"root":"C:\\M\u00fasicas","rules":{"click":["click","clique"],"guide_pt":[],"guide_en":[]}})",
    R"([{"source":{"Click":null},"device":0,"channel":1,"gain_db":-6.5e-1}, ["Guide",1,0,1e20]])",
    ("{\n  \"name\": \"Gra\xC3\xA7" "a \xF0\x9F\x8E\xB5\",\n  \"bars\": [0, 44100, 88200],\n  \"bpm\": 120.0\n}"),
    R"(["\ud83c\udfb5\n\t\"", 18446744073709551615, -9223372036854775808, 0.1, true, false, null, {}])",
};

// Bytes that steer the parser into its interesting paths.
constexpr char kInteresting[] = "{}[]\",:\\u0123456789-+.eE \n\tnulltruefalse\xC3\xA3\xED\xA0\xF4\x90\xFF\x01";

std::string mutate(std::string s, std::mt19937& rng)
{
    // Its mapping from rng output is left to the standard library, so the same rng seed can give
    // other mutations on another platform.
    std::uniform_int_distribution<int> what(0, 5);
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An erase or a resize to 0 can empty the text, and the check then ends the loop before `%
    // s.size()` divides by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = rng() % s.size();
        const char b = kInteresting[rng() % (sizeof kInteresting - 1)];
        switch (what(rng)) {
        case 0: s.erase(at, 1); break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b); break;
        case 2: s[at] = b; break;
        case 3: s.resize(at); break;
        // Repeats up to 15 bytes in place; substr() stops at the end of the text and returns a
        // copy, so the insertion does not read from the string it changes.
        case 4: s.insert(at, s.substr(at, rng() % 16)); break;
        default: s[at] = static_cast<char>(rng() & 0xFF); break;
        }
    }
    return s;
}

TEST(Robustness, MutatedTextsNeverCrashAndAcceptedOnesRoundTrip)
{
    std::mt19937 rng(20240601);
    int accepted = 0;
    for (int i = 0; i < 40000; ++i) {
        const std::string text = mutate(kSeeds[i % std::size(kSeeds)], rng);
        auto r = parse(text);
        if (!r.ok()) {
            const std::string& m = r.error().message();
            // A rejected text must still produce a message that gives a position.
            ASSERT_NE(m.find(" at line "), std::string::npos) << m;
            continue;
        }
        ++accepted;
        const std::string compact = to_compact_text(*r);
        auto again = parse(compact);
        ASSERT_TRUE(again.ok()) << compact << " -> " << again.error().message();
        // Trees are compared through their compact text, for the reparsed compact and pretty forms
        // alike.
        ASSERT_EQ(to_compact_text(*again), compact);
        auto pretty = parse(to_pretty_text(*r));
        ASSERT_TRUE(pretty.ok());
        ASSERT_EQ(to_compact_text(*pretty), compact);
    }
    // Without this, a parser that refused everything would pass.
    EXPECT_GT(accepted, 0);
}

TEST(Robustness, EveryPrefixIsHandled)
{
    for (const char* seed : kSeeds) {
        const std::string s = seed;
        // Starts with the empty text and stops one byte short of the full seed. No verdict is
        // demanded, only that an accepted prefix prints to text that parses.
        for (std::size_t n = 0; n < s.size(); ++n) {
            auto r = parse(std::string_view(s).substr(0, n));
            if (r.ok()) {
                EXPECT_TRUE(parse(to_compact_text(*r)).ok());
            }
        }
    }
}

}  // namespace
}  // namespace tavrilen::json
