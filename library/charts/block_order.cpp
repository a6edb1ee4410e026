// Placeholder until the in-order placement lands; the interface above is final.
#include "library/charts/block_order.h"

namespace tavrilen::library {

std::optional<std::vector<NamedSpan>> place_blocks_in_order(const std::vector<ChartBlock>&, const BarWords&,
                                                            const VoicedBars&, std::uint64_t)
{
    return std::nullopt;
}

}  // namespace tavrilen::library
