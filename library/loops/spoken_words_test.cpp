/*
 * Exercises the spoken-word functions from plain text up to clips on disk. Name splitting, spoken
 * text and trimming are checked on hand-made input with exact expected values. The English tests
 * speak through the voice layer into a temporary cache folder and look at the files left there, so
 * they need a voice that works on the machine. The Portuguese test expects its clips from the
 * carried recordings, with no cache folder made.
 */
#include "library/loops/spoken_words.h"

#include <gtest/gtest.h>

#include <limits>

#include "library/loops/recorded_words.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SpokenWords, NamesSplitAndSpoken)
{
    using Split = std::pair<std::string, std::optional<std::uint32_t>>;
    EXPECT_EQ(split_section_number("Verso 10"), (Split{"Verso", 10}));
    EXPECT_EQ(split_section_number("Verso 1a"), (Split{"Verso 1a", std::nullopt}));
    EXPECT_EQ(split_section_number("Verso"), (Split{"Verso", std::nullopt}));
    EXPECT_EQ(split_section_number("Verso "), (Split{"Verso", std::nullopt}));
    // One above the u32 maximum: the digits are still split off the label but the number is
    // dropped, while 4294967295 just fits.
    EXPECT_EQ(split_section_number("Verso 4294967296"), (Split{"Verso", std::nullopt}));
    EXPECT_EQ(split_section_number("Verso 4294967295"), (Split{"Verso", 4294967295U}));

    EXPECT_EQ(section_spoken_text(Lang::En, "Pré-refrão 2"), "Pre-chorus 2");
    EXPECT_EQ(section_word_file(Lang::En, "Pre-chorus 2"), "en-parte-Pre_chorus_2.wav");
    // One underscore per character, not per UTF-8 byte: "é" and the hyphen give two, "ã" gives
    // one.
    EXPECT_EQ(section_word_file(Lang::Pt, "Pré-refrão"), "pt-parte-Pr__refr_o.wav");
    // Solo is spoken with the Intro word, and a number after it is kept.
    EXPECT_EQ(section_spoken_text(Lang::Pt, "Solo"), "Intro");
    EXPECT_EQ(section_spoken_text(Lang::Pt, "Solo 2"), "Intro 2");
    EXPECT_EQ(section_spoken_text(Lang::En, "Ministração"), "Spontaneous");
}

TEST(SpokenWords, TrimNormalisesAndFades)
{
    std::vector<float> in(1000, 0.0F);
    for (std::size_t i = 300; i < 700; ++i) in[i] = (i % 2 ? 0.5F : -0.5F);
    in[200] = 0.01F;  // below 3 % of the peak: not the start
    const auto out = trim_voice_clip(in);
    // Sound runs from 300 to 699, so the cut goes from 300 - 110 = 190 up to 700 and leaves 510
    // samples. Index 110 is input sample 300, ahead of the fade, which begins at 510 - 220 = 290.
    ASSERT_EQ(out.size(), 700U - 190U);
    EXPECT_FLOAT_EQ(std::abs(out[110]), 0.708F);
    EXPECT_EQ(out[0], 0.0F);
    EXPECT_NEAR(out.back(), 0.0F, 0.01F);
    EXPECT_TRUE(trim_voice_clip(std::vector<float>(50, 0.0F)).empty());
    EXPECT_TRUE(trim_voice_clip({}).empty());
}

