/*
 * Checks the waveform against small WAV files written to a temporary directory, and the JSON
 * reader against literal texts. Expected values follow from block sums divided by the loudest bin,
 * then square-rooted. The envelope cache is shared by the whole process, so the tests that depend
 * on what it holds reset it first. Those tests detect a cache hit by changing a file's content
 * behind an unchanged time stamp.
 */
#include "library/analysis/waveform.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::TempDir;
using engine::testing::WavFormat;

constexpr std::uint32_t kRate = 44100;

/** A mono float WAV whose first half holds `first` and second half `second`.  */
fs::path halves(const TempDir& dir, std::string_view name, std::uint64_t frames, float first, float second)
{
    std::vector<float> s(frames, first);
    for (std::uint64_t i = frames / 2; i < frames; ++i) s[i] = second;
    const fs::path p = dir / name;
    engine::testing::write_wav(p, WavFormat::Float32, 1, kRate, s);
    return p;
}

// A failure is recorded and gives an empty vector, so the caller's comparison fails too instead of
// reading a missing value.
std::vector<float> peaks(const WaveSource& source, std::uint64_t bins)
{
    auto w = waveform_peaks(source, bins);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error().message());
    return w.ok() ? w->peaks : std::vector<float>{};
}

TEST(Waveform, NoFilesGiveZerosAndTheMarks)
{
    WaveSource source;
    source.marks = {{0.0, 1, "Intro"}, {12.5, 2, "Refrão"}};
    auto w = waveform_peaks(source, 16);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->peaks, std::vector<float>(16, 0.0F));
    EXPECT_EQ(w->marks, source.marks);
}

TEST(Waveform, TimelineFollowsTheSegmentsInPlayOrder)
{
    TempDir dir;
    WaveSource source;
    // The quiet half comes out as sqrt(0.2 / 0.8) = 0.5.
    source.paths = {halves(dir, "a.wav", kRate, 0.8F, 0.2F)};
    // Without segments the file is drawn as it is.
    EXPECT_EQ(peaks(source, 4), (std::vector<float>{1.0F, 1.0F, 0.5F, 0.5F}));
    // Quiet half first, loud half second; an empty segment adds nothing and moves nothing.
    source.segments = {{22050, 44100}, {30000, 30000}, {0, 22050}};
    EXPECT_EQ(peaks(source, 4), (std::vector<float>{0.5F, 0.5F, 1.0F, 1.0F}));
    // A repeated section is drawn twice.
    source.segments = {{0, 22050}, {0, 22050}};
    // Both segments read blocks 0 to 24, but the second is placed from frame 22050 of the timeline
    // on.
    EXPECT_EQ(peaks(source, 4), (std::vector<float>{1.0F, 1.0F, 1.0F, 1.0F}));
    // Past the end of every file nothing is found.
    source.segments = {{0, 88200}};
    // The bins are 22050 frames wide here. The file has 50 blocks, so the walk stops at frame
    // 44100 and the last two bins stay at zero.
    EXPECT_EQ(peaks(source, 4), (std::vector<float>{1.0F, 0.5F, 0.0F, 0.0F}));
}

TEST(Waveform, NarrowBinsAreFilledFromTheLastBlock)
{
    // 30 s in 4,000 bins: a 20 ms block spans about 2.7 bins, so most bins get no block.
    TempDir dir;
    WaveSource source;
    source.paths = {halves(dir, "long.wav", 30 * kRate, 0.5F, 0.5F)};
    // A bin is 330.75 frames wide. The last block starts in bin 3997, and bins 3998 and 3999 take
    // their value from it.
    EXPECT_EQ(peaks(source, 4000), std::vector<float>(4000, 1.0F));
}

TEST(Waveform, FilesAddUpAndSilenceStaysZero)
{
    TempDir dir;
    WaveSource source;
    source.paths = {halves(dir, "s1.wav", kRate, 0.0F, 0.0F), halves(dir, "s2.wav", kRate, 0.0F, 0.0F)};
    EXPECT_EQ(peaks(source, 8), std::vector<float>(8, 0.0F));
    source.paths = {halves(dir, "x.wav", kRate, 0.2F, 0.0F), halves(dir, "y.wav", kRate / 4, 0.6F, 0.6F)};
    // First quarter: 0.2 + 0.6; second: 0.2 + 0.0 (y has ended); second half: silence.
    const auto p = peaks(source, 4);
    // The shorter file has 11025 frames, which is 12 full blocks and a partial one. That partial
    // block starts at 10584, still in the first bin, so the second bin holds 0.2 alone.
    EXPECT_EQ(p[0], 1.0F);
    EXPECT_NEAR(p[1], std::sqrt(0.2 / 0.8), 1e-6);
    EXPECT_EQ(p[2], 0.0F);
    // A stereo file counts as the mean of its channels.
    std::vector<float> left_only(2 * kRate, 0.0F);
    // Samples are interleaved, so even indices are the left channel and the mean is 0.4. With the
    // other file the first half sums to 0.8, and the second half keeps 0.4, half the top.
    for (std::size_t i = 0; i < left_only.size(); i += 2) left_only[i] = 0.8F;
    engine::testing::write_wav(dir / "stereo.wav", WavFormat::Float32, 2, kRate, left_only);
    source.paths = {dir / "stereo.wav", halves(dir, "z.wav", kRate, 0.4F, 0.0F)};
    const auto q = peaks(source, 4);
    EXPECT_EQ(q[0], 1.0F);
    EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-6);
}

