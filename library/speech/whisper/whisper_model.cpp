#include "library/speech/whisper/whisper_model.h"

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/logging.h"

namespace tavrilen::library {

namespace {

thread_local std::string last_library_error;

/** The library's messages go to our log; its last error is kept as the cause of a failure.  */
void on_library_log(ggml_log_level level, const char* text, void*)
{
    if (text == nullptr) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (level == GGML_LOG_LEVEL_ERROR && !line.empty()) last_library_error = line;
    engine::logger("library::speech")->trace("{}", line);
}

void route_library_log()
{
    static const bool routed = [] {
        whisper_log_set(on_library_log, nullptr);
        return true;
    }();
    (void)routed;
}

class WhisperState final : public RecognitionState {
public:
    WhisperState(std::shared_ptr<whisper_context> ctx, whisper_state* state, int threads)
        : ctx_(std::move(ctx)), state_(state), threads_(threads)
    {
    }
    ~WhisperState() override { whisper_free_state(state_); }
    WhisperState(const WhisperState&) = delete;
    WhisperState& operator=(const WhisperState&) = delete;

    Result<RecognitionRun> run(std::span<const float> samples, const RecognitionSettings& s) override
    {
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.greedy.best_of = 1;
        p.n_threads = threads_;
        p.translate = false;
        p.no_context = true;
        p.print_special = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_timestamps = false;
        p.temperature_inc = 0.0F;
        p.language = s.language ? s.language->c_str() : nullptr;
        p.detect_language = false;
        p.single_segment = s.single_segment;
        p.initial_prompt = s.initial_prompt ? s.initial_prompt->c_str() : nullptr;
        p.token_timestamps = s.token_timestamps;
        p.max_len = s.max_len;
        p.split_on_word = s.split_on_word;
        last_library_error.clear();
        const int rc = whisper_full_with_state(ctx_.get(), state_, p, samples.data(), static_cast<int>(samples.size()));
        if (rc != 0) {
            return Error{last_library_error.empty() ? "codigo " + std::to_string(rc) : last_library_error};
        }
        RecognitionRun run;
        if (const char* lang = whisper_lang_str(whisper_full_lang_id_from_state(state_))) run.language = lang;
        const int segments = whisper_full_n_segments_from_state(state_);
        for (int i = 0; i < segments; ++i) {
            RecognizedSegment seg;
            seg.t0 = whisper_full_get_segment_t0_from_state(state_, i);
            seg.t1 = whisper_full_get_segment_t1_from_state(state_, i);
            seg.no_speech = whisper_full_get_segment_no_speech_prob_from_state(state_, i);
            const int tokens = whisper_full_n_tokens_from_state(state_, i);
            for (int t = 0; t < tokens; ++t) {
                const char* text = whisper_full_get_token_text_from_state(ctx_.get(), state_, i, t);
                seg.tokens.push_back({text != nullptr ? text : "", whisper_full_get_token_p_from_state(state_, i, t)});
            }
            run.segments.push_back(std::move(seg));
        }
        return run;
    }

private:
    std::shared_ptr<whisper_context> ctx_;
    whisper_state* state_;
    int threads_;
};

class WhisperRecognizer final : public Recognizer {
public:
    WhisperRecognizer(std::shared_ptr<whisper_context> ctx, int threads) : ctx_(std::move(ctx)), threads_(threads) {}

    Result<std::unique_ptr<RecognitionState>> make_state() override
    {
        last_library_error.clear();
        whisper_state* state = whisper_init_state(ctx_.get());
        if (state == nullptr) {
            return Error{last_library_error.empty() ? "nao consegui criar o estado do reconhecimento" : last_library_error};
        }
        return std::unique_ptr<RecognitionState>(std::make_unique<WhisperState>(ctx_, state, threads_));
    }

private:
    std::shared_ptr<whisper_context> ctx_;
    int threads_;
};

}  // namespace

Result<SpeechModel> load_speech_model(const std::string& path, const CpuFeatures& cpu, int threads)
{
    if (auto checked = check_speech_cpu(cpu); !checked) return std::move(checked).error();
    if (path.find('\0') != std::string::npos) return err_open_voice_model(path, "caminho invalido");
    route_library_log();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    last_library_error.clear();
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (ctx == nullptr) {
        return err_open_voice_model(path, last_library_error.empty() ? "arquivo ausente, ilegivel ou que nao e um modelo"
                                                                     : last_library_error);
    }
    return SpeechModel(std::make_shared<WhisperRecognizer>(std::shared_ptr<whisper_context>(ctx, whisper_free), std::max(threads, 1)));
}

Result<SpeechModel> load_speech_model(const std::string& path) { return load_speech_model(path, probe_cpu_features()); }

}  // namespace tavrilen::library
