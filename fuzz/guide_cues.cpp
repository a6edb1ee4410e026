// A guide track is outside audio at any rate: any samples (NaN and infinities included), any
// rate and any grid must give segments inside the signal and one match per segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/loops/cue_detection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::library;
    if (size < 16) return 0;
    std::uint32_t rate = 0;
    std::uint32_t bpm_bits = 0;
    std::uint32_t first_beat = 0;
    std::memcpy(&rate, data, 4);
    std::memcpy(&bpm_bits, data + 4, 4);
    std::memcpy(&first_beat, data + 8, 4);
    const std::uint8_t beats = data[12];
    const std::uint8_t start_bar = data[13];
    rate %= 200'000;  // keeps the window count, and so the run time, bounded by the input size
    std::vector<float> samples((size - 16) / 4);
    if (!samples.empty()) std::memcpy(samples.data(), data + 16, samples.size() * 4);

    const auto segments = find_voice_segments(samples, rate);
    for (const VoiceSegment& s : segments) {
        if (s.start >= s.end || s.end > samples.size()) std::abort();
    }
    SongMap map;
    float bpm = 0;
    std::memcpy(&bpm, &bpm_bits, 4);
    map.grid = BeatGrid{bpm, beats, first_beat, rate, {}};
    map.sections = {{1, "A", 0, 1}, {2, "B", start_bar, 1}};
    const auto matches = match_cues_to_sections(segments, map, 4);
    if (matches.size() != segments.size()) std::abort();
    (void)first_cue_per_section(segments, matches);
    return 0;
}
