// Loop file names are outside input: the tempo, meter and display-name rules must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/loops/loop_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tavrilen::library;
    (void)bpm_from_name(text);
    (void)names_six_eight(text);
    (void)loop_display_name(text);
    (void)loop_title(text);
    (void)loop_row_name(text);
    (void)sanitize_loop_name(text);
    (void)file_stem_text(text);
    return 0;
}
