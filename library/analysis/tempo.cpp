/*
 * Finds tempo, beat phase and first bar start from onset strength. Both public functions call
 * analyse, which picks the signal and computes its onset curves, and then estimate, which searches
 * the tempo coarsely, refines it, settles the octave and places the first beat. estimate_grid goes
 * on from that result, choosing a finer or equal pulse and grouping it in sixes. Periods and
 * phases are in analysis frames, and only first_sound and first_beat are in samples, so
 * conversions go through frame_rate and sample_rate.
 */
#include "library/analysis/tempo.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "library/analysis/float_order.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kTooShort = "a musica e curta demais para achar o andamento";
constexpr std::string_view kRateTooLow = "a taxa de amostragem de {} Hz e baixa demais para achar o andamento";
// The lowest finite float, so that the first finite score wins, even a negative one.
constexpr float kLowest = -3.4028235e38F;

double rms(std::span<const float> x)
{
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * static_cast<double>(v);
    // The divisor is at least 1, so an empty signal has level 0 and counts as silent.
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(x.size(), 1)));
}

double positive_fmod(double a, double m)
{
    // fmod keeps the sign of its first argument, so -1 with m = 4 gives -1 and is lifted to 3. m
    // must be positive.
    const double r = std::fmod(a, m);
    return r < 0.0 ? r + m : r;
}

/** What both estimators share: the analysed signal's onsets and novelty, the bass onsets.  */
struct Analysis {
    BandOnsets onsets;
    std::vector<float> novelty;
    std::optional<BandOnsets> bass;
};

Result<Analysis> analyse(std::optional<std::span<const float>> drums, std::optional<std::span<const float>> bass,
                         std::span<const float> mix, std::uint32_t sample_rate)
{
    if (sample_rate < 50) return Error(fmt::format(fmt::runtime(kRateTooLow), sample_rate));
    // A drum stem that is missing or nearly silent gives no usable onsets, so the mix is analysed
    // in its place.
    const std::span<const float> signal = drums && rms(*drums) > 0.003 ? *drums : mix;
    Analysis a;
    a.onsets = band_onsets(signal, sample_rate);
    if (a.onsets.all_bands.size() < 1000) return Error(std::string(kTooShort));
    a.novelty = onset_novelty(a.onsets.all_bands);
    // bass stays empty for a missing or nearly silent stem, and estimate then falls back on the
    // low band of the main signal.
    if (bass && rms(*bass) > 0.003) a.bass = band_onsets(*bass, sample_rate);
    return a;
}

/** Autocorrelation of the novelty at 60..200 bpm weighted by a prior around 115 bpm.  */
double coarse_tempo(std::span<const float> novelty, double fpm)
{
    const std::size_t n = novelty.size();
    float best = kLowest;
    double best_bpm = 0.0;
    for (double bpm = 60.0; bpm <= 200.0; bpm += 0.5) {
        // The lag is rarely a whole number of frames, so the curve is interpolated between two.
        // With fpm = 6000, 110 bpm gives 54.55: k = 54 and frac = 0.55.
        const double lag = fpm / bpm;
        const auto k = static_cast<std::size_t>(std::floor(lag));
        const auto frac = static_cast<float>(lag - static_cast<double>(k));
        float ac = 0.0F;
        // Written as a sum because n - k - 1 would wrap around for a curve shorter than the lag.
        for (std::size_t t = 0; t + k + 1 < n; ++t) {
            ac += novelty[t] * ((1.0F - frac) * novelty[t + k] + frac * novelty[t + k + 1]);
        }
        // The distance from 115 bpm is measured in octaves, so half and double tempo are treated
        // alike; a full octave away the weight is about 0.54.
        const double octaves = std::log2(bpm / 115.0) / 0.9;
        const double prior = std::exp(-0.5 * octaves * octaves);
        const float score = static_cast<float>(prior) * ac;
        if (score > best) {
            best = score;
            best_bpm = bpm;
        }
    }
    return best_bpm;
}

// The best candidate so far, with phase in frames. It is passed from one refine call to the next,
// so a finer pass can only improve on the earlier winner.
struct Beat {
    double bpm = 0.0;
    double phase = 0.0;
    float score = kLowest;
};

