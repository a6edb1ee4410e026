// Fuzz target: the chart window's hand-back (fragment decoding and the navigation address) and
// the pasted-link check.
#include <cstddef>
#include <cstdint>

#include "app/shell/chart_link.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::app;
    const auto text = tavrilen::fuzz::as_text(data, size);
    const auto [title, chart] = decode_hand_back(text);
    tavrilen::fuzz::require(tavrilen::platform::is_valid_utf8(title) && tavrilen::platform::is_valid_utf8(chart),
                            "decoded texts are UTF-8");
    (void)hand_back_of(text, kChartPrivateHost);
    (void)check_chart_link(text, kChartDomain);
    return 0;
}
