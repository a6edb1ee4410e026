/*
 * Derives tempo, meter and bar positions from the onsets of a click track. The clicks get beat
 * numbers and a straight line is fitted through them; how far they stray from it decides between
 * one constant tempo and following the clicks beat by beat. When following finds too few bars, the
 * constant fit is used after all, with a warning. Both ways take the meter from the same accent
 * analysis and fill the same BeatDetection, whose rate, clicks and tempo flag are set beforehand.
 */
#include "library/analysis/beat_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "library/song/beats.h"
#include "library/analysis/click_onsets.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kTooFewClicks =
    "so achei {} cliques: a faixa e mesmo o clique? Defina andamento e compasso na mao.";
constexpr std::string_view kFollowing =
    "o andamento muda ao longo da musica (comeca em {:.1f} bpm): os compassos seguem o clique, batida a batida";
constexpr std::string_view kFollowingNoAccent =
    "o clique nao tem acento no tempo 1: assumi compasso 4/4 a partir do primeiro clique. Confira.";
constexpr std::string_view kTempoMoves =
    "o andamento parece mudar no meio da musica: a grade de batidas vale para um andamento so e vai ficar "
    "desalinhada depois da mudanca. Ajuste na mao ou use arranjos so nos trechos em que ela vale.";
constexpr std::string_view kNoAccent =
    "o clique nao tem acento no tempo 1: assumi compasso 4/4 e o primeiro clique como inicio. Confira e ajuste.";
constexpr std::string_view kLateDownbeat =
    "a primeira batida acentuada so cai em {:.1f} s: ha uma contagem ou trecho sem clique no inicio";

/** One item of the accent profile: its running index (beat number or list index) and level.  */
struct Accented {
    std::int64_t index = 0;
    float level = 0.0F;
};

struct Meter {
    std::uint32_t beats_per_bar = 0;
    std::int64_t downbeat = 0;  // position 0 .. beats_per_bar - 1
};

std::int64_t positive_mod(std::int64_t a, std::int64_t k)
{
    // In C++ the remainder takes the sign of the dividend: -1 % 4 is -1, which becomes position 3
    // here.
    const std::int64_t r = a % k;
    return r < 0 ? r + k : r;
}

/** The bar length whose first position is clearly louder than the others; none without an
    accent. Shorter bars win when their accent is nearly as clear.  */
std::optional<Meter> accent_profile(std::span<const Accented> items)
{
    constexpr std::int64_t kMin = 2;
    constexpr std::int64_t kMax = 8;
    std::array<float, kMax + 1> ratio{};
    std::array<std::int64_t, kMax + 1> strongest{};
    // Each length folds the clicks onto its positions and compares the loudest position with the
    // average of the others. For levels 1, 0.5, 0.5, 0.5 repeated, length 4 gives 1 / 0.5 = 2,
    // length 2 gives 0.75 / 0.5 = 1.5 and length 8 gives 1 / 0.571 = 1.75.
    for (std::int64_t k = kMin; k <= kMax; ++k) {
        std::array<float, kMax> sum{};
        std::array<std::uint32_t, kMax> count{};
        for (const Accented& a : items) {
            const auto pos = static_cast<std::size_t>(positive_mod(a.index, k));
            sum[pos] += a.level;
            ++count[pos];
        }
        std::array<float, kMax> mean{};
        for (std::int64_t p = 0; p < k; ++p) {
            const auto i = static_cast<std::size_t>(p);
            mean[i] = count[i] == 0 ? 0.0F : sum[i] / static_cast<float>(count[i]);
        }
        std::int64_t best = 0;
        float best_mean = 0.0F;
        for (std::int64_t p = 0; p < k; ++p) {
            if (mean[static_cast<std::size_t>(p)] > best_mean) {
                best_mean = mean[static_cast<std::size_t>(p)];
                best = p;
            }
        }
        float others = 0.0F;
        for (std::int64_t p = 0; p < k; ++p) {
            if (p != best) others += mean[static_cast<std::size_t>(p)];
        }
        others /= static_cast<float>(k - 1);
        // When the other positions are all silent the ratio is set to 1, meaning no accent, which
        // also avoids a division by zero.
        ratio[static_cast<std::size_t>(k)] = others > 0.0F ? best_mean / others : 1.0F;
        strongest[static_cast<std::size_t>(k)] = best;
    }
    float top = ratio[kMin];
    for (std::int64_t k = kMin + 1; k <= kMax; ++k) top = std::max(top, ratio[static_cast<std::size_t>(k)]);
    // The accent must be at least 15 % louder than the rest; below that the clicks count as even.
    if (!(top >= 1.15F)) return std::nullopt;
    for (std::int64_t k = kMin; k <= kMax; ++k) {
        // Multiples of the true bar length show nearly the same accent, so the shortest length
        // within 10 % of the best wins. If 8 scored 2.0 and 4 scored 1.9, the limit would be 1.8
        // and 4 would be chosen.
        if (ratio[static_cast<std::size_t>(k)] >= 0.9F * top) {
            return Meter{static_cast<std::uint32_t>(k), strongest[static_cast<std::size_t>(k)]};
        }
    }
    return std::nullopt;  // unreachable: the best ratio itself qualifies
}

