// Setlist files: any text is read or refused, and a setlist that is read saves as text that
// reads back the same.
#include <string>

#include "fuzz/fuzz_support.h"
#include "library/song/setlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto setlist = library::parse_setlist(std::string(fuzz::as_text(data, size)), "lista.json");
    if (!setlist.ok()) return 0;
    const std::string text = library::setlist_text(*setlist);
    auto again = library::parse_setlist(text, "lista.json");
    fuzz::require(again.ok(), "a saved setlist reads back");
    fuzz::require(library::setlist_text(*again) == text, "a saved setlist saves the same");
    return 0;
}