/** Tries candidates lo, lo + step, ... up to hi; a candidate must beat the best so far.  */
void refine(std::span<const float> novelty, double fpm, double lo, double hi, double step, Beat& best)
{
    for (double c = lo; c <= hi; c += step) {
        // best_phase takes the beat period in frames, and fpm / c converts a tempo to that.
        const auto [phase, score] = best_phase(novelty, fpm / c);
        if (score > best.score) best = {c, phase, score};
    }
}

/** 75th percentile of the beat grid's local offsets, in analysis frames.  */
double drift_frames(std::span<const float> novelty, double h, double p)
{
    const auto n = static_cast<double>(novelty.size());
    // Each window spans 16 beats, and a remainder at the end that does not fill a window is left
    // out.
    const double w = 16.0 * p;
    std::vector<double> starts;
    for (double s = 0.0; s + w < n; s += w) starts.push_back(s);
    std::vector<float> energy(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const auto a = static_cast<std::size_t>(std::floor(starts[i]));
        const auto z = static_cast<std::size_t>(std::floor(starts[i] + w));
        float sum = 0.0F;
        for (std::size_t f = a; f < z; ++f) sum += novelty[f];
        energy[i] = sum;
    }
    std::vector<float> sorted = energy;
    std::sort(sorted.begin(), sorted.end(), detail::total_less<float>);
    // Windows with no more than half the median energy, such as breaks, are skipped, because their
    // best offset would be noise.
    const float threshold = sorted.empty() ? 0.0F : 0.5F * sorted[sorted.size() / 2];

    std::vector<double> deviations;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The negated form also skips a window whose energy is NaN.
        if (!(energy[i] > threshold && energy[i] > 0.0F)) continue;
        const double s = starts[i];
        const auto a = static_cast<std::size_t>(std::floor(s));
        const auto z = static_cast<std::size_t>(std::floor(s + w));
        const std::span<const float> own = novelty.subspan(a, z - a);
        // Position of the first grid beat at or after the window's start, relative to that start.
        // With p = 50, h = 10 and s = 800 it is 16 * 50 + 10 - 800 = 10.
        const double b = std::ceil((s - h) / p) * p + h - s;
        float best = kLowest;
        double best_offset = 0.0;
        // Shifts go up to a quarter beat each way in half frames; larger ones would approach the
        // off-beat.
        for (double d = -0.25 * p; d <= 0.25 * p; d += 0.5) {
            const float score = comb_sum(own, positive_fmod(b + d, p), p);
            if (score > best) {
                best = score;
                best_offset = d;
            }
        }
        const float unshifted = comb_sum(own, positive_fmod(b, p), p);
        // A shift counts only if it scores over 25 % better than the unshifted grid; otherwise the
        // window is taken as on time.
        deviations.push_back(best > 1.25F * unshifted ? std::fabs(best_offset) : 0.0);
    }
    if (deviations.empty()) return 0.0;
    std::sort(deviations.begin(), deviations.end(), detail::total_less<double>);
    // With 8 windows this is index 6 of the sorted list; the index stays below the size for any
    // non-empty list.
    return deviations[3 * deviations.size() / 4];
}

/** Start of the first 50 ms block louder than -30 dB below the loudest block.  */
std::uint64_t first_sound(std::span<const float> mix, std::uint32_t sample_rate)
{
    // At 44100 Hz a block has 2205 samples. A rate below 20 would give 0 and an endless loop
    // below, hence the early return.
    const std::size_t block = sample_rate / 20;
    if (mix.empty() || block == 0) return 0;
    std::vector<float> levels;
    for (std::size_t start = 0; start < mix.size(); start += block) {
        const std::size_t len = std::min(block, mix.size() - start);
        float sum = 0.0F;
        for (std::size_t i = start; i < start + len; ++i) {
            // One NaN or infinity would otherwise spoil the level of its whole block and the
            // threshold drawn from the maximum.
            const float v = std::isfinite(mix[i]) ? mix[i] : 0.0F;
            sum += v * v;
        }
        levels.push_back(std::sqrt(sum / static_cast<float>(len)));
    }
    float top = 0.0F;
    for (float l : levels) top = std::max(top, l);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The comparison is strict, so in total silence no block passes and the result is 0.
        if (levels[i] > 0.0316F * top) return static_cast<std::uint64_t>(i) * block;
    }
    return 0;
}

