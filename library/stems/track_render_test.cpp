/*
 * Renders small WAV files from a temporary directory and reads the results back, checking pitch,
 * length, timing, errors and the shared progress counter. Pitch is judged by comparing the energy
 * at single frequencies, timing by where the loudest sample of a click lands. A recording
 * stretcher, passed in through the factory argument, shows which settings reach the stretcher and
 * in what order. The last test shares one counter across several renders, so its expected totals
 * build on one another and its steps cannot be reordered freely.
 */
#include "library/stems/track_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "library/song/audio_file.h"
#include "library/song/testing/library_fixtures.h"
#include "library/stems/stretch.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint32_t kRate = 44100;

fs::path write_source(const fs::path& path, const std::vector<float>& samples, std::uint16_t channels = 1)
{
    // EXPECT does not stop the test, so a failed write is reported here and again by whatever
    // reads the file.
    EXPECT_TRUE(save_wav_file(path, samples, channels, kRate).ok());
    return path;
}

std::vector<float> sine(std::size_t frames, double hz)
{
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) s[i] = 0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / kRate));
    return s;
}

/** Energy of one frequency over the middle second (Goertzel).  */
double energy_at(const std::vector<float>& s, double hz)
{
    // Needs at least kRate samples, or the unsigned subtraction wraps. For 132300 samples the
    // window is 44100 to 88200.
    const std::size_t from = s.size() / 2 - kRate / 2;
    // Over exactly one second, whole-number frequencies complete whole cycles, so a steady tone at
    // one of them adds almost nothing at another.
    const double w = 2 * std::numbers::pi * hz / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = from; i < from + kRate; ++i) {
        const double v = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    // Squared magnitude from the last two states, so the phase of the tone does not matter.
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

AudioBuffer read_back(const fs::path& p)
{
    auto a = read_audio_file(p);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().message());
    // A failed read gives an empty buffer, which lets the caller's size checks fail instead of
    // dereferencing an error.
    return a.ok() ? std::move(*a) : AudioBuffer{};
}

TEST(TransposeTrack, AnOctaveUpLandsAnOctaveUp)
{
    TempDir dir;
    const auto src = write_source(dir.path() / "Baixo.wav", sine(kRate * 3, 440.0));
    std::atomic<std::uint64_t> done{0};
    // Twelve semitones double the frequency, 440 to 880 Hz, while factor 1.0 keeps the length.
    ASSERT_TRUE(transpose_track_file(src, dir.path() / "out.wav", 12, 1.0, false, done).ok());
    EXPECT_EQ(done.load(), kRate * 3);
    const AudioBuffer out = read_back(dir.path() / "out.wav");
    ASSERT_EQ(out.samples.size(), kRate * 3);
    const double at_880 = energy_at(out.samples, 880.0);
    EXPECT_GT(at_880, 100 * energy_at(out.samples, 440.0));
    // Comparing with 9 Hz to either side, about 18 cents, catches a result that is slightly out of
    // tune, which the 440 Hz check would miss.
    EXPECT_GT(at_880, 10 * energy_at(out.samples, 871.0));
    EXPECT_GT(at_880, 10 * energy_at(out.samples, 889.0));
    EXPECT_FALSE(fs::exists(dir.path() / "out.parcial"));
}

