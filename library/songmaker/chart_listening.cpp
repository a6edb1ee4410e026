/*
 * Connects the lyric listening to a speech recogniser and turns the sections it hears into song
 * parts. The services passed along decide where the recogniser comes from: a caller's loader, or
 * the model file, fetched when needed.
 */
#include "library/songmaker/chart_listening.h"

#include <utility>

#include "library/charts/lyric_listen.h"
#include "library/speech/speech_model.h"
#include "library/speech/whisper/whisper_model.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSpeechModelUrl = "https://models.tavrilen.app/voz/ggml-small.bin";

LyricListenServices listen_services(const SpeechLoader& fake)
{
    LyricListenServices services;
    if (fake) {
        // The optional holds a value although the path is empty, so the model counts as found and
        // the loader is called with an empty path.
        services.find_model = [] { return std::optional<fs::path>(fs::path()); };
        services.load_model = fake;
        return services;
    }
    services.fetch_model = [](const JobProgressFn& progress) { return ensure_model_file(speech_model_spec(), progress); };
    services.load_model = [](const std::string& path) { return load_speech_model(path); };
    return services;
}

}  // namespace

ModelSpec speech_model_spec()
{
    return {"ggml-small.bin", kSpeechModelUrl, std::string(kSpeechModelVariable), "o modelo de voz do guia"};
}

bool speech_model_fetch_failed()
{
    const ModelSpec spec = speech_model_spec();
    // Without an earlier failure the answer is no, and the file lookups are skipped.
    if (!model_download_failed(spec.file_name)) return false;
    // A file found by either lookup ends the failed state, so a model copied in by hand is enough.
    return !find_speech_model() && !find_model_file(spec.file_name, process_model_places(spec.env_var));
}

Result<std::vector<SongPart>> hear_chart_parts(std::span<const fs::path> tracks, const BeatGrid& grid,
                                               std::uint32_t bars, const std::string& chart, const JobProgressFn& job,
                                               const SpeechLoader& fake)
{
    auto sections = listen_lyrics(tracks, grid, bars, chart, job, listen_services(fake));
    if (!sections) return std::move(sections).error();
    return parts_from_sections(*sections);
}

}  // namespace tavrilen::library