double round_two_decimals(double bpm) { return std::round(bpm * 100.0) / 100.0; }

/** The grid of one steady tempo along the fitted line t = c + r x beat.  */
void constant_fit(std::span<const ClickOnset> clicks, std::span<const std::int64_t> beat, double c, double r,
                  double f, std::uint32_t rate, BeatDetection& out)
{
    // `r` is frames per beat: 22050 at 44100 Hz gives 120 bpm.
    out.grid.bpm = round_two_decimals(60.0 * rate / r);
    std::vector<Accented> items(clicks.size());
    for (std::size_t i = 0; i < clicks.size(); ++i) items[i] = {beat[i], clicks[i].level};
    const std::optional<Meter> meter = accent_profile(items);
    Meter m{4, 0};
    if (meter) {
        m = *meter;
    } else {
        out.warnings.emplace_back(kNoAccent);
    }
    const auto k = static_cast<std::int64_t>(m.beats_per_bar);
    float accent_sum = 0.0F;
    std::uint32_t accent_count = 0;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        if (positive_mod(beat[i], k) == m.downbeat) {
            accent_sum += clicks[i].level;
            ++accent_count;
        }
    }
    const float accent = accent_count == 0 ? 0.0F : accent_sum / static_cast<float>(accent_count);
    std::int64_t first = 0;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        // With an accent found, a click on the downbeat position must also reach 80 % of the
        // average accent, so soft clicks at the start do not become bar 1. With an average of 0.9
        // the first click at 0.72 or more is taken.
        if (positive_mod(beat[i], k) == m.downbeat && (!meter || clicks[i].level >= 0.8F * accent)) {
            first = beat[i];
            break;
        }
    }
    out.grid.beats_per_bar = m.beats_per_bar;
    // The start is read off the fitted line, not off the click itself, so the jitter of that one
    // click does not shift the grid.
    out.grid.first_beat = platform::saturate_round<std::uint64_t>(c + r * static_cast<double>(first));
    if (out.grid.first_beat > 4ULL * rate) {
        out.warnings.push_back(
            fmt::format(fmt::runtime(kLateDownbeat), static_cast<double>(out.grid.first_beat) / rate));
    }
    // The share of stray clicks costs three times its size: 10 % off the line leaves 0.7. Without
    // an accent the result is at most 0.8.
    float confidence = std::clamp(1.0F - 3.0F * static_cast<float>(f), 0.0F, 1.0F);
    if (!meter) confidence *= 0.8F;
    out.confidence = confidence;
}

/** Follows a changing tempo beat by beat; false when it yields fewer than two bars.  */
bool follow_beats(std::span<const ClickOnset> clicks, std::uint32_t rate, BeatDetection& out)
{
    const std::size_t n = clicks.size();
    std::vector<double> first_intervals;
    for (std::size_t i = 0; i + 1 < n && i < 8; ++i) {
        first_intervals.push_back(static_cast<double>(clicks[i + 1].frame) - static_cast<double>(clicks[i].frame));
    }
    std::sort(first_intervals.begin(), first_intervals.end());
    // The median of up to eight opening intervals starts the period, so one odd gap does not
    // mislead it. At least two clicks are needed; the caller ensures eight.
    double period = first_intervals[first_intervals.size() / 2];

    struct Beat {
        double time;
        float level;
    };
    std::vector<Beat> beats{{static_cast<double>(clicks[0].frame), clicks[0].level}};
    double prev = beats[0].time;
    for (std::size_t i = 1; i < n; ++i) {
        const double t = static_cast<double>(clicks[i].frame);
        const auto k = platform::saturate_round<std::int64_t>((t - prev) / period);
        // A click less than half a period after the last one is dropped, and `prev` stays, so the
        // next click is still measured from the last real beat.
        if (k < 1) continue;
        // Gaps of 2 to 8 beats are filled with evenly spaced beats of level 0: 44100 frames at a
        // period of 22050 get one beat in the middle. A longer gap is not filled, and its closing
        // click simply becomes the next beat.
        if (k >= 2 && k <= 8) {
            for (std::int64_t j = 1; j < k; ++j) {
                beats.push_back({static_cast<double>(j) * (t - prev) / static_cast<double>(k) + prev, 0.0F});
            }
        }
        beats.push_back({t, clicks[i].level});
        // The period moves 30 % towards the newest beat length, so it follows a drift without
        // jumping: 22050 followed by a beat of 20000 gives 21435.
        period = 0.7 * period + 0.3 * (t - prev) / static_cast<double>(k);
        prev = t;
    }

    std::vector<Accented> items;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        // Filled beats are left out because their zero level would blur the accent, but the index
        // still counts them, so bar positions stay right.
        if (beats[i].level > 0.0F) items.push_back({static_cast<std::int64_t>(i), beats[i].level});
    }
    const std::optional<Meter> meter = accent_profile(items);
    const Meter m = meter.value_or(Meter{4, 0});
    std::vector<std::uint64_t> bars;
    for (auto i = static_cast<std::size_t>(m.downbeat); i < beats.size(); i += m.beats_per_bar) {
        bars.push_back(platform::saturate_round<std::uint64_t>(beats[i].time));
    }
    // This must come before `out` is written, since on false the caller goes on to fill the same
    // `out` with the constant fit.
    if (bars.size() < 2) return false;

    std::vector<double> intervals;
    // Only the first 16 intervals count, so the reported tempo is that of the opening, as the
    // warning says.
    for (std::size_t i = 0; i + 1 < beats.size() && i < 16; ++i) intervals.push_back(beats[i + 1].time - beats[i].time);
    std::sort(intervals.begin(), intervals.end());
    const double start_bpm = 60.0 * rate / intervals[intervals.size() / 2];

    out.grid.bpm = round_two_decimals(start_bpm);
    out.grid.beats_per_bar = m.beats_per_bar;
    out.grid.first_beat = bars.front();
    out.warnings.push_back(fmt::format(fmt::runtime(kFollowing), start_bpm));
    if (!meter) out.warnings.emplace_back(kFollowingNoAccent);
    out.confidence = meter && bars.size() >= 8 ? 0.9F : 0.7F;
    // Moved last, because the first beat and the confidence above still read `bars`.
    out.grid.bars = std::move(bars);
    return true;
}

}  // namespace

