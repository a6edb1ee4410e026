// Model files: finding a separation or speech model on this machine, or downloading it once into
// the data folder.
//
// Lookup, first match wins: the model's environment variable naming an existing file; then
// models/<file> in the program's folder, the current folder and the data folder and in every
// ancestor of each; then, unless portable, the local application data's Tavrilen/models; then the
// download target <data folder>/models/<file>. A `models` folder or model file that another user
// could have written (group- or world-writable, or owned by someone other than us or root) is
// skipped and logged once: a shared temporary folder must never feed a model in.
//
// Download: libcurl GET with no overall time-out, ended after a stall without a byte; redirects
// only to https (plain http is accepted only for loopback addresses). The body streams into
// <file>.part in pieces of at most 1 MiB and is moved into place only when complete and not
// empty. Two jobs fetching the same file name take turns: one lock per name, and the lookup is
// repeated after taking it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "library/song/job_progress.h"
#include "platform/result.h"

namespace tavrilen::library {

/** One model as its call site describes it.  */
struct ModelSpec {
    std::string file_name;  // "htdemucs_6s_fp16weights.onnx"
    std::string url;        // https address whose last segment is the file name
    std::string env_var;    // "TAVRILEN_STEM_MODEL"
    std::string label;      // "o modelo de separacao"
};

/** Where the lookup searches and the download goes; from the process by default, set by tests.  */
struct ModelPlaces {
    std::optional<std::string> env_value;                 // the model's variable, when set
    std::optional<std::filesystem::path> program_folder;
    std::optional<std::filesystem::path> current_folder;
    std::filesystem::path data_folder;
    std::optional<std::filesystem::path> local_app_data;  // none in portable mode
    std::chrono::seconds stall{60};                       // a download ends after this without a byte
};

/** The places of this process for `env_var`.  [any] */
[[nodiscard]] ModelPlaces process_model_places(const std::string& env_var);

/** The path of an existing model file, found or downloaded. Errors: "nao consegui baixar {}
    (precisa de internet so desta vez): {}", "o download de {} veio incompleto ({} de {} bytes):
    tente de novo", or what stopped the transfer or the saving, in our words (the client's own
    text goes to the log); each ends with ". " and missing_model_text, so a machine without the
    network learns what to put where. A failed download is remembered (model_download_failed)
    until one succeeds or the file is found.  [job] */
[[nodiscard]] Result<std::filesystem::path> ensure_model_file(const ModelSpec& spec, const JobProgressFn& progress);

/** The same with explicit places.  [job] */
[[nodiscard]] Result<std::filesystem::path> ensure_model_file_in(const ModelSpec& spec, const ModelPlaces& places,
                                                                 const JobProgressFn& progress);

/** True when the last download of `file_name` in this process failed and the file has not been
    found since; kept in memory only.  [any] */
[[nodiscard]] bool model_download_failed(const std::string& file_name);

/** The lookup alone: the first existing model file, or none.  [any] */
[[nodiscard]] std::optional<std::filesystem::path> find_model_file(const std::string& file_name,
                                                                   const ModelPlaces& places);

/** "Falta o arquivo {file}: ponha-o numa pasta models ao lado do programa, na pasta de onde voce
    abre o programa ou em {data folder}/models (ou indique o caminho dele em {variable})".  [any] */
[[nodiscard]] std::string missing_model_text(const ModelSpec& spec, const std::filesystem::path& data_folder);

/** True when a download from `url` may start: https, or http to a loopback address.  [any] */
[[nodiscard]] bool download_url_allowed(const std::string& url);

// The models' download addresses.
inline constexpr const char* kModelServer = "https://models.tavrilen.app/separacao/";
inline constexpr const char* kVocalModelFile = "mel-roformer.fp16.onnx";
inline constexpr const char* kStemModelFile = "htdemucs_6s_fp16weights.onnx";

}  // namespace tavrilen::library
