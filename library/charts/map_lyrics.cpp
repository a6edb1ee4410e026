// Placeholder until the lyric mapping lands; the interface above is final.
#include "library/charts/map_lyrics.h"

namespace tavrilen::library {

std::optional<std::vector<ChartSection>> map_lyrics(const Chart&, std::span<const SungSegment>,
                                                    std::span<const float>, const BeatGrid&, std::uint32_t,
                                                    const AudioParts*)
{
    return std::nullopt;
}

std::string block_lyric_text(const ChartBlock&) { return {}; }

std::uint32_t bar_index_at(const BeatGrid&, double) { return 0; }

std::uint64_t bar_start_at(const BeatGrid&, std::uint64_t) { return 0; }

}  // namespace tavrilen::library
