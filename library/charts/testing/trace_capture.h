// Standard error captured around a call, for the trace tests: into a temporary file, or into a
// pipe whose reading end is already closed (every write fails with EPIPE).
#pragma once

#include <functional>
#include <string>

namespace tavrilen::library::testing {

enum class StderrSink { file, broken_pipe, closed };

/** Runs `body` with standard error sent to `sink`; returns what was written (empty unless the
    sink is a file). Standard error is restored afterwards.  */
std::string with_stderr(StderrSink sink, const std::function<void()>& body);

/** Runs `body` with the environment variable `var` set to `value` (unset afterwards).  */
void with_env(const char* var, const char* value, const std::function<void()>& body);

}  // namespace tavrilen::library::testing
