/*
 * Turns Rubber Band's uneven output into blocks of exactly the size the caller asks for.
 * Interleaved input is split per channel, handed over in blocks of at most kMaxBlock frames, and
 * whatever comes out is appended to a queue from which take() serves the caller. seek() has to
 * come first: it sets the time ratio, fills the queue with the delay line and sets how many
 * leading frames to drop. After that come process() calls, and flush() at the end of the input.
 */
#include "platform/stretch/stretcher.h"

#include <rubberband/RubberBandStretcher.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrilen::platform {

namespace {

using RubberBand::RubberBandStretcher;

// The frames handed to or taken from Rubber Band in one call. The ctor announces this size and
// gives both scratch buffers this length, so the three must change together.
constexpr std::size_t kMaxBlock = 4096;

class RubberBandLayer final : public Stretcher {
public:
    // A channel count of 0 becomes 1, because queued() reads queue_[0]. channels_ is declared
    // before the other members since their initialisers use it.
    RubberBandLayer(std::uint32_t channels, std::uint32_t rate)
        : channels_(std::max<std::uint32_t>(channels, 1)),
          rb_(rate, channels_, RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner),
          in_(channels_, std::vector<float>(kMaxBlock)),
          out_(channels_, std::vector<float>(kMaxBlock)),
          queue_(channels_)
    {
        rb_.setMaxProcessSize(kMaxBlock);
        in_ptrs_.resize(channels_);
        out_ptrs_.resize(channels_);
        // These pointers aim into the inner vectors, so in_ and out_ must not be resized after
        // this.
        for (std::uint32_t c = 0; c < channels_; ++c) {
            in_ptrs_[c] = in_[c].data();
            out_ptrs_[c] = out_[c].data();
        }
    }

    ~RubberBandLayer() override
    {
        // Counted over the whole life and logged once here, not on each short block.
        if (underflow_ > 0) spdlog::warn("o esticador ficou {} quadros atras da saida; completei com silencio", underflow_);
    }

    void set_transpose_semitones(double semitones, double /*tonality_limit*/) override
    {
        // Twelve semitones double the frequency: 12 gives a scale of 2.0, -12 gives 0.5 and 0
        // gives 1.0.
        rb_.setPitchScale(std::pow(2.0, semitones / 12.0));
    }

    void set_formant_factor(double factor, bool compensate_pitch) override
    {
        const bool preserve = compensate_pitch && std::fabs(factor - 1.0) < 1e-9;
        rb_.setFormantOption(preserve ? RubberBandStretcher::OptionFormantPreserved
                                      : RubberBandStretcher::OptionFormantShifted);
    }

    [[nodiscard]] std::size_t input_latency() const override { return 0; }
    [[nodiscard]] std::size_t output_latency() const override { return kOutputLatency; }

    void seek(std::span<const float> input, std::size_t frames, double playback_rate) override
    {
        // Rubber Band's ratio is output length over input length, the inverse of a playback rate:
        // rate 2.0 becomes 0.5. A rate of 0 has no usable inverse.
        rb_.setTimeRatio(1.0 / playback_rate);
        // With 16384 silent frames queued, a caller taking 1024 at a time is served 16 times
        // before any stretched frame is needed.
        for (auto& q : queue_) q.assign(kOutputLatency, 0.0F);
        head_ = 0;
        feed_silence(rb_.getPreferredStartPad());
        to_drop_ = rb_.getStartDelay();
        feed(input, frames);
    }

    void process(std::span<const float> input, std::size_t in_frames, std::span<float> output,
                 std::size_t out_frames) override
    {
        feed(input, in_frames);
        take(output, out_frames);
    }

    void flush(std::span<float> output, std::size_t out_frames) override
    {
        // Rubber Band holds the end of the input until later input pushes it out: silence does.
        std::size_t fed = 0;
        // Bounds the loop should no output come. For out_frames = 1000 the limit is 69536, so at
        // most 17 blocks of 4096 go in; take() then pads what is lacking.
        const std::size_t limit = out_frames * 4 + 65536;
        while (queued() < out_frames && fed < limit) {
            feed_silence(kMaxBlock);
            fed += kMaxBlock;
        }
        take(output, out_frames);
    }

private:
    // Channel 0 speaks for all, as drain() appends the same number of frames to each channel.
    [[nodiscard]] std::size_t queued() const { return queue_[0].size() - head_; }

    void feed(std::span<const float> input, std::size_t frames)
    {
        for (std::size_t at = 0; at < frames; at += kMaxBlock) {
            const std::size_t n = std::min(kMaxBlock, frames - at);
            for (std::size_t i = 0; i < n; ++i) {
                // Frame by frame, channel by channel: in stereo, frame 5 of channel 1 is
                // input[11].
                for (std::uint32_t c = 0; c < channels_; ++c) in_[c][i] = input[(at + i) * channels_ + c];
            }
            // The final flag stays false so that the stream can still take the silence that
            // flush() pushes in.
            rb_.process(in_ptrs_.data(), n, false);
            drain();
        }
    }

    void feed_silence(std::size_t frames)
    {
        for (auto& ch : in_) std::fill(ch.begin(), ch.end(), 0.0F);
        for (std::size_t at = 0; at < frames; at += kMaxBlock) {
            rb_.process(in_ptrs_.data(), std::min(kMaxBlock, frames - at), false);
            drain();
        }
    }

    void drain()
    {
        for (;;) {
            const int avail = rb_.available();
            if (avail <= 0) return;
            const std::size_t got = rb_.retrieve(out_ptrs_.data(), std::min<std::size_t>(avail, kMaxBlock));
            if (got == 0) return;
            // The start delay may span several retrievals. With 1000 to drop and 600 got, all 600
            // go and 400 remain; the next 600 lose 400 and queue 200.
            const std::size_t skip = std::min(to_drop_, got);
            to_drop_ -= skip;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                queue_[c].insert(queue_[c].end(), out_[c].begin() + static_cast<std::ptrdiff_t>(skip),
                                 out_[c].begin() + static_cast<std::ptrdiff_t>(got));
            }
        }
    }

    void take(std::span<float> output, std::size_t frames)
    {
        const std::size_t have = std::min(frames, queued());
        for (std::size_t i = 0; i < have; ++i) {
            for (std::uint32_t c = 0; c < channels_; ++c) output[i * channels_ + c] = queue_[c][head_ + i];
        }
        std::fill(output.begin() + static_cast<std::ptrdiff_t>(have * channels_),
                  output.begin() + static_cast<std::ptrdiff_t>(frames * channels_), 0.0F);
        underflow_ += frames - have;
        head_ += have;
        // Erasing from the front shifts all that is left, so read frames pile up to 65536 before
        // they are removed in one go.
        if (head_ >= 65536) {
            for (auto& q : queue_) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

    std::uint32_t channels_;
    RubberBandStretcher rb_;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> out_;
    std::vector<float*> in_ptrs_;
    std::vector<float*> out_ptrs_;
    std::vector<std::vector<float>> queue_;  // per channel, from head_ on
    std::size_t head_ = 0;
    std::size_t to_drop_ = 0;
    std::size_t underflow_ = 0;
};

}  // namespace

std::unique_ptr<Stretcher> make_default_stretcher(std::uint32_t channels, std::uint32_t rate)
{
    return std::make_unique<RubberBandLayer>(channels, rate);
}

}  // namespace tavrilen::platform
