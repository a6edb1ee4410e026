/*
 * Splits a song into stems by subtraction: a residual starts as the full mix, and each stem that
 * is written is taken out of it, so the last stem is built from what remains. One six-stem run
 * supplies other, guitar, piano and vocals, then two fine-tuned runs supply drums and bass. The
 * last stem is the residual held, bin by bin, to at most twice the level of a reference made from
 * the model's own estimates. The subtractions must all come before that limit, or a stem already
 * written would be heard again in the last one.
 */
#include <algorithm>
#include <cmath>

#include "library/stems/chunked_run.h"
#include "library/stems/clean_stft.h"
#include "library/stems/mix_input.h"
#include "library/stems/separation.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Shortest song accepted, in samples per channel. It also guarantees that the divisions by n below
// never see zero.
constexpr std::size_t kMinFrames = 22050;
constexpr float kSilenceFactor = 0.0056234132F;
constexpr const char* kFineTunedBase = "https://models.tavrilen.app/separacao/afinados/";

// One fine-tuned model: `file` is both its name and the tail of its download address, `stem` names
// the output file, `number` is the stem taken from its four, and `word` goes into progress and
// error texts.
struct FineTuned {
    const char* file;
    const char* stem;
    std::size_t number;
    const char* word;
};
constexpr FineTuned kFineTuned[] = {
    {"htdemucs_ft_drums_fp16weights.onnx", "Bateria", 0, "bateria"},
    {"htdemucs_ft_bass_fp16weights.onnx", "Baixo", 1, "baixo"},
};

// Works over the shorter of the two lengths; any tail of `from` beyond `what` stays as it was.
void subtract_in_place(std::vector<float>& from, std::span<const float> what)
{
    const std::size_t n = std::min(from.size(), what.size());
    for (std::size_t i = 0; i < n; ++i) from[i] -= what[i];
}

void add_in_place(std::vector<float>& to, std::span<const float> what)
{
    const std::size_t n = std::min(to.size(), what.size());
    for (std::size_t i = 0; i < n; ++i) to[i] += what[i];
}

}  // namespace

