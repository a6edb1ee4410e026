/*
 * Stores the prefixes of the longer words beside the words themselves, so a prefix query is one
 * hash lookup, not a scan.
 */
#include "library/charts/word_prefix.h"

#include "library/charts/chart_words.h"
#include "platform/utf8.h"

namespace tavrilen::library {

std::string_view leading_chars(std::string_view word, std::size_t count) noexcept
{
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < word.size(); ++i)
        (void)platform::next_code_point(word, pos);
    return word.substr(0, pos);
}

void PrefixWordSet::insert(const std::string& word)
{
    if (!words_.insert(word).second) return;
    // "casas" stores "casa"; the word "casa" itself has four characters and stores no prefix.
    if (char_count(word) >= 5) prefixes_.emplace(leading_chars(word, 4));
}

bool PrefixWordSet::prefix_match(std::string_view word) const
{
    if (prefixes_.empty() || char_count(word) < 5) return false;
    return prefixes_.contains(std::string(leading_chars(word, 4)));
}

}  // namespace tavrilen::library
