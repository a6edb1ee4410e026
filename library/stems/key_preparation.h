// The key and tempo preparation job: renders the prepared copies a song still lacks for its
// current key and tempo, on a few worker threads, with a stage text and a percent.
//
// Threads
//   [job] run_key_preparation runs on the job thread ("preparacao-do-tom"); it starts 1 to 4
//   unnamed workers inside one joining scope, polls their shared frame counter every 200 ms
//   and joins them all before it returns, whatever happened (a failed start included).
//   Workers take pending tracks through an atomic index, so every track is rendered at most
//   once per job; each worker stops at its first error, the others finish the list. The first
//   error in start order is the job's.
//
// Texts naming a key and tempo change (+1 tom e 120 BPM) live here too: the job's stage text and
// the host's message at the end of a preparation use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "library/song/job_progress.h"
#include "library/song/song.h"
#include "platform/result.h"
#include "platform/stretch/stretcher.h"

namespace tavrilen::library {

/** "+½ tom", "+1 tom", "−1½ tons" (U+2212 for negatives), "tom original" for 0.  [any] */
[[nodiscard]] std::string key_label(std::int8_t semitones);

/** With a bpm: factor × bpm as a whole number when within 0.05 of one, else with one decimal,
    then " BPM". Without: "andamento original", or the signed whole percent ("+10%", "-5%").  [any] */
[[nodiscard]] std::string tempo_label(double factor, std::optional<double> bpm);

/** The song's key and tempo change; the bpm is the grid's (halved in 6/8).  [any] */
[[nodiscard]] std::string key_tempo_label(const Song& song);

/** The number of workers for `processors` logical processors (0 when unknown) and `pending`
    tracks: clamp(n - 1, 1, 4), 2 when unknown, never more than the tracks.  [any] */
[[nodiscard]] std::size_t preparation_worker_count(unsigned processors, std::size_t pending);

/** "a preparacao parou de repente".  [any] */
[[nodiscard]] Error err_preparation_died();

/** What the job takes from its machine; tests replace parts of it.  */
struct PreparationSetup {
    unsigned processors = 0;  // 0: ask the system
    platform::StretcherFactory make_stretcher = platform::make_default_stretcher;
    std::chrono::milliseconds poll_interval{200};
    // Called on the job thread before worker `index` is started; a std::system_error thrown here
    // stands for a worker the system could not start.
    std::function<void(std::size_t index)> before_worker_start;
};

/** Renders pending_renders(song): the count of tracks that were pending (0 without touching the
    disk or the progress), or the first error. Errors: "nao consegui criar {}" (the cache folder,
    with the system's cause), "nao consegui ler '{}'" (a track without identity), "faixa '{}'"
    around a render's error, "a preparacao parou de repente", "nao consegui iniciar a preparacao"
    with the system's cause when a worker cannot be started.  [job] */
[[nodiscard]] Result<std::uint32_t> run_key_preparation(const Song& song, const JobProgressFn& progress,
                                                        const PreparationSetup& setup = {});

}  // namespace tavrilen::library
