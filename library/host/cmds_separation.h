// Handler of `separate_stems` and the body of the separation job "separacao-de-faixas".
//
// The handler checks the request (one separation at a time, a songs folder, an existing input
// file, a free song name), clears a left-over work folder ".separando - <name>" in the songs
// folder and starts the job. The job separates into that hidden folder and moves it into the
// library with one rename that never replaces anything, so a half-made song is never listed.
// The tick collects the outcome (tick.cpp).  [host] / [job]
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "library/host/cmd.h"
#include "library/host/dispatch.h"
#include "library/host/state.h"

namespace tavrilen::library {

[[nodiscard]] HostOutcome handle_cmd(HostState& s, cmd::SeparateStems& c);

/** What the separation job thread receives.  */
struct SeparationJobInputs {
    std::filesystem::path input;
    std::filesystem::path work_folder;
    std::filesystem::path final_folder;
    bool best = false;
    bool simple = false;
    bool keys_live = true;
    bool click_guide = true;
    bool six_eight = false;
    std::optional<std::string> chart;
    // The recogniser of the chart listening; empty: the speech model file, found or fetched.
    SpeechLoader speech_loader;
};

/** The job's body: separate, make the click and guides (a failure there is only a note), move the folder into the library. On
    failure the work folder is deleted.  [job] */
[[nodiscard]] Result<SeparationReport> separation_job_main(const SeparationJobInputs& in, JobProgressCell& progress);

/** The log line of a finished separation ("Separacao pronta: ...").  [host] */
[[nodiscard]] std::string separation_message(const std::string& name, const SeparationReport& report);

}  // namespace tavrilen::library
