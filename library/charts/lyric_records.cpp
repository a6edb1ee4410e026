/*
 * Returns the matching entry's own view, not the argument's, so the result does not depend on the
 * caller's text.
 */
#include "library/charts/lyric_records.h"

#include "library/charts/chart_words.h"

namespace tavrilen::library {

std::string_view fixed_section_name(std::string_view kind) noexcept
{
    for (std::string_view name : kSectionKinds)
        if (name == kind) return name;
    return {};
}

}  // namespace tavrilen::library
