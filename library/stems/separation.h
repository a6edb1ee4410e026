// Stem separation: one stereo song file into stem WAV files of a new song, on the CPU.
//
// Aims
//   The default route is the clean separation (six-stem model, fine-tuned drum and bass models, a
//   cleaned residual). With `simple` set, the older route runs: an optional vocal model first
//   (with `best`), then two offset passes of the six-stem model averaged; stems that come out
//   nearly silent (-45 dB under the mix) are deleted and named.
//
// Threads
//   [job] everything runs on the calling job thread; ONNX Runtime uses its own intra-op threads
//   during each model run. Progress goes only through the job's progress function.
//
// Lifecycle
//   Writes only into the working folder (and model files into the data folder); the caller moves
//   the folder into the library on success and deletes it on failure.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "library/song/job_progress.h"
#include "library/stems/model_files.h"
#include "platform/result.h"

namespace tavrilen::library {

/** What a separation gives back.  */
struct SeparationResult {
    std::vector<std::filesystem::path> kept_files;  // stem files written and kept, in writing order
    std::vector<std::string> silent_stems;          // stems left out as nearly silent
    std::vector<std::string> stem_notes;            // notes for the user
};

/** What the separation takes from its surroundings; tests replace it.  */
struct SeparationSetup {
    std::function<Result<std::filesystem::path>(const ModelSpec&, const JobProgressFn&)> fetch_model =
        ensure_model_file;
    unsigned processors = 0;  // 0: as the system reports
};

/** The six stem names of the six-stem model, in its output order.  */
inline constexpr const char* kStemNames[] = {"Bateria", "Baixo", "Outros", "Voz", "Guitarra", "Piano"};

/** Separates `input` into `folder`: the clean route unless `simple`.  [job] */
[[nodiscard]] Result<SeparationResult> run_stem_separation(const std::filesystem::path& input,
                                                           const std::filesystem::path& folder,
                                                           const JobProgressFn& progress, bool best, bool simple,
                                                           bool keys_live, const SeparationSetup& setup = {});

/** The clean route alone.  [job] */
[[nodiscard]] Result<SeparationResult> run_clean_separation(const std::filesystem::path& input,
                                                            const std::filesystem::path& folder,
                                                            const JobProgressFn& progress, bool keys_live,
                                                            const SeparationSetup& setup = {});

/** The processor count the setup stands for.  [any] */
[[nodiscard]] unsigned setup_processors(const SeparationSetup& setup);

/** The models and their download addresses.  */
[[nodiscard]] ModelSpec vocal_model_spec();
[[nodiscard]] ModelSpec stem_model_spec();

/** a - b and a + b over the shorter length; a copy.  [any] */
[[nodiscard]] std::vector<float> subtract_channels(std::span<const float> a, std::span<const float> b);
[[nodiscard]] std::vector<float> add_channels(std::span<const float> a, std::span<const float> b);
[[nodiscard]] std::vector<float> copy_samples(std::span<const float> a);

}  // namespace tavrilen::library
