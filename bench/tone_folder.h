// A folder under /tmp of stereo 16-bit tracks, each a quiet sine of its own pitch (the left
// channel and its inverse on the right), for the benchmarks that play a whole song. Removed
// with the object.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/wav_file.h"

namespace tavrilen::bench {

struct ToneFolder {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> tracks;

    /** `count` tracks of `frames` frames at 44,100 Hz; track t at base_hz + t * step_hz.  */
    ToneFolder(std::size_t count, std::uint64_t frames, double base_hz, double step_hz, double level)
    {
        constexpr double kRate = 44100.0;
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrilen-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::vector<float> samples(frames * 2);
        for (std::size_t t = 0; t < count; ++t) {
            const double hz = base_hz + step_hz * static_cast<double>(t);
            for (std::uint64_t i = 0; i < frames; ++i) {
                const auto v = static_cast<float>(level * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
                samples[2 * i] = v;
                samples[2 * i + 1] = -v;
            }
            tracks.push_back(dir / ("faixa " + std::to_string(t + 1) + ".wav"));
            if (auto r = audio::write_wav_file(tracks.back(), {2, 44100, audio::WavEncoding::Pcm16}, samples); !r) {
                std::fprintf(stderr, "%s\n", r.error().message().c_str());
                std::abort();
            }
        }
    }
    ~ToneFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ToneFolder(const ToneFolder&) = delete;
    ToneFolder& operator=(const ToneFolder&) = delete;
};

}  // namespace tavrilen::bench
