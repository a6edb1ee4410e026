/*
 * Turns a song file into stem WAVs by the simple route, and holds the model specs and small sample
 * helpers. run_stem_separation picks the route. On the simple route the mix is read, the vocal
 * model may first take the voice out, and the six-stem model splits what is left, with both passes
 * sharing one set of accumulators that is then written block by block. The mix's energy is summed
 * before the samples are moved away, because the silence test at the end compares each stem with
 * the original song. Failures come back as Result errors, but a vocal model that cannot be fetched
 * only leaves a note.
 */
#include "library/stems/separation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <variant>

#include "library/stems/chunked_run.h"
#include "library/stems/mix_input.h"
#include "library/stems/ort_model.h"
#include "library/stems/roformer_stft.h"
#include "platform/large_buffer.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Half a second at 44,100 Hz: 22,049 frames are refused, 22,050 pass.
constexpr std::size_t kMinFrames = 22050;
// Three quarters of a chunk, so neighbours share 352,800 - 264,600 = 88,200 samples to crossfade
// over. A step longer than the chunk would leave samples that no chunk covers.
constexpr std::size_t kVocalStep = 264600;
constexpr std::size_t kSecondPassOffset = 16317;
constexpr std::size_t kBlockFrames = 65536;
// -45 dB as an amplitude ratio: 10^(-45/20) = 0.00562.
constexpr float kSilenceFactor = 0.0056234132F;

// The vocal pass takes left.size() as the length of both channels, so right must not be shorter.
struct Mix {
    std::vector<float> left;
    std::vector<float> right;
};

/** The voice of the whole song from the vocal model, chunk by chunk with triangular crossfades.  */
Result<Mix> separate_voice(const fs::path& model_path, const Mix& mix, int threads, const JobProgressFn& progress)
{
    const std::size_t length = mix.left.size();
    set_job_progress(progress, "Separando a voz", 0.0F);
    // `model` below is a reference into this variant, so `loaded` has to outlive the last model
    // run.
    std::variant<OrtModel, LoadFailure> loaded = load_ort_model(model_path, threads);
    if (auto* failed = std::get_if<LoadFailure>(&loaded)) {
        // A failure flagged `options` goes back with its own text; the other kind gets the model
        // path put in front.
        if (failed->options) return std::move(failed->error);
        return std::move(failed->error).wrap("nao consegui carregar o modelo de voz '" + model_path.string() + "'");
    }
    OrtModel& model = std::get<OrtModel>(loaded);
    const RoformerStft st = roformer_stft_new();
    std::vector<float> weights(kRoformerChunk);
    // A triangle that rises 1, 2, 3 up to 176,400 in the middle and falls back to 1. It never
    // reaches 0, so each covered sample has some weight to divide by, even at the very start of
    // the song.
    for (std::size_t i = 0; i < kRoformerChunk; ++i) weights[i] = static_cast<float>(std::min(i + 1, kRoformerChunk - i));
    // One chunk, plus the remainder divided by the step and rounded up. 352,800 samples give 1 and
    // 352,801 give (1 + 264,599) / 264,600 + 1 = 2. The short case is split off because the
    // unsigned subtraction would wrap.
    const std::size_t segments =
        length <= kRoformerChunk ? 1 : (length - kRoformerChunk + kVocalStep - 1) / kVocalStep + 1;
    Mix voice{std::vector<float>(length, 0.0F), std::vector<float>(length, 0.0F)};
    std::vector<float> wsum(length, 0.0F);
    constexpr std::size_t kPlane = kRoformerBins * kRoformerFrames;
    const std::int64_t shape[] = {1, 4, static_cast<std::int64_t>(kRoformerBins), static_cast<std::int64_t>(kRoformerFrames)};
    // Four planes of 821,025 values in the order left real, left imaginary, right real, right
    // imaginary; the same order is read back from the output.
    std::vector<float> input(4 * kPlane);
    std::vector<float> segment(kRoformerChunk);
    std::vector<std::complex<float>> spec(kPlane);
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t start = k * kVocalStep;
        // The last start lies more than 88,200 samples before the end, so the subtraction cannot
        // wrap. For 352,801 samples the second chunk starts at 264,600 and has 88,201 valid ones.
        const std::size_t valid = std::min(kRoformerChunk, length - start);
        for (std::size_t c = 0; c < 2; ++c) {
            const std::vector<float>& ch = c == 0 ? mix.left : mix.right;
            // The buffer is reused between channels and chunks; without clearing it, a short last
            // chunk would carry old samples after its valid part.
            std::fill(segment.begin(), segment.end(), 0.0F);
            std::copy_n(ch.begin() + static_cast<std::ptrdiff_t>(start), valid, segment.begin());
            const std::vector<std::complex<float>> s = roformer_stft(st, segment);
            float* re = input.data() + (2 * c) * kPlane;
            float* im = input.data() + (2 * c + 1) * kPlane;
            for (std::size_t i = 0; i < kPlane; ++i) {
                re[i] = s[i].real();
                im[i] = s[i].imag();
            }
        }
        Result<ModelOutput> out = run_ort_model(model, "mix_spec", input, shape, "stems_spec", "falha ao separar a voz");
        if (!out) return std::move(out).error();
        // The loops below step through four planes of exactly this size, so another shape has to
        // stop here.
        const std::vector<std::int64_t>& dims = out->shape;
        // The first dimension is not compared, but at least one batch must be there to read.
        if (dims.size() != 4 || dims[0] < 1 || dims[1] != 4 || dims[2] != static_cast<std::int64_t>(kRoformerBins) ||
            dims[3] != static_cast<std::int64_t>(kRoformerFrames)) {
            return Error{"o modelo de voz devolveu um formato inesperado: " + shape_text(dims)};
        }
        for (std::size_t c = 0; c < 2; ++c) {
            const float* re = out->data.data() + (2 * c) * kPlane;
            const float* im = out->data.data() + (2 * c + 1) * kPlane;
            for (std::size_t i = 0; i < kPlane; ++i) spec[i] = {re[i], im[i]};
            const std::vector<float> y = roformer_istft(st, spec);
            std::vector<float>& v = c == 0 ? voice.left : voice.right;
            // Only the valid part is added, as the rest of the chunk was zero padding past the end
            // of the song.
            for (std::size_t i = 0; i < valid; ++i) v[start + i] += y[i] * weights[i];
        }
        for (std::size_t i = 0; i < valid; ++i) wsum[start + i] += weights[i];
        set_job_progress(progress, "Separando a voz", static_cast<float>(k + 1) / static_cast<float>(segments) * 100.0F);
    }
    // Where one chunk covers a sample its weight cancels out. Sample 264,600 has weight 88,200 in
    // the first chunk and 1 in the second, so the sum is divided by 88,201 and the first chunk
    // dominates.
    for (std::size_t t = 0; t < length; ++t) {
        const float w = std::max(wsum[t], 0.000000001F);
        voice.left[t] /= w;
        voice.right[t] /= w;
    }
    return voice;
}

