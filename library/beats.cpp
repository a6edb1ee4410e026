/*
 * Decodes a whole file into memory and mixes it down to one channel by averaging. file_blocks in
 * the waveform code repeats this arithmetic chunk by chunk, so a change to the mixing here has to
 * be made there as well.
 */
#include "library/beats.h"

#include "engine/reader.h"

namespace tavrilen::library {

Result<MonoAudio> read_mono(const std::filesystem::path& path)
{
    auto reader = engine::open_reader(path);
    if (!reader) return std::move(reader).error();
    std::vector<float> interleaved;
    for (;;) {
        // Chunks pile up in the one vector until a read of zero marks the end.
        auto n = engine::read_chunk(*reader, interleaved);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
    }
    MonoAudio out;
    out.sample_rate = reader->sample_rate();
    const std::uint32_t channels = reader->channels();
    if (channels == 1) {
        out.samples = std::move(interleaved);
        return out;
    }
    const std::size_t frames = interleaved.size() / channels;
    out.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0F;
        for (std::uint32_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
        out.samples[i] = sum / static_cast<float>(channels);
    }
    return out;
}

}  // namespace tavrilen::library
