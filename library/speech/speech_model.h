// Finding the speech model file and checking the processor before it is loaded.
//
// Lookup, first match wins: TAVRILEN_MODEL naming an existing file; then, for the program's
// folder, the current folder and the data folder in that order, the folder itself and each of
// its ancestors, models/ggml-small.bin then models/ggml-base.bin (so a nearer folder beats the
// preferred name). A `models` folder or model file that another user could have written
// (group- or world-writable, or owned by someone other than us or root) is skipped and logged
// once. The recogniser needs AVX2, FMA and F16C; the check runs before any of its code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::string_view kSpeechModelVariable = "TAVRILEN_MODEL";

/** Where the lookup searches; from the process by default, set by tests.  */
struct SpeechModelPlaces {
    std::optional<std::string> env_value;  // TAVRILEN_MODEL when set
    std::optional<std::filesystem::path> program_folder;
    std::optional<std::filesystem::path> current_folder;
    std::filesystem::path data_folder;
};

/** The places of this process.  [any] */
[[nodiscard]] SpeechModelPlaces process_speech_model_places();

/** The model file to load, or none; creates nothing.  [any] */
[[nodiscard]] std::optional<std::filesystem::path> find_speech_model_in(const SpeechModelPlaces& places);

/** find_speech_model_in(process_speech_model_places()).  [any] */
[[nodiscard]] std::optional<std::filesystem::path> find_speech_model();

/** The processor features the recogniser needs, as a probe reports them.  */
struct CpuFeatures {
    bool avx2 = false;  // with the AVX register state enabled by the system
    bool fma = false;
    bool f16c = false;
};

/** This processor's features (cpuid, and xgetbv for the AVX state).  [any] */
[[nodiscard]] CpuFeatures probe_cpu_features();

/** Nothing, or "este processador nao tem AVX2/FMA, que o reconhecimento de voz exige".  [any] */
[[nodiscard]] Result<void> check_speech_cpu(const CpuFeatures& features);

/** "nao consegui abrir o modelo de voz '{}': {}".  [any] */
[[nodiscard]] Error err_open_voice_model(std::string_view path, std::string_view cause);

}  // namespace tavrilen::library
