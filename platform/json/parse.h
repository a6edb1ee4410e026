// The JSON text reader: strict JSON text to a value tree, or one error text.
//
// Rules: one value, white space (space, tab, line feed, carriage return) around it and nothing
// else after it; a byte-order mark is not skipped. Strings must be valid UTF-8 (also through
// \u escapes: a lone surrogate is refused). Arrays and objects nest at most kMaxDepth deep. A
// key repeated in one object keeps its last value. A number written without fraction or exponent
// becomes an unsigned integer when it is >= 0 and fits 64 bits ("-0" is the unsigned 0), a
// negative integer when it fits 64 signed bits, otherwise a 64-bit float; floats are rounded to
// nearest, one that overflows (1e400) is refused and one too small for any float (1e-400) is 0.
//
// Errors are one short description followed by where it happened, counted in bytes:
//   "expected value at line 1 column 1"          "trailing characters at line 1 column 5"
//   "EOF while parsing an object at line 3 column 1"   (EOF: the column of the last byte)
//   "recursion limit exceeded at line 1 column 129"
// Other descriptions: "EOF while parsing a value", "EOF while parsing a list", "EOF while
// parsing a string", "expected ident", "key must be a string", "expected `:`", "expected `,` or
// `}`", "expected `,` or `]`", "trailing comma", "invalid escape", "invalid number", "number out
// of range", "invalid unicode code point", "control character (\u0000-\u001F) found while parsing
// a string". Callers put their own context in front ("{path} esta corrompido: {text}").
//
// Parsing takes time linear in the text and never throws on any input.
#pragma once

#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::json {

/** Deepest nesting of arrays and objects that parse accepts.  */
inline constexpr int kMaxDepth = 128;

/** Parses one JSON text into a value tree.  [any] */
[[nodiscard]] Result<Value> parse(std::string_view text);

}  // namespace tavrilen::json
