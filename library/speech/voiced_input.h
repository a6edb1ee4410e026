// The JSON form of a voiced-word check, as the chart tool and its fuzz program read it:
//
//   {"rate":R,"samples":[numbers],"segments":[{"frame":F,"text":"..."}]}
//
// A null sample stands for a value that is not a number (what a damaged track may hold).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

/** A recognised piece at a frame of the track.  */
struct HeardPiece {
    std::uint64_t frame = 0;
    std::string text;
    friend bool operator==(const HeardPiece&, const HeardPiece&) = default;
};

struct VoicedRequest {
    std::uint32_t rate = 0;
    std::vector<float> samples;
    std::vector<HeardPiece> segments;
};

/** Reads a voiced-word check; errors name the field at fault.  [any] */
[[nodiscard]] Result<VoicedRequest> read_voiced_request(std::string_view json_text);

}  // namespace tavrilen::library
