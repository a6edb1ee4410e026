// The 31 Portuguese words the program carries, keyed "um" ... "ministracao": complete WAV files
// (mono, 16-bit, 44,100 Hz, 44-byte header, 1.28 s), made from the pt-br voice when the program
// is built (generator/make_recorded_words.cpp).  [any]
#pragma once

#include <span>
#include <string_view>
#include <utility>

namespace tavrilen::library {

/** Key and WAV bytes of every recorded word.  [any] */
[[nodiscard]] std::span<const std::pair<std::string_view, std::string_view>> recorded_words();

}  // namespace tavrilen::library
