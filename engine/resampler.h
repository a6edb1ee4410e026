// Sinc sample-rate converter with a variable ratio, for the second-interface feeder.
//
// Fixed settings: sinc length 256, oversampling 128, squared four-term Blackman-Harris window,
// cut-off 0.9470547 of the Nyquist frequency, input in fixed chunks of 256 frames, ratio within
// 1.01 of its base (output frames per input frame). The base ratio lies in 0.25 .. 4. Between
// two oversampled phases the kernel is interpolated linearly. Below a base ratio of 1 the kernel
// is stretched by 1 / ratio (its cut-off follows the output's Nyquist frequency), so it spans
// taps() = sinc length / ratio input frames, rounded up to a multiple of 8. The output is delayed
// by half the kernel in output frames (taps / 2 x ratio; 128 x ratio from a base of 1 up):
// output frame k stands for input time k / ratio - taps / 2.
//
// All buffers are sized at creation; process_chunk_rt allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace tavrilen::engine {

struct SincSettings {
    std::uint32_t channels = 2;
    double ratio = 1.0;                 // initial (and base) ratio
    double max_relative_ratio = 1.01;
    std::uint32_t chunk_frames = 256;
    std::uint32_t sinc_length = 256;
    std::uint32_t oversampling = 128;
    double cutoff = 0.9470547;          // fraction of the Nyquist frequency
};

class SincResampler {
public:
    /** The converter, or the reason it refuses the settings.  [host] */
    [[nodiscard]] static Result<SincResampler> create(const SincSettings& settings);

    /** Sets the ratio when it is finite and lies within max_relative_ratio of the base ratio;
        returns whether it did.  [rt] */
    bool set_ratio(double ratio) noexcept;
    [[nodiscard]] double ratio() const { return ratio_; }
    [[nodiscard]] double base_ratio() const { return base_ratio_; }
    [[nodiscard]] double max_relative_ratio() const { return max_relative_; }
    static constexpr double kMinBaseRatio = 0.25;
    static constexpr double kMaxBaseRatio = 4.0;

    /** The output delay in output frames: taps / 2 x ratio.  */
    [[nodiscard]] double output_delay() const { return taps_ / 2.0 * ratio_; }
    /** The kernel's length in input frames: the sinc length, stretched below a ratio of 1.  */
    [[nodiscard]] std::uint32_t taps() const { return taps_; }
    [[nodiscard]] std::uint32_t chunk_frames() const { return chunk_; }
    /** The most output frames one chunk can give: chunk x base ratio x max relative ratio + 10
        (268 for the fixed settings).  */
    [[nodiscard]] std::size_t max_output_frames() const { return max_out_; }
    [[nodiscard]] std::uint32_t channels() const { return channels_; }

    /** Converts one chunk of chunk_frames() interleaved input frames into `out` (room for
        max_output_frames() frames); returns the output frames written.  [rt] */
    std::size_t process_chunk_rt(const float* in, float* out) noexcept;

private:
    SincResampler() = default;

    std::uint32_t channels_ = 0;
    std::uint32_t chunk_ = 0;
    std::uint32_t sinc_length_ = 0;
    std::uint32_t oversampling_ = 0;
    std::uint32_t taps_ = 0;
    double base_ratio_ = 1.0;
    double ratio_ = 1.0;
    double max_relative_ = 1.0;
    std::size_t max_out_ = 0;
    std::vector<float> phases_;   // (oversampling + 1) kernels of sinc_length taps, contiguous
    std::vector<float> kernel_;   // the interpolated kernel of one output frame
    std::vector<float> history_;  // per channel: capacity_ frames of input, planar
    std::size_t capacity_ = 0;
    std::size_t buffered_ = 0;    // frames held per channel
    double time_ = 0.0;           // input time of the next output, in buffer frames
};

}  // namespace tavrilen::engine
