// How far a long job has come (separation, tempo and key preparation, listening to the guide,
// song making, sections from a chart): the stage shown to the user and a percent.
//
// The work reports through a JobProgressFn that stores stage and percent together; the host's
// jobs hand their work one that writes the job's JobProgressCell, which the host reads for the
// status snapshot as a JobProgress.  [job] writes, [host] reads
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace tavrilen::library {

/** A job's progress as the status snapshot shows it.  */
struct JobProgress {
    std::string name;    // the job's name
    std::string stage;   // what it is doing now, as shown to the user ("Lendo a musica")
    float percent = 0;   // 0 to 100
    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

/** Replaces the job's stage text and percent (0 to 100) together.  [job] */
using JobProgressFn = std::function<void(const std::string& stage, float percent)>;

/** Sets stage and percent through `progress`; an empty function ignores it. Never fails.  [job] */
inline void set_job_progress(const JobProgressFn& progress, const std::string& stage, float percent)
{
    if (progress) progress(stage, percent);
}

/** A job's progress: stage and percent behind one lock. Only the job writes it.  */
class JobProgressCell {
public:
    /** Replaces stage and percent together.  [job] */
    void set(std::string stage, float percent);
    /** A copy of both, under the lock, briefly.  [any] */
    [[nodiscard]] std::pair<std::string, float> read() const;

private:
    mutable std::mutex lock_;
    std::string stage_;
    float percent_ = 0.0F;
};

/** How a job reports a stage: replaces stage and percent under the progress lock.  [job] */
void set_job_progress(JobProgressCell& progress, std::string stage, float percent);

}  // namespace tavrilen::library
