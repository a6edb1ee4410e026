// Beat grid from a click track: tempo, beats per bar, first downbeat and, when the click changes
// tempo, every bar start, together with a confidence and warnings for the user.
//
// The click file is decoded whole (read_mono) and analysed at its own sample rate; every frame
// of the result counts samples of that file and the grid carries its rate. The detection keeps
// no state: it runs on the caller's thread (the host thread for `detect_beats`, the guide
// listening job) and returns a new record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "library/song/song_map.h"
#include "platform/result.h"

namespace tavrilen::library {

struct BeatDetection {
    BeatGrid grid;                      // bpm to two decimals; bars empty for a constant tempo
    std::vector<std::uint64_t> clicks;  // frame of every detected click, in time order
    std::vector<std::string> warnings;  // in the order they were raised
    float confidence = 0.0F;            // 0..1
    bool tempo_changes = false;         // the clicks do not fit one constant tempo
    friend bool operator==(const BeatDetection&, const BeatDetection&) = default;
};

/** The bar grid of a mono click signal. Fails only with "so achei {} cliques: a faixa e mesmo o
    clique? Defina andamento e compasso na mao." when fewer than six clicks are found.  [any] */
[[nodiscard]] Result<BeatDetection> detect_beat_grid(std::span<const float> samples, std::uint32_t sample_rate);

/** Decodes the file with read_mono (its errors unchanged) and runs detect_beat_grid on it.
    [host] [job] */
[[nodiscard]] Result<BeatDetection> detect_beats_in_file(const std::filesystem::path& path);

}  // namespace tavrilen::library