TEST(TransposeTrack, ExactLengthsAndNoLatencyOffset)
{
    TempDir dir;
    struct Case {
        std::size_t frames;
        double factor;
        std::int8_t semitones;
    };
    // Covers an empty source, short sources of 1000 frames (1250 out at 0.8, 833 at 1.2), an
    // uneven length of 88217 frames (80197 at 1.1) and a key change alone.
    for (const Case c : {Case{0, 1.2, 2}, Case{1000, 0.8, 0}, Case{1000, 1.2, -3}, Case{kRate * 2 + 17, 1.1, 1},
                         Case{kRate, 1.0, 5}}) {
        const auto src = write_source(dir.path() / "in.wav", std::vector<float>(c.frames * 2, 0.1F), 2);
        std::atomic<std::uint64_t> done{0};
        // From the second case on, out.wav already exists, so the final rename has to replace a
        // file.
        ASSERT_TRUE(transpose_track_file(src, dir.path() / "out.wav", c.semitones, c.factor, false, done).ok());
        const AudioBuffer out = read_back(dir.path() / "out.wav");
        EXPECT_EQ(out.channels, 2U);
        EXPECT_EQ(out.samples.size() / 2, stretched_length(c.frames, c.factor)) << c.frames << " at " << c.factor;
    }

    // A click at 1 s comes out at 1 s / factor.
    std::vector<float> click(kRate * 3, 0.0F);
    // The click is loudest on its first frame and fades within 200, so the loudest output sample
    // marks where it landed.
    for (std::size_t j = 0; j < 200; ++j) click[kRate + j] = 0.9F * std::exp(-static_cast<float>(j) / 40.0F);
    const auto src = write_source(dir.path() / "click.wav", click);
    for (double factor : {0.8, 1.25}) {
        std::atomic<std::uint64_t> done{0};
        ASSERT_TRUE(transpose_track_file(src, dir.path() / "out.wav", 0, factor, false, done).ok());
        const AudioBuffer out = read_back(dir.path() / "out.wav");
        std::size_t loudest = 0;
        for (std::size_t i = 0; i < out.samples.size(); ++i) {
            if (std::fabs(out.samples[i]) > std::fabs(out.samples[loudest])) loudest = i;
        }
        // Expected at frame 55125 for 0.8 and 35280 for 1.25, within 220.5 frames (5 ms).
        // Stretcher latency left in the output would move the peak late.
        EXPECT_NEAR(static_cast<double>(loudest), kRate / factor, kRate * 0.005) << factor;
    }
}

/** Records what the render asks of its stretcher, and passes the input through unchanged.  */
struct SpyLog {
    // One ordered list for all kinds of call, so a comparison checks their sequence as well as
    // their values.
    std::vector<std::string> calls;
};

class SpyStretcher final : public platform::Stretcher {
public:
    // Keeps a reference to the log, which therefore has to outlive the stretcher.
    SpyStretcher(SpyLog& log, std::uint32_t channels) : log_(log), channels_(channels) {}
    void set_transpose_semitones(double s, double limit) override
    {
        log_.calls.push_back("transpose " + std::to_string(static_cast<int>(s)) + " " + std::to_string(limit));
    }
    void set_formant_factor(double f, bool compensate) override
    {
        log_.calls.push_back("formant " + std::to_string(f) + (compensate ? " compensated" : ""));
    }
    // With both latencies at zero the render has nothing to prime, no zero tail to feed and no
    // output to drop, so the source goes through process alone.
    std::size_t input_latency() const override { return 0; }
    std::size_t output_latency() const override { return 0; }
    void seek(std::span<const float>, std::size_t, double rate) override
    {
        log_.calls.push_back("seek " + std::to_string(rate));
    }
    void process(std::span<const float> in, std::size_t in_frames, std::span<float> out, std::size_t out_frames) override
    {
        // The two counts differ when the tempo changes. At 0.9 more frames are wanted than came
        // in, and the remainder keeps the zeros the render filled in; the min also prevents
        // writing past out.
        std::copy_n(in.begin(), std::min(in_frames, out_frames) * channels_, out.begin());
    }
    void flush(std::span<float>, std::size_t) override {}

private:
    SpyLog& log_;
    std::uint32_t channels_;
};

