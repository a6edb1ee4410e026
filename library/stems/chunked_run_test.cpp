/*
 * Checks the chunked run, the progress-reporting run around it, the stem writer and the pairing
 * and merging helpers. Tests that call chunked_stem_run hand it zeroed accumulators, because a run
 * adds to what is there, and judge the sums against known gains or the error text against the
 * model's output shape. Accumulators come in pairs: entries 2k and 2k + 1 are the left and right
 * channels of the k-th requested stem, which is not always stem number k. No state passes between
 * tests, since each one loads its own models and makes its own temporary folder when it needs
 * them.
 */
#include "library/stems/chunked_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "library/song/testing/library_fixtures.h"
#include "library/stems/testing/stem_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;
using testing::stem_model;

// Gains of six_stem.onnx, indexed by stem number. The non-zero ones are powers of two, so
// multiplying by them adds no rounding to the bit-for-bit comparison; the 0 means the last stem
// must stay empty when the mean is 0.
constexpr float kSixGains[] = {0.5F, 0.25F, 0.125F, 0.0625F, 0.03125F, 0.0F};

// A sine of amplitude 0.5 that advances `step` radians per sample. Callers give left and right
// different steps, so swapped channels would fail the comparisons.
std::vector<float> wave(std::size_t n, double step)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
    return out;
}

// ASSERT macros need a function returning void, so a failed load is recorded with ADD_FAILURE and
// an empty model goes back to the caller.
OrtModel load(const std::string& name)
{
    auto loaded = load_ort_model(stem_model(name), 2);
    if (auto* failed = std::get_if<LoadFailure>(&loaded)) {
        ADD_FAILURE() << failed->error.message();
        return OrtModel{};
    }
    return std::move(std::get<OrtModel>(loaded));
}

TEST(ChunkedRun, SegmentCounts)
{
    // Even zero positions make one segment. At 343,981 the rest is 1, which rounds up to one whole
    // step: 1 + 1 = 2.
    EXPECT_EQ(stem_segment_count(0), 1U);
    EXPECT_EQ(stem_segment_count(343980), 1U);
    EXPECT_EQ(stem_segment_count(343981), 2U);
    // The offset counts towards the padded length: with 16,317 in front, 327,663 samples is the
    // longest song that still fits in one segment.
    EXPECT_EQ(stem_segment_count(327663 + 16317), 1U);
    EXPECT_EQ(stem_segment_count(327664 + 16317), 2U);
    EXPECT_EQ(stem_segment_count(343980 + 3 * 257985), 4U);
}

// Whatever the offset and the number of segments, one run adds exactly one full estimate: with gain
// models every accumulator ends as the stem's gain times the input, edges included.
TEST(ChunkedRun, OneRunAddsOneEstimate)
{
    OrtModel model = load("six_stem.onnx");
    struct Case { std::size_t length, offset; };
    // These make 2, 1 and 1 segments: 400,000 overruns the first by 56,020, 327,663 + 16,317 fills
    // one exactly, and 1,000 + 16,317 leaves most of one without song.
    for (const Case c : {Case{400000, 0}, Case{327663, 16317}, Case{1000, 16317}}) {
        const std::vector<float> left = wave(c.length, 0.01);
        const std::vector<float> right = wave(c.length, 0.023);
        const std::size_t stems[] = {0, 1, 2, 3, 4, 5};
        std::vector<std::vector<float>> acc(12, std::vector<float>(c.length, 0.0F));
        std::vector<std::pair<std::size_t, std::size_t>> seen;
        // Mean 0 and deviation 1 make the normalisation an identity, leaving only the gain and the
        // overlap weights to show in the result.
        Result<void> ran = chunked_stem_run(model, left, right, c.length, c.offset, 0.0F, 1.0F, 6, stems, acc,
                                            [&](std::size_t k, std::size_t n) { seen.emplace_back(k, n); });
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_EQ(seen.size(), stem_segment_count(c.length + c.offset));
        for (std::size_t j = 0; j < 12; ++j) {
            const std::vector<float>& x = j % 2 == 0 ? left : right;
            // The stride of 997 can step over the final sample, so that one is compared separately
            // after the loop.
            for (std::size_t t = 0; t < c.length; t += 997) {
                ASSERT_NEAR(acc[j][t], kSixGains[j / 2] * x[t], 2e-6F) << "acc " << j << " t " << t;
            }
            ASSERT_NEAR(acc[j].back(), kSixGains[j / 2] * x.back(), 2e-6F);
        }
    }
}

