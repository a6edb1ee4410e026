// Fixed-ratio sample-rate conversion at the device boundary: the project's 44,100 Hz against a
// device that runs at 48,000, 88,200 or 96,000 Hz (a JACK or PipeWire server, an ALSA PCM).
//
// The ratio of two integer rates is rational (44100:48000 = 147:160), so the converter is a
// polyphase FIR filter with one precomputed set of taps per phase and no interpolation
// between phases: output frame n is the dot product of phase (n x M mod L) with the K input
// frames ending at floor(n x M / L), for the reduced ratio L/M of output to input rate. The
// prototype is a Kaiser-windowed sinc cut off at half the lower rate with a transition band
// from 20 kHz to 24.1 kHz (at 44.1 kHz; scaled with the lower rate) and 120 dB of stopband
// attenuation: flat to 20 kHz, every image and alias of the audible band below -120 dB, and
// the content between 20 kHz and 22.05 kHz folded only above 20 kHz. Each phase is normalised
// to unity gain at DC. K is about 88 input frames at 44.1 kHz (92 at 48 kHz, 184 at 96 kHz),
// so the group delay is about 1 ms whatever the pair of rates (delay_s).
//
// The converter is driven from either end:
//   - pull (an output device): the device wants N frames; input_for_output(N) says how many
//     input frames to write into input_space(), and process_rt gives exactly N frames;
//   - push (an input device): N device frames go into input_space(); output_for_input(N) says
//     how many frames process_rt gives.
// Both keep no queue: only the filter's history carries over between calls, so the added
// latency is the group delay alone, and the number of input frames per call varies by one
// (117 or 118 for 128 output frames at 48 kHz).
//
// Arithmetic is 32-bit float in a fixed order (eight-lane partial sums, then a fixed tree),
// so a given input always gives the same output. Everything is allocated by create();
// input_space and process_rt allocate nothing, lock nothing and never fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace tavrilen::audio {

/** The rate every converted stream presents to its callback: the project rate of songs.  */
inline constexpr std::uint32_t kConvertedRate = 44100;

/** Device rates the layer converts from and to kConvertedRate, in order of preference (the
    lowest cost first).  */
inline constexpr std::array<std::uint32_t, 3> kConvertibleRates{48000, 96000, 88200};

/** Whether the layer converts between `a` and `b` (one is kConvertedRate, the other one of
    kConvertibleRates).  [any] */
[[nodiscard]] bool is_convertible_pair(std::uint32_t a, std::uint32_t b);

/** The delay the conversion from `from` to `to` adds, in seconds: the same figure
    RateConverter::delay_s gives; 0 where nothing converts (`to` 0, or equal rates).  [any] */
[[nodiscard]] double rate_conversion_delay_s(std::uint32_t from, std::uint32_t to);

class RateConverter {
public:
    /** How the prototype lies on its L-times oversampled grid: symmetric about the middle of its
        L K taps (a delay of (L K - 1) / 2 steps, half a step off the grid), or with its centre
        on the step L K / 2 (its last tap, where the window is zero, left out), so that the
        delay is a whole number of steps and a caller can take it out exactly.  */
    enum class Centre : std::uint8_t { Symmetric, OnStep };

    /** A converter from `from` to `to` Hz for `channels` interleaved channels, taking at most
        `max_frames` frames at either end per process_rt call. Refuses a pair of rates whose
        reduced ratio needs more than 1024 phases, zero rates, channels or frames.  [any] */
    [[nodiscard]] static Result<RateConverter> create(std::uint32_t from, std::uint32_t to,
                                                      std::uint16_t channels, std::uint32_t max_frames,
                                                      Centre centre = Centre::Symmetric);

    /** Whether create() takes the pair of rates (both above 0, the reduced ratio fine enough).
        [any] */
    [[nodiscard]] static bool accepts(std::uint32_t from, std::uint32_t to);

    /** Input frames to give so that the next `out_frames` output frames can be made.  [rt] */
    [[nodiscard]] std::size_t input_for_output(std::size_t out_frames) const noexcept;
    /** Output frames that the next `in_frames` input frames complete.  [rt] */
    [[nodiscard]] std::size_t output_for_input(std::size_t in_frames) const noexcept;

    /** Where the next `in_frames` interleaved input frames go (in_frames <= max_frames).  [rt] */
    [[nodiscard]] std::span<float> input_space(std::size_t in_frames) noexcept;

    /** Takes the `in_frames` frames written into input_space(in_frames) and writes
        `out_frames` interleaved output frames to `out`. out_frames is what the input allows
        (input_for_output / output_for_input) and at most max_frames: a pushing caller gives
        no more input at once than makes max_frames. Asked for more, it writes zeros for the
        rest.  [rt] */
    void process_rt(std::size_t in_frames, float* out, std::size_t out_frames) noexcept;

    /** Input frames from the next input frame given to the moment it sounds in the output,
        counted from the next output frame: the time shift between the two ends of the next
        call, in input frames (divide by the input rate for seconds).  [rt] */
    [[nodiscard]] double lag_input_frames() const noexcept;

    /** Back to the state create() left: an empty (silent) history and the first output's
        phase, as if no frame had been given yet.  [rt] */
    void reset() noexcept;

    /** K: the taps of each phase, counted in input frames.  */
    [[nodiscard]] std::uint32_t taps() const { return taps_; }

    /** The filter's group delay in seconds.  */
    [[nodiscard]] double delay_s() const { return delay_s_; }
    [[nodiscard]] std::uint32_t input_rate() const { return from_; }
    [[nodiscard]] std::uint16_t channels() const { return channels_; }

private:
    RateConverter() = default;

    std::uint32_t from_ = 0;  // input rate
    std::uint32_t up_ = 1;    // L: output rate / gcd
    std::uint32_t down_ = 1;  // M: input rate / gcd
    std::uint32_t taps_ = 0;  // K, a multiple of 8
    std::uint16_t channels_ = 0;
    std::uint32_t max_frames_ = 0;
    double delay_s_ = 0.0;
    double delay_in_ = 0.0;  // group delay in input frames

    std::vector<float> phase_taps_;  // L phases of K taps, each reversed (oldest input first)
    std::vector<float> history_;     // per channel: K held frames, then room for max_frames
    std::size_t stride_ = 0;         // floats per channel in history_
    std::vector<float> staging_;     // interleaved input of one call

    // The next output frame: its phase (n x M mod L), and how many more input frames it needs
    // (its input index + 1 - frames taken so far; 0 or less: it can be made now).
    std::uint32_t phase_ = 0;
    std::int64_t need_ = 1;
};

}  // namespace tavrilen::audio