Error missing_input(const fs::path& input) { return Error{"nao encontrei o arquivo '" + input.string() + "'"}; }

// Uses the error_code overload, so a file-system failure becomes a Result instead of an exception.
// A folder that already exists is no error.
Result<void> create_folder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui criar a pasta '" + folder.string() + "'");
    return {};
}

/** The simple route: optional vocal model, then two offset passes of the six-stem model.  */
Result<SeparationResult> run_simple_separation(const fs::path& input, const fs::path& folder,
                                               const JobProgressFn& progress, bool best, const SeparationSetup& setup)
{
    std::error_code ec;
    // A folder given as input fails this test too and gets the same text as a missing file.
    if (!fs::is_regular_file(input, ec)) return missing_input(input);
    set_job_progress(progress, "Lendo a musica", 0.0F);
    Result<StereoMix> read = read_mix_stereo(input);
    if (!read) return std::move(read).error();
    Mix mix{std::move(read->left), std::move(read->right)};
    const std::size_t length = mix.left.size();
    if (length < kMinFrames) return Error{"a musica e curta demais para separar"};
    const int threads = separation_threads(setup_processors(setup));
    const std::size_t shorter = std::min(mix.left.size(), mix.right.size());
    // Has to be summed here, while `mix` still holds the song: without a vocal model its buffers
    // are moved into `instruments` below. Doubles keep small squares from being lost in a long
    // sum.
    double energy = 0.0;
    for (std::size_t t = 0; t < shorter; ++t) {
        energy += static_cast<double>(mix.left[t]) * mix.left[t] + static_cast<double>(mix.right[t]) * mix.right[t];
    }

    SeparationResult result;
    std::optional<fs::path> vocal_model;
    if (best) {
        // Only the presence of the variable counts, not its value.
        if (std::getenv("TAVRILEN_NO_VOCAL_MODEL") != nullptr) {
            result.stem_notes.push_back("a voz saiu pelo modelo rapido (modo rapido)");
        } else {
            Result<fs::path> fetched = setup.fetch_model(vocal_model_spec(), progress);
            if (fetched) {
                vocal_model = *fetched;
            } else {
                // The run goes on without the vocal model, and the six-stem model's own voice
                // fills the voice file. Once the model is fetched, a failure while loading or
                // running it ends the separation.
                result.stem_notes.push_back("a voz saiu pelo modelo rapido (" + fetched.error().message() + ")");
            }
        }
    }

    Mix voice;
    Mix instruments;
    if (vocal_model) {
        Result<Mix> separated = separate_voice(*vocal_model, mix, threads, progress);
        if (!separated) return std::move(separated).error();
        voice = std::move(*separated);
        // What the six-stem model gets is the song minus the voice, so the voice and this
        // remainder add up to the mix again, apart from rounding.
        instruments.left = subtract_channels(mix.left, voice.left);
        instruments.right = subtract_channels(mix.right, voice.right);
    } else {
        instruments = std::move(mix);
    }
    const std::size_t inst_len = instruments.left.size();

    Result<fs::path> stem_model = setup.fetch_model(stem_model_spec(), progress);
    if (!stem_model) return std::move(stem_model).error();
    set_job_progress(progress, "Carregando o modelo dos instrumentos", 0.0F);
    std::variant<OrtModel, LoadFailure> loaded = load_ort_model(*stem_model, threads);
    if (auto* failed = std::get_if<LoadFailure>(&loaded)) {
        if (failed->options) return std::move(failed->error);
        return std::move(failed->error).wrap("nao consegui carregar o modelo '" + stem_model->string() + "'");
    }
    OrtModel& model = std::get<OrtModel>(loaded);

    const std::size_t inst_shorter = std::min(instruments.left.size(), instruments.right.size());
    double sum = 0.0;
    for (std::size_t t = 0; t < inst_shorter; ++t) sum += (instruments.left[t] + instruments.right[t]) * 0.5F;
    // Mean and deviation are taken over the mono mix of what the model will hear, not of the
    // original song, and handed to both passes.
    const auto mean = static_cast<float>(sum / static_cast<double>(inst_len));
    double var = 0.0;
    for (std::size_t t = 0; t < inst_shorter; ++t) {
        const double d = static_cast<double>((instruments.left[t] + instruments.right[t]) * 0.5F) - mean;
        var += d * d;
    }
    // The floor keeps the deviation above zero for a silent or constant signal.
    const float std_dev = std::max(static_cast<float>(std::sqrt(var / static_cast<double>(inst_len))), 0.000001F);

    // Made only after the input was accepted and the model loaded, so the earlier refusals leave
    // no folder behind.
    if (Result<void> made = create_folder(folder); !made) return std::move(made).error();

    std::vector<std::vector<float>> acc;
    // Six stems by two channels: stem s has its left channel at 2 x s and its right at 2 x s + 1.
    // Bass, stem 1, is in buffers 2 and 3.
    for (int j = 0; j < 12; ++j) acc.push_back(platform::zeroed_floats(inst_len));
    const std::size_t all[] = {0, 1, 2, 3, 4, 5};
    const std::pair<std::size_t, const char*> passes[] = {
        {0, "Separando os instrumentos (1\u00aa passada)"},
        {kSecondPassOffset, "Separando os instrumentos (2\u00aa passada)"},
    };
    // Both passes add into the same `acc`, which is not cleared in between; the factor 0.5 at
    // writing turns the sum into the average.
    for (const auto& [offset, stage] : passes) {
        const std::string text = stage;
        Result<void> ran = chunked_stem_run(model, instruments.left, instruments.right, inst_len, offset, mean, std_dev,
                                            6, all, acc, [&](std::size_t k, std::size_t n) {
                                                set_job_progress(progress, text,
                                                                 static_cast<float>(k + 1) / static_cast<float>(n) * 100.0F);
                                            });
        if (!ran) return std::move(ran).error();
    }

    // Opened in the order of kStemNames, so files[s] belongs to stem s of the accumulators.
    std::vector<OpenStem> files;
    for (const char* name : kStemNames) {
        const fs::path path = folder / (std::string(name) + ".wav");
        Result<StemWav> wav = wav_create(path);
        if (!wav) return std::move(wav).error();
        files.push_back(OpenStem{std::move(*wav), path});
    }
    for (std::size_t s = 0; s < 6; ++s) {
        for (std::size_t first = 0; first < length; first += kBlockFrames) {
            const std::size_t n = std::min(kBlockFrames, length - first);
            std::vector<float> l(n, 0.0F);
            std::vector<float> r(n, 0.0F);
            // With a vocal model, stem 3 is written from its voice. The voice that the six-stem
            // model still finds in the remainder would then be lost, so it is merged into stem 2.
            if (vocal_model && s == 2) {
                // The inner min makes the count 0 when `first` lies past inst_len, where a plain
                // subtraction would wrap. The resizes below fill the block up with silence to n
                // frames.
                l = merge_other_left(acc, 2, first, std::min(n, inst_len - std::min(inst_len, first)));
                r = merge_other_right(acc, 2, first, l.size());
                l.resize(n, 0.0F);
                r.resize(n, 0.0F);
            } else if (vocal_model && s == 3) {
                std::copy_n(voice.left.begin() + static_cast<std::ptrdiff_t>(first), n, l.begin());
                std::copy_n(voice.right.begin() + static_cast<std::ptrdiff_t>(first), n, r.begin());
            } else {
                for (std::size_t i = 0; i < n && first + i < inst_len; ++i) {
                    l[i] = acc[2 * s][first + i] * 0.5F;
                    r[i] = acc[2 * s + 1][first + i] * 0.5F;
                }
            }
            Result<void> wrote = wav_write_stereo(files[s].wav, l, r);
            if (!wrote) return wrote.error();
        }
    }

    // RMS of the song over both channels, hence the 2, times the factor. A mix with an RMS of 0.1
    // gives a threshold of about 0.00056.
    const float threshold =
        static_cast<float>(std::sqrt(energy / (2.0 * static_cast<double>(length)))) * kSilenceFactor;
    const std::vector<std::string> names(std::begin(kStemNames), std::end(kStemNames));
    std::size_t cursor = 0;
    while (std::optional<StemOutput> next = next_stem_output(files, names, cursor)) {
        const auto level = static_cast<float>(next->wav->level());
        Result<void> finished = wav_finish(*next->wav);
        if (!finished) return finished.error();
        // The comparison is strict, so a stem exactly at the threshold is kept. For an all-zero
        // song the threshold is 0, and a stem with level 0 stays as well.
        if (threshold > level) {
            fs::remove(next->path, ec);  // a failed delete is ignored
            result.silent_stems.push_back(next->name);
        } else {
            result.kept_files.push_back(next->path);
        }
    }
    set_job_progress(progress, "Pronto", 100.0F);
    return result;
}

}  // namespace

