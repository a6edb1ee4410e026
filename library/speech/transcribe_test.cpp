/*
 * Checks resampling to 16 kHz, transcription of one range and of several cue spans, and the error
 * paths, with a scripted recogniser standing in for a real model. The range and cue tests build
 * the fake from JSON that lists the answer to each run, transcribe a constant track, then compare
 * the returned segments with the script. They also read back what the fake recorded: the sample
 * count and settings of each run. For that they keep their own shared pointer to the fake after
 * passing it to the call.
 */
#include "library/speech/transcribe.h"

#include <cmath>

#include <gtest/gtest.h>

#include "library/speech/fake_recognizer.h"

namespace tavrilen::library {
namespace {

std::shared_ptr<FakeRecognizer> fake(std::string_view script)
{
    auto parsed = parse_fake_script(script);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message());
    return std::make_shared<FakeRecognizer>(std::move(*parsed));
}

TEST(Transcribe, ResamplesByBoxesOrRepeats)
{
    const std::vector<float> same{1, 2, 3};
    EXPECT_EQ(resample_to_16k(same, 16000), same);
    EXPECT_TRUE(resample_to_16k(same, 0).empty());
    std::vector<float> second(44100);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<float>(i % 3);
    // Each output sample averages a box of about 2.76 inputs (44100 / 16000), its edges cut down
    // to whole samples: box 1 spans 2.76 to 5.51 and so takes inputs 2 to 4.
    const std::vector<float> down = resample_to_16k(second, 44100);
    ASSERT_EQ(down.size(), 16000u);
    EXPECT_FLOAT_EQ(down[0], 0.5F);  // input [0, 2): 0, 1
    EXPECT_FLOAT_EQ(down[1], 1.0F);  // input [2, 5): 2, 0, 1
    EXPECT_EQ(resample_to_16k(std::vector<float>{1, 2}, 8000), (std::vector<float>{1, 1, 2, 2}));
}

TEST(Transcribe, RangeKeepsWordTokensAndReportsTheRun)
{
    const auto model = fake(R"({"runs":[{"lang":"pt","segments":[
        {"t0":0,"t1":100,"no_speech":0.2,"tokens":[{"text":"[_BEG_]","p":0.1},{"text":" Ver","p":0.9},
         {"text":"so","p":0.5},{"text":" ","p":0.01},{"text":"<|endoftext|>","p":0.2}]},
        {"t0":100,"t1":200,"no_speech":null,"tokens":[{"text":" 2","p":0.7}]}]}]})");
    const std::vector<float> track(44100, 0.1F);
    // The range runs past the 44100 samples, so only 22050 of them are heard, which makes 8000 at
    // 16 kHz; the other 27200 samples of the run are padding.
    auto got = transcribe_range(model, track, 44100, {22050, 99999}, std::string("pt"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->text, "Verso 2");
    EXPECT_EQ(got->lang, "pt");
    EXPECT_EQ(got->start, 22050u);
    EXPECT_EQ(got->end, 99999u);  // as given, not clamped
    // Only the tokens with 0.9, 0.5 and 0.7 count: the lowest is 0.5 and the mean 2.1 / 3 = 0.7.
    // The markers and the blank token have low values that would pull both down if they were let
    // in.
    EXPECT_FLOAT_EQ(got->min_prob, 0.5F);
    EXPECT_FLOAT_EQ(got->mean_prob, 0.7F);
    // The null of the second segment is passed over, which leaves the 0.2 of the first.
    EXPECT_FLOAT_EQ(got->no_speech, 0.2F);
    const auto runs = model->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].samples, 8000u + 8000u + 19200u);
    EXPECT_TRUE(runs[0].settings.single_segment);
    EXPECT_EQ(runs[0].settings.initial_prompt, std::string(kSectionPrompt));
    EXPECT_EQ(runs[0].settings.language, "pt");
}

