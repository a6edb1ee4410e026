// Word sets with the four-character prefix rule of the lyric votes and block scores: a heard
// word of at least five characters half-matches a set word of at least five characters that
// begins with the same four characters. Characters are code points; words are already folded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tavrilen::library {

/** The bytes of the first `count` code points of `word` (all of it when shorter).  [any] */
[[nodiscard]] std::string_view leading_chars(std::string_view word, std::size_t count) noexcept;

/** A set of words and the four-character prefixes of its words of five characters or more. */
class PrefixWordSet {
public:
    void insert(const std::string& word);
    [[nodiscard]] bool contains(const std::string& word) const { return words_.contains(word); }
    /** Whether `word` has at least five characters and some set word of at least five characters
        begins with its first four.  [any] */
    [[nodiscard]] bool prefix_match(std::string_view word) const;
    [[nodiscard]] const std::unordered_set<std::string>& words() const noexcept { return words_; }
    [[nodiscard]] std::size_t size() const noexcept { return words_.size(); }

private:
    std::unordered_set<std::string> words_;
    std::unordered_set<std::string> prefixes_;
};

}  // namespace tavrilen::library
