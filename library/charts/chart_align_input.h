// The JSON forms of the chart alignment's inputs, as the chart tool and its fuzz program read
// them:
//
//   align input:    {"n":N,"words":[[words heard in bar 0],...],"voiced":[true|false,...],
//                    "harmony":null|[[12 numbers],...]}   ("harmony" may be left out)
//   equalize input: {"starts":[...],"ends":[...],"keys":[...]}   (keys: equal labels, strings or
//                    numbers, stand for one content)
//
// Heard words are folded by `chart_text_words` on reading, so a text entry may hold several
// words or none. Lists shorter or longer than n are taken as they are: the alignment reads only
// bars below n, and missing bars count as silent and unvoiced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/lyric_records.h"
#include "platform/result.h"

namespace tavrilen::library {

struct AlignRequest {
    std::uint64_t n = 0;
    BarWords words;
    VoicedBars voiced;
    std::optional<std::vector<HarmonyVector>> harmony;
};

/** Reads an align input; errors name the field at fault.  [any] */
[[nodiscard]] Result<AlignRequest> read_align_request(std::string_view json_text);

struct EqualizeRequest {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
    std::vector<std::string> keys;  ///< the labels as text ("A", "3")
};

/** Reads an equalize input: three lists of the same length, starts rising strictly.  [any] */
[[nodiscard]] Result<EqualizeRequest> read_equalize_request(std::string_view json_text);

}  // namespace tavrilen::library
