/*
 * Loads a voice model from disk and runs recognition on it through whisper.cpp. Loading checks the
 * processor, then the path, then the file's contents, and feeds the library from that same open
 * handle, limited to the size that was checked. The loaded context is shared between the
 * recogniser and the states it makes, so it lives until the last of them goes. Library failures
 * reach the caller as text through a per-thread last error, which is cleared before each load,
 * state creation or run and read straight after it.
 */
#include "library/speech/whisper/whisper_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "engine/logging.h"
#include "library/speech/whisper/model_file.h"

namespace tavrilen::library {

namespace {

// One copy per thread, so runs on different threads cannot mix up their causes. An error logged on
// another thread is not seen here, and the callers then use a fallback text.
thread_local std::string last_library_error;

/** The library's messages go to our log; its last error is kept as the cause of a failure.  */
void on_library_log(ggml_log_level level, const char* text, void*)
{
    if (text == nullptr) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A later error replaces an earlier one, but a blank line does not wipe out a cause already
    // kept.
    if (level == GGML_LOG_LEVEL_ERROR && !line.empty()) last_library_error = line;
    engine::logger("library::speech")->trace("{}", line);
}

// The log callback is global to the library. The static initialiser sets it once, even when
// several threads load models at the same time.
void route_library_log()
{
    static const bool routed = [] {
        whisper_log_set(on_library_log, nullptr);
        return true;
    }();
    (void)routed;
}

// One recognition state, owned here, plus a share in the context it was made from. The destructor
// frees the state first, and only afterwards does the `ctx_` member let go of the context.
class WhisperState final : public RecognitionState {
public:
    WhisperState(std::shared_ptr<whisper_context> ctx, whisper_state* state, int threads)
        : ctx_(std::move(ctx)), state_(state), threads_(threads)
    {
    }
    ~WhisperState() override { whisper_free_state(state_); }
    WhisperState(const WhisperState&) = delete;
    WhisperState& operator=(const WhisperState&) = delete;

    // The parameters borrow the language and prompt strings from `s`, which outlives the call. The
    // samples are passed on unchanged, so the caller must supply the 16 kHz mono audio that
    // whisper expects.
    Result<RecognitionRun> run(std::span<const float> samples, const RecognitionSettings& s) override
    {
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.greedy.best_of = 1;
        p.n_threads = threads_;
        p.translate = false;
        // Text from an earlier run is not used as a prompt for this one, so a state reused over
        // several spans treats each on its own.
        p.no_context = true;
        p.print_special = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_timestamps = false;
        // A zero increment turns off the library's retries at higher temperatures, so a doubtful
        // passage is not decoded again.
        p.temperature_inc = 0.0F;
        // With no language given the library detects it. `detect_language` stays false because
        // setting it would stop the run after detection, with no transcription.
        p.language = s.language ? s.language->c_str() : nullptr;
        p.detect_language = false;
        p.single_segment = s.single_segment;
        p.initial_prompt = s.initial_prompt ? s.initial_prompt->c_str() : nullptr;
        p.token_timestamps = s.token_timestamps;
        p.max_len = s.max_len;
        p.split_on_word = s.split_on_word;
        last_library_error.clear();
        try {
            return run_with(p, samples);
        } catch (const std::exception& e) {
            return Error{std::string("o reconhecimento de voz falhou: ") + e.what()};
        } catch (...) {
            return Error{"o reconhecimento de voz falhou"};
        }
    }

private:
    Result<RecognitionRun> run_with(const whisper_full_params& p, std::span<const float> samples)
    {
        const int rc = whisper_full_with_state(ctx_.get(), state_, p, samples.data(), static_cast<int>(samples.size()));
        if (rc != 0) {
            return Error{last_library_error.empty() ? "codigo " + std::to_string(rc) : last_library_error};
        }
        RecognitionRun run;
        // Reports the language the run used, whether given or detected. An unknown id yields null
        // and leaves the field at its default.
        if (const char* lang = whisper_lang_str(whisper_full_lang_id_from_state(state_))) run.language = lang;
        const int segments = whisper_full_n_segments_from_state(state_);
        for (int i = 0; i < segments; ++i) {
            RecognizedSegment seg;
            // Times stay in the library's units of 10 ms, so 150 means 1.5 seconds.
            seg.t0 = whisper_full_get_segment_t0_from_state(state_, i);
            seg.t1 = whisper_full_get_segment_t1_from_state(state_, i);
            seg.no_speech = whisper_full_get_segment_no_speech_prob_from_state(state_, i);
            const int tokens = whisper_full_n_tokens_from_state(state_, i);
            for (int t = 0; t < tokens; ++t) {
                const char* text = whisper_full_get_token_text_from_state(ctx_.get(), state_, i, t);
                // A null text becomes an empty string, so the token keeps its place and its
                // probability. No token is filtered out at this point.
                seg.tokens.push_back({text != nullptr ? text : "", whisper_full_get_token_p_from_state(state_, i, t)});
            }
            run.segments.push_back(std::move(seg));
        }
        return run;
    }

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
        whisper_state* state = nullptr;
        try {
            state = whisper_init_state(ctx_.get());
        } catch (const std::exception& e) {
            // The exception's text goes where logged errors go, so the null check below covers
            // both kinds of failure.
            last_library_error = e.what();
        } catch (...) {
        }
        if (state == nullptr) {
            return Error{last_library_error.empty() ? "nao consegui criar o estado do reconhecimento" : last_library_error};
        }
        return std::unique_ptr<RecognitionState>(std::make_unique<WhisperState>(ctx_, state, threads_));
    }

private:
    std::shared_ptr<whisper_context> ctx_;
    int threads_;
};

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

/** The model file opened for reading; a path that is not a regular file (a folder, a pipe that
    would block) is refused before anything reads it.  */
Result<FileHandle> open_model_file(const std::string& path)
{
    // `O_NONBLOCK` lets the open return at once on a pipe that has no writer, so the type check
    // below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved first, because later calls may overwrite `errno`.
        const int e = errno;
        if (e == ENOENT) return Error{"o arquivo nao existe"};
        if (e == EACCES || e == EPERM) return Error{"sem permissao para ler o arquivo"};
        return Error{std::string("nao consegui abrir o arquivo (") + std::strerror(e) + ")"};
    }
    struct stat st{};
    // Asks about the open descriptor and not the path, so what is checked is what gets read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{"nao e um arquivo comum"};
    }
    // On success the stream owns the descriptor, and closing the stream closes both. Until then
    // each failure path closes it by hand.
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return Error{"nao consegui abrir o arquivo"};
    }
    return FileHandle(f);
}