Result<TempoEstimate> estimate(const Analysis& a, std::span<const float> mix, std::uint32_t sample_rate)
{
    const std::span<const float> novelty = a.novelty;
    const double frame_rate = a.onsets.frame_rate;
    // Frames per minute: dividing it by a tempo gives the frames per beat, and dividing it by a
    // period gives the tempo.
    const double fpm = 60.0 * frame_rate;
    const auto n = static_cast<double>(novelty.size());

    const double coarse = coarse_tempo(novelty, fpm);
    Beat best;
    // The first pass covers 3 % around the coarse tempo, 116.4 to 123.6 for 120 bpm, in steps of
    // 0.01. The second searches just over one such step either side at 0.001.
    refine(novelty, fpm, 0.97 * coarse, 1.03 * coarse, 0.01, best);
    const double first = best.bpm;
    refine(novelty, fpm, first - 0.012, first + 0.012, 0.001, best);
    double tempo = best.bpm;
    double phase = best.phase;

    // Halves the tempo while every other beat is clearly weaker. Strengths of 10 and 3 give 0.3,
    // below 0.45, so the tempo halves; 10 and 5 stop the loop. Nothing below 55 bpm is reached:
    // 160 can fall to 80 but not to 40.
    while (tempo / 2.0 >= 55.0) {
        const double s = fpm / (tempo / 2.0);
        const float on = comb_sum(novelty, phase, s);
        const float off = comb_sum(novelty, phase + s / 2.0, s);
        if (std::min(on, off) / std::max(std::max(on, off), 1e-6F) >= 0.45F) break;
        tempo /= 2.0;
        // The slower grid follows the stronger set of beats, and its phase is wrapped into one new
        // period.
        phase = positive_fmod(off > on ? phase + s / 2.0 : phase, s);
    }
    const double h = phase;
    const double p = fpm / tempo;

    TempoEstimate out;
    out.bpm = tempo;
    const float on = comb_sum(novelty, h, p);
    const float off = comb_sum(novelty, h + p / 2.0, p);
    // Compares energy on the beat with energy halfway between beats: 9 against 3 gives 0.5. An
    // off-beat at least as strong gives 0.
    out.confidence = std::min(1.0F, std::max(0.0F, (on - off) / std::max(on + off, 1e-6F)));
    out.drift_ms = drift_frames(novelty, h, p) / frame_rate * 1000.0;
    out.tempo_drifts = out.drift_ms > 35.0;
    out.first_sound = first_sound(mix, sample_rate);

    std::vector<double> beats;
    for (double b = h; b < n; b += p) beats.push_back(b);
    const std::span<const float> low_band = a.onsets.low_band;
    const std::span<const float> mid_band = a.onsets.mid_band;
    // Choosing among four beat positions takes two steps: x picks the even or odd pair, then the
    // bass or low band picks x or x + 2. Ties keep the lower position.
    const std::uint32_t x = four_phase_score(beats, low_band, mid_band, 0) < four_phase_score(beats, low_band, mid_band, 1) ? 1 : 0;
    const std::span<const float> low = a.bass ? std::span<const float>(a.bass->all_bands) : low_band;
    const float sa = residue_sum(beats, low, 4, x);
    const float sb = residue_sum(beats, low, 4, x + 2);
    double c = sa < sb ? x + 2 : x;
    // The first beat may come up to 0.3 of a beat before the first sound, so an onset detected
    // slightly late does not push the grid a whole bar on.
    const double limit = static_cast<double>(out.first_sound) / sample_rate * frame_rate - 0.3 * p;
    double pos = c * p + h;
    while (pos - 4.0 * p >= limit) pos -= 4.0 * p;
    // Moving in steps of four beats keeps the chosen bar position. With p = 50, h = 10, c = 2 and
    // limit = 285, pos goes from 110 to 310. The backward loop above stops at or over the limit,
    // so at most one of the two loops moves pos.
    while (pos < limit) {
        c += 4.0;
        pos = c * p + h;
    }
    // pos can be slightly negative when sound starts at once, since limit is then -0.3 * p; hence
    // the saturating conversion to an unsigned sample position.
    out.first_beat = platform::saturate_round<std::uint64_t>(pos / frame_rate * sample_rate);
    return out;
}

}  // namespace

Result<TempoEstimate> estimate_tempo(std::optional<std::span<const float>> drums,
                                     std::optional<std::span<const float>> bass, std::span<const float> mix,
                                     std::uint32_t sample_rate)
{
    auto a = analyse(drums, bass, mix, sample_rate);
    if (!a) return std::move(a).error();
    return estimate(*a, mix, sample_rate);
}

