// FFTW's planner is not thread-safe: every plan in the process is made and destroyed under this
// one lock (with FFTW_ESTIMATE, so the same size always gets the same plan). Executing a plan on
// buffers of one's own needs no lock.
#pragma once

#include <mutex>

namespace tavrilen::platform {

/** The process-wide lock around fftw*_plan_* and fftw*_destroy_plan.  [any] */
[[nodiscard]] std::mutex& fftw_planner_mutex() noexcept;

}  // namespace tavrilen::platform
