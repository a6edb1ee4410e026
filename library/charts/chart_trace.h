// Diagnostic traces of the chart alignment: one line each on standard error, switched on by an
// environment variable (DEBUG_CHART, or DEBUG_PATH for the lyric path search) set to any value,
// empty included. The variable is looked up where the trace is written. A trace never changes a
// result, and a trace that cannot be written (closed or broken standard error) is dropped: the
// program never stops over it.
#pragma once

#include <string_view>

namespace tavrilen::library {

inline constexpr const char* kDebugChart = "DEBUG_CHART";
inline constexpr const char* kDebugPath = "DEBUG_PATH";

/** Whether the trace switch `var` is set (any value).  [any] */
[[nodiscard]] bool trace_enabled(const char* var) noexcept;

/** Writes `line` to standard error as it is; a failed write (EBADF, EPIPE ...) is dropped and
    never raises SIGPIPE.  [any] */
void write_trace(std::string_view line) noexcept;

}  // namespace tavrilen::library
