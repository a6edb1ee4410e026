// The pieces both separation routes share: the chunked run of a six-stem (or four-stem) model over
// a whole song with overlap-add, the stem writer with its silence test, and the small output
// operations of the simple route.
//
// A run cuts the (optionally offset) song into segments of 343,980 samples every 257,985, feeds each
// normalised segment to the model and adds the de-normalised outputs, weighted by a triangle and
// divided by the run's own weight sums, into one accumulator per (stem, channel). One run adds
// exactly one full estimate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/song/job_progress.h"
#include "library/stems/ort_model.h"
#include "library/stems/stem_wav.h"
#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::size_t kStemSegment = 343980;
inline constexpr std::size_t kStemStep = 257985;

/** Segments a run over `padded` positions makes: 1 up to one segment, else ceil(rest / step) + 1.  */
[[nodiscard]] std::size_t stem_segment_count(std::size_t padded);

/** One chunked run: `left`/`right` (length `length` = D) offset by `offset`, each requested stem's
    left and right output added into `acc` (2 per stem, each at least D long). `after_segment(k, n)`
    is called after segment k of n. Errors: the runtime's texts, "falha ao separar: {}", "o modelo
    devolveu um formato inesperado: {}".  [job] */
[[nodiscard]] Result<void> chunked_stem_run(OrtModel& model, std::span<const float> left, std::span<const float> right,
                                            std::size_t length, std::size_t offset, float mean, float std_dev,
                                            std::size_t stem_count, std::span<const std::size_t> stems,
                                            std::vector<std::vector<float>>& acc,
                                            const std::function<void(std::size_t, std::size_t)>& after_segment);

/** What the callers of run_six_stem_model share with it.  */
struct SixStemRunContext {
    JobProgressFn progress;
    unsigned run_counter = 0;  // runs done so far in this job
    int threads = 1;
    std::size_t length = 0;    // accumulator length
    std::span<const float> left;
    std::span<const float> right;
    float mean = 0.0F;
    float std_dev = 1.0F;
};

/** Loads `model_path` and runs it over the context's input: for each stem of `stems`, its left and
    right accumulator. Error on load: "nao consegui carregar o modelo '{}': {}".  [job] */
[[nodiscard]] Result<std::vector<std::vector<float>>> run_six_stem_model(SixStemRunContext& ctx,
                                                                         const std::filesystem::path& model_path,
                                                                         std::size_t stem_count,
                                                                         std::span<const std::size_t> stems,
                                                                         const std::string& label);

/** What the callers of write_stem share with it.  */
struct StemOutputContext {
    std::filesystem::path folder;
    float silence = 0.0F;                         // RMS level under which a stem is left out
    std::vector<std::string> silent;              // names of stems left out
    std::vector<std::filesystem::path> written;   // files written
};

/** Writes "{name}.wav" into the folder, or records the name as silent when its RMS is below the
    threshold. The lists change only on success.  [job] */
[[nodiscard]] Result<void> write_stem(StemOutputContext& ctx, const std::string& name, std::span<const float> left,
                                      std::span<const float> right);

/** Creates `wav` and fills it with min-length blocks of 65,536 frames; does not finish it.  [job] */
[[nodiscard]] Result<void> write_stem_blocks(StemWav& wav, std::span<const float> left, std::span<const float> right);

/** One open stem file of the simple route with its path.  */
struct OpenStem {
    StemWav wav;
    std::filesystem::path path;
};

/** One stem file paired with its stem name.  */
struct StemOutput {
    StemWav* wav = nullptr;
    std::filesystem::path path;
    std::string name;
};

/** Pairs the open files with the table's names in order, from `*cursor` on; none when either list
    runs out, after closing the files left without a name.  [job] */
[[nodiscard]] std::optional<StemOutput> next_stem_output(std::vector<OpenStem>& files,
                                                         std::span<const std::string> names, std::size_t& cursor);

/** (acc(stem, left)[t] + acc(stem 3, left)[t]) x 0.5 over [first, first + count).  [any] */
[[nodiscard]] std::vector<float> merge_other_left(const std::vector<std::vector<float>>& acc, std::size_t stem,
                                                  std::size_t first, std::size_t count);
/** The same with the right channels.  [any] */
[[nodiscard]] std::vector<float> merge_other_right(const std::vector<std::vector<float>>& acc, std::size_t stem,
                                                   std::size_t first, std::size_t count);

}  // namespace tavrilen::library