/** What the recogniser's loader reads: the checked bytes of the open file and no more. A read
    that comes short before their end means the file changed after the check.  */
struct LoadSource {
    std::FILE* file;
    std::uint64_t size;
    // Never passes `size`, since each read is limited to what remains; the subtraction in
    // `read_model` therefore cannot wrap.
    std::uint64_t pos = 0;
    bool ended = false;
    bool cut_short = false;
};

// Serves one read of the loader. With size 100 and pos 96, a request for 8 bytes reads 4, zeroes
// the other 4, sets `ended` and returns 4. If the file yields only 2 of those 4, `cut_short` is
// set as well.
std::size_t read_model(void* ctx, void* out, std::size_t n)
{
    auto& s = *static_cast<LoadSource*>(ctx);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.size - s.pos));
    const std::size_t got = want > 0 ? std::fread(out, 1, want, s.file) : 0;
    if (got < n) {
        std::memset(static_cast<char*>(out) + got, 0, n - got);  // never an unset value
        if (got < want) s.cut_short = true;
        // Like `feof`, this turns true only once a read asks for more than is left; a read that
        // stops exactly at the end leaves it false.
        s.ended = true;
    }
    s.pos += got;
    return got;
}

bool model_ended(void* ctx) { return static_cast<LoadSource*>(ctx)->ended; }

}  // namespace

// A processor error is returned as it is, while every later failure is wrapped with the model's
// path. The cheap checks come first, so the library sees only a file that passed them.
Result<SpeechModel> load_speech_model(const std::string& path, const CpuFeatures& cpu, int threads)
{
    if (auto checked = check_speech_cpu(cpu); !checked) return std::move(checked).error();
    // `open` would stop at the zero byte, so "a\0b" would open a file called "a".
    if (path.find('\0') != std::string::npos) return err_open_voice_model(path, "caminho invalido");
    auto file = open_model_file(path);
    if (!file) return err_open_voice_model(path, file.error().message());
    // The recogniser reads the same open file the check walked.
    auto size = check_model_file(file->get());
    if (!size) return err_open_voice_model(path, size.error().message());
    // `LoadSource` counts from zero, so the stream has to stand at the start again.
    if (::fseeko(file->get(), 0, SEEK_SET) != 0) return err_open_voice_model(path, "o arquivo nao pode ser lido ate o fim");

    route_library_log();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    last_library_error.clear();
    LoadSource source{file->get(), *size};
    // The close callback does nothing because `file` owns the stream. `source` can live on the
    // stack, as the loader is used only during the call below.
    whisper_model_loader loader{&source, read_model, model_ended, [](void*) {}};
    whisper_context* ctx = nullptr;
    try {
        // Creates the weights without a decoding state; `make_state` adds one later for each user
        // of the model.
        ctx = whisper_init_with_params_no_state(&loader, params);
    } catch (const std::exception& e) {
        last_library_error = e.what();
    } catch (...) {
    }
    // Zero padding could let a shortened file load as if whole, so a context built from one is
    // freed and refused.
    if (ctx != nullptr && source.cut_short) {
        whisper_free(ctx);
        return err_open_voice_model(path, "o arquivo mudou enquanto era lido");
    }
    if (ctx == nullptr) {
        return err_open_voice_model(path, last_library_error.empty() ? "o reconhecimento de voz recusou o modelo"
                                                                     : last_library_error);
    }
    try {
        // From here `whisper_free` is the shared pointer's deleter, so the context is released
        // even if an allocation in this statement throws. A thread count of zero or less becomes
        // one.
        return SpeechModel(std::make_shared<WhisperRecognizer>(std::shared_ptr<whisper_context>(ctx, whisper_free),
                                                               std::max(threads, 1)));
    } catch (const std::bad_alloc&) {
        return err_open_voice_model(path, "falta memoria");
    }
}

Result<SpeechModel> load_speech_model(const std::string& path) { return load_speech_model(path, probe_cpu_features()); }

}  // namespace tavrilen::library
