/*
 * Changes the length of interleaved audio without resampling it: the output has frames / x frames,
 * so x above 1 shortens. time_stretch mixes the audio to mono, finds the onsets and ties each
 * usable one to an output position as an Anchor. segment_audio then fills the slot between two
 * anchors by copying, by looping the end or by overlap-add in wsola_segment, and time_stretch
 * crossfades the slots into the result. The steps share one Work, whose window, mono and 4:1
 * signals must be filled before the first segment is made.
 */
#include "library/stems/stretch.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include "platform/fft.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

using I64 = std::int64_t;

constexpr float kTwoPi = 6.2831855F;
constexpr float kLowest = -3.4028235e38F;

I64 round_i64(double v) { return platform::saturate_round<I64>(v); }

// Round half away from zero of an unsigned quantity, saturated.
std::uint64_t round_u64(double v) { return platform::saturate_round<std::uint64_t>(v); }

I64 at_least(I64 v, I64 floor) { return std::max(v, floor); }

constexpr int kOnsetFftSize = 1024;

/** The spectral-flux envelope: one value per hop, frames 0 .. L / hop.  */
std::vector<float> flux_envelope(std::span<const float> x, I64 hop)
{
    const I64 length = static_cast<I64>(x.size());
    const I64 n = length / hop;
    std::vector<float> window(kOnsetFftSize);
    for (int k = 0; k < kOnsetFftSize; ++k) {
        window[k] = 0.5F - 0.5F * std::cos(static_cast<float>(k) * kTwoPi * (1.0F / 1024.0F));
    }
    platform::FrameFft fft(kOnsetFftSize);
    std::vector<float> prev(512, 0.0F);
    std::vector<float> env(static_cast<std::size_t>(n + 1), 0.0F);
    for (I64 f = 0; f <= n; ++f) {
        const std::span<float> in = fft.input();
        // Centres the frame on sample f * hop. What lies outside the signal reads as zero, so
        // frame 0 is 512 zeros followed by the first 512 samples.
        const I64 first = f * hop - 512;
        for (I64 k = 0; k < kOnsetFftSize; ++k) {
            const I64 at = first + k;
            in[static_cast<std::size_t>(k)] = (at >= 0 && at < length) ? x[static_cast<std::size_t>(at)] * window[k] : 0.0F;
        }
        fft.execute();
        const auto out = fft.output();
        float sum = 0.0F;
        for (int b = 1; b < 512; ++b) {
            const float mag = std::hypot(out[b].real(), out[b].imag());
            const float c = std::log(1.0F + mag * 10.0F * (1.0F / 256.0F));
            // Only bins that grew since the last frame count; a decay adds nothing. `prev` starts
            // at zero, so frame 0 counts its whole spectrum as growth.
            sum += std::max(0.0F, c - prev[b]);
            prev[b] = c;
        }
        env[static_cast<std::size_t>(f)] = sum;
    }
    return env;
}

// An input frame and the output frame it lands on. Two neighbours bound one segment.
struct Anchor {
    I64 in = 0;
    I64 out = 0;
};

// Lengths in frames at the rate of the audio.
struct Sizes {
    I64 window = 0;  // W
    I64 lead = 0;
    I64 fade = 0;  // X
    I64 short_limit = 0;
    I64 attack_cap = 0;
    I64 loop_tail = 0;
};

Sizes sizes_for(std::uint32_t rate)
{
    const double r = rate;
    Sizes s;
    // Masked to a multiple of 8, so that the half and quarter windows used later are whole
    // numbers. At 44,100 Hz, 24 ms is 1058.4, rounded to 1058 and masked to 1056.
    s.window = at_least(round_i64(r * 24 / 1000) & ~I64{7}, 64);
    s.lead = round_i64(r * 5 / 1000);
    // At least 1, because time_stretch divides by it.
    s.fade = at_least(round_i64(r * 4 / 1000), 1);
    s.short_limit = round_i64(r * 350 / 1000);
    s.attack_cap = round_i64(r * 60 / 1000);
    s.loop_tail = round_i64(r * 12 / 1000);
    return s;
}

/** What one stretch call works on.  */
struct Work {
    // Held by reference, so the buffer must outlive the Work.
    const AudioBuffer& audio;
    I64 channels;
    I64 frames;  // F
    Sizes sz;
    std::vector<float> window;  // Hann of W points
    std::vector<float> mono;
    std::vector<float> dec;  // mono reduced 4:1
};

