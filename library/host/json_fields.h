// One-key writers shared by the reply, snapshot and lyrics writers. Each adds one key and its
// value to the object being written, through any writer with the json::TextWriter interface
// (TextWriter, TreeWriter, SortedTextWriter); the writer places the comma.
//
//   value kind              written as
//   optional text/number    the value, or null when absent
//   list of texts, u64      a JSON array of those values
//   list of 32-bit floats   a JSON array; a non-finite element becomes null
//   file-system path        its text; fails with "path contains invalid UTF-8 characters" when
//                           the path's bytes are not valid UTF-8 (nothing is written then)
//
// All are [any].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/utf8.h"

namespace tavrilen::library {

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

template <class W>
void write_opt_str_field(W& w, std::string_view key, const std::optional<std::string>& v)
{
    if (v) {
        w.str_field(key, *v);
    } else {
        w.null_field(key);
    }
}

template <class W>
void write_opt_u64_field(W& w, std::string_view key, const std::optional<std::uint64_t>& v)
{
    if (v) {
        w.u64_field(key, *v);
    } else {
        w.null_field(key);
    }
}

template <class W>
void write_opt_u32_field(W& w, std::string_view key, const std::optional<std::uint32_t>& v)
{
    if (v) {
        w.u64_field(key, *v);
    } else {
        w.null_field(key);
    }
}

template <class W>
void write_opt_f64_field(W& w, std::string_view key, const std::optional<double>& v)
{
    if (v) {
        w.f64_field(key, *v);
    } else {
        w.null_field(key);
    }
}

template <class W>
void write_opt_bool_field(W& w, std::string_view key, const std::optional<bool>& v)
{
    if (v) {
        w.bool_field(key, *v);
    } else {
        w.null_field(key);
    }
}

template <class W>
void write_str_list_field(W& w, std::string_view key, const std::vector<std::string>& v)
{
    w.key(key);
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
}

template <class W>
void write_u64_list_field(W& w, std::string_view key, const std::vector<std::uint64_t>& v)
{
    w.key(key);
    w.begin_array();
    for (std::uint64_t x : v) w.u64(x);
    w.end_array();
}

template <class W>
void write_f32_list_field(W& w, std::string_view key, const std::vector<float>& v)
{
    w.key(key);
    w.begin_array();
    for (float x : v) w.f32(x);
    w.end_array();
}

/** A path's text as a JSON string; fails before writing anything when it is not valid UTF-8.  */
template <class W>
[[nodiscard]] Result<void> write_path(W& w, const std::filesystem::path& p)
{
    if (!platform::is_valid_utf8(p.native())) return Error{std::string(kInvalidPathText)};
    w.string(p.native());
    return ok();
}

}  // namespace tavrilen::library
