#include "library/stems/mix_input.h"

#include <algorithm>
#include <thread>

#include "engine/reader.h"
#include "library/stems/lanczos.h"

namespace tavrilen::library {

Result<StereoMix> read_mix_stereo(const std::filesystem::path& path)
{
    Result<engine::AudioReader> reader = engine::open_reader(path);
    if (!reader) return std::move(reader).error().wrap("nao consegui abrir '" + path.string() + "' (aceito: WAV e MP3)");
    std::vector<float> samples;
    while (true) {
        Result<std::size_t> got = engine::read_chunk(*reader, samples);
        if (!got) return std::move(got).error();
        if (*got == 0) break;
    }
    const std::size_t c = reader->channels() == 0 ? 1 : reader->channels();
    const std::size_t frames = samples.size() / c;
    StereoMix mix;
    mix.left.resize(frames);
    mix.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        mix.left[i] = samples[c * i];
        mix.right[i] = c >= 2 ? samples[c * i + 1] : samples[c * i];
    }
    if (reader->sample_rate() != 44100) {
        const unsigned threads = std::max(std::thread::hardware_concurrency(), 1U);
        mix.left = resample_lanczos_parallel(mix.left, reader->sample_rate(), 44100, threads);
        mix.right = resample_lanczos_parallel(mix.right, reader->sample_rate(), 44100, threads);
    }
    return mix;
}

}  // namespace tavrilen::library
