// Fuzz target: the raw HTTP answer of a model download server (status line, headers, body),
// served from a loopback socket to ensure_model_file. Whatever arrives, either a complete file is
// in place and no ".part" is left, or the call fails and no model file exists.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/one_reply_server.h"
#include "library/stems/model_files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrilen::fuzz::OneReplyServer server{std::string(reinterpret_cast<const char*>(data), size)};

    const fs::path dir = fs::temp_directory_path() / ("tavrilen-fuzz-model-" + std::to_string(::getpid()));
    tavrilen::library::ModelPlaces places;
    places.data_folder = dir;
    places.stall = std::chrono::seconds(1);
    const tavrilen::library::ModelSpec spec{
        "m.onnx", server.url("/m.onnx"), "TAVRILEN_FUZZ_MODEL",
        "o modelo de teste"};
    auto got = tavrilen::library::ensure_model_file_in(spec, places, nullptr);
    std::error_code ec;
    const bool model_exists = fs::exists(dir / "models" / "m.onnx", ec);
    if (got.ok() != model_exists) __builtin_trap();
    if (got.ok() && fs::exists(dir / "models" / "m.onnx.part", ec)) __builtin_trap();
    fs::remove_all(dir, ec);
    return 0;
}
