/*
 * Checks the converter against signals whose converted form can be computed: an impulse, sines, a
 * constant and the output of libsoxr. Inputs are built in whole chunks of 256 frames, fed through
 * process_chunk_rt in order, and the returned frames are appended or compared on the spot. The
 * comparisons rest on one time rule: output frame k equals the input at k / ratio minus half the
 * kernel. Frames near the start are left out of the accuracy measurements because their kernel
 * still covers the silence placed before the input.
 */
#include "engine/resampler.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <soxr.h>

namespace tavrilen::engine {
namespace {

/** Runs the input (a multiple of the chunk, mono) through a converter at `ratio`.  */
std::vector<float> convert(const std::vector<float>& in, double ratio)
{
    // The base ratio stays 1.0 here and the wanted ratio is set afterwards, so callers can pass 1
    // / 1.01 to 1.01. The checks are EXPECT because gtest's ASSERT macros need a function
    // returning void.
    auto r = SincResampler::create(SincSettings{1, 1.0, 1.01, 256, 256, 128, 0.9470547});
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r->set_ratio(ratio));
    std::vector<float> out;
    std::vector<float> buf(r->max_output_frames());
    for (std::size_t i = 0; i + 256 <= in.size(); i += 256) {
        const std::size_t n = r->process_chunk_rt(in.data() + i, buf.data());
        EXPECT_LE(n, r->max_output_frames());
        // Only the first n frames of buf belong to this chunk; the rest is left from earlier
        // calls.
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// The time t counts input samples at 44100 Hz and may be fractional, which gives the ideal value
// between two samples.
double sine_at(double t, double hz) { return 0.5 * std::sin(2.0 * std::numbers::pi * hz * t / 44100); }

TEST(SincResampler, FixedSettingsAndRefusals)
{
    auto r = SincResampler::create(SincSettings{});
    ASSERT_TRUE(r.ok());
    // 256 x 1.0 x 1.01 = 258.56, cut to 258, plus 10 spare frames.
    EXPECT_EQ(r->max_output_frames(), 268U);
    EXPECT_EQ(r->output_delay(), 128.0);
    EXPECT_FALSE(r->set_ratio(1.02));
    EXPECT_FALSE(r->set_ratio(std::nan("")));
    // The lower limit is inclusive, so exactly 1 / 1.01 passes.
    EXPECT_TRUE(r->set_ratio(1.0 / 1.01));
    // Exact equality holds because multiplying by 128, a power of two, adds no rounding.
    EXPECT_EQ(r->output_delay(), 128.0 / 1.01);
    EXPECT_EQ(SincResampler::create(SincSettings{0}).error().message(),
              "o conversor precisa de pelo menos 1 canal");
}

TEST(SincResampler, ImpulseComesOutHalfTheSincLengthLater)
{
    std::vector<float> in(2048, 0.0F);
    // Frame 300 lies in the second chunk, so the kernels that reach it also span frames kept from
    // the chunk before.
    in[300] = 1.0F;
    const auto out = convert(in, 1.0);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    }
    EXPECT_EQ(peak, 300U + 128);
    // At the peak the kernel is at tau = 0, where the window is 1 and the sinc equals the cut-off.
    EXPECT_NEAR(out[peak], 0.947, 0.01) << "the cut-off's share of a full-band impulse";
}

TEST(SincResampler, ConvertsASineAccuratelyAtTheEdgesOfTheRatioRange)
{
    const std::size_t frames = 256 * 400;
    std::vector<float> in(frames);
    for (std::size_t i = 0; i < frames; ++i) in[i] = static_cast<float>(sine_at(i, 997.0));
    for (const double ratio : {1.0, 1.0 / 1.01, 0.999, 1.001, 1.01}) {
        const auto out = convert(in, ratio);
        EXPECT_NEAR(static_cast<double>(out.size()), frames * ratio, 2.0) << ratio;
        // Output frame k stands for input time k / ratio - 128.
        double signal = 0;
        double noise = 0;
        // Adding to k instead of subtracting from the unsigned size keeps a short output from
        // wrapping round.
        for (std::size_t k = 1000; k + 1000 < out.size(); ++k) {
            const double expected = sine_at(static_cast<double>(k) / ratio - 128.0, 997.0);
            signal += expected * expected;
            noise += (out[k] - expected) * (out[k] - expected);
        }
        // These are sums of squares, hence 10 x log10; 100 dB puts the error at 1/100000 of the
        // signal's amplitude.
        EXPECT_GT(10.0 * std::log10(signal / noise), 100.0) << "ratio " << ratio;
    }
}

TEST(SincResampler, AgreesWithLibsoxr)
{
    const double ratio = 1.0007;
    const std::size_t frames = 256 * 300;
    std::vector<float> in(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        in[i] = static_cast<float>(sine_at(i, 440.0) + 0.5 * sine_at(i, 5000.0));
    }
    const auto ours = convert(in, ratio);
    // Delaying soxr's input by 128 frames lines its output up with ours.
    std::vector<float> delayed(128, 0.0F);
    delayed.insert(delayed.end(), in.begin(), in.end());
    // The 128 frames of delay lengthen the result too, so the size comes from the delayed input,
    // with 100 frames to spare.
    std::vector<float> theirs(static_cast<std::size_t>(delayed.size() * ratio) + 100);
    std::size_t done = 0;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // The rates matter here only through their quotient, which is the ratio given to convert.
    const soxr_error_t err = soxr_oneshot(44100, 44100 * ratio, 1, delayed.data(), delayed.size(),
                                          nullptr, theirs.data(), theirs.size(), &done, &io,
                                          &quality, nullptr);
    ASSERT_EQ(err, nullptr);
    double diff = 0;
    double energy = 0;
    // The two outputs differ in length, since soxr also converts the 128 added frames, so the
    // shorter one bounds the comparison.
    for (std::size_t k = 2000; k + 2000 < std::min(done, ours.size()); ++k) {
        diff += (ours[k] - theirs[k]) * (ours[k] - theirs[k]);
        energy += theirs[k] * theirs[k];
    }
    EXPECT_GT(10.0 * std::log10(energy / diff), 90.0);
}

/** Signal-to-distortion ratio in dB of a converted 997 Hz sine against the ideal one, over the
    whole output but the first and last kernel's worth.  */
double sine_snr_db(const std::vector<float>& out, double ratio, double delay_in)
{
    double signal = 0;
    double noise = 0;
    // The kernel spans 2 x delay_in input frames, so this skips two kernel lengths in output
    // frames plus 8: 520 both at ratio 1 (delay 128) and at 0.25 (delay 512).
    const auto margin = static_cast<std::size_t>(4 * delay_in * ratio) + 8;
    for (std::size_t k = margin; k + margin < out.size(); ++k) {
        const double expected = sine_at(static_cast<double>(k) / ratio - delay_in, 997.0);
        signal += expected * expected;
        noise += (out[k] - expected) * (out[k] - expected);
    }
    // An output too short for both margins gives 0 / 0, a NaN, which fails the caller's EXPECT_GT.
    return 10.0 * std::log10(signal / noise);
}

TEST(SincResampler, EveryBaseRatioGivesExactlyItsFramesOverALongRun)
{
    // Output frame k exists once input time k / ratio lies before the end of the input, so after
    // m chunks there are exactly ceil(m x chunk x ratio) frames: none dropped, none repeated. The
    // sine lined up over the whole run shows that none was skipped in between.
    constexpr std::size_t kChunks = 1200;
    std::vector<float> in(256 * kChunks);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(sine_at(i, 997.0));
    struct Case {
        double base;
        double drift;  // the ratio set within the relative limit
    };
    // Bases below 1 stretch the kernel: 44100 / 48000 needs 278.6 taps, rounded up to 280. The
    // drift leaves the taps as they are, since they follow the base ratio alone.
    const Case cases[] = {{0.25, 1.0},          {0.25, 1.01},          {0.5, 1.0 / 1.01},
                          {44100.0 / 48000, 1}, {1.0, 1.0},            {1.0, 1.01},
                          {1.0, 1.0 / 1.01},    {48000.0 / 44100, 1.0}, {48000.0 / 44100, 1.007},
                          {2.0, 1.0},           {3.0, 1.0 / 1.01},     {4.0, 1.0},
                          {4.0, 1.01}};
    for (const Case& c : cases) {
        auto r = SincResampler::create(SincSettings{1, c.base, 1.01, 256, 256, 128, 0.9470547});
        ASSERT_TRUE(r.ok()) << c.base;
        const double ratio = c.base * c.drift;
        ASSERT_TRUE(r->set_ratio(ratio)) << c.base;
        std::vector<float> out;
        std::vector<float> buf(r->max_output_frames());
        for (std::size_t i = 0; i < kChunks; ++i) {
            const std::size_t n = r->process_chunk_rt(in.data() + i * 256, buf.data());
            ASSERT_LE(n, r->max_output_frames());
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            // Where the input end falls exactly on an output's time, rounding decides whether
            // that output is made now or with the next chunk.
            const double due = 256.0 * static_cast<double>(i + 1) * ratio;
            const double whole = std::round(due);
            // At base 0.25 without drift, 64 frames are due after the first chunk, and frame 64
            // falls exactly on the input's end. It is made early only if the summed time rounds
            // below that point.
            if (std::fabs(due - whole) < 1e-6) {
                ASSERT_TRUE(out.size() == whole || out.size() == whole + 1)
                    << "base " << c.base << " drift " << c.drift << " chunk " << i;
            } else {
                // At 48000 / 44100 the first chunk makes 278.64 frames due, so 279 must exist. The
                // count is cumulative, so a frame lost in one chunk also shows in later ones.
                ASSERT_EQ(out.size(), std::ceil(due))
                    << "base " << c.base << " drift " << c.drift << " chunk " << i;
            }
        }
        EXPECT_GT(sine_snr_db(out, ratio, r->taps() / 2.0), 130.0)
            << "base " << c.base << " drift " << c.drift;
    }
}

TEST(SincResampler, RatioMovingWithinItsLimitDropsNothing)
{
    // A drift loop trims the ratio every chunk; the output follows the input time exactly.
    constexpr std::size_t kChunks = 1500;
    std::vector<float> in(256 * kChunks);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(sine_at(i, 997.0));
    for (const double base : {0.25, 48000.0 / 44100, 4.0}) {
        auto r = SincResampler::create(SincSettings{1, base, 1.01, 256, 256, 128, 0.9470547});
        ASSERT_TRUE(r.ok());
        std::vector<float> buf(r->max_output_frames());
        double t = 0;  // input time of the next output
        double worst = 0;
        const double delay = r->taps() / 2.0;
        for (std::size_t i = 0; i < kChunks; ++i) {
            // The swing of 0.0099 stays just inside both limits: 1.0099 is below 1.01, and 0.9901
            // is above 1 / 1.01 = 0.990099.
            const double ratio = base * (1.0 + 0.0099 * std::sin(static_cast<double>(i) / 40.0));
            ASSERT_TRUE(r->set_ratio(ratio));
            const std::size_t n = r->process_chunk_rt(in.data() + i * 256, buf.data());
            // With a changing ratio k / ratio no longer gives the time, so t is summed step by
            // step as the converter does, including the step after a chunk's last frame.
            for (std::size_t k = 0; k < n; ++k, t += 1.0 / ratio) {
                if (t < 4 * delay) continue;
                worst = std::max(worst, std::fabs(buf[k] - sine_at(t - delay, 997.0)));
            }
            // The next output lies at or past the end of the input so far, by less than one step,
            // or about 4 input frames at base 0.25.
            ASSERT_NEAR(t, 256.0 * (i + 1), 1.0 / ratio + 1e-6) << base << " chunk " << i;
        }
        EXPECT_LT(worst, 1e-4) << base;
    }
}

TEST(SincResampler, GoingDownInRateKeepsOutTheBandAboveTheNewNyquist)
{
    // 15 kHz at 44.1 kHz converted to a quarter of the rate (Nyquist 5.5 kHz) must vanish.
    auto r = SincResampler::create(SincSettings{1, 0.25, 1.01, 256, 256, 128, 0.9470547});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->taps(), 1024U);
    EXPECT_EQ(r->output_delay(), 128.0);
    std::vector<float> in(256 * 200);
    // Let through, 15 kHz would fold to 3975 Hz at the output rate of 11025 Hz and show up in the
    // peak.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(sine_at(i, 15000.0));
    std::vector<float> buf(r->max_output_frames());
    double peak = 0;
    for (std::size_t i = 0; i < 200; ++i) {
        const std::size_t n = r->process_chunk_rt(in.data() + i * 256, buf.data());
        for (std::size_t k = 0; k < n; ++k) {
            // The sine's abrupt start holds energy in the pass band; the 1024 taps clear it after
            // about four chunks, well before chunk 21.
            if (i > 20) peak = std::max(peak, static_cast<double>(std::fabs(buf[k])));
        }
    }
    EXPECT_LT(20.0 * std::log10(peak / 0.5), -120.0);
}

TEST(SincResampler, BaseRatioOutsideItsRangeIsRefused)
{
    for (const double base : {0.2, 4.5, 0.0, -1.0}) {
        auto r = SincResampler::create(SincSettings{1, base});
        ASSERT_FALSE(r.ok()) << base;
        EXPECT_EQ(r.error().message(), "razao de conversao invalida");
    }
}

TEST(SincResampler, StereoChannelsStayApart)
{
    auto r = SincResampler::create(SincSettings{2});
    ASSERT_TRUE(r.ok());
    std::vector<float> in(512, 0.0F);
    for (std::size_t i = 0; i < 256; ++i) in[2 * i] = 0.5F;
    std::vector<float> out(r->max_output_frames() * 2);
    // Each call overwrites out, so the checks see the fourth chunk, whose kernels cover constant
    // input and no initial silence.
    for (int i = 0; i < 4; ++i) r->process_chunk_rt(in.data(), out.data());
    // Indices 200 and 201 are the left and right samples of frame 100; unity gain at DC keeps the
    // left at 0.5.
    EXPECT_NEAR(out[200], 0.5F, 1e-4F);
    EXPECT_NEAR(out[201], 0.0F, 1e-6F);
}

}  // namespace
}  // namespace tavrilen::engine
