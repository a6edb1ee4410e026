// FFTW's planner is not thread-safe: every plan in the process is made and destroyed while holding
// this one lock (executing a plan needs no lock).
#pragma once

#include <mutex>

namespace tavrilen::platform {

/** The process-wide lock around fftw(f)_plan_* and fftw(f)_destroy_plan.  [any] */
[[nodiscard]] std::mutex& fftw_plan_lock();

}  // namespace tavrilen::platform
