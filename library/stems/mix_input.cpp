/*
 * Reads an audio file chunk by chunk, splits the interleaved samples into two channels and
 * resamples these to 44,100 Hz if needed. Both channels grow together and go through the same
 * conversion, so they end with equal lengths.
 */
#include "library/stems/mix_input.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "engine/reader.h"
#include "library/stems/lanczos.h"
#include "platform/large_buffer.h"

namespace tavrilen::library {

Result<StereoMix> read_mix_stereo(const std::filesystem::path& path)
{
    Result<engine::AudioReader> reader = engine::open_reader(path);
    if (!reader) return std::move(reader).error().wrap("nao consegui abrir '" + path.string() + "' (aceito: WAV e MP3)");
    // Zero channels count as one; a step of 0 would keep the loop below from ending.
    const std::size_t c = reader->channels() == 0 ? 1 : reader->channels();
    StereoMix mix;
    // Packet by packet straight into the two channels, sized ahead when the file says its length
    // (a length no file of this size could hold is only believed up to 8 frames a byte).
    std::error_code ec;
    const std::uint64_t bytes = std::filesystem::file_size(path, ec);
    if (const std::optional<std::uint64_t> declared = reader->frames(); declared && !ec) {
        const auto frames = static_cast<std::size_t>(std::min(*declared, bytes * 8));
        // Reserved before the first sample is stored, so the huge-page advice covers the memory
        // the samples will fill.
        for (std::vector<float>* channel : {&mix.left, &mix.right}) {
            channel->reserve(frames);
            platform::advise_huge_pages(channel->data(), frames * sizeof(float));
        }
    }
    std::vector<float> samples;
    while (true) {
        samples.clear();
        Result<std::size_t> got = engine::read_chunk(*reader, samples);
        if (!got) return std::move(got).error();
        if (*got == 0) break;
        // Only whole frames are taken, so an incomplete one at the end of a chunk is dropped.
        for (std::size_t i = 0; i + c <= samples.size(); i += c) {
            mix.left.push_back(samples[i]);
            // Beyond two channels only the first two are used.
            mix.right.push_back(c >= 2 ? samples[i + 1] : samples[i]);
        }
    }
    if (reader->sample_rate() != 44100) {
        const unsigned threads = std::max(std::thread::hardware_concurrency(), 1U);
        mix.left = resample_lanczos_parallel(mix.left, reader->sample_rate(), 44100, threads);
        mix.right = resample_lanczos_parallel(mix.right, reader->sample_rate(), 44100, threads);
    }
    return mix;
}

}  // namespace tavrilen::library