std::vector<float> frames_of(const Work& w, I64 start, I64 count)
{
    // Negative values are raised to 0 before the cast, which would otherwise turn them into huge
    // unsigned ones.
    return frame_segment(w.audio, static_cast<std::uint64_t>(std::max<I64>(start, 0)),
                         static_cast<std::uint64_t>(std::max<I64>(count, 0)));
}

/** Grows the segment by ping-pong looping over the last T input frames before `end_in`.  */
std::vector<float> looped_segment(const Work& w, I64 in, I64 end_in, I64 seg_in, I64 ext)
{
    std::vector<float> seg = frames_of(w, in, seg_in);
    seg.resize(static_cast<std::size_t>(ext * w.channels), 0.0F);
    const I64 t = std::max<I64>(1, std::min(w.sz.loop_tail, seg_in));
    const auto& src = w.audio.samples;
    for (I64 j = 0; j < ext - seg_in; ++j) {
        const I64 p = j % (2 * t);
        // Runs backwards from the end, then forwards again. With t = 3 and end_in = 100 the frames
        // are 99, 98, 97, 97, 98, 99 and so on, so each turn repeats a frame instead of jumping.
        const I64 frame = p < t ? end_in - 1 - p : end_in - 2 * t + p;
        for (I64 ch = 0; ch < w.channels; ++ch) {
            const auto from = static_cast<std::size_t>(frame * w.channels + ch);
            seg[static_cast<std::size_t>((seg_in + j) * w.channels + ch)] = from < src.size() ? src[from] : 0.0F;
        }
    }
    return seg;
}

/** Overlap-add of Hann windows after the protected attack; `keep` > 0 frames are copied as they
    are, and outlen = ext - keep > 0 frames are synthesised.  */
std::vector<float> wsola_segment(const Work& w, I64 in, I64 end_in, I64 cap, I64 keep, I64 ext)
{
    const I64 win = w.sz.window;
    const I64 half = win / 2;
    const I64 quarter = win / 4;
    const I64 ch_count = w.channels;
    const I64 base = in + keep;
    const I64 inlen = end_in - base;
    // The furthest window start that still ends by end_in. segment_audio comes here only with
    // inlen of at least two windows, so this is positive.
    const I64 maxrel = inlen - win;
    const I64 outlen = ext - keep;
    const double ratio = static_cast<double>(inlen) / static_cast<double>(std::max<I64>(1, outlen));
    const I64 dec_len = static_cast<I64>(w.dec.size());
    const auto& src = w.audio.samples;

    // The last window starts before outlen + half and so ends before outlen + 1.5 windows, which
    // stays inside this buffer.
    std::vector<float> acc(static_cast<std::size_t>((2 * win + outlen) * ch_count), 0.0F);
    I64 prev_rel = 0;
    // Windows are half a window apart. Going on to outlen + half puts two of them over every
    // output frame from the second half window on, so the level does not sag at the end.
    for (I64 k = 0; k * half < outlen + half; ++k) {
        I64 rel = 0;
        // The first window stays at `base`, where it carries straight on from the copied attack.
        if (k > 0) {
            // `nominal` is where the time ratio wants to read; `natural` is where the previous
            // window would simply continue. The search looks within a quarter window of the first
            // for the start that sounds most like the second.
            const I64 nominal = base + std::min(round_i64(static_cast<double>(k * half) * ratio), maxrel);
            const I64 natural = base + std::min(prev_rel + half, maxrel);
            const I64 lo = std::max(base, std::max<I64>(nominal - quarter, 0));
            const I64 hi = std::min(nominal + quarter, base + maxrel);
            I64 choice = std::clamp(nominal, lo, std::max(lo, hi));
            float best = kLowest;
            const I64 ref = natural / 4;
            // Coarse pass on the 4:1 signal: a step of 4 input frames is one value there, and a
            // quarter window of values spans a whole window of input.
            for (I64 p = lo; p <= hi; p += 4) {
                const I64 cand = p / 4;
                const I64 count = std::max<I64>(0, std::min({quarter, dec_len - ref, dec_len - cand}));
                float corr = 0.0F;
                for (I64 t = 0; t < count; ++t) corr += w.dec[ref + t] * w.dec[cand + t];
                if (corr > best) {
                    best = corr;
                    choice = p;
                }
            }
            best = kLowest;
            I64 winner = choice;
            // Fine pass at full rate over the 3 starts on either side, which covers those skipped
            // by the coarse step. Starts end at base + maxrel, so the unchecked reads from `mono`
            // stay before end_in.
            const I64 fine_hi = std::min(hi, choice + 3);
            for (I64 p = std::max(lo, std::max<I64>(choice - 3, 0)); p <= fine_hi; ++p) {
                float corr = 0.0F;
                for (I64 t = 0; t < win; ++t) corr += w.mono[natural + t] * w.mono[p + t];
                if (corr > best) {
                    best = corr;
                    winner = p;
                }
            }
            rel = winner - base;
        }
        // Stored relative to `base`, since the next window's `natural` adds half a window to it.
        prev_rel = rel;
        const I64 out_at = k * half;
        for (I64 i = 0; i < win; ++i) {
            const float g = w.window[i];
            const I64 from = (base + rel + i) * ch_count;
            float* to = &acc[static_cast<std::size_t>((out_at + i) * ch_count)];
            for (I64 ch = 0; ch < ch_count; ++ch) {
                const auto s = static_cast<std::size_t>(from + ch);
                to[ch] += (s < src.size() ? src[s] : 0.0F) * g;
            }
        }
    }

    std::vector<float> seg = frames_of(w, in, cap);
    seg.resize(static_cast<std::size_t>(std::max(ext, cap) * ch_count), 0.0F);
    // The half window after `keep` fades out by 1 - window while the first synthesised window
    // fades in by the same curve, so the two gains add up to 1.
    for (I64 j = 0; j < half; ++j) {
        const float g = 1.0F - w.window[j];
        for (I64 ch = 0; ch < ch_count; ++ch) seg[static_cast<std::size_t>((keep + j) * ch_count + ch)] *= g;
    }
    for (I64 i = 0; i < outlen * ch_count; ++i) seg[static_cast<std::size_t>(keep * ch_count + i)] += acc[i];
    return seg;
}

