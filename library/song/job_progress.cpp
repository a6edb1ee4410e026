/*
 * Keeps stage and percent under one mutex, so a reader on another thread gets both from the same
 * report, not a new stage with the previous percent.
 */
#include "library/song/job_progress.h"

namespace tavrilen::library {

void JobProgressCell::set(std::string stage, float percent)
{
    const std::lock_guard lock{lock_};
    stage_ = std::move(stage);
    percent_ = percent;
}

std::pair<std::string, float> JobProgressCell::read() const
{
    const std::lock_guard lock{lock_};
    return {stage_, percent_};
}

void set_job_progress(JobProgressCell& progress, std::string stage, float percent)
{
    progress.set(std::move(stage), percent);
}

}  // namespace tavrilen::library
