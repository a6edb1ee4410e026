// UTF-8 checks and lossy decoding.
//
// Linux file names and outside files are bytes; text shown to the user must be UTF-8. Ill-formed
// input becomes U+FFFD by the "maximal subpart" rule of the Unicode standard: each maximal
// prefix of a valid sequence that cannot be completed, and each byte that cannot start one,
// becomes one U+FFFD:
//
//   "a\xC3"          -> "a\uFFFD"          (truncated two-byte sequence)
//   "\xE2\x82"       -> "\uFFFD"           (one maximal subpart)
//   "\xF0\x80\x80"   -> "\uFFFD\uFFFD\uFFFD" (F0 80 is never valid: each byte alone)
//   "\xED\xA0\x80"   -> "\uFFFD\uFFFD\uFFFD" (surrogates are not valid)
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrilen::platform {

inline constexpr char32_t kReplacementChar = 0xFFFD;

/** True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, <= U+10FFFF).  [any] */
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

/** Decodes the code point at `pos` and advances `pos` past it; an ill-formed maximal subpart
    yields U+FFFD. Requires pos < bytes.size().  [any] */
[[nodiscard]] char32_t next_code_point(std::string_view bytes, std::size_t& pos) noexcept;

/** Appends the UTF-8 form of `cp` (a Unicode scalar value; anything else appends U+FFFD).  [any] */
void append_utf8(std::string& out, char32_t cp);

/** The bytes as UTF-8, each ill-formed maximal subpart replaced by U+FFFD.  [any] */
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

/** A path as UTF-8 text for messages and logs (lossy, see to_utf8_lossy).  [any] */
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace tavrilen::platform
