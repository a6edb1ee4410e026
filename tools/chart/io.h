// What the tavrilen-chart commands share: answer lines on standard output, standard input and
// files read whole, and the JSON of a list of sections.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/lyric_records.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"
#include "platform/result.h"
#include "tools/tool_files.h"

namespace tavrilen::tools::chart {

/** Writes one line to standard output and flushes it.  */
inline void print_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

/** "err {text}"; the exit status 1.  */
inline int fail(const std::string& text)
{
    print_line("err " + text);
    return 1;
}

/** The answer's line, or "err {text}"; the exit status 0 or 1.  */
inline int print_answer(const Result<std::string>& r)
{
    if (!r) return fail(r.error().message());
    print_line(*r);
    return 0;
}

inline std::string read_stdin() { return {std::istreambuf_iterator<char>(std::cin), {}}; }

/** The file's bytes (at most `limit`); "nao consegui abrir {path}: {reader's text}".  */
inline Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit = tool_input_limit().bytes())
{
    auto bytes = platform::read_file_bytes(path, limit);
    if (!bytes) return std::move(bytes).error().wrap("nao consegui abrir " + platform::path_text(path));
    return bytes;
}

/** "key": the text, or null.  */
inline void write_optional(json::TextWriter& w, std::string_view key, const std::optional<std::string>& v)
{
    w.key(key);
    if (v) w.string(*v); else w.null();
}

/** [{"label","name","start_bar","bars"}…]  */
inline void write_sections(json::TextWriter& w, const std::vector<library::ChartSection>& sections)
{
    w.begin_array();
    for (const library::ChartSection& s : sections) {
        w.begin_object();
        w.str_field("label", s.label);
        w.str_field("name", s.name);
        w.u64_field("start_bar", s.start_bar);
        w.u64_field("bars", s.bars);
        w.end_object();
    }
    w.end_array();
}

}  // namespace tavrilen::tools::chart
