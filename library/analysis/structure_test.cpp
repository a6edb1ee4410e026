/*
 * Tests the boundary curve, the dynamic programme and the joined pipeline separately. The novelty
 * tests use hand-made features, the boundary tests pass flat or spiked curves straight to
 * best_boundaries, and the last test runs part_spans on silence.
 */
#include "library/analysis/structure.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace tavrilen::library {
namespace {

Chroma axis(std::size_t c)
{
    Chroma v{};
    v[c] = 1.0F;
    return v;
}

// Voice and loudness are constant over the song, so unless a test changes them the novelty comes
// from the chroma alone.
BarFeatures features(const std::vector<Chroma>& chroma, float vocal = 0.0F, float loudness = -20.0F)
{
    BarFeatures f;
    f.chroma = chroma;
    f.vocal.assign(chroma.size(), vocal);
    f.loudness.assign(chroma.size(), loudness);
    return f;
}

TEST(BoundaryNovelty, TwoChordsPeakWhereTheChordChanges)
{
    std::vector<Chroma> chroma(8, axis(0));
    chroma.resize(16, axis(7));
    const std::vector<float> v = boundary_novelty(features(chroma));
    ASSERT_EQ(v.size(), 17U);
    EXPECT_EQ(v[0], 0.0F);
    EXPECT_EQ(v[16], 0.0F);
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 1.0F);
    // max_element returns the first maximum, so this also proves that no earlier boundary ties
    // with bar 8.
    EXPECT_EQ(std::max_element(v.begin(), v.end()) - v.begin(), 8);
}

TEST(BoundaryNovelty, SilenceAndShortSongsGiveZeros)
{
    // Zero chroma gives similarity 0, below the recurrence floor of 0.45, so neither curve rises
    // and the scaling must not divide by zero.
    EXPECT_EQ(boundary_novelty(features(std::vector<Chroma>(16, Chroma{}))), std::vector<float>(17, 0.0F));
    EXPECT_EQ(boundary_novelty(features({})), std::vector<float>(1, 0.0F));
    EXPECT_EQ(boundary_novelty(features({axis(0)})), std::vector<float>(2, 0.0F));
    // Two bars: only the boundary between them, from the voice and loudness terms.
    BarFeatures two = features({axis(0), axis(0)});
    two.vocal[1] = 1.0F;
    EXPECT_EQ(boundary_novelty(two), (std::vector<float>{0.0F, 1.0F, 0.0F}));
}

TEST(BestBoundaries, LengthPriorsAndNovelty)
{
    struct Case {
        std::uint64_t n;
        std::vector<std::uint64_t> expected;
    };
    // With no novelty only the priors and the boundary cost decide. 24 bars stay whole at -0.05,
    // because 8 + 16 would score 0.18 + 0.14 - 0.42 = -0.10; 64 bars must be cut, since 32 is the
    // limit.
    for (const Case& c : {Case{0, {0}}, Case{1, {0, 1}}, Case{8, {0, 8}}, Case{24, {0, 24}}, Case{40, {0, 8, 40}},
                          Case{64, {0, 32, 64}}}) {
        EXPECT_EQ(best_boundaries(std::vector<float>(c.n + 1, 0.0F), c.n), c.expected) << c.n << " bars";
    }
    std::vector<float> novelty(17, 0.0F);
    // The spike makes the cut worth 0.18 + 0.58 + 0.18 = 0.94, against 0.14 for one part of 16
    // bars.
    novelty[8] = 1.0F;
    EXPECT_EQ(best_boundaries(novelty, 16), (std::vector<std::uint64_t>{0, 8, 16}));
}

TEST(BestBoundaries, NoPartLongerThanThirtyTwoBars)
{
    std::vector<float> novelty(301, 0.0F);
    // The peaks are 37 bars apart, more than a part may span, so some cuts have to fall where the
    // novelty is 0.
    for (std::size_t i = 0; i < novelty.size(); ++i) novelty[i] = i % 37 == 0 ? 0.9F : 0.0F;
    const auto b = best_boundaries(novelty, 300);
    ASSERT_EQ(b.front(), 0U);
    ASSERT_EQ(b.back(), 300U);
    for (std::size_t i = 1; i < b.size(); ++i) {
        EXPECT_GT(b[i], b[i - 1]);
        EXPECT_LE(b[i] - b[i - 1], 32U);
    }
}

TEST(PartSpans, SilenceSplitsIntoLongParts)
{
    BeatGrid g;
    g.bpm = 120.0;
    g.beats_per_bar = 4;
    g.sample_rate = 44100;
    // One second is half a bar at this tempo, so nearly all the requested bars lie beyond the
    // samples.
    const std::vector<float> silent(44100, 0.0F);
    PartSignals s;
    s.accompaniment.push_back(silent);
    const PartSpans spans = part_spans(s, g, 64);
    using Span = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(spans.spans, (std::vector<Span>{{0, 32}, {32, 32}}));
    EXPECT_EQ(spans.chroma.size(), 64U);
    EXPECT_EQ(part_spans(s, g, 1).spans, (std::vector<Span>{{0, 1}}));
    // Zero bars give the single boundary 0, and without a pair of boundaries there is no span.
    EXPECT_TRUE(part_spans(s, g, 0).spans.empty());
}

}  // namespace
}  // namespace tavrilen::library
