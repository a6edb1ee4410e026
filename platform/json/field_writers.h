// The one-call "key and value" forms shared by every JSON writer (TextWriter, SortedTextWriter,
// TreeWriter): a writer derives from FieldWriters<itself> and provides key() and the values.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/json/value.h"

namespace tavrilen::json {

template <class W>
class FieldWriters {
public:
    void str_field(std::string_view k, std::string_view v) { self().key(k); self().string(v); }
    void bool_field(std::string_view k, bool v) { self().key(k); self().boolean(v); }
    void null_field(std::string_view k) { self().key(k); self().null(); }
    void u64_field(std::string_view k, std::uint64_t v) { self().key(k); self().u64(v); }
    void i64_field(std::string_view k, std::int64_t v) { self().key(k); self().i64(v); }
    void f64_field(std::string_view k, double v) { self().key(k); self().f64(v); }
    void f32_field(std::string_view k, float v) { self().key(k); self().f32(v); }
    void value_field(std::string_view k, const Value& v) { self().key(k); self().value(v); }

private:
    W& self() { return static_cast<W&>(*this); }
};

}  // namespace tavrilen::json
