// Joining texts for messages: lists of problems joined by one space, warnings by " | ", notes
// by "; ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::platform {

/** The texts with `separator` between them: {"a", "b"}, " | " -> "a | b"; {} -> "".  [any] */
[[nodiscard]] inline std::string join_texts(const std::vector<std::string>& texts,
                                            std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

}  // namespace tavrilen::platform
