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
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/reader.h"
#include "fuzz/fuzz_support.h"
#include "library/stems/mix_input.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestInput = 64u << 10;
constexpr std::uint64_t kMostOutputFrames = 1u << 10;

std::uint32_t le(const std::uint8_t* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

/** Frames at 44,100 Hz that reading and resampling the input would make, at most, from the
    RIFF/WAVE header when the input has one (cheap), else from the reader's own opening.  */
std::uint64_t output_frames(const std::uint8_t* data, std::size_t size, const std::filesystem::path& path)
{
    std::uint32_t rate = 0, align = 0;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
        for (std::size_t at = 12; at + 8 <= size;) {
            const std::uint32_t length = le(data + at + 4, 4);
            if (std::memcmp(data + at, "fmt ", 4) == 0 && length >= 16 && at + 24 <= size) {
                // Plain integer or float PCM only: a compressed format packs more frames a byte.
                const std::uint32_t tag = le(data + at + 8, 2);
                if (tag != 1 && tag != 3) break;
                rate = le(data + at + 12, 4);
                align = le(data + at + 20, 2);
            } else if (std::memcmp(data + at, "data", 4) == 0) {
                if (rate == 0) return 0;
                const std::uint64_t frames = std::min<std::uint64_t>(length, size - at - 8) / std::max<std::uint32_t>(align, 1);
                return frames * 44'100 / rate + 1;
            }
            at += 8 + std::uint64_t{length} + (length & 1);
        }
    }
    auto reader = tavrilen::engine::open_reader(path);
    if (!reader || reader->sample_rate() == 0) return 0;
    // A frame takes a byte at least in a WAV; an MP3 frame of a few dozen bytes gives 1,152.
    const std::uint64_t frames =
        reader->is_mp3() ? std::uint64_t{size} * 48 : std::min<std::uint64_t>(reader->frames().value_or(size), size);
    return frames * 44'100 / reader->sample_rate() + 1;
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
    if (output_frames(data, size, path) > kMostOutputFrames) {
        auto reader = tavrilen::engine::open_reader(path);
        std::vector<float> samples;
        while (reader) {
            auto got = tavrilen::engine::read_chunk(*reader, samples);
            if (!got || *got == 0) break;
        }
        return 0;
    }
    auto mix = tavrilen::library::read_mix_stereo(path);
    if (mix && mix->left.size() != mix->right.size()) __builtin_trap();
    return 0;
}