// hardware_concurrency may itself return 0 when the count is unknown, so callers can still see 0.
unsigned setup_processors(const SeparationSetup& setup)
{
    return setup.processors != 0 ? setup.processors : std::thread::hardware_concurrency();
}

// The third field, env_var, is also what the tests' fetcher goes by to tell the models apart.
ModelSpec vocal_model_spec()
{
    return {kVocalModelFile, std::string(kModelServer) + kVocalModelFile, "TAVRILEN_VOCAL_MODEL", "o modelo de voz"};
}

ModelSpec stem_model_spec()
{
    return {kStemModelFile, std::string(kModelServer) + kStemModelFile, "TAVRILEN_STEM_MODEL", "o modelo de separacao"};
}

// The loop runs to the size of the result, which is the shorter input, so neither span is read
// past its end.
std::vector<float> subtract_channels(std::span<const float> a, std::span<const float> b)
{
    std::vector<float> out = platform::zeroed_floats(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] - b[i];
    return out;
}

std::vector<float> add_channels(std::span<const float> a, std::span<const float> b)
{
    std::vector<float> out = platform::zeroed_floats(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

std::vector<float> copy_samples(std::span<const float> a)
{
    std::vector<float> out = platform::zeroed_floats(a.size());
    std::copy(a.begin(), a.end(), out.begin());
    return out;
}

// `best` matters only on the simple route and `keys_live` only on the clean one; each is dropped
// without a message on the other.
Result<SeparationResult> run_stem_separation(const fs::path& input, const fs::path& folder,
                                             const JobProgressFn& progress, bool best, bool simple, bool keys_live,
                                             const SeparationSetup& setup)
{
    if (!simple) return run_clean_separation(input, folder, progress, keys_live, setup);
    return run_simple_separation(input, folder, progress, best, setup);
}

}  // namespace tavrilen::library