Result<TempoEstimate> estimate_grid(std::optional<std::span<const float>> drums,
                                    std::optional<std::span<const float>> bass, std::span<const float> mix,
                                    std::uint32_t sample_rate)
{
    auto a = analyse(drums, bass, mix, sample_rate);
    if (!a) return std::move(a).error();
    auto four = estimate(*a, mix, sample_rate);
    if (!four) return four;
    // Confidence, drift and first sound are kept from this estimate; only bpm and first_beat are
    // replaced at the end.
    TempoEstimate r = *four;

    const std::span<const float> novelty = a->novelty;
    const double frame_rate = a->onsets.frame_rate;
    const double fpm = 60.0 * frame_rate;
    const auto n = static_cast<double>(novelty.size());
    const double p = fpm / r.bpm;
    // Recovers the beat phase from the first beat, taking samples to frames and wrapping into one
    // period.
    const double h = positive_fmod(static_cast<double>(r.first_beat) / sample_rate * frame_rate, p);

    // The beat counts for only a quarter, so a subdivision wins with far less energy than the beat
    // has: strengths of 8 on the beat and 2.5 halfway choose p / 2.
    const float on = 0.25F * comb_sum(novelty, h, p);
    const float half = comb_sum(novelty, h + p / 2.0, p);
    const float third = 0.5F * (comb_sum(novelty, h + p / 3.0, p) + comb_sum(novelty, h + 2.0 * p / 3.0, p));
    // Thirds must beat both rivals, and a tie goes to the coarser choice. The factor of 3 then
    // brings the pulse rate into 90..270 per minute: thirds of 120 bpm give 360 and return to 120,
    // while an undivided 60 bpm becomes 180. That range spans exactly a factor of 3, so the two
    // loops do not undo each other.
    double pulse = third > on && third > half ? p / 3.0 : half > on ? p / 2.0 : p;
    while (fpm / pulse < 90.0) pulse /= 3.0;
    while (fpm / pulse > 270.0) pulse *= 3.0;

    std::vector<double> pulses;
    for (double q = positive_fmod(h, pulse); q < n; q += pulse) pulses.push_back(q);

    // Equal sums also end at 2, because ties below go to the later position, so having no pulses
    // gives the same answer as having no accents.
    std::uint32_t residue = 2;
    if (!pulses.empty()) {
        std::array<float, 3> sums{};
        for (std::size_t j = 0; j < pulses.size(); ++j) {
            // Every third pulse adds to the same sum, which shows which position in a group of
            // three carries the accent.
            sums[j % 3] += neighbourhood_peak(novelty, platform::saturate_round<std::int64_t>(pulses[j]));
        }
        residue = 0;
        for (std::uint32_t k = 1; k < 3; ++k) {
            if (!detail::total_less(sums[k], sums[residue])) residue = k;
        }
    }
    std::optional<std::span<const float>> bass_onsets;
    if (a->bass) bass_onsets = std::span<const float>(a->bass->all_bands);
    const std::span<const float> low = a->onsets.low_band;
    const std::span<const float> mid = a->onsets.mid_band;
    // The accent leaves two possible starts in a group of six: residue 1 means position 1 or 4. A
    // tie keeps the earlier one.
    const std::uint32_t c = six_phase_score(pulses, low, mid, bass_onsets, residue) <
                                    six_phase_score(pulses, low, mid, bass_onsets, residue + 3)
                                ? residue + 3
                                : residue;
    const double limit = static_cast<double>(r.first_sound) / sample_rate * frame_rate - 0.3 * pulse;
    // Counted from the first pulse in the song; the steps of six pulses that follow keep the
    // chosen place in the group.
    double pos = c * pulse + (pulses.empty() ? 0.0 : pulses.front());
    while (pos - 6.0 * pulse >= limit) pos -= 6.0 * pulse;
    while (pos < limit) pos += 6.0 * pulse;

    // The tempo now counts pulses per minute, which can differ from the beat tempo that estimate
    // found.
    r.bpm = fpm / pulse;
    r.first_beat = platform::saturate_round<std::uint64_t>(pos / frame_rate * sample_rate);
    return r;
}

}  // namespace tavrilen::library
