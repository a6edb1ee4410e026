/*
 * Turns the stems of a song into one harmony vector, voice share and loudness per bar. Bar numbers
 * become frame ranges through `bar_start`; chroma is computed on overlapping FFT frames of the
 * mixed stems and summed into those ranges, while voice and loudness are measured straight on the
 * samples. Ranges are cut to the length of each signal, so bars past the audio come out silent.
 * Chroma is normalised last, because its mean needs all the bars.
 */
#include "library/analysis/bar_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/fft.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

// At 44100 Hz a frame lasts 186 ms and its bins lie 5.4 Hz apart. With a hop of half a frame the
// Hann windows of neighbouring frames add up to 1, so samples weigh evenly.
constexpr std::size_t kFrame = 8192;
constexpr std::size_t kHop = 4096;

std::uint64_t clamp_frame(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

/** Harmony mix: the accompaniment plus half the voice, read sample by sample where the frames
    need it rather than held whole.  */
class HarmonyMix {
public:
    // Keeps a reference, so `s` must outlive the mix. The length is that of the longest stem;
    // shorter ones count as silent after their end.
    explicit HarmonyMix(const PartSignals& s) : s_(s)
    {
        for (std::span<const float> run : s.accompaniment) length_ = std::max(length_, run.size());
        if (s.vocal) length_ = std::max(length_, s.vocal->size());
    }
    [[nodiscard]] std::size_t size() const { return length_; }
    [[nodiscard]] float at(std::size_t i) const
    {
        float v = 0.0F;
        for (std::span<const float> run : s_.accompaniment) {
            if (i < run.size()) v += run[i];
        }
        if (s_.vocal && i < s_.vocal->size()) v += 0.5F * (*s_.vocal)[i];
        return v;
    }

private:
    const PartSignals& s_;
    std::size_t length_ = 0;
};

/** Chroma of every analysis frame of the mix.  */
std::vector<Chroma> frame_chroma(const HarmonyMix& mix, std::uint32_t sample_rate)
{
    // There is at least one frame, even for an empty mix. A tail shorter than a hop gets none of
    // its own: 12288 samples give 2 frames, 12287 give 1.
    const std::size_t frames = (mix.size() > kFrame ? (mix.size() - kFrame) / kHop : 0) + 1;
    std::vector<float> window(kFrame);
    for (std::size_t i = 0; i < kFrame; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                            static_cast<double>(kFrame)));
    }
    // -1 marks bins outside 55 to 4200 Hz, which are left out of the chroma.
    std::vector<int> pitch_class(kFrame / 2, -1);
    for (std::size_t k = 0; k < kFrame / 2; ++k) {
        const float f = static_cast<float>(k) * static_cast<float>(sample_rate) / static_cast<float>(kFrame);
        if (f >= 55.0F && f < 4200.0F) {
            // Semitone number with A440 at 69, so that C falls on 0 after the modulo. At 44100 Hz
            // bin 82 lies at 441.4 Hz, rounds to 69, and 69 % 12 = 9, which is A.
            const auto note = platform::saturate_round<std::int64_t>(12.0 * std::log2(static_cast<double>(f) / 440.0) + 69.0);
            pitch_class[k] = static_cast<int>(((note % 12) + 12) % 12);
        }
    }
    std::vector<Chroma> out(frames);
    platform::FrameFft fft(kFrame);
    std::span<float> in = fft.input();
    for (std::size_t m = 0; m < frames; ++m) {
        const std::size_t first = m * kHop;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const std::size_t at = first + i;
            in[i] = (at < mix.size() ? mix.at(at) : 0.0F) * window[i];
        }
        fft.execute();
        const auto bins = fft.output();
        Chroma& c = out[m];
        for (std::size_t k = 0; k < kFrame / 2; ++k) {
            if (pitch_class[k] < 0) continue;
            const float magnitude = std::abs(bins[k]);
            // The logarithm compresses the magnitudes, so one loud partial does not drown the
            // other notes of the chord.
            c[static_cast<std::size_t>(pitch_class[k])] += std::log(1.0F + 100.0F * magnitude / static_cast<float>(kFrame));
        }
    }
    return out;
}

