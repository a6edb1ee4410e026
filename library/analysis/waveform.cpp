/*
 * Draws a song's waveform in two stages. The first decodes the files into an Envelope, the sum of
 * their 20 ms block peaks, and is kept in a process-wide cache behind a mutex. The second,
 * lay_out, walks the plan's segments over that envelope and drops block values into bins. Since
 * neither the plan nor the bin count is part of the cache key, a rearranged song or a resized view
 * costs no decoding.
 */
#include "library/analysis/waveform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/reader.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

/** The per-file work of one song: block peaks of 20 ms summed over its files.  */
struct Envelope {
    std::vector<float> blocks;
    std::uint64_t longest = 0;   // frames of the longest file, at `rate`
    std::uint32_t rate = 44100;  // the first file's rate
};

using CacheKey = std::vector<std::pair<fs::path, std::optional<fs::file_time_type>>>;

struct EnvelopeCache {
    std::mutex mutex;
    std::vector<std::pair<CacheKey, Envelope>> entries;
};

EnvelopeCache& cache()
{
    static EnvelopeCache c;
    return c;
}

constexpr std::size_t kMaxEntries = 16;

// Order counts: the same files in another order make another key, as the first file sets the
// envelope's rate. A file whose time cannot be read gets an empty time, and its error is left to
// the decoder.
CacheKey key_of(const std::vector<fs::path>& paths)
{
    CacheKey key;
    key.reserve(paths.size());
    for (const fs::path& p : paths) {
        std::error_code ec;
        const fs::file_time_type t = fs::last_write_time(p, ec);
        key.emplace_back(p, ec ? std::nullopt : std::optional<fs::file_time_type>(t));
    }
    return key;
}

// Returns a copy, because another thread may clear or overwrite the entries as soon as the lock is
// released.
std::optional<Envelope> look_up(const CacheKey& key)
{
    EnvelopeCache& c = cache();
    const std::lock_guard lock(c.mutex);
    for (const auto& [k, envelope] : c.entries) {
        if (k == key) return envelope;
    }
    return std::nullopt;
}

void store(CacheKey key, const Envelope& envelope)
{
    EnvelopeCache& c = cache();
    const std::lock_guard lock(c.mutex);
    // Tested before the insertion, so 16 entries grow to 17, and the next store clears them and
    // leaves one.
    if (c.entries.size() > kMaxEntries) c.entries.clear();
    for (auto& [k, value] : c.entries) {
        // Two calls that missed on the same key both arrive here; the second replaces the entry,
        // which keeps keys unique.
        if (k == key) {
            value = envelope;
            return;
        }
    }
    c.entries.emplace_back(std::move(key), envelope);
}

/** One file's share of an envelope: its 20 ms block peaks of the mono signal.  */
struct FileBlocks {
    std::vector<float> peaks;
    std::uint64_t samples = 0;
    std::uint32_t rate = 0;
};

/** The block peaks of the file's mono signal, computed while it is decoded: the same samples,
    arithmetic and errors as read_mono followed by the block pass, without holding the decoded
    file.  */
Result<FileBlocks> file_blocks(const fs::path& path)
{
    auto reader = engine::open_reader(path);
    if (!reader) return std::move(reader).error();
    const std::uint32_t channels = reader->channels();
    FileBlocks out;
    out.rate = reader->sample_rate();
    // 44100 Hz gives 882 frames a block. The minimum of 1 keeps a very low rate from giving a
    // block length that in_block never equals.
    const std::size_t block = std::max<std::size_t>(1, platform::saturate_round<std::size_t>(out.rate / 50.0));
    std::vector<float> chunk;
    // The running block lives outside the read loop because a block may straddle two chunks.
    std::size_t in_block = 0;
    float peak = 0.0F;
    for (;;) {
        // read_chunk appends to the vector, so without this the earlier frames would be counted
        // again.
        chunk.clear();
        auto n = engine::read_chunk(*reader, chunk);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
        const std::size_t frames = chunk.size() / channels;
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0F;
            for (std::uint32_t c = 0; c < channels; ++c) sum += chunk[i * channels + c];
            // Channels are averaged before the absolute value is taken, so opposite signals in two
            // channels cancel out as they do in read_mono.
            const float a = std::fabs(channels == 1 ? sum : sum / static_cast<float>(channels));
            if (a > peak) peak = a;  // NaN never compares greater
            if (++in_block == block) {
                out.peaks.push_back(peak);
                peak = 0.0F;
                in_block = 0;
            }
        }
        out.samples += frames;
    }
    // The unfinished tail counts as a block: 1000 frames at 44100 Hz give two peaks, over 882 and
    // 118 frames.
    if (in_block > 0) out.peaks.push_back(peak);
    return out;
}

/** Decodes the files on up to eight threads at once; the envelope adds them in path order, so
    the result is the one of a pass file by file. The first file in path order that fails gives
    the error.  */
