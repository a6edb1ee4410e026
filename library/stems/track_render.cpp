/*
 * Renders one source file to one target at a new tempo, and in the streamed case a new key. The
 * two retime functions load the whole file, compute the result in memory and leave the writing to
 * save_wav_file. transpose_track_file instead pulls chunks through a stretcher into a temporary
 * file, keeping running counts of frames fed, planned and still to be dropped, so that the
 * stretcher's latency neither shifts the sound nor changes the length. Its steps depend on their
 * order: prime, process, flush, finish, rename.
 */
#include "library/stems/track_render.h"

#include <algorithm>
#include <vector>

#include "engine/reader.h"
#include "library/song/audio_file.h"
#include "library/stems/click_retime.h"
#include "library/stems/stretch.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Upper limit in frames for one block of zeros, which keeps the buffers small however long the
// padding is.
constexpr std::size_t kTailBlock = 4096;

// A buffer with zero channels counts as one channel, which avoids a division by zero.
std::uint64_t frames_of(const AudioBuffer& a) { return a.samples.size() / std::max<std::uint32_t>(a.channels, 1); }

Result<void> move_into_place(const fs::path& temp, const fs::path& target)
{
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing, so it can be
    // returned as a Result.
    fs::rename(temp, target, ec);
    if (ec) return err_cannot_write(target, ec);
    return ok();
}

}  // namespace

Result<void> retime_track_file(const fs::path& source, const fs::path& target, double factor,
                               std::atomic<std::uint64_t>& frames_done)
{
    auto audio = read_audio_file(source);
    if (!audio) return std::move(audio).error();
    const std::vector<float> out = time_stretch(*audio, factor);
    frames_done.fetch_add(frames_of(*audio));
    return save_wav_file(target, out, static_cast<std::uint16_t>(audio->channels), audio->rate);
}

Result<bool> retime_click_file(const fs::path& source, const fs::path& target, double factor,
                               std::atomic<std::uint64_t>& frames_done)
{
    auto audio = read_audio_file(source);
    if (!audio) return std::move(audio).error();
    auto moved = move_clicks(*audio, factor);
    // Declining comes before the counter is touched; a caller that then falls back to
    // retime_track_file would otherwise count the source twice.
    if (!moved) return false;
    frames_done.fetch_add(frames_of(*audio));
    if (auto saved = save_wav_file(target, *moved, static_cast<std::uint16_t>(audio->channels), audio->rate); !saved) {
        return std::move(saved).error();
    }
    return true;
}