double level_db(std::span<const float> x, std::uint64_t a, std::uint64_t z)
{
    const std::uint64_t from = std::min<std::uint64_t>(a, x.size());
    const std::uint64_t to = std::min<std::uint64_t>(z, x.size());
    if (to <= from) return -120.0;
    double sum = 0.0;
    for (std::uint64_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    // The 1e-12 floor is -120 dB, so digital silence and an empty range read the same.
    return 10.0 * std::log10(std::max(sum / static_cast<double>(to - from), 1e-12));
}

double energy(std::span<const float> x, std::uint64_t a, std::uint64_t z)
{
    const std::uint64_t from = std::min<std::uint64_t>(a, x.size());
    const std::uint64_t to = std::min<std::uint64_t>(z, x.size());
    double sum = 0.0;
    for (std::uint64_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    return sum;
}

}  // namespace

std::uint64_t bar_start(const BeatGrid& grid, std::uint64_t bar)
{
    const auto b = static_cast<double>(bar);
    if (grid.bars.size() < 2) {
        const double length = static_cast<double>(grid.sample_rate) * grid.beats_per_bar * 60.0 / grid.bpm;
        // The product is rounded once per bar, so rounding errors do not add up along the song.
        return clamp_frame(static_cast<std::int64_t>(grid.first_beat) + platform::saturate_round<std::int64_t>(b * length));
    }
    if (bar < grid.bars.size()) return grid.bars[bar];
    const std::size_t count = grid.bars.size();
    const auto last = static_cast<std::int64_t>(grid.bars[count - 1]);
    const auto step = static_cast<double>(last - static_cast<std::int64_t>(grid.bars[count - 2]));
    // The factor is the number of bars past the last mark: with 3 marks, bar 3 lies one step on
    // and bar 4 two.
    return clamp_frame(last + platform::saturate_round<std::int64_t>(step * (b - static_cast<double>(count) + 1.0)));
}

BarFeatures bar_features(const PartSignals& signals, const BeatGrid& grid, std::uint32_t bars)
{
    BarFeatures out;
    out.chroma.assign(bars, Chroma{});
    out.vocal.assign(bars, 0.0F);
    out.loudness.assign(bars, 0.0F);
    if (bars == 0) return out;

    // One start more than there are bars, because a bar ends where the next one starts.
    std::vector<std::uint64_t> starts(bars + 1);
    for (std::uint32_t b = 0; b <= bars; ++b) starts[b] = bar_start(grid, b);
    const auto start = [&](std::uint32_t b) { return starts[b]; };
    const auto end = [&](std::uint32_t b) { return starts[b + 1]; };

    const std::vector<Chroma> frames = frame_chroma(HarmonyMix(signals), signals.sample_rate);
    for (std::uint32_t b = 0; b < bars; ++b) {
        const std::uint64_t first = start(b) / kHop;
        if (first >= frames.size()) continue;
        // At 88200 frames a bar, bar 0 takes FFT frames 0 to 20 and bar 1 takes 21 to 42. A bar
        // shorter than a hop still gets one frame; bars past the last frame keep a zero chroma.
        const std::uint64_t last = std::min<std::uint64_t>(std::max(first + 1, end(b) / kHop), frames.size());
        for (std::uint64_t m = first; m < last; ++m) {
            for (std::size_t c = 0; c < 12; ++c) out.chroma[b][c] += frames[m][c];
        }
    }

    if (signals.vocal) {
        const std::span<const float> voice = *signals.vocal;
        double peak = -120.0;
        // The loudest bar sets the reference, so it must be known before a quarter is judged.
        for (std::uint32_t b = 0; b < bars; ++b) peak = std::max(peak, level_db(voice, start(b), end(b)));
        for (std::uint32_t b = 0; b < bars; ++b) {
            const std::uint64_t s = start(b);
            const std::uint64_t q = end(b) > s ? (end(b) - s) / 4 : 0;
            int sung = 0;
            for (std::uint64_t k = 0; k < 4; ++k) {
                // With a peak of -20 dB a quarter counts as sung above -38 dB. In an entirely
                // silent vocal the peak is -120 and the threshold -138, so all quarters count and
                // the share is 1.
                if (level_db(voice, s + k * q, s + (k + 1) * q) > peak - 18.0) ++sung;
            }
            out.vocal[b] = 0.25F * static_cast<float>(sung);
        }
    }

    for (std::uint32_t b = 0; b < bars; ++b) {
        double sum = 0.0;
        // Energies are added rather than waveforms, so stems in opposite phase do not cancel. The
        // sum is divided by the full bar length, so a bar in which the audio ends reads quieter.
        for (std::span<const float> run : signals.accompaniment) sum += energy(run, start(b), end(b));
        if (signals.drums) sum += energy(*signals.drums, start(b), end(b));
        const double length = end(b) > start(b) ? static_cast<double>(end(b) - start(b)) : 1.0;
        out.loudness[b] = static_cast<float>(10.0 * std::log10(std::max(sum / length, 1e-12)));
    }

    // Unit chroma centred on the song's mean, so that dot products are cosine similarities.
    Chroma mean{};
    for (Chroma& v : out.chroma) {
        float total = 0.0F;
        for (float x : v) total += x;
        // Each bar is scaled to a sum of 1 before the mean is taken, so loud bars do not dominate
        // it; the floor leaves a silent bar at zero instead of dividing by zero.
        const float divisor = std::max(total, 1e-9F);
        for (std::size_t c = 0; c < 12; ++c) {
            v[c] /= divisor;
            mean[c] += v[c];
        }
    }
    for (float& m : mean) m /= static_cast<float>(std::max<std::uint32_t>(bars, 1));
    for (Chroma& v : out.chroma) {
        float norm = 0.0F;
        for (std::size_t c = 0; c < 12; ++c) {
            // A silent bar becomes the negative of the mean and so points away from the song's
            // usual harmony. In a one-bar song the bar equals the mean and stays zero.
            v[c] -= mean[c];
            norm += v[c] * v[c];
        }
        const float divisor = std::max(std::sqrt(norm), 1e-9F);
        for (float& x : v) x /= divisor;
    }
    return out;
}

}  // namespace tavrilen::library