/** The segment audio of one anchor: ext frames, by the first strategy that applies.  */
std::vector<float> segment_audio(const Work& w, Anchor a, Anchor end, I64 ext)
{
    const I64 seg_out = end.out - a.out;
    const I64 seg_in = end.in - a.in;
    const I64 half = w.sz.window / 2;
    // A short segment that need not grow is played from its start and cut. The fade frames in
    // `ext` are simply the input that follows.
    if (seg_out <= seg_in && seg_in <= w.sz.short_limit) return frames_of(w, a.in, ext);
    // The attack to protect is 60% of the segment, at most 60 ms. The last half window of it is
    // the crossfade, and `keep` is what comes before.
    const I64 cap = std::min(static_cast<I64>(std::floor(0.6 * static_cast<double>(seg_in))), w.sz.attack_cap);
    const I64 keep = cap - half;
    // Overlap-add needs two windows of input after `keep`. At 44,100 Hz a segment of 3,900 frames
    // has cap 2,340 and keep 1,812, leaving 2,088 of the 2,112 needed, so it is looped if it must
    // grow.
    if (cap < half || seg_in - keep < 2 * w.sz.window) {
        if (seg_out <= seg_in) return frames_of(w, a.in, ext);
        return looped_segment(w, a.in, end.in, seg_in, ext);
    }
    // A factor so large that the slot is shorter than the protected attack leaves nothing to
    // synthesise: the segment is cut to its slot instead.
    if (ext - keep <= 0) return frames_of(w, a.in, ext);
    return wsola_segment(w, a.in, end.in, cap, keep, ext);
}

}  // namespace

std::uint64_t stretched_length(std::uint64_t frames, double x)
{
    // Returned as it is, because a very large count would lose digits on the way through double.
    if (x == 1.0) return frames;
    return round_u64(static_cast<double>(frames) / x);
}

