/*
 * Feeds byte strings, valid and broken, through the lossy conversion and the validity check, and
 * tests code-point decoding and encoding on single inputs. The table rows write a question mark
 * where a replacement character is due, and a helper expands it before the comparison. Each row
 * checks three things together: the converted text, whether the input counts as valid, and whether
 * the converted text is valid.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrilen::platform {
namespace {

struct LossyCase {
    const char* name;
    std::string input;
    std::string expected;  // "?" stands for U+FFFD
};

// Each '?' becomes the three bytes EF BF BD, so "Pr?" turns into five bytes. A row therefore
// cannot expect a literal question mark in its output.
std::string with_replacement(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '?') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesMaximalSubparts)
{
    const auto& c = GetParam();
    const std::string expected = with_replacement(c.expected);
    EXPECT_EQ(to_utf8_lossy(c.input), expected);
    // Input is valid exactly when conversion leaves it unchanged, so one comparison covers both
    // kinds of row.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == expected);
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.input)));
}

// The number of marks matters: E2 82 is the start of a real sequence and yields one, while C0 can
// start none, so C0 AF yields two. In the last row the literal is split after \x80 because the
// letter a would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(
        LossyCase{"empty", "", ""},
        LossyCase{"ascii", "Click.wav", "Click.wav"},
        LossyCase{"accents", "Pr\xC3\xA9-Refr\xC3\xA3o", "Pr\xC3\xA9-Refr\xC3\xA3o"},
        LossyCase{"fourBytes", "\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8"},
        LossyCase{"maxScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        LossyCase{"latin1Byte", "Pr\xE9", "Pr?"},
        LossyCase{"truncatedAtEnd", "a\xC3", "a?"},
        LossyCase{"truncatedThreeByte", "\xE2\x82" "x", "?x"},
        LossyCase{"truncatedFourByte", "\xF0\x9F\x8E", "?"},
        LossyCase{"loneContinuations", "\x80\xBF", "??"},
        LossyCase{"overlongTwoByte", "\xC0\xAF", "??"},
        LossyCase{"overlongThreeByte", "\xE0\x80\xAF", "???"},
        LossyCase{"overlongFourByte", "\xF0\x80\x80\x80", "????"},
        LossyCase{"surrogate", "\xED\xA0\x80", "???"},
        LossyCase{"aboveMax", "\xF4\x90\x80\x80", "????"},
        LossyCase{"leadF5", "\xF5\x80", "??"},
        LossyCase{"subpartThenAscii", "\xE1\x80" "a\xE1\x80\x80", "?a\xE1\x80\x80"}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(Utf8, DecodesAndEncodesCodePoints)
{
    // One character of each length from one to four bytes, then FF, which must decode to the
    // replacement character and still move pos forward for the loop to end.
    const std::string s = "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x8E\xB8\xFF";
    std::size_t pos = 0;
    std::u32string cps;
    while (pos < s.size()) cps += next_code_point(s, pos);
    EXPECT_EQ(cps, (std::u32string{U'a', 0xE7, 0x20AC, 0x1F3B8, kReplacementChar}));

    std::string back;
    for (char32_t cp : cps) append_utf8(back, cp);
    // The round trip is not byte for byte: the final FF comes back as EF BF BD.
    EXPECT_EQ(back, "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x8E\xB8\xEF\xBF\xBD");

    std::string bad;
    // A surrogate and the first value past 0x10FFFF are not encodable, so each is appended as a
    // replacement character.
    append_utf8(bad, 0xD800);
    append_utf8(bad, 0x110000);
    EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, PathTextIsLossy)
{
    EXPECT_EQ(path_text("/m\xFAsica/a.wav"), "/m\xEF\xBF\xBDsica/a.wav");
}

}  // namespace
}  // namespace tavrilen::platform
