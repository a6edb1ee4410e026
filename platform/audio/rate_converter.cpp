#include "platform/audio/rate_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

namespace tavrilen::audio {

namespace {

constexpr double kPi = 3.14159265358979323846;
/** Stopband attenuation of the prototype, dB.  */
constexpr double kAttenuationDb = 120.0;
/** The passband ends at 20 kHz of 44.1 kHz: the transition band is the rest up to the same
    distance past the lower rate's Nyquist frequency, as a fraction of the lower rate.  */
constexpr double kTransitionFraction = 1.0 - 2.0 * 20000.0 / 44100.0;
constexpr std::uint32_t kMaxPhases = 1024;
constexpr std::uint32_t kLanes = 8;

/** Taps per phase, counted in input frames: Kaiser's length estimate, rounded up to whole
    vectors of eight.  */
std::uint32_t phase_length(std::uint32_t from, std::uint32_t to)
{
    const double transition = std::min(from, to) * kTransitionFraction;
    const double frames = (kAttenuationDb - 7.95) * from / (2.285 * 2.0 * kPi * transition);
    const auto k = static_cast<std::uint32_t>(std::ceil(frames));
    return (k + kLanes - 1) / kLanes * kLanes;
}

/** The zeroth-order modified Bessel function of the first kind, by its series.  */
double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

/** Sum of a[j] x b[j] for j < n (a multiple of eight), in eight running lanes added up in a
    fixed tree: the same result on every call and every processor.  */
[[gnu::always_inline]] inline float dot(const float* a, const float* b, std::uint32_t n) noexcept
{
    Lanes acc{};
    for (std::uint32_t j = 0; j < n; j += kLanes) {
        Lanes x;
        Lanes y;
        std::memcpy(&x, a + j, sizeof x);
        std::memcpy(&y, b + j, sizeof y);
        acc += x * y;
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

/** Where the outputs of one call come from: the filter, the history and the next output.  */
struct Outputs {
    const float* taps;        // L phases of K taps
    std::uint32_t k;          // taps per phase
    std::uint32_t up;         // L
    std::uint32_t down;       // M
    const float* history;     // per channel, `stride` apart
    std::size_t stride;
    std::size_t channels;
    std::size_t given;        // input frames given in this call
};

/** Writes up to `wanted` frames to `out`, moving the next output's phase and need on; returns
    the frames made (fewer when the input runs out). Built twice, for AVX2 (the same sums, in
    the same order, eight lanes at once) and for any x86-64, and chosen when the program loads.  */
__attribute__((target_clones("avx2", "default"))) std::size_t make_outputs(const Outputs& o, std::uint32_t& phase,
                                                                             std::int64_t& need, float* out,
                                                                             std::size_t wanted) noexcept
{
    std::size_t made = 0;
    for (; made < wanted; ++made) {
        // The window of K frames ending at this output's input frame, in the history buffer.
        const std::int64_t start = static_cast<std::int64_t>(o.given) + need;
        if (need > 0 || start < 0) break;
        const float* taps = o.taps + std::size_t{phase} * o.k;
        for (std::size_t c = 0; c < o.channels; ++c) {
            out[made * o.channels + c] = dot(taps, o.history + c * o.stride + static_cast<std::size_t>(start), o.k);
        }
        phase += o.down;
        need += phase / o.up;
        phase %= o.up;
    }
    return made;
}

}  // namespace

bool is_convertible_pair(std::uint32_t a, std::uint32_t b)
{
    const auto convertible = [](std::uint32_t r) {
        return std::find(kConvertibleRates.begin(), kConvertibleRates.end(), r) != kConvertibleRates.end();
    };
    return (a == kConvertedRate && convertible(b)) || (b == kConvertedRate && convertible(a));
}

double rate_conversion_delay_s(std::uint32_t from, std::uint32_t to)
{
    if (from == 0 || to == 0 || from == to) return 0.0;
    const std::uint32_t g = std::gcd(from, to);
    const double up = static_cast<double>(to / g);
    const double length = up * phase_length(from, to);
    return (length - 1.0) / (2.0 * up * from);
}

bool RateConverter::accepts(std::uint32_t from, std::uint32_t to)
{
    if (from == 0 || to == 0) return false;
    const std::uint32_t g = std::gcd(from, to);
    return to / g <= kMaxPhases && from / g <= kMaxPhases * 8;
}

Result<RateConverter> RateConverter::create(std::uint32_t from, std::uint32_t to, std::uint16_t channels,
                                            std::uint32_t max_frames, Centre centre)
{
    if (from == 0 || to == 0 || channels == 0 || max_frames == 0) {
        return Error{fmt::format("conversao de {} Hz para {} Hz com {} canais e {} frames nao e possivel", from,
                                 to, channels, max_frames)};
    }
    const std::uint32_t g = std::gcd(from, to);
    if (!accepts(from, to)) {
        return Error{fmt::format("a razao entre {} Hz e {} Hz e fina demais para converter", from, to)};
    }
    RateConverter c;
    c.from_ = from;
    c.up_ = to / g;
    c.down_ = from / g;
    c.taps_ = phase_length(from, to);
    c.channels_ = channels;
    c.max_frames_ = max_frames;

    // The prototype runs at L x from Hz; its cut-off is half the lower rate.
    const std::size_t length = std::size_t{c.up_} * c.taps_;
    const double rate = static_cast<double>(c.up_) * from;
    const double cutoff = 0.5 * std::min(from, to) / rate * 2.0;  // of the prototype's Nyquist
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double center = centre == Centre::OnStep ? static_cast<double>(length) / 2.0
                                                   : (static_cast<double>(length) - 1.0) / 2.0;
    const double norm = bessel_i0(beta);
    std::vector<double> proto(length);
    for (std::size_t m = 0; m < length; ++m) {
        const double t = static_cast<double>(m) - center;
        const double x = cutoff * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double r = t / center;
        proto[m] = cutoff * sinc * bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    c.phase_taps_.assign(length, 0.0F);
    for (std::uint32_t p = 0; p < c.up_; ++p) {
        double sum = 0.0;
        for (std::uint32_t k = 0; k < c.taps_; ++k) sum += proto[p + std::size_t{k} * c.up_];
        for (std::uint32_t k = 0; k < c.taps_; ++k) {
            // Reversed, so that the dot product walks the history forward, oldest frame first.
            c.phase_taps_[std::size_t{p} * c.taps_ + (c.taps_ - 1 - k)] =
                static_cast<float>(proto[p + std::size_t{k} * c.up_] / sum);
        }
    }
    c.delay_in_ = center / c.up_;
    c.delay_s_ = c.delay_in_ / from;
    c.stride_ = std::size_t{c.taps_} + max_frames;
    c.history_.assign(c.stride_ * channels, 0.0F);
    c.staging_.assign(std::size_t{max_frames} * channels, 0.0F);
    return c;
}

std::size_t RateConverter::input_for_output(std::size_t out_frames) const noexcept
{
    if (out_frames == 0) return 0;
    const auto steps = static_cast<std::int64_t>(phase_) +
                       static_cast<std::int64_t>(out_frames - 1) * static_cast<std::int64_t>(down_);
    const std::int64_t last = need_ + steps / static_cast<std::int64_t>(up_);
    return last > 0 ? static_cast<std::size_t>(last) : 0;
}

std::size_t RateConverter::output_for_input(std::size_t in_frames) const noexcept
{
    const std::int64_t span = static_cast<std::int64_t>(in_frames) - need_ + 1;
    const std::int64_t room = span * static_cast<std::int64_t>(up_) - static_cast<std::int64_t>(phase_);
    if (room <= 0) return 0;
    return static_cast<std::size_t>((room + down_ - 1) / down_);
}

std::span<float> RateConverter::input_space(std::size_t in_frames) noexcept
{
    const std::size_t n = std::min<std::size_t>(in_frames, max_frames_);
    return {staging_.data(), n * channels_};
}

void RateConverter::process_rt(std::size_t in_frames, float* out, std::size_t out_frames) noexcept
{
    const std::size_t n = std::min<std::size_t>(in_frames, max_frames_);
    const std::size_t ch = channels_;
    for (std::size_t c = 0; c < ch; ++c) {
        float* dst = history_.data() + c * stride_ + taps_;
        const float* src = staging_.data() + c;
        for (std::size_t f = 0; f < n; ++f) dst[f] = src[f * ch];
    }
    need_ -= static_cast<std::int64_t>(n);

    const std::size_t wanted = std::min<std::size_t>(out_frames, max_frames_);
    const Outputs o{phase_taps_.data(), taps_, up_, down_, history_.data(), stride_, ch, n};
    const std::size_t made = make_outputs(o, phase_, need_, out, wanted);
    std::fill(out + made * ch, out + wanted * ch, 0.0F);  // asked for more than the input allows

    for (std::size_t c = 0; c < ch; ++c) {
        float* h = history_.data() + c * stride_;
        std::memmove(h, h + n, sizeof(float) * taps_);
    }
}

void RateConverter::reset() noexcept
{
    std::fill(history_.begin(), history_.end(), 0.0F);
    phase_ = 0;
    need_ = 1;
}

double RateConverter::lag_input_frames() const noexcept
{
    return 1.0 - static_cast<double>(need_) - static_cast<double>(phase_) / up_ + delay_in_;
}

}  // namespace tavrilen::audio
