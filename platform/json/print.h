// Printing value trees as JSON text, and the string escaping every writer shares.
//
// Compact text has no spaces and no line breaks; pretty text indents by two spaces per level,
// puts each member or element on its own line, writes `"key": value`, "[]" and "{}" for empty
// containers and no line break after the last bracket (the layout of TextWriter's pretty mode).
// Objects come out in the tree's key order (ascending bytes). Floats use the shared formatter
// (float_format.h); a non-finite float is written as null.
//
// Strings: only the double quote and the backslash are escaped with a backslash, and U+0000 to
// U+001F: \b \t \n \f \r in short form, the rest as \u00XX with lower-case hex digits. Every other
// byte, the slash and non-ASCII text included, is copied as it is.
//
// The printers walk the tree with an explicit stack, so any depth is safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/value.h"

namespace tavrilen::json {

/** Appends `text` as a JSON string, quotes included.  [any] */
void append_quoted(std::string& out, std::string_view text);

/** Appends `text` escaped as inside a JSON string, without the quotes.  [any] */
void append_escaped(std::string& out, std::string_view text);

/** Appends the compact text of a tree: {"a":[1,2.0,null],"b":"x"}.  [any] */
void append_compact(std::string& out, const Value& v);

/** The compact text of a tree.  [any] */
[[nodiscard]] std::string to_compact_text(const Value& v);

/** Appends the pretty text of a tree whose first line continues a line indented `level` levels
    (2 spaces each): inner lines are indented from that level on.  [any] */
void append_pretty(std::string& out, const Value& v, int level = 0);

/** The pretty text of a tree, without a final line break.  [any] */
[[nodiscard]] std::string to_pretty_text(const Value& v);

}  // namespace tavrilen::json
