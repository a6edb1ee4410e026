/*
 * Loads ONNX Runtime sessions and runs them with one float input and one float output.
 * load_ort_model creates a session in the shared environment; run_ort_model feeds it the caller's
 * buffer and checks the output's type and size before handing it on without a copy. Runtime
 * exceptions raised while loading or running become error values that keep the stage they came
 * from. Completed runs add their time to a process-wide counter.
 */
#include "library/stems/ort_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <variant>

namespace tavrilen::library {

struct OrtModel::Impl {
    Ort::Session session{nullptr};
};

// These members are defined here because destroying or moving a unique_ptr to Impl needs the
// complete type. A moved-from model has a null `impl` and must not be run.
OrtModel::OrtModel() : impl(std::make_unique<Impl>()) {}
OrtModel::OrtModel(OrtModel&&) noexcept = default;
OrtModel& OrtModel::operator=(OrtModel&&) noexcept = default;
OrtModel::~OrtModel() = default;

namespace {

/** The one environment of the process, made with the runtime's defaults on first use.  */
Ort::Env& ort_env()
{
    // Initialisation happens once even if jobs arrive together. The first call is made inside
    // load_ort_model's try block, so a failure is reported there and the next load tries again.
    static Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "tavrilen"};
    return env;
}

// Runs that overlap each add their full time, so the total can exceed the time elapsed.
std::atomic<std::int64_t> run_nanoseconds{0};

}  // namespace

double ort_run_seconds() { return static_cast<double>(run_nanoseconds.load()) / 1e9; }

// Options are built before the file is looked at, so a failure there is flagged `true` and not
// blamed on the model.
std::variant<OrtModel, LoadFailure> load_ort_model(const std::filesystem::path& path, int threads)
{
    Ort::SessionOptions options{nullptr};
    try {
        options = Ort::SessionOptions{};
        options.SetIntraOpNumThreads(threads);
    } catch (const Ort::Exception& e) {
        return LoadFailure{true, Error{e.what()}};
    }
    std::error_code ec;
    // With `ec` the check does not throw: a folder, a missing file and an unreadable path all end
    // in the same error.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return LoadFailure{false, Error{"arquivo nao encontrado"}};
    }
    try {
        OrtModel model;
        model.impl->session = Ort::Session{ort_env(), path.c_str(), options};
        return model;
    } catch (const Ort::Exception& e) {
        return LoadFailure{false, Error{e.what()}};
    }
}

Result<ModelOutput> run_ort_model(OrtModel& model, const char* input_name, std::span<const float> input,
                                  std::span<const std::int64_t> shape, const char* output_name,
                                  const std::string& run_failed_text)
{
    Ort::Value tensor{nullptr};
    try {
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The tensor refers to the caller's memory without copying it, so `input` must stay alive
        // through the run; the cast is needed because the API takes a mutable pointer.
        tensor = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.data()), input.size(),
                                                 shape.data(), shape.size());
    } catch (const Ort::Exception& e) {
        return Error{e.what()};
    }
    std::vector<Ort::Value> outputs;
    const auto started = std::chrono::steady_clock::now();
    try {
        outputs = model.impl->session.Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1, &output_name, 1);
    } catch (const Ort::Exception& e) {
        return Error{e.what()}.wrap(run_failed_text);
    }
    // Reached after a successful run only, so failed runs add no time.
    run_nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    try {
        if (outputs.size() != 1 || !outputs[0].IsTensor()) return Error{"a saida '" + std::string(output_name) + "' nao e um tensor"};
        const Ort::TypeInfo info = outputs[0].GetTypeInfo();
        const auto tensor_info = info.GetTensorTypeAndShapeInfo();
        if (tensor_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            return Error{"a saida '" + std::string(output_name) + "' nao e de floats de 32 bits"};
        }
        ModelOutput out;
        out.shape = tensor_info.GetShape();
        const std::size_t count = tensor_info.GetElementCount();
        std::size_t product = 1;
        for (const std::int64_t d : out.shape) {
            // A negative dimension would wrap to a huge factor; SIZE_MAX forces the mismatch below
            // instead. A shape of [1, 6, 2, 343980] needs 4,127,760 values.
            if (d < 0) { product = SIZE_MAX; break; }
            product *= static_cast<std::size_t>(d);
        }
        if (product != count) {
            return Error{"a saida '" + std::string(output_name) + "' tem " + std::to_string(count) +
                         " valores para o formato " + shape_text(out.shape)};
        }
        // The value moves to its final owner before the data pointer is taken. `data` stays valid
        // while some copy of `out.tensor` exists.
        auto tensor = std::make_shared<Ort::Value>(std::move(outputs[0]));
        out.data = {tensor->GetTensorData<float>(), count};
        out.tensor = std::move(tensor);
        return out;
    } catch (const Ort::Exception& e) {
        return Error{e.what()};
    }
}

std::string shape_text(std::span<const std::int64_t> shape)
{
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(shape[i]);
    }
    return s + "]";
}

// 8 processors give 4 and 16 give 6; a single one halves to 0 and is raised to 1.
int separation_threads(unsigned processors)
{
    if (processors == 0) return 2;
    return static_cast<int>(std::clamp(processors / 2, 1U, 6U));
}

int clean_threads(unsigned processors)
{
    if (processors == 0) return 2;
    // Must come before the unsigned subtraction: 1 - 2 would wrap and the minimum would pick 14. 8
    // processors give 6, 32 give 14.
    if (processors <= 2) return 1;
    return static_cast<int>(std::min(processors - 2, 14U));
}

}  // namespace tavrilen::library