TEST(Transcribe, CueSpansPackIntoBlocksAndWordsGoToTheNearestEarlierSpan)
{
    // Three 10 s spans at 16 kHz: the first two share a block, the third opens the next.
    // Block 1: span A at [8000, 168000), span B at [187200, 347200).
    const auto model = fake(R"({"runs":[
        {"lang":"pt","segments":[
          {"t0":50,"t1":60,"no_speech":0.1,"tokens":[{"text":" Verso","p":0.8}]},
          {"t0":1110,"t1":1140,"no_speech":0.3,"tokens":[{"text":" um","p":0.6}]},
          {"t0":1200,"t1":1260,"no_speech":0.0,"tokens":[{"text":" Refrão","p":0.9}]},
          {"t0":9000,"t1":9100,"no_speech":0.9,"tokens":[{"text":" perdido","p":0.9}]}]},
        {"lang":"en","segments":[]}]})");
    const std::uint32_t rate = 16000;
    const std::vector<float> track(rate * 40, 0.0F);
    const std::vector<FrameSpan> spans{{0, 160000}, {160000, 320000}, {320000, 480000}, {900000, 900100}};
    auto got = transcribe_cue_spans(model, track, rate, spans, std::nullopt);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 4u);
    // A word whose middle is 0.75 s after A's end falls in both windows and goes to A.
    EXPECT_EQ((*got)[0].text, "Verso um");
    // Script times count in steps of 10 ms from the start of the block. The middle of " um" is
    // 1125, or 11.25 s, while A ends at 10.5 s and B starts at 11.7 s. " perdido", at 90.5 s, is
    // far past both and reaches no span.
    EXPECT_FLOAT_EQ((*got)[0].min_prob, 0.6F);
    EXPECT_FLOAT_EQ((*got)[0].mean_prob, 0.7F);
    EXPECT_FLOAT_EQ((*got)[0].no_speech, 0.3F);
    EXPECT_EQ((*got)[1].text, "Refrão");
    EXPECT_EQ((*got)[0].lang, "pt");
    EXPECT_EQ((*got)[2].lang, "en");
    // past the end of the track: nothing heard, the span as given
    EXPECT_EQ((*got)[3], (SpeechSegment{"", "en", 900000, 900100, 0.0F, 0.0F, 0.0F}));
    EXPECT_EQ(model->states(), 1u);
    const auto runs = model->runs();
    ASSERT_EQ(runs.size(), 2u);
    // A lead-in of 8000, then each span with a gap of 19200 after it: 366400 samples. The third
    // span would bring the block to 545600, or 34.1 s.
    EXPECT_EQ(runs[0].samples, 8000u + 160000u + 19200u + 160000u + 19200u);
    // The fourth span has no samples in the track but still adds its gap, hence 19200 twice.
    EXPECT_EQ(runs[1].samples, 8000u + 160000u + 19200u + 19200u);
    EXPECT_TRUE(runs[0].settings.token_timestamps);
    EXPECT_EQ(runs[0].settings.max_len, 1);
    EXPECT_TRUE(runs[0].settings.split_on_word);
    EXPECT_FALSE(runs[0].settings.single_segment);
    EXPECT_FALSE(runs[0].settings.initial_prompt);
}

TEST(Transcribe, FailuresAndNothingToHear)
{
    const std::vector<float> track(1000, 0.0F);
    // Even without spans the call needs a state, so its failure is reported, and with the message
    // unchanged; a failed run gets a prefix.
    auto no_state = transcribe_cue_spans(fake(R"({"state_fail":"sem memoria","runs":[]})"), track, 16000, {}, {});
    ASSERT_FALSE(no_state.ok());
    EXPECT_EQ(no_state.error().message(), "sem memoria");
    auto failed = transcribe_range(fake(R"({"runs":[{"lang":"","fail":"erro 7","segments":[]}]})"), track, 16000,
                                   {0, 10}, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "falha ao reconhecer a voz: erro 7");
    const auto silent = fake(R"({"runs":[]})");
    auto empty = transcribe_cue_spans(silent, track, 16000, {}, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(silent->states(), 1u);  // a state is still made
    EXPECT_FALSE(parse_fake_script(R"({"runs":[{"segments":[]}]})").ok());
}

}  // namespace
}  // namespace tavrilen::library