std::vector<float> mono_mix(std::span<const float> samples, std::uint32_t channels)
{
    if (channels == 0) return {};
    // Rounded up, so an incomplete last frame is mixed too: 5 samples in 2 channels give 3 frames,
    // the last being half of the fifth sample.
    const std::size_t frames = (samples.size() + channels - 1) / channels;
    const float scale = 1.0F / static_cast<float>(channels);
    std::vector<float> out(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0F;
        const std::size_t end = std::min(samples.size(), (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i) sum += samples[i];
        out[f] = sum * scale;
    }
    return out;
}

std::vector<float> frame_segment(const AudioBuffer& audio, std::uint64_t start, std::uint64_t count)
{
    const std::uint64_t ch = std::max<std::uint32_t>(audio.channels, 1);
    std::vector<float> out(static_cast<std::size_t>(count * ch), 0.0F);
    const std::uint64_t frames = audio.samples.size() / ch;
    // Returning here also keeps `frames - start` below from wrapping. The result has `count`
    // frames in every case, zero where the audio has ended.
    if (start >= frames) return out;
    const std::uint64_t n = std::min(count, frames - start);
    std::copy_n(audio.samples.begin() + static_cast<std::ptrdiff_t>(start * ch), static_cast<std::ptrdiff_t>(n * ch),
                out.begin());
    return out;
}

std::vector<std::uint64_t> onset_positions(std::span<const float> x, std::uint32_t rate)
{
    std::vector<std::uint64_t> onsets;
    if (rate == 0) return onsets;
    const double r = rate;
    const I64 length = static_cast<I64>(x.size());
    const I64 hop = at_least(round_i64(0.0058 * r), 64);
    const I64 n = length / hop;
    const std::vector<float> env = flux_envelope(x, hop);

    std::vector<float> sorted = env;
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) {
        // IEEE total order on the bit patterns.
        const auto key = [](float v) {
            std::int32_t i = 0;
            std::memcpy(&i, &v, sizeof i);
            // Flips the lower 31 bits of negative values so that larger magnitudes sort lower. NaN
            // gets a fixed place as well, whereas plain < on NaN would break the ordering
            // std::sort relies on.
            return i < 0 ? (i ^ INT32_MAX) : i;
        };
        return key(a) < key(b);
    });
    // The 99.5% point of the envelope rather than its peak, so a few extreme hops do not set the
    // scale. Short inputs do get the peak: 100 values give index 99.
    const float thr = sorted[static_cast<std::size_t>(std::floor(static_cast<double>(n + 1) * 0.995))];
    // Near silence has no onsets, and the divisions by `thr` below need it above zero.
    if (static_cast<double>(thr) <= 1e-9) return onsets;

    // Turns times into hops. At 44,100 Hz a hop is 256 samples or 5.8 ms, so 30, 100 and 20 ms
    // become 5, 17 and 3 hops.
    const double dt = static_cast<double>(hop) / r;
    const I64 w30 = at_least(round_i64(0.03 / dt), 1);
    const I64 w100 = at_least(round_i64(0.1 / dt), 1);
    const I64 w20 = at_least(round_i64(0.02 / dt), 1);
    const I64 r10 = round_i64(r * 10 / 1000);
    const I64 nn = at_least(round_i64(r * 0.7 / 1000), 8);
    const I64 r6 = round_i64(r * 6 / 1000);
    const I64 r15 = round_i64(r * 15 / 1000);

    std::optional<I64> last_passing;
    std::vector<float> rms;
    for (I64 k = 1; k <= n; ++k) {
        const float ek = env[k];
        bool is_max = true;
        for (I64 j = std::max<I64>(0, k - w30); j <= std::min(k + w30, n); ++j) {
            // Equal neighbours do not disqualify a peak; the distance test on last_passing then
            // keeps only the first of a plateau.
            if (env[j] > ek) {
                is_max = false;
                break;
            }
        }
        if (!is_max) continue;
        const I64 m0 = std::max<I64>(0, k - w100);
        const I64 m1 = std::min(k + w20, n);
        float sum = 0.0F;
        for (I64 j = m0; j <= m1; ++j) sum += env[j];
        const float mean = sum / static_cast<float>(m1 - m0 + 1);
        // The peak must stand above its local mean by 6% of `thr`. Written as a negation so that
        // NaN is rejected.
        if (!(ek / thr >= mean / thr + 0.06F)) continue;
        if (last_passing && k - *last_passing < w30) continue;
        // Set before the position is refined, so a peak dropped further down still blocks its
        // neighbours.
        last_passing = k;

        const I64 c = k * hop;
        // The envelope is only exact to a hop, so the onset is now searched in the samples around
        // the frame centre, with 10 ms more in front for the walk back.
        const I64 a = std::max<I64>(0, c - (r10 + 768));
        const I64 b = std::min(c + 512, length);
        const I64 span = b - a;
        if (span < 3 * nn) continue;
        rms.assign(static_cast<std::size_t>(span), 0.0F);
        double s = 0.0;
        for (I64 j = 0; j < span; ++j) {
            const float v = x[a + j];
            s += static_cast<double>(v * v);
            if (j >= nn) {
                const float old = x[a + j - nn];
                s -= static_cast<double>(old * old);
            }
            // Level of the last `nn` samples from a running sum. Subtracting can leave that sum
            // slightly below zero, and its square root would be NaN.
            rms[j] = static_cast<float>(std::sqrt(std::max(s, 0.0) / static_cast<double>(nn)));
        }
        const I64 j0 = std::max<I64>(0, std::max<I64>(0, c - 768) - a);
        if (j0 >= span - nn) continue;
        I64 best = j0;
        float best_rise = kLowest;
        for (I64 j = j0; j <= span - nn - 1; ++j) {
            const float rise = rms[j + nn] - rms[j];
            // On equal rises the later one wins.
            if (rise >= best_rise) {
                best_rise = rise;
                best = j;
            }
        }
        // From the steepest rise back to its foot, as long as the level keeps falling and for 10
        // ms at most.
        const I64 lo = std::max<I64>(0, best - r10);
        while (best > lo && rms[best - 1] < rms[best]) --best;
        const I64 onset = a + best;
        if (onset >= r6 && (onsets.empty() || onset >= static_cast<I64>(onsets.back()) + r15)) {
            onsets.push_back(static_cast<std::uint64_t>(onset));
        }
    }
    return onsets;
}