// The overlap-add to the bit: each output position gets, segment by segment, the de-normalised model
// output times its triangle weight over the sum of the weights of all segments that cover it (a
// sum made once for the whole song, segment after segment from zero).
TEST(ChunkedRun, WeightedSumsToTheBit)
{
    OrtModel model = load("six_stem.onnx");
    struct Case { std::size_t length, offset; };
    // 600,000 positions make 2 segments and 816,317 make 3, so both cases have overlaps, the
    // second one with an offset as well.
    for (const Case c : {Case{600000, 0}, Case{800000, 16317}}) {
        const std::vector<float> left = wave(c.length, 0.01);
        const std::vector<float> right = wave(c.length, 0.023);
        const float mean = 0.01F;
        const float sd = 0.3F;
        const std::size_t stems[] = {2};
        std::vector<std::vector<float>> acc(2, std::vector<float>(c.length, 0.0F));
        // The callback is null here, so the run must accept having nobody to notify.
        ASSERT_TRUE(chunked_stem_run(model, left, right, c.length, c.offset, mean, sd, 6, stems, acc, nullptr));

        const std::size_t padded = c.length + c.offset;
        const std::size_t segments = stem_segment_count(padded);
        // The triangle starts at 1, peaks at 171,990 on the two middle samples and falls back to
        // 1, so it is never 0 inside a segment.
        const auto weight = [](std::size_t i) { return static_cast<float>(std::min(i + 1, kStemSegment - i)); };
        std::vector<float> wsum(padded, 0.0F);
        for (std::size_t k = 0; k < segments; ++k) {
            // At q = 257,985 the first segment weighs 85,995 and the second, just starting, weighs
            // 1, so the sum there is 85,996.
            for (std::size_t q = k * kStemStep; q < std::min(padded, k * kStemStep + kStemSegment); ++q) {
                wsum[q] += weight(q - k * kStemStep);
            }
        }
        std::vector<std::vector<float>> expected(2, std::vector<float>(c.length, 0.0F));
        for (std::size_t k = 0; k < segments; ++k) {
            // Positions before the offset hold no song sample; starting at the offset also keeps
            // the unsigned q - c.offset from wrapping.
            for (std::size_t q = std::max(k * kStemStep, c.offset); q < std::min(padded, k * kStemStep + kStemSegment); ++q) {
                const std::size_t t = q - c.offset;
                for (std::size_t ch = 0; ch < 2; ++ch) {
                    const float x = ((ch == 0 ? left : right)[t] - mean) / sd;
                    const float v = x * kSixGains[2];
                    // The grouping matters: multiplying by a precomputed weight / wsum would round
                    // differently and break the exact equality below.
                    expected[ch][t] += ((v * sd + mean) * weight(q - k * kStemStep)) / std::max(wsum[q], 0.000000001F);
                }
            }
        }
        EXPECT_TRUE(acc == expected) << c.length << " + " << c.offset;
    }
}

TEST(ChunkedRun, NormalisationIsUndone)
{
    OrtModel model = load("six_stem.onnx");
    const std::vector<float> left(2000, 0.3F);
    const std::vector<float> right(2000, 0.1F);
    const std::size_t stems[] = {1};
    std::vector<std::vector<float>> acc(2, std::vector<float>(2000, 0.0F));
    // The deviation cancels out: left gives 0.25 x 0.1 + 0.2 = 0.225 and right gives 0.25 x -0.1 +
    // 0.2 = 0.175.
    ASSERT_TRUE(chunked_stem_run(model, left, right, 2000, 0, 0.2F, 0.5F, 6, stems, acc, nullptr));
    // (g (x - mean) / std) std + mean
    EXPECT_NEAR(acc[0][10], 0.25F * (0.3F - 0.2F) + 0.2F, 1e-6F);
    EXPECT_NEAR(acc[1][1999], 0.25F * (0.1F - 0.2F) + 0.2F, 1e-6F);
}

TEST(ChunkedRun, WrongOutputsAreRefusedWithTheirShape)
{
    struct Case { const char* model; const char* text; };
    // Six stems are requested each time, and each model misses [1, 6, 2, 343980] in one dimension:
    // stems, channels or batch.
    const Case cases[] = {
        {"four_stem.onnx", "o modelo devolveu um formato inesperado: [1, 4, 2, 343980]"},
        {"six_stem_mono_out.onnx", "o modelo devolveu um formato inesperado: [1, 6, 1, 343980]"},
        {"six_stem_batch2.onnx", "o modelo devolveu um formato inesperado: [2, 6, 2, 343980]"},
    };
    const std::vector<float> x(100, 0.1F);
    const std::size_t stems[] = {0, 5};
    for (const Case& c : cases) {
        OrtModel model = load(c.model);
        std::vector<std::vector<float>> acc(4, std::vector<float>(100, 0.0F));
        Result<void> ran = chunked_stem_run(model, x, x, 100, 0, 0.0F, 1.0F, 6, stems, acc, nullptr);
        ASSERT_FALSE(ran) << c.model;
        EXPECT_EQ(ran.error().message(), c.text);
    }
    OrtModel unnamed = load("six_stem_wrong_name.onnx");
    std::vector<std::vector<float>> acc(4, std::vector<float>(100, 0.0F));
    Result<void> ran = chunked_stem_run(unnamed, x, x, 100, 0, 0.0F, 1.0F, 6, stems, acc, nullptr);
    ASSERT_FALSE(ran);
    // Only the outermost text is compared; the runtime's own message sits deeper in the chain.
    EXPECT_EQ(ran.error().chain().front(), "falha ao separar");
}

