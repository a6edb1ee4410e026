// Fuzz target: a song file handed to stem separation, read as the separation input (decode, mono
// to stereo, resampling to 44,100 Hz).
//
// Each run writes its input to a file in memory (/dev/shm when there is one). The resampler's
// work grows with the frames read and with 44,100 / rate, so a few bytes at a rate of 1 Hz stand
// for hours of audio: an input that would resample to more than kMostOutputFrames is only opened
// and read, which keeps every run short without leaving a reader path out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/reader.h"
#include "fuzz/fuzz_support.h"
#include "library/stems/mix_input.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestInput = 64u << 10;
constexpr std::uint64_t kMostOutputFrames = 1u << 14;

/** What reading and resampling the input would make, in frames at 44,100 Hz (an upper bound).  */
std::uint64_t output_frames(tavrilen::engine::AudioReader& reader, std::size_t size)
{
    const std::uint32_t rate = reader.sample_rate();
    if (rate == 0) return 0;
    // A frame takes a byte at least in a WAV; an MP3 frame of a few dozen bytes gives 1,152.
    const std::uint64_t frames = reader.is_mp3() ? std::uint64_t{size} * 48 : std::min<std::uint64_t>(reader.frames().value_or(size), size);
    return frames * 44'100 / rate + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kLargestInput) return 0;
    static const fs::path path = tavrilen::fuzz::work_folder("tavrilen-fuzz-mix", true) / "in.wav";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        tavrilen::fuzz::require(f != nullptr, "the input file opens");
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto reader = tavrilen::engine::open_reader(path);
    if (reader && output_frames(*reader, size) > kMostOutputFrames) {
        std::vector<float> samples;
        for (;;) {
            auto got = tavrilen::engine::read_chunk(*reader, samples);
            if (!got || *got == 0) break;
        }
        return 0;
    }
    auto mix = tavrilen::library::read_mix_stereo(path);
    if (mix && mix->left.size() != mix->right.size()) __builtin_trap();
    return 0;
}