// With `keys_live` the keys are split into "Piano" and a remainder "Outros"; without it both stay
// together in "Teclados". Any failure ends the job with an error, and stems written before it are
// not removed here.
Result<SeparationResult> run_clean_separation(const fs::path& input, const fs::path& folder,
                                              const JobProgressFn& progress, bool keys_live,
                                              const SeparationSetup& setup)
{
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) return Error{"nao encontrei o arquivo '" + input.string() + "'"};
    set_job_progress(progress, "Lendo a musica", 0.0F);
    Result<StereoMix> read = read_mix_stereo(input);
    if (!read) return std::move(read).error();
    const std::vector<float>& left = read->left;
    const std::vector<float>& right = read->right;
    const std::size_t n = left.size();
    if (n < kMinFrames) return Error{"a musica e curta demais para separar"};

    const int threads = clean_threads(setup_processors(setup));
    // The level is summed over both channels, but mean and deviation come from their average, so
    // one normalisation serves left and right alike.
    double energy = 0.0;
    double mid_sum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        energy += static_cast<double>(left[t]) * left[t] + static_cast<double>(right[t]) * right[t];
        mid_sum += (left[t] + right[t]) * 0.5F;
    }
    const auto mean = static_cast<float>(mid_sum / static_cast<double>(n));
    double var = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const double d = static_cast<double>((left[t] + right[t]) * 0.5F) - static_cast<double>(mean);
        var += d * d;
    }
    // The floor keeps the normalisation from dividing by zero. It matters for silence and also
    // when right = -left, where the average is 0 throughout although the song is audible.
    const float deviation = std::max(static_cast<float>(std::sqrt(var / static_cast<double>(n))), 1e-6F);

    fs::create_directories(folder, ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui criar a pasta '" + folder.string() + "'");

    // Every model is on disk before anything is separated.
    Result<fs::path> six_path = setup.fetch_model(stem_model_spec(), progress);
    if (!six_path) return std::move(six_path).error();
    std::vector<fs::path> tuned_paths;
    for (const FineTuned& row : kFineTuned) {
        const ModelSpec spec{row.file, std::string(kFineTunedBase) + row.file, "TAVRILEN_FT_MODELS",
                             std::string("o modelo afinado de ") + row.word};
        Result<fs::path> path = setup.fetch_model(spec, progress);
        if (!path) return std::move(path).error();
        tuned_paths.push_back(*path);
    }

    // The same context goes through all three runs, so its run counter carries the progress on
    // from one to the next. It views `left` and `right`, which must stay unchanged until the last
    // run.
    SixStemRunContext ctx{progress, 0, threads, n, left, right, mean, deviation};
    // The order requested here fixes the channel layout below: stem 4 is second, so it lands in
    // ch[2] and ch[3].
    const std::size_t six_stems[] = {2, 4, 5, 3};
    Result<std::vector<std::vector<float>>> six =
        run_six_stem_model(ctx, *six_path, 6, six_stems, "guitarra, piano, teclados e voz");
    if (!six) return std::move(six).error();
    if (six->size() != 8) {
        return Error{"o modelo de 6 faixas devolveu " + std::to_string(six->size()) + " canais em vez de 8"};
    }
    // 0-1 other, 2-3 guitar, 4-5 piano, 6-7 vocals; each channel goes once it has served, and
    // the clean-up's sums and differences are made in the channels they replace.
    std::vector<std::vector<float>>& ch = *six;

    std::vector<float> residual_l = copy_samples(left);
    std::vector<float> residual_r = copy_samples(right);
    // The energy covers 2n samples, so this is a fraction of the song's overall RMS: a song at 0.1
    // gets a threshold of about 0.00056.
    const float silence =
        static_cast<float>(std::sqrt(energy / (2.0 * static_cast<double>(std::max<std::size_t>(n, 1))))) * kSilenceFactor;
    StemOutputContext out{folder, silence, {}, {}};

    // A stem left out as silent is still subtracted, because write_stem succeeds for it too;
    // otherwise its faint sound would end up in the last stem.
    const auto write_and_subtract = [&](const std::string& name, std::span<const float> l,
                                        std::span<const float> r) -> Result<void> {
        Result<void> wrote = write_stem(out, name, l, r);
        if (!wrote) return wrote;
        subtract_in_place(residual_l, l);
        subtract_in_place(residual_r, r);
        return {};
    };

    // tuned_paths was filled in table order, so index i picks the model that belongs to the row.
    for (std::size_t i = 0; i < std::size(kFineTuned); ++i) {
        const std::size_t stem[] = {kFineTuned[i].number};
        Result<std::vector<std::vector<float>>> tuned = run_six_stem_model(ctx, tuned_paths[i], 4, stem, kFineTuned[i].word);
        if (!tuned) return std::move(tuned).error();
        if (tuned->size() < 2) {
            return Error{"o modelo afinado de " + std::string(kFineTuned[i].word) + " devolveu " +
                         std::to_string(tuned->size()) + " canais em vez de 2"};
        }
        if (Result<void> w = write_and_subtract(kFineTuned[i].stem, (*tuned)[0], (*tuned)[1]); !w) return w.error();
    }
    if (Result<void> w = write_and_subtract("Voz", ch[6], ch[7]); !w) return w.error();
    ch[6] = {}, ch[7] = {};
    if (Result<void> w = write_and_subtract("Guitarra", ch[2], ch[3]); !w) return w.error();
    ch[2] = {}, ch[3] = {};

    set_job_progress(progress, "Limpando o Outros", 99.0F);
    // No model runs any more: the clean-up takes every processor.
    const CleanStft st = clean_stft_new(setup_processors(setup));
    if (!keys_live) {
        add_in_place(ch[0], ch[4]);  // the reference: other + piano
        add_in_place(ch[1], ch[5]);
        // A residual bin of 1.0 against a reference of 0.3 is bounded at 0.6 and scaled down to
        // it, phase kept. What the limit cuts goes into no stem.
        const std::vector<float> keys_l = limit_residual(st, residual_l, ch[0]);
        const std::vector<float> keys_r = limit_residual(st, residual_r, ch[1]);
        if (Result<void> w = write_stem(out, "Teclados", keys_l, keys_r); !w) return w.error();
    } else {
        // The steady part must be taken before ch[4] and ch[5] are overwritten. Bins near their
        // minimum over the surrounding frames pass whole, while one at twice that minimum keeps a
        // gain of 0.4, so note attacks stay with the piano.
        const std::vector<float> steady_l = steady_part(st, ch[4]);
        const std::vector<float> steady_r = steady_part(st, ch[5]);
        subtract_in_place(ch[4], steady_l);  // the piano: what is not steady
        subtract_in_place(ch[5], steady_r);
        // Only the attacks leave the residual here; the sustained sound remains in it, and adding
        // the steady part to the reference makes room for it under the limit.
        if (Result<void> w = write_and_subtract("Piano", ch[4], ch[5]); !w) return w.error();
        ch[4] = {}, ch[5] = {};
        add_in_place(ch[0], steady_l);  // the reference: other + steady
        add_in_place(ch[1], steady_r);
        const std::vector<float> other_l = limit_residual(st, residual_l, ch[0]);
        const std::vector<float> other_r = limit_residual(st, residual_r, ch[1]);
        if (Result<void> w = write_stem(out, "Outros", other_l, other_r); !w) return w.error();
    }
    set_job_progress(progress, "Pronto", 100.0F);
    return SeparationResult{std::move(out.written), std::move(out.silent), {}};
}

}  // namespace tavrilen::library