TEST(RunSixStemModel, ProgressAsTheSecondRunOfAJob)
{
    const std::size_t n = 343980 + 3 * 257985;  // four segments
    const std::vector<float> x(n, 0.0F);
    std::vector<std::pair<std::string, float>> stages;
    // The counter starts at 1, as if one run of the job were already done; the run must raise it
    // to 2.
    SixStemRunContext ctx{[&](const std::string& s, float p) { stages.emplace_back(s, p); }, 1, 2, n, x, x, 0.0F, 1.0F};
    const std::size_t stems[] = {0};
    Result<std::vector<std::vector<float>>> acc = run_six_stem_model(ctx, stem_model("four_stem.onnx"), 4, stems, "bateria");
    ASSERT_TRUE(acc) << acc.error().message();
    EXPECT_EQ(acc->size(), 2U);
    EXPECT_EQ(ctx.run_counter, 2U);
    ASSERT_EQ(stages.size(), 5U);
    EXPECT_EQ(stages[0].first, "Carregando o modelo de bateria");
    // Each run covers a third of the bar, so this one starts at 33.33 and each of its four
    // segments adds 8.33. Five reports result: one for loading and four for segments.
    EXPECT_NEAR(stages[0].second, 33.33F, 0.01F);
    EXPECT_EQ(stages[1].first, "Separando bateria");
    EXPECT_NEAR(stages[1].second, 41.67F, 0.01F);
    EXPECT_NEAR(stages[4].second, 66.67F, 0.01F);

    Result<std::vector<std::vector<float>>> missing = run_six_stem_model(ctx, "/nao/existe.onnx", 4, stems, "baixo");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain().front(), "nao consegui carregar o modelo '/nao/existe.onnx'");
}

TEST(WriteStem, SilenceTestAndEmptyStems)
{
    TempDir dir;
    StemOutputContext ctx{dir.path(), 0.1F, {}, {}};
    // The RMS of a constant signal is the constant itself, so 0.05 falls under the 0.1 threshold
    // and 0.5 does not.
    const std::vector<float> quiet(1000, 0.05F);
    const std::vector<float> loud(1000, 0.5F);
    ASSERT_TRUE(write_stem(ctx, "Piano", quiet, quiet));
    ASSERT_TRUE(write_stem(ctx, "Voz", loud, loud));
    EXPECT_EQ(ctx.silent, std::vector<std::string>{"Piano"});
    ASSERT_EQ(ctx.written.size(), 1U);
    EXPECT_EQ(ctx.written[0], dir.path() / "Voz.wav");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Piano.wav"));
    EXPECT_EQ(testing::stem_samples(dir.path() / "Voz.wav").size(), 2000U);

    // An RMS cannot be below a threshold of 0, so even an empty stem is written, as a bare 44-byte
    // header.
    StemOutputContext zero{dir.path(), 0.0F, {}, {}};
    ASSERT_TRUE(write_stem(zero, "Vazio", {}, {}));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "Vazio.wav"), 44U);
}

TEST(StemOutput, PairingAndMerging)
{
    TempDir dir;
    std::vector<OpenStem> files;
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) {
        files.push_back(OpenStem{std::move(*wav_create(dir.path() / n)), dir.path() / n});
    }
    const std::string names[] = {"Bateria", "Baixo"};
    // The cursor carries the position from call to call; the loop ends when the third file finds
    // no name.
    std::size_t cursor = 0;
    std::vector<std::string> got;
    while (auto next = next_stem_output(files, names, cursor)) got.push_back(next->name + "=" + next->path.filename().string());
    EXPECT_EQ(got, (std::vector<std::string>{"Bateria=a.wav", "Baixo=b.wav"}));
    EXPECT_FALSE(wav_finish(files[2].wav));  // closed when it found no name

    std::vector<std::vector<float>> acc(12, std::vector<float>(4, 0.0F));
    acc[4] = {1, 2, 3, 4};   // other, left
    acc[6] = {3, 2, 1, 0};   // vocals, left
    acc[7] = {1, 1, 1, 1};   // vocals, right
    // Stem 2 is at acc[4] and acc[5], stem 3 at acc[6] and acc[7]. Left over [1, 3) gives (2 + 2)
    // / 2 and (3 + 1) / 2; on the right, acc[5] is still zero, so each sample is (0 + 1) / 2.
    EXPECT_EQ(merge_other_left(acc, 2, 1, 2), (std::vector<float>{2, 2}));
    EXPECT_EQ(merge_other_right(acc, 2, 0, 4), (std::vector<float>{0.5F, 0.5F, 0.5F, 0.5F}));
}

}  // namespace
}  // namespace tavrilen::library
