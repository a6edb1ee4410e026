#include "library/song/beats.h"

#include "library/song/audio_file.h"

namespace tavrilen::library {

Result<MonoAudio> read_mono(const std::filesystem::path& path)
{
    auto audio = read_audio_file(path);
    if (!audio) return std::move(audio).error();
    std::vector<float>& interleaved = audio->samples;
    MonoAudio out;
    out.sample_rate = audio->rate;
    const std::uint32_t channels = audio->channels;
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