Result<Envelope> build_envelope(const std::vector<fs::path>& paths)
{
    std::vector<std::optional<Result<FileBlocks>>> results(paths.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic counter hands each index to one thread, so the result slots are written
        // without a lock.
        for (std::size_t i = next++; i < paths.size(); i = next++) results[i] = file_blocks(paths[i]);
    };
    // hardware_concurrency may return 0, hence the minimum of 1. The calling thread is one of the
    // helpers, so the loop below starts at 1; with no paths nothing is started.
    const std::size_t helpers =
        std::min<std::size_t>({paths.size(), std::max(1U, std::thread::hardware_concurrency()), 8});
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
    work();
    // All slots are filled and visible to this thread only after the joins; the merge below must
    // stay behind them.
    for (std::thread& t : threads) t.join();

    Envelope env;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Result<FileBlocks>& file = *results[i];
        if (!file) return std::move(file).error();
        if (i == 0) env.rate = file->rate;
        // Lengths are brought to the first file's rate: 48000 frames at 48000 Hz count as 44100
        // when that rate is 44100. Blocks need no such scaling, as they are about 20 ms at either
        // rate.
        const double frames = static_cast<double>(file->samples) * env.rate / std::max<std::uint32_t>(file->rate, 1);
        env.longest = std::max(env.longest, platform::saturate_round<std::uint64_t>(frames));
        if (env.blocks.size() < file->peaks.size()) env.blocks.resize(file->peaks.size(), 0.0F);
        for (std::size_t b = 0; b < file->peaks.size(); ++b) env.blocks[b] += file->peaks[b];
    }
    return env;
}

std::uint64_t length_of(const engine::PlanSegment& s) { return s.end > s.start ? s.end - s.start : 0; }

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Each step of about one block looks up the source block at f and raises the bin at the matching
// timeline position p. For 44100 frames in 4 bins the width is 11025, so the block at 10584 goes
// to bin 0 and the one at 11466 to bin 1.
std::vector<float> lay_out(const Envelope& env, std::span<const engine::PlanSegment> plan, std::uint64_t bins)
{
    std::vector<float> peaks(bins, 0.0F);
    const std::vector<engine::PlanSegment> whole{{0, env.longest}};
    const std::span<const engine::PlanSegment> segments = plan.empty() ? std::span(whole) : plan;
    std::uint64_t total = 0;
    for (const engine::PlanSegment& s : segments) total = add_saturating(total, length_of(s));
    if (env.blocks.empty() || bins == 0 || total == 0) return peaks;

    const double width = static_cast<double>(total) / static_cast<double>(bins);
    const double block_length = env.rate / 50.0;
    const std::uint64_t step = std::max<std::uint64_t>(1, env.rate / 50);
    std::uint64_t offset = 0;
    for (const engine::PlanSegment& s : segments) {
        for (std::uint64_t k = 0;; ++k) {
            const std::uint64_t f = s.start + k * step;
            // The second test stops the walk when the sum wraps past the largest 64-bit value.
            if (f >= s.end || f < s.start) break;
            // Blocks only grow along a segment: past the last one nothing more is found.
            const auto block = platform::saturate_cast<std::uint64_t>(std::floor(static_cast<double>(f) / block_length));
            if (block >= env.blocks.size()) break;
            const double p = static_cast<double>(offset) + static_cast<double>(k * step);
            const std::uint64_t bin = std::min(platform::saturate_cast<std::uint64_t>(std::floor(p / width)), bins - 1);
            if (env.blocks[block] > peaks[bin]) peaks[bin] = env.blocks[block];
        }
        // Advances by the full segment length even if the blocks ran out early, so later segments
        // keep their place.
        offset = add_saturating(offset, length_of(s));
    }
    // Applies when bins are narrower than a block and some are stepped over. Going left to right
    // lets a filled bin feed the next one.
    if (bins >= 2 && block_length > width) {
        for (std::uint64_t i = 1; i < bins; ++i) {
            if (peaks[i] == 0.0F && peaks[i - 1] > 0.0F) peaks[i] = peaks[i - 1];
        }
    }
    float top = 0.0F;
    for (float v : peaks) {
        if (v > top) top = v;
    }
    // An all-silent timeline skips this, which avoids 0 / 0.
    if (top > 0.0F) {
        for (float& v : peaks) v = std::sqrt(v / top);
    }
    return peaks;
}

}  // namespace

Result<Waveform> waveform_peaks(const WaveSource& source, std::uint64_t bins)
{
    CacheKey key = key_of(source.paths);
    std::optional<Envelope> envelope = look_up(key);
    if (!envelope) {
        auto built = build_envelope(source.paths);
        if (!built) return std::move(built).error();
        // The key is older than the decode, so a file rewritten meanwhile with a new time misses
        // on the next call. The store copies the envelope before it is moved from below.
        store(std::move(key), *built);
        envelope = std::move(*built);
    }
    return Waveform{lay_out(*envelope, source.segments, bins), source.marks};
}

namespace detail {

void reset_waveform_cache()
{
    EnvelopeCache& c = cache();
    const std::lock_guard lock(c.mutex);
    c.entries.clear();
}

}  // namespace detail

}  // namespace tavrilen::library
