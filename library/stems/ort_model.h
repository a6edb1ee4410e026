// The separation models on ONNX Runtime: one process-wide environment, one session per model file,
// and runs with one named float input and one named float output.
//
// An output is only handed on once its element count equals the product of its dimensions, so the
// callers' shape checks describe exactly the data they read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

/** A loaded model. Moves only.  */
class OrtModel {
public:
    OrtModel();
    OrtModel(OrtModel&&) noexcept;
    OrtModel& operator=(OrtModel&&) noexcept;
    ~OrtModel();
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** What a model run gave: the output's dimensions and its floats, read in place in the runtime's
    output tensor, which `tensor` keeps.  */
struct ModelOutput {
    std::vector<std::int64_t> shape;
    std::span<const float> data;  // exactly the product of `shape` values
    std::shared_ptr<const void> tensor;
};

/** Why a model could not be loaded: the options (runtime's text alone) or the file (a cause for
    the caller's load text).  */
struct LoadFailure {
    bool options = false;
    Error error;
};

/** Loads `path` with `threads` intra-op threads.  [job] */
[[nodiscard]] std::variant<OrtModel, LoadFailure> load_ort_model(const std::filesystem::path& path, int threads);

/** Runs `model` on `input` of `shape` under `input_name`, reading `output_name`. Failures to make
    the tensor or read the output give the runtime's text unchanged; a failed run gives its text
    wrapped in `run_failed_text`. An output whose element count differs from its dimensions'
    product, or that is not float, is refused as a failed read.  [job] */
[[nodiscard]] Result<ModelOutput> run_ort_model(OrtModel& model, const char* input_name, std::span<const float> input,
                                                std::span<const std::int64_t> shape, const char* output_name,
                                                const std::string& run_failed_text);

/** Total wall time spent inside model runs by this process, in seconds (for the benchmarks).  [any] */
[[nodiscard]] double ort_run_seconds();

/** "[1, 6, 2, 343980]": a shape as the format error texts show it.  [any] */
[[nodiscard]] std::string shape_text(std::span<const std::int64_t> shape);

/** Intra-op threads of the simple route: half the processors, 1 to 6; 2 when none are reported.  */
[[nodiscard]] int separation_threads(unsigned processors);

/** Intra-op threads of the clean route: 2 for none, 1 for one or two, else min(p - 2, 14).  */
[[nodiscard]] int clean_threads(unsigned processors);

}  // namespace tavrilen::library
