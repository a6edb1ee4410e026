#include "engine/rate_matched_reader.h"

#include <algorithm>
#include <numeric>

namespace tavrilen::engine {

namespace {

/** The most frames one converter call takes or gives.  */
constexpr std::uint32_t kConverterFrames = 8192;

/** Frames out of `frames` frames in at the ratio up / down: those whose time, frame x down / up,
    falls before the end.  */
std::uint64_t converted_length(std::uint64_t frames, std::uint64_t up, std::uint64_t down)
{
    return (frames * up + down - 1) / down;
}

}  // namespace

bool converts_rate(std::uint32_t file_rate, std::uint32_t rate)
{
    // The converter's filter grows with the file's rate: a header claiming some hundreds of MHz
    // would ask for gigabytes of taps.
    constexpr std::uint32_t kLowest = 4000;
    constexpr std::uint32_t kHighest = 384000;
    return file_rate != rate && file_rate >= kLowest && file_rate <= kHighest &&
           audio::RateConverter::accepts(file_rate, rate);
}

RateMatchedReader::RateMatchedReader(AudioReader reader, std::uint32_t engine_rate)
    : reader_(std::move(reader)), engine_rate_(engine_rate)
{
}

RateMatchedReader RateMatchedReader::open(AudioReader reader, std::uint32_t engine_rate)
{
    RateMatchedReader r(std::move(reader), engine_rate);
    const std::uint32_t from = r.reader_.sample_rate();
    if (!converts_rate(from, engine_rate)) return r;
    auto made = audio::RateConverter::create(from, engine_rate, static_cast<std::uint16_t>(r.channels()),
                                             kConverterFrames, audio::RateConverter::Centre::OnStep);
    if (!made) return r;
    r.converter_.emplace(std::move(*made));
    const std::uint64_t g = std::gcd(from, engine_rate);
    r.up_ = engine_rate / g;
    r.down_ = from / g;
    r.taps_ = r.converter_->taps();
    // Output n of the converter stands for input time n x M / L - K / 2 (its centre on a step
    // of the oversampled grid). With s silent frames ahead of the file and D outputs dropped,
    // frame F stands for file time F x M / L + (D M - s L - L K / 2) / L: D M - s L = L K / 2
    // makes it exact. K is a multiple of 8, so L K / 2 is whole.
    const std::uint64_t target = r.up_ * r.taps_ / 2;
    std::uint64_t d = (target + r.down_ - 1) / r.down_;
    while ((d * r.down_ - target) % r.up_ != 0) ++d;
    r.skip_out_ = d;
    r.lead_in_ = (d * r.down_ - target) / r.up_;
    // Each call may give up to ceil(n L / M) + 1 frames: keep that within the converter's room.
    r.chunk_ = static_cast<std::size_t>(
        std::clamp<std::uint64_t>((kConverterFrames - 2) * r.down_ / r.up_, 1, kConverterFrames));
    r.in_.assign(r.lead_in_ * r.channels(), 0.0F);
    r.drop_ = r.skip_out_;
    r.end_ = r.frames();
    return r;
}

std::optional<std::uint64_t> RateMatchedReader::frames() const
{
    const std::optional<std::uint64_t> declared = reader_.frames();
    if (!declared || !converts()) return declared;
    return converted_length(*declared, up_, down_);
}

Result<void> RateMatchedReader::seek(std::uint64_t frame)
{
    if (!converter_) return seek_reader(reader_, frame);
    const std::size_t ch = channels();
    // The restart point: a whole period of the ratio (M inputs, L outputs) whose K frames of
    // history lie before the first kept output, so that output equals an unbroken reading.
    const std::uint64_t n = frame + skip_out_;
    const std::uint64_t last_input = n * down_ / up_;
    const std::uint64_t period = last_input + 1 > taps_ ? (last_input + 1 - taps_) / down_ : 0;
    const std::uint64_t first_input = period * down_;
    converter_->reset();
    in_.clear();
    file_ended_ = false;
    end_ = frames();
    std::uint64_t file_frame = 0;
    if (first_input < lead_in_) {
        in_.assign((lead_in_ - first_input) * ch, 0.0F);
    } else {
        file_frame = first_input - lead_in_;
    }
    if (auto r = seek_reader(reader_, file_frame); !r) return r;
    file_read_ = file_frame;
    drop_ = n - period * up_;
    next_ = frame;
    return ok();
}

std::size_t RateMatchedReader::convert(std::size_t frames, std::vector<float>& out)
{
    const std::size_t ch = channels();
    const std::span<float> space = converter_->input_space(frames);
    std::copy_n(in_.begin(), frames * ch, space.begin());
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(frames * ch));
    const std::size_t made = converter_->output_for_input(frames);
    made_.resize(made * ch);
    converter_->process_rt(frames, made_.data(), made);
    const std::uint64_t dropped = std::min<std::uint64_t>(drop_, made);
    drop_ -= dropped;
    std::uint64_t kept = made - dropped;
    if (end_) kept = std::min(kept, *end_ > next_ ? *end_ - next_ : 0);
    const auto from = made_.begin() + static_cast<std::ptrdiff_t>(dropped * ch);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(kept * ch));
    next_ += kept;
    return static_cast<std::size_t>(kept);
}

Result<std::size_t> RateMatchedReader::read(std::vector<float>& out)
{
    if (!converter_) return read_chunk(reader_, out);
    const std::size_t ch = channels();
    for (;;) {
        if (end_ && next_ >= *end_) return std::size_t{0};
        if (!file_ended_ && in_.size() / ch < chunk_) {
            auto got = read_chunk(reader_, in_);
            if (!got) return std::move(got).error();
            if (*got == 0) {
                file_ended_ = true;
                end_ = converted_length(file_read_, up_, down_);
            }
            file_read_ += *got;
            if (*got != 0 && in_.size() / ch < chunk_) continue;
        }
        if (file_ended_ && in_.size() / ch < chunk_) {
            // Silence past the end lets the converter finish the file's last frames.
            const std::size_t pad = chunk_ - in_.size() / ch;
            in_.resize(in_.size() + pad * ch, 0.0F);
        }
        const std::size_t kept = convert(std::min(in_.size() / ch, chunk_), out);
        if (kept > 0) return kept;
    }
}

}  // namespace tavrilen::engine
