/*
 * Pins down the word rules, the cue grammar and the label format with literal transcripts. The
 * functions under test are pure, so the cases are independent, except the word-stepping calls at
 * the end, which share one position.
 */
#include "library/speech/spoken_cues.h"

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

using Words = std::vector<std::string>;

TEST(SpokenCues, WordsCountsAndCounting)
{
    EXPECT_EQ(speech_words("Pré-Refrão!"), (Words{"pre", "refrao"}));
    // ñ is outside the folding table and keeps its tilde; "2x" is one word and no count word.
    EXPECT_EQ(speech_words("Niño 2x"), (Words{"niño", "2x"}));
    EXPECT_EQ(speech_words("a_b"), (Words{"a", "b"}));
    // The lookup doesn't fold; its caller must pass words from speech_words.
    EXPECT_EQ(count_word_value("três"), std::nullopt);
    EXPECT_EQ(count_word_value("tres"), 3u);
    EXPECT_EQ(count_word_value("7"), std::nullopt);
    EXPECT_EQ(count_word_value("seis"), 6u);
    EXPECT_EQ(count_word_value(""), std::nullopt);
    EXPECT_TRUE(is_counting_phrase("Um, dois, três"));
    EXPECT_FALSE(is_counting_phrase("Um, dois"));
    EXPECT_TRUE(is_counting_phrase("Verso um dois três quatro"));
    EXPECT_FALSE(is_counting_phrase(""));
}

TEST(SpokenCues, CuesFromTranscripts)
{
    const SpokenCue count = CountCue{};
    // Cases with no cue cover two numbers after a section, a repeat word mixed with others, a
    // count before its section, two sections, an unknown word and a count out of order.
    const struct {
        std::string_view text;
        std::optional<SpokenCue> cue;
    } cases[] = {
        {"Verso 2", SectionCue{"Verso", 2}},
        {"Refrão, um, dois, três, quatro", SectionCue{"Refrão", std::nullopt}},
        {"Pré-refrão", SectionCue{"Pré-refrão", std::nullopt}},
        {"pre chorus", SectionCue{"Pré-refrão", std::nullopt}},
        {"Ponte um dois", std::nullopt},
        {"Um, dois, três, quatro", count},
        {"Repete", count},
        {"Repete o refrão", std::nullopt},
        {"Um, dois, três, quatro. Verso.", std::nullopt},
        {"Verso. Um, dois, três, quatro.", SectionCue{"Verso", std::nullopt}},
        {"Refrão. Refrão.", std::nullopt},
        {"Verso sete", std::nullopt},
        {"Intro", SectionCue{"Intro", std::nullopt}},
        {"O refrão", SectionCue{"Refrão", std::nullopt}},
        {"Verso um três dois", std::nullopt},
        {"pre", std::nullopt},
        {"...", std::nullopt},
    };
    // The transcript is printed on failure, as the table rows have no names.
    for (const auto& c : cases) EXPECT_EQ(parse_spoken_cue(c.text), c.cue) << c.text;
}

TEST(SpokenCues, LabelsAndWordSteps)
{
    EXPECT_EQ(cue_label_from_speech("pré-refrão 2. um dois"), "Pré-refrão");
    EXPECT_EQ(cue_label_from_speech("Vamos para o refrão final agora"), "Vamos para o refrão");
    EXPECT_EQ(cue_label_from_speech("1, 2, 3, 4"), std::nullopt);
    EXPECT_EQ(cue_label_from_speech(""), std::nullopt);
    // The capital of "ß" is two letters, so the label gains a character.
    EXPECT_EQ(cue_label_from_speech("ßa ok"), "SSa ok");
    // four words of 30 characters: 23 characters and an ellipsis
    EXPECT_EQ(cue_label_from_speech("Glorificamos Engrandecemos teu nome agora"), "Glorificamos engrandece\u2026");

    // The same text must be passed each time, because `pos` is a byte offset into it.
    std::size_t pos = 0;
    EXPECT_EQ(next_word("(Verso), 2:", pos), "Verso");
    EXPECT_EQ(next_word("(Verso), 2:", pos), "2");
    EXPECT_EQ(next_word("(Verso), 2:", pos), std::nullopt);
}

}  // namespace
}  // namespace tavrilen::library
