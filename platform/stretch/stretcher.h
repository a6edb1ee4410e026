// The pitch and time stretcher behind the key and tempo renders: a small layer with the calls the
// renders make, over Rubber Band 3 (its R3 "finer" engine, real-time mode, so that any file is
// streamed block by block with exact output block sizes).
//
// Latency. The layer reports an input latency of 0 and a fixed output latency: a delay line of
// kOutputLatency silent frames in front of Rubber Band's own output. Rubber Band is fed the start
// pad it asks for, and its start delay is dropped, so after the caller drops the reported output
// latency the output lines up with the input frame for frame (at the time ratio). Should Rubber
// Band ever fall behind the delay line, the missing frames are silence and the layer logs it.
//
// The tonality limit of set_transpose_semitones has no Rubber Band counterpart and is ignored;
// the formant factor 1.0 with pitch compensation is Rubber Band's formant preservation.
//
// One stretcher belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace tavrilen::platform {

class Stretcher {
public:
    virtual ~Stretcher() = default;

    /** Pitch change in semitones; `tonality_limit` (a fraction of the rate) is accepted and, with
        Rubber Band, ignored.  [any] */
    virtual void set_transpose_semitones(double semitones, double tonality_limit) = 0;
    /** Formant factor; 1.0 with pitch compensation keeps formants in place while the pitch moves.  [any] */
    virtual void set_formant_factor(double factor, bool compensate_pitch) = 0;
    /** Input frames the stretcher wants ahead of its first output.  [any] */
    [[nodiscard]] virtual std::size_t input_latency() const = 0;
    /** Output frames that come before the output of the first input frame.  [any] */
    [[nodiscard]] virtual std::size_t output_latency() const = 0;
    /** Primes with `frames` frames of interleaved input and fixes the playback rate (> 1 faster).  [any] */
    virtual void seek(std::span<const float> input, std::size_t frames, double playback_rate) = 0;
    /** Takes in_frames interleaved input frames and gives exactly out_frames output frames.  [any] */
    virtual void process(std::span<const float> input, std::size_t in_frames, std::span<float> output,
                         std::size_t out_frames) = 0;
    /** Gives out_frames more output frames from what is still inside, fed with silence.  [any] */
    virtual void flush(std::span<float> output, std::size_t out_frames) = 0;
};

/** The reported output latency of the Rubber Band stretcher, in frames.  */
inline constexpr std::size_t kOutputLatency = 16384;

/** A stretcher with the default settings for this channel count and rate.  [any] */
[[nodiscard]] std::unique_ptr<Stretcher> make_default_stretcher(std::uint32_t channels, std::uint32_t rate);

/** How the renders create stretchers; tests hand in their own.  */
using StretcherFactory = std::function<std::unique_ptr<Stretcher>(std::uint32_t channels, std::uint32_t rate)>;

}  // namespace tavrilen::platform
