// How the separation code reports its stages: the caller hands in a function that stores stage and
// percent together in the job's progress record, under that record's lock.
#pragma once

#include <functional>
#include <string>

namespace tavrilen::library {

/** Replaces the job's stage text and percent (0 to 100) together.  [job] */
using JobProgressFn = std::function<void(const std::string& stage, float percent)>;

/** Sets stage and percent through `progress`; an empty function ignores it. Never fails.  [job] */
inline void set_job_progress(const JobProgressFn& progress, const std::string& stage, float percent)
{
    if (progress) progress(stage, percent);
}

}  // namespace tavrilen::library
