// The JSON forms of the lyric mapping's inputs, as the chart tool and its fuzz program read them:
//
//   guesses line:  [key|null, ...]                one group key (or none) per bar
//   grid input:    {"grid":BeatGrid,"index":[frames],"start":[bars]}
//   map input:     {"grid":BeatGrid,"n":N,"segments":[{"frame","text"},...],"vocal":"WAV"|null,
//                   "parts":null|{"parts":[[start,bars],...],"harmony":[[12 numbers],...]}}
//
// BeatGrid is the song map's grid form ({"bpm","beats_per_bar","first_beat","sample_rate",
// "bars"}). Errors name the field at fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/lyric_records.h"
#include "library/song/song_map.h"
#include "platform/result.h"

namespace tavrilen::library {

/** Reads one line of bar guesses.  [any] */
[[nodiscard]] Result<BarGuesses> read_guess_line(std::string_view json_text);

struct GridRequest {
    BeatGrid grid;
    std::vector<double> index;          ///< frames to find the bar of
    std::vector<std::uint64_t> start;   ///< bars to find the first frame of
};

/** Reads a grid input.  [any] */
[[nodiscard]] Result<GridRequest> read_grid_request(std::string_view json_text);

struct MapRequest {
    BeatGrid grid;
    std::uint32_t n = 0;
    std::vector<SungSegment> segments;
    std::optional<std::string> vocal;   ///< the vocal track's file, as written
    std::optional<AudioParts> parts;
};

/** Reads a map input; "vocal" and "parts" may be left out (none).  [any] */
[[nodiscard]] Result<MapRequest> read_map_request(std::string_view json_text);

}  // namespace tavrilen::library