TEST(SpokenWords, TrimTakesNonFiniteSamplesForSilence)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> clean(1000, 0.0F);
    for (std::size_t i = 300; i < 700; ++i) clean[i] = (i % 2 ? 0.5F : -0.5F);
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> broken;
    };
    // Sample 500 lies inside the sound, 100 and 900 in the silence around it, 0 and 999 at the
    // ends, where counting them as sound would move the cut.
    for (const Case& c : {Case{"infinity inside", {{500, kInf}}},
                          Case{"NaN inside and around", {{100, kNan}, {500, kNan}, {900, kNan}}},
                          Case{"infinities at both ends", {{0, -kInf}, {999, kInf}}}}) {
        std::vector<float> in = clean;
        std::vector<float> silenced = clean;
        for (const auto& [at, value] : c.broken) {
            in[at] = value;
            silenced[at] = 0.0F;
        }
        // Comparing whole vectors also catches a NaN left in the output, because NaN is unequal
        // even to itself.
        EXPECT_EQ(trim_voice_clip(in), trim_voice_clip(silenced)) << c.name;
    }
    EXPECT_TRUE(trim_voice_clip(std::vector<float>{kInf, kNan, -kInf}).empty());
}

TEST(SpokenWords, EnglishCachedOnceAndReused)
{
    TempDir cache;
    auto counts = count_in_clips(Lang::En, cache.path());
    ASSERT_TRUE(counts.ok()) << counts.error().message();
    ASSERT_EQ(counts->size(), 5U);
    for (const auto& c : *counts) EXPECT_GT(c.size(), 2000U);
    EXPECT_TRUE(fs::is_regular_file(cache / "en-3.wav"));

    // The repeated name maps to one cache file, yet the result still has one clip per name, in
    // order.
    const std::vector<std::string> names{"Refrão 2", "Verso", "Refrão 2"};
    auto words = section_word_clips(Lang::En, names, cache.path());
    ASSERT_TRUE(words.ok()) << words.error().message();
    ASSERT_EQ(words->size(), 3U);
    EXPECT_EQ((*words)[0], (*words)[2]);
    const auto when = fs::last_write_time(cache / "en-parte-Chorus_2.wav");
    ASSERT_TRUE(section_word_clips(Lang::En, names, cache.path()).ok());
    EXPECT_EQ(fs::last_write_time(cache / "en-parte-Chorus_2.wav"), when);  // not spoken again

    // A cached file the user deleted is spoken again.
    fs::remove(cache / "en-parte-Verse.wav");
    ASSERT_TRUE(section_word_clips(Lang::En, names, cache.path()).ok());
    EXPECT_TRUE(fs::is_regular_file(cache / "en-parte-Verse.wav"));
}

TEST(SpokenWords, PortugueseComesFromTheRecordings)
{
    const auto table = recorded_words();
    ASSERT_EQ(table.size(), 31U);
    for (const auto& [key, wav] : table) {
        EXPECT_EQ(wav.size(), 44U + 2U * 56448U) << key;  // exactly 1.28 s at 44,100 Hz
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_TRUE(embedded_voice_clip(key).has_value()) << key;
    }
    // With no recording for this number, "Verso 7" below has to fall back to the plain "verso"
    // clip.
    EXPECT_FALSE(embedded_voice_clip("verso-7"));

    TempDir cache;
    auto counts = count_in_clips(Lang::Pt, cache / "voz");
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->size(), 5U);
    const std::vector<std::string> names{"Verso 7", "Refrão 2", "Música"};
    auto words = section_word_clips(Lang::Pt, names, cache / "voz");
    ASSERT_TRUE(words.ok());
    EXPECT_EQ((*words)[0], *embedded_voice_clip("verso"));
    EXPECT_EQ((*words)[1], *embedded_voice_clip("refrao-2"));
    EXPECT_EQ((*words)[2], *embedded_voice_clip("intro"));
    EXPECT_FALSE(fs::exists(cache / "voz"));  // the voice was never started
}

TEST(SpokenWords, UnreadableCacheFileIsTheError)
{
    TempDir cache;
    // "Ponte" is "Bridge" in English, so this file is found under the expected name; a cached file
    // that cannot be read gives an error instead of being spoken again.
    testing::write_text(cache / "en-parte-Bridge.wav", "not a wav");
    const std::vector<std::string> names{"Ponte"};
    auto words = section_word_clips(Lang::En, names, cache.path());
    ASSERT_FALSE(words.ok());
}

}  // namespace
}  // namespace tavrilen::library