TEST(Waveform, UnreadableFileFailsWithTheReadersText)
{
    TempDir dir;
    WaveSource source;
    // The readable file comes first, so the call must fail even though part of the song decodes.
    source.paths = {halves(dir, "ok.wav", kRate, 0.5F, 0.5F), dir / "missing.wav"};
    auto w = waveform_peaks(source, 16);
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().message().find("nao consegui abrir"), std::string::npos) << w.error().message();
}

/** Rewrites the file with other content but its old time stamp: only a cache hit still sees
    the old content.  */
void rewrite_keeping_time(const TempDir& dir, const fs::path& p)
{
    // Read before the rewrite, which would otherwise replace it with the current time.
    const auto time = fs::last_write_time(p);
    halves(dir, p.filename().string(), kRate, 0.5F, 0.0F);
    fs::last_write_time(p, time);
}

TEST(Waveform, EnvelopeIsDecodedOncePerFilesAndTimes)
{
    detail::reset_waveform_cache();
    TempDir dir;
    WaveSource source;
    source.paths = {halves(dir, "song.wav", kRate, 0.5F, 0.5F)};
    EXPECT_EQ(peaks(source, 16), std::vector<float>(16, 1.0F));
    rewrite_keeping_time(dir, source.paths[0]);
    // A fresh decode would give zeros in the second half. At 32 bins a bin is about 1378 frames,
    // wider than a block, so no filling could hide them.
    EXPECT_EQ(peaks(source, 32), std::vector<float>(32, 1.0F)) << "another bin count reuses the envelope";
    fs::last_write_time(source.paths[0], fs::last_write_time(source.paths[0]) + std::chrono::seconds(5));
    EXPECT_EQ(peaks(source, 4), (std::vector<float>{1.0F, 1.0F, 0.0F, 0.0F})) << "a new time is a new key";
}

TEST(Waveform, CacheIsEmptiedWhenItHoldsMoreThanSixteenSongs)
{
    // Entries left by other tests would count towards the limit and move the point where the cache
    // empties.
    detail::reset_waveform_cache();
    TempDir dir;
    WaveSource first;
    first.paths = {halves(dir, "first.wav", kRate, 0.5F, 0.5F)};
    EXPECT_EQ(peaks(first, 4), std::vector<float>(4, 1.0F));
    for (int i = 0; i < 16; ++i) {
        WaveSource other;
        other.paths = {halves(dir, "song" + std::to_string(i) + ".wav", 4410, 0.1F, 0.1F)};
        (void)peaks(other, 4);
    }
    rewrite_keeping_time(dir, first.paths[0]);
    // This is a hit and stores nothing, so the cache still holds 17 entries when the next song
    // arrives.
    EXPECT_EQ(peaks(first, 4), std::vector<float>(4, 1.0F)) << "17 songs are all kept";
    WaveSource eighteenth;
    eighteenth.paths = {halves(dir, "new.wav", 4410, 0.1F, 0.1F)};
    (void)peaks(eighteenth, 4);
    // The new song's store found 17 entries and cleared them, so the first file is decoded again
    // and its rewritten, half-silent content shows.
    EXPECT_EQ(peaks(first, 4), (std::vector<float>{1.0F, 1.0F, 0.0F, 0.0F})) << "the 18th key emptied the cache";
}

TEST(WaveSourceJson, ReadsTheReplyFormOrNull)
{
    auto none = wave_source_from_json(json::Value());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    auto source = wave_source_from_json(json::Value::parse(
        R"({"paths":["/a.wav"],"segments":[[0,10]],"marks":[{"at_s":1.5,"section":2,"name":"Verso"}]})"));
    ASSERT_TRUE(source.ok()) << source.error().message();
    // The first dereference opens the Result, the second the optional inside it.
    EXPECT_EQ(**source, (WaveSource{{"/a.wav"}, {{0, 10}}, {{1.5, 2, "Verso"}}}));
    auto bad = wave_source_from_json(json::Value::parse(R"({"paths":[],"segments":[[0,-1]],"marks":[]})"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "fonte da forma de onda invalida: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace tavrilen::library