TEST(TransposeTrack, TheVocalFlagReachesTheStretcher)
{
    TempDir dir;
    const auto src = write_source(dir.path() / "in.wav", std::vector<float>(5000, 0.1F));
    for (bool vocal : {true, false}) {
        SpyLog log;
        const auto factory = [&](std::uint32_t ch, std::uint32_t) { return std::make_unique<SpyStretcher>(log, ch); };
        std::atomic<std::uint64_t> done{0};
        ASSERT_TRUE(transpose_track_file(src, dir.path() / "o.wav", 2, 1.0, vocal, done, factory).ok());
        // std::to_string prints six decimals on both sides, so the texts match without a
        // tolerance.
        std::vector<std::string> want{"transpose 2 " + std::to_string(8000.0 / kRate)};
        if (vocal) want.push_back("formant 1.000000 compensated");
        want.push_back("seek 1.000000");
        EXPECT_EQ(log.calls, want);
    }
    // Without a key change neither is set: a pure time stretch.
    SpyLog log;
    const auto factory = [&](std::uint32_t ch, std::uint32_t) { return std::make_unique<SpyStretcher>(log, ch); };
    std::atomic<std::uint64_t> done{0};
    // The vocal flag is true here on purpose: it must have no effect while semitones is 0.
    ASSERT_TRUE(transpose_track_file(src, dir.path() / "o.wav", 0, 0.9, true, done, factory).ok());
    EXPECT_EQ(log.calls, std::vector<std::string>{"seek 0.900000"});
}

TEST(TrackRenders, ErrorsAndTheProgressCounter)
{
    TempDir dir;
    const auto src = write_source(dir.path() / "in.wav", std::vector<float>(5000, 0.1F));
    // A target that cannot be replaced keeps the complete temporary file beside it.
    fs::create_directories(dir.path() / "alvo.wav" / "x");
    std::atomic<std::uint64_t> done{0};
    // The target is a directory with something in it, so the rename is the step that fails. By
    // then the whole source has been read, which is why the 5000 frames are counted despite the
    // error.
    auto r = transpose_track_file(src, dir.path() / "alvo.wav", 1, 1.0, false, done);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("nao consegui gravar '" + (dir.path() / "alvo.wav").string() + "': "))
        << r.error().message();
    EXPECT_TRUE(fs::exists(dir.path() / "alvo.parcial"));
    EXPECT_EQ(done.load(), 5000U);

    auto missing = retime_track_file(dir.path() / "nada.wav", dir.path() / "o.wav", 1.1, done);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(done.load(), 5000U) << "nothing is counted when reading fails";

    // Continuous sound: the click render declines, writes nothing and counts nothing.
    const auto tone = write_source(dir.path() / "tom.wav", sine(kRate * 2, 300.0));
    auto handled = retime_click_file(tone, dir.path() / "c.wav", 1.1, done);
    // Declining is a successful result holding false, not an error, so both levels are checked.
    ASSERT_TRUE(handled.ok());
    EXPECT_FALSE(*handled);
    EXPECT_FALSE(fs::exists(dir.path() / "c.wav"));
    EXPECT_EQ(done.load(), 5000U);

    // The same tone now takes the fallback route and is counted once, bringing the total to 5000 +
    // 88200 = 93200.
    ASSERT_TRUE(retime_track_file(tone, dir.path() / "t.wav", 1.1, done).ok());
    EXPECT_EQ(done.load(), 5000U + kRate * 2);
    // 88200 / 1.1 is 80181.8, so 80182 samples.
    EXPECT_EQ(read_back(dir.path() / "t.wav").samples.size(), stretched_length(kRate * 2, 1.1));

    const auto clicks = write_source(dir.path() / "click.wav", testing::click_signal(kRate * 2, 120));
    handled = retime_click_file(clicks, dir.path() / "c.wav", 0.8, done);
    ASSERT_TRUE(handled.ok());
    EXPECT_TRUE(*handled);
    // Slowing to 0.8 turns 88200 frames into 110250.
    EXPECT_EQ(read_back(dir.path() / "c.wav").samples.size(), stretched_length(kRate * 2, 0.8));
}

}  // namespace
}  // namespace tavrilen::library