std::vector<float> time_stretch(const AudioBuffer& audio, double x)
{
    const I64 channels = std::max<std::uint32_t>(audio.channels, 1);
    const I64 frames = static_cast<I64>(audio.samples.size()) / channels;
    const I64 m = static_cast<I64>(stretched_length(static_cast<std::uint64_t>(frames), x));
    std::vector<float> result(static_cast<std::size_t>(m * channels), 0.0F);
    if (frames == 0 || m == 0) return result;

    Work w{audio, channels, frames, sizes_for(audio.rate), {}, {}, {}};
    const I64 win = w.sz.window;
    w.window.resize(static_cast<std::size_t>(win));
    for (I64 i = 0; i < win; ++i) {
        // Divided by `win` rather than win - 1, so that two windows half a window apart add up to
        // 1.
        w.window[i] = 0.5F - 0.5F * std::cos(static_cast<float>(i) * kTwoPi / static_cast<float>(win));
    }
    w.mono = mono_mix(audio.samples, static_cast<std::uint32_t>(channels));
    // mono_mix rounds an incomplete frame up while `frames` rounds it down; this drops the extra
    // value.
    w.mono.resize(static_cast<std::size_t>(frames));
    w.dec.resize(static_cast<std::size_t>((frames + 3) / 4));
    for (std::size_t i = 0; i < w.dec.size(); ++i) {
        float sum = 0.0F;
        for (std::size_t j = 4 * i; j < std::min(4 * i + 4, w.mono.size()); ++j) sum += w.mono[j];
        w.dec[i] = 0.25F * sum;
    }

    // The start is always an anchor, so audio without onsets is handled as one segment.
    std::vector<Anchor> anchors{{0, 0}};
    for (std::uint64_t o : onset_positions(w.mono, audio.rate)) {
        const I64 on = static_cast<I64>(o);
        const I64 moved = x == 1.0 ? on : round_i64(static_cast<double>(on) / x);
        // The same lead is taken off both sides, so an onset sits equally deep in its input and
        // output segment. At 44,100 Hz and x = 2, onset 44,100 gives in 43,879 and out 21,829.
        const Anchor a{on - w.sz.lead, std::max<I64>(0, moved - w.sz.lead)};
        // Both positions must grow from anchor to anchor, which leaves no segment empty; onsets
        // that fall together in the output are skipped.
        if (a.in >= 0 && a.in > anchors.back().in && a.out < m && a.out > anchors.back().out) anchors.push_back(a);
    }

    const I64 fade = w.sz.fade;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const Anchor a = anchors[i];
        const bool last = i + 1 == anchors.size();
        const Anchor end = last ? Anchor{frames, m} : anchors[i + 1];
        if (a.out >= m) continue;
        const I64 seg_out = end.out - a.out;
        // The extra frames run under the next segment's fade-in. The last segment has no successor
        // and ends at m.
        const I64 ext = seg_out + (last ? 0 : fade);
        const std::vector<float> seg = segment_audio(w, a, end, ext);
        for (I64 j = 0; j < ext && a.out + j < m; ++j) {
            // The fade-in here and the fade-out of the segment before add up to 1 at each frame:
            // with a fade of 176, frame 0 gets 0.5 / 176 and 175.5 / 176. The first segment has
            // nothing to blend with and starts at full level.
            float g = (i == 0 || j >= fade) ? 1.0F : (static_cast<float>(j) + 0.5F) / static_cast<float>(fade);
            if (!last && j >= seg_out) {
                g *= 1.0F - (static_cast<float>(j - seg_out) + 0.5F) / static_cast<float>(fade);
            }
            float* to = &result[static_cast<std::size_t>((a.out + j) * channels)];
            const float* from = &seg[static_cast<std::size_t>(j * channels)];
            for (I64 ch = 0; ch < channels; ++ch) to[ch] += from[ch] * g;
        }
    }
    return result;
}

}  // namespace tavrilen::library