Result<BeatDetection> detect_beat_grid(std::span<const float> samples, std::uint32_t sample_rate)
{
    const std::vector<ClickOnset> clicks = click_onsets(samples, sample_rate);
    const std::size_t n = clicks.size();
    // Six clicks or more also ensure that the interval list below is not empty.
    if (n < 6) return Error(fmt::format(fmt::runtime(kTooFewClicks), n));

    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(clicks[i].frame);

    // Typical interval: the mean of the intervals near the median.
    std::vector<double> sorted(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) sorted[i] = t[i + 1] - t[i];
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[(n - 1) / 2];
    double good_sum = 0.0;
    std::size_t good = 0;
    for (double d : sorted) {
        // Double gaps left by skipped clicks fall outside the 12 % and do not stretch the average.
        // The median itself lies inside, so `good` is at least 1.
        if (std::fabs(d - median) < 0.12 * median) {
            good_sum += d;
            ++good;
        }
    }
    const double typical = good_sum / static_cast<double>(good);

    // Beat numbers and the least-squares line t = c + r x beat.
    std::vector<std::int64_t> beat(n);
    double beat_mean = 0.0;
    double time_mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Numbers come from the distance to the first click, so a skipped click leaves a gap in
        // them: 66150 frames at 22050 a beat is beat 3, whatever lies between.
        beat[i] = platform::saturate_round<std::int64_t>((t[i] - t[0]) / typical);
        beat_mean += static_cast<double>(beat[i]);
        time_mean += t[i];
    }
    beat_mean /= static_cast<double>(n);
    time_mean /= static_cast<double>(n);
    double sbb = 0.0;
    double sbt = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double db = static_cast<double>(beat[i]) - beat_mean;
        sbb += db * db;
        sbt += (t[i] - time_mean) * db;
    }
    // The slope is the beat length in frames; the intercept below is the time of beat 0 on the
    // line.
    const double r = sbb == 0.0 ? 0.0 : sbt / sbb;
    const double c = time_mean - beat_mean * r;

    // Tempo-change test.
    double worst = 0.0;
    std::size_t off_line = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double residual = std::fabs(t[i] - (c + r * static_cast<double>(beat[i])));
        worst = std::max(worst, residual);
        if (residual > 0.04 * r) ++off_line;
    }
    const double f = static_cast<double>(off_line) / static_cast<double>(n);
    // The tempo counts as changing when over 15 % of the clicks are more than 4 % of a beat off,
    // or when one click is off by more than 6 % of a beat and 15 ms. At 120 bpm and 44100 Hz these
    // are 882 and 1323 frames.
    const bool tempo_changes = f > 0.15 || worst > std::max(0.06 * r, 0.015 * sample_rate);

    BeatDetection out;
    out.grid.sample_rate = sample_rate;
    out.tempo_changes = tempo_changes;
    out.clicks.reserve(n);
    for (const ClickOnset& click : clicks) out.clicks.push_back(click.frame);

    if (tempo_changes && n >= 8 && follow_beats(clicks, sample_rate, out)) return out;
    if (tempo_changes) out.warnings.emplace_back(kTempoMoves);
    constant_fit(clicks, beat, c, r, f, sample_rate, out);
    return out;
}

Result<BeatDetection> detect_beats_in_file(const std::filesystem::path& path)
{
    auto audio = read_mono(path);
    if (!audio) return std::move(audio).error();
    // The named local owns the samples while detection reads them through a span.
    const MonoAudio mono = std::move(*audio);
    return detect_beat_grid(mono.samples, mono.sample_rate);
}

}  // namespace tavrilen::library
