/*
 * Decodes a file to mono at a chosen rate by passing the opened reader through a rate-matching one
 * and averaging the channels of each frame. One chunk buffer is reused for the whole file, and
 * only the mono result grows.
 */
#include "library/song/beats.h"

#include "engine/rate_matched_reader.h"
#include "engine/reader.h"

namespace tavrilen::library {

Result<MonoAudio> read_mono(const std::filesystem::path& path, std::uint32_t rate)
{
    // Decoded chunk by chunk and mixed down as it comes, so a long multichannel track never
    // sits in memory interleaved.
    auto opened = engine::open_reader(path);
    if (!opened) return std::move(opened).error();
    // The file's own rate has to be read here, before the reader is moved away.
    if (rate == 0) rate = opened->sample_rate();
    engine::RateMatchedReader reader = engine::RateMatchedReader::open(std::move(*opened), rate);
    MonoAudio out;
    out.sample_rate = reader.sample_rate();
    const std::uint32_t channels = reader.channels();
    if (auto frames = reader.frames()) out.samples.reserve(static_cast<std::size_t>(*frames));
    std::vector<float> chunk;
    for (;;) {
        chunk.clear();
        auto n = reader.read(chunk);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
        // Mono needs no mixing, and a count of 0 also ends here, before the divisions by
        // `channels` below.
        if (channels <= 1) {
            out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
            continue;
        }
        const std::size_t frames = chunk.size() / channels;
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0F;
            for (std::uint32_t c = 0; c < channels; ++c) sum += chunk[i * channels + c];
            out.samples.push_back(sum / static_cast<float>(channels));
        }
    }
    return out;
}

}  // namespace tavrilen::library
