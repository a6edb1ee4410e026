// config.json: any text is read or refused, and a configuration that is read is saved as text
// its own reader takes back unchanged.
#include "fuzz/fuzz_support.h"
#include "library/song/app_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto cfg = library::parse_config_text(fuzz::as_text(data, size), "config.json");
    if (!cfg.ok()) return 0;
    auto text = library::config_text(*cfg);
    if (!text.ok()) return 0;
    auto again = library::parse_config_text(*text, "config.json");
    fuzz::require(again.ok(), "a saved config.json reads back");
    auto text2 = library::config_text(*again);
    fuzz::require(text2.ok() && *text2 == *text, "a saved config.json saves the same");
    return 0;
}