Result<void> transpose_track_file(const fs::path& source, const fs::path& target, std::int8_t semitones, double factor,
                                  bool vocal, std::atomic<std::uint64_t>& frames_done,
                                  const platform::StretcherFactory& make_stretcher)
{
    auto reader = engine::open_reader(source);
    if (!reader) return std::move(reader).error();
    const std::uint32_t channels = reader->channels();
    const std::uint32_t rate = reader->sample_rate();
    if (auto known = reader->frames()) {
        // Done before a stretcher or temporary file exists, so an oversized result costs nothing.
        // A reader that does not know its length skips this check.
        if (auto fits = check_wav_size(target, stretched_length(*known, factor) * channels); !fits) return fits;
    }

    std::unique_ptr<platform::Stretcher> stretcher = make_stretcher(channels, rate);
    // With no key change, the vocal flag has no effect either.
    if (semitones != 0) {
        // The limit is given as a fraction of the sample rate: 8000 Hz at 44100 is about 0.181.
        stretcher->set_transpose_semitones(semitones, 8000.0 / rate);
        if (vocal) stretcher->set_formant_factor(1.0, true);
    }
    const std::size_t k = stretcher->input_latency();
    const std::size_t lo = stretcher->output_latency();

    const fs::path temp = partial_path(target);
    auto writer = dither_wav_create(temp, static_cast<std::uint16_t>(channels), rate);
    if (!writer) return std::move(writer).error();

    std::vector<float> pending;
    std::uint64_t frames_read = 0;
    bool ended = false;
    const auto read_more = [&]() -> Result<void> {
        auto n = engine::read_chunk(*reader, pending);
        if (!n) return std::move(n).error();
        // An empty chunk is the end mark that the priming and main loops both test.
        if (*n == 0) ended = true;
        frames_done.fetch_add(*n);
        frames_read += *n;
        return ok();
    };

    // Priming: the first K frames (zero-padded) fix the playback rate.
    while (pending.size() < k * channels && !ended) {
        if (auto r = read_more(); !r) return r;
    }
    // Less than k when the source is shorter than the priming window; the rest of prime stays
    // zero.
    const std::size_t pre = std::min(k, pending.size() / channels);
    {
        std::vector<float> prime(k * channels, 0.0F);
        std::copy_n(pending.begin(), pre * channels, prime.begin());
        stretcher->seek(prime, k, factor);
        // Frames handed to seek must not be fed again through process.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pre * channels));
    }

    std::uint64_t fed = 0;
    std::uint64_t planned = 0;
    std::uint64_t latency_left = lo;
    // As many zero frames are fed at the end as seek took at the start, so fed finishes equal to
    // frames_read. With k = 600 and 1000 frames, 400 real frames and 600 zeros go through process.
    std::uint64_t tail = pre;
    std::vector<float> block;
    std::vector<float> out;
    const auto emit = [&](std::span<const float> produced, std::uint64_t frames) -> Result<void> {
        const std::uint64_t drop = std::min(latency_left, frames);
        latency_left -= drop;
        return dither_wav_write(*writer, produced.subspan(drop * channels, (frames - drop) * channels));
    };
    for (;;) {
        if (!pending.empty()) {
            // Swapping hands the old block's storage back to pending for the next read.
            block.swap(pending);
            pending.clear();
        } else if (!ended) {
            if (auto r = read_more(); !r) return r;
            continue;
        } else if (tail > 0) {
            const std::uint64_t n = std::min<std::uint64_t>(tail, kTailBlock);
            block.assign(n * channels, 0.0F);
            tail -= n;
        } else {
            break;
        }
        const std::uint64_t n = block.size() / channels;
        fed += n;
        const std::uint64_t goal = stretched_length(fed, factor);
        // The output size comes from running totals, so rounding does not build up. Blocks of 4096
        // at 1.1 reach goals of 3724 and then 7447, giving 3724 and 3723 frames. The min keeps the
        // unsigned subtraction from wrapping.
        const std::uint64_t out_n = goal - std::min(goal, planned);
        planned = std::max(planned, goal);
        out.assign(out_n * channels, 0.0F);
        stretcher->process(block, n, out, out_n);
        if (auto r = emit(out, out_n); !r) return r;
    }

    const std::uint64_t total = stretched_length(frames_read, factor);
    out.assign(lo * channels, 0.0F);
    stretcher->flush(out, lo);
    {
        // A short source may not have produced lo frames yet, and the rest of the latency comes
        // off here. With 833 frames out and lo = 2000, emit dropped all 833; 1167 more go now,
        // leaving 833.
        const std::uint64_t drop = std::min<std::uint64_t>(lo, latency_left);
        const std::uint64_t room = total - std::min(total, writer->frames());
        const std::uint64_t n = std::min<std::uint64_t>(lo - drop, room);
        if (auto r = dither_wav_write(*writer, std::span<const float>(out).subspan(drop * channels, n * channels)); !r) {
            return r;
        }
    }
    if (writer->frames() < total) {
        // The remainder only shrinks, so a buffer sized for the first piece serves the later ones.
        std::vector<float> silence(std::min<std::uint64_t>(total - writer->frames(), kTailBlock) * channels, 0.0F);
        while (writer->frames() < total) {
            const std::uint64_t n = std::min<std::uint64_t>(total - writer->frames(), kTailBlock);
            if (auto r = dither_wav_write(*writer, std::span<const float>(silence).first(n * channels)); !r) return r;
        }
    }
    // The file must be complete before the rename, since the rename is what makes it visible as
    // the target.
    if (auto r = dither_wav_finish(std::move(*writer)); !r) return r;
    return move_into_place(temp, target);
}

}  // namespace tavrilen::library
