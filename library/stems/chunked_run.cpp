/*
 * Splits a stereo track into stems by running a model over overlapping segments, and writes stems
 * out as wav files. `run_six_stem_model` loads the model and zeroes the accumulators, then
 * `chunked_stem_run` normalises each segment, runs it and adds its weighted output to them. The
 * accumulators hold two vectors per requested stem, left at 2 * j and right at 2 * j + 1, where j
 * is the stem's position in the request; the merge functions rely on that layout. Writing is
 * separate: it measures a stem's level first and creates no file for a silent one.
 */
#include "library/stems/chunked_run.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "platform/large_buffer.h"

namespace tavrilen::library {

namespace {

constexpr std::size_t kBlockFrames = 65536;

// A triangle that is 1 at both ends of the segment and highest in the middle, where the model has
// most context on both sides. It is never zero, and `i` must stay below `kStemSegment` or the
// subtraction wraps.
float overlap_weight(std::size_t i) { return static_cast<float>(std::min(i + 1, kStemSegment - i)); }

Error format_error(std::span<const std::int64_t> shape)
{
    return Error{"o modelo devolveu um formato inesperado: " + shape_text(shape)};
}

}  // namespace

// Rounds up, so each started step past the first segment adds one more. One frame beyond a segment
// gives 2, and so does exactly one full step beyond. The early return also keeps the unsigned
// subtraction from wrapping.
std::size_t stem_segment_count(std::size_t padded)
{
    if (padded <= kStemSegment) return 1;
    return (padded - kStemSegment + kStemStep - 1) / kStemStep + 1;
}

// Sample t sits at position t + `offset`, and the positions before it are silence. `left` and
// `right` need at least `length` samples, `std_dev` must not be zero, and `acc` must hold two
// zeroed vectors of at least `length` per requested stem, since results are added to them. After
// an error `acc` may hold the segments already done.
Result<void> chunked_stem_run(OrtModel& model, std::span<const float> left, std::span<const float> right,
                              std::size_t length, std::size_t offset, float mean, float std_dev,
                              std::size_t stem_count, std::span<const std::size_t> stems,
                              std::vector<std::vector<float>>& acc,
                              const std::function<void(std::size_t, std::size_t)>& after_segment)
{
    const std::size_t padded = length + offset;
    const std::size_t segments = stem_segment_count(padded);
    std::vector<float> weights(kStemSegment);
    for (std::size_t i = 0; i < kStemSegment; ++i) weights[i] = overlap_weight(i);
    // The weight sum under each position of a segment: the weights of the segments over it (two
    // at most, as a step is more than half a segment), added in segment order from zero.
    std::vector<float> wsum(kStemSegment);
    const auto segment_weight_sums = [&](std::size_t k) {
        const std::size_t start = k * kStemStep;
        for (std::size_t i = 0; i < kStemSegment && start + i < padded; ++i) {
            const std::size_t q = start + i;
            float sum = 0.0F;
            // Starts one segment before the first that can cover q, and the test inside drops it.
            // For illustration, with segments of 10 and steps of 8, q = 13 starts at segment 0,
            // which ended at 9, then takes segment 1 at index 5.
            for (std::size_t j = q >= kStemSegment ? (q - kStemSegment) / kStemStep : 0; j < segments && j * kStemStep <= q; ++j) {
                if (q - j * kStemStep < kStemSegment) sum += weights[q - j * kStemStep];
            }
            wsum[i] = sum;
        }
    };

    const std::int64_t shape[] = {1, 2, static_cast<std::int64_t>(kStemSegment)};
    // All left samples come first, then all right ones, matching the shape of one batch with two
    // channels.
    std::vector<float> input(2 * kStemSegment);
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t start = k * kStemStep;
        // The loop skips positions before `offset` and past the end, so without this they would
        // still hold the previous segment's audio.
        std::fill(input.begin(), input.end(), 0.0F);
        for (std::size_t i = 0; i < kStemSegment; ++i) {
            const std::size_t q = start + i;
            if (q >= padded) break;
            if (q < offset) continue;
            const std::size_t t = q - offset;
            input[i] = (left[t] - mean) / std_dev;
            input[kStemSegment + i] = (right[t] - mean) / std_dev;
        }
        Result<ModelOutput> out = run_ort_model(model, "mix", input, shape, "stems", "falha ao separar");
        if (!out) return std::move(out).error();
        const std::vector<std::int64_t>& dims = out->shape;
        // The dimensions the values are indexed by must all be as expected, so nothing past the
        // output is read.
        if (dims.size() != 4 || dims[0] != 1 || dims[1] != static_cast<std::int64_t>(stem_count) || dims[2] != 2 ||
            dims[3] != static_cast<std::int64_t>(kStemSegment)) {
            return format_error(dims);
        }
        // One set of sums serves every stem and channel of this segment. Entries past the end of
        // the track keep old values, but the loop below stops at the same position.
        segment_weight_sums(k);
        // Walks stems and channels together: with stems {0, 3}, j = 2 is the left channel of model
        // stem 3 and j = 3 its right.
        for (std::size_t j = 0; j < 2 * stems.size(); ++j) {
            const std::size_t s = stems[j / 2];
            // Must come before the pointer below is formed, as a stem number beyond the output
            // would index past its data.
            if (s >= stem_count) return format_error(dims);
            const std::size_t c = j % 2;
            // The output lies stem by stem, left before right, so the right channel of stem 3
            // starts at 7 * `kStemSegment`.
            const float* values = out->data.data() + (s * 2 + c) * kStemSegment;
            std::vector<float>& a = acc[j];
            for (std::size_t i = 0; i < kStemSegment; ++i) {
                const std::size_t q = start + i;
                if (q >= padded) break;
                if (q < offset) continue;
                // Undoes the normalisation, then takes this segment's share. Where two segments
                // weigh 3 and 9 the shares are 0.25 and 0.75, so they add up to one; where only
                // one covers the position, its weight cancels out.
                a[q - offset] += ((values[i] * std_dev + mean) * weights[i]) / std::max(wsum[i], 0.000000001F);
            }
        }
        if (after_segment) after_segment(k, segments);
    }
    return {};
}

Result<std::vector<std::vector<float>>> run_six_stem_model(SixStemRunContext& ctx,
                                                           const std::filesystem::path& model_path,
                                                           std::size_t stem_count,
                                                           std::span<const std::size_t> stems,
                                                           const std::string& label)
{
    // Each run fills one third of the progress bar. With one run finished and half the segments of
    // the next done, it shows (1 + 0.5) / 3, or 50%.
    const float runs = static_cast<float>(ctx.run_counter);
    set_job_progress(ctx.progress, "Carregando o modelo de " + label, runs / 3.0F * 100.0F);
    std::variant<OrtModel, LoadFailure> loaded = load_ort_model(model_path, ctx.threads);
    if (auto* failed = std::get_if<LoadFailure>(&loaded)) {
        // A failure marked `options` is returned unchanged; only the others are reported as
        // trouble with this model file.
        if (failed->options) return std::move(failed->error);
        return std::move(failed->error).wrap("nao consegui carregar o modelo '" + model_path.string() + "'");
    }
    OrtModel& model = std::get<OrtModel>(loaded);
    std::vector<std::vector<float>> acc;
    // Sized by `ctx.length`, so if a channel is shorter the tail that is not processed stays
    // silent.
    for (std::size_t j = 0; j < 2 * stems.size(); ++j) acc.push_back(platform::zeroed_floats(ctx.length));
    const std::string stage = "Separando " + label;
    const std::size_t length = std::min({ctx.left.size(), ctx.right.size(), ctx.length});
    Result<void> ran = chunked_stem_run(model, ctx.left, ctx.right, length, 0, ctx.mean, ctx.std_dev, stem_count,
                                        stems, acc, [&](std::size_t k, std::size_t n) {
                                            const float part = static_cast<float>(k + 1) / static_cast<float>(n);
                                            set_job_progress(ctx.progress, stage, (runs + part) / 3.0F * 100.0F);
                                        });
    if (!ran) return std::move(ran).error();
    // Counts only runs that succeeded, so the next model's progress begins where this one ended.
    ++ctx.run_counter;
    return acc;
}

Result<void> write_stem_blocks(StemWav& wav, std::span<const float> left, std::span<const float> right)
{
    // Takes the smaller block count so that `first` stays inside both channels. With 70000 left
    // and 66000 right frames there are 2 blocks, and the second writes 464 frames, the part both
    // channels have.
    const std::size_t blocks = std::min((left.size() + kBlockFrames - 1) / kBlockFrames,
                                        (right.size() + kBlockFrames - 1) / kBlockFrames);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * kBlockFrames;
        const std::size_t n = std::min(kBlockFrames, left.size() - first);
        const std::size_t m = std::min(n, right.size() - first);
        Result<void> wrote = wav_write_stereo(wav, left.subspan(first, m), right.subspan(first, m));
        if (!wrote) return wrote;
    }
    return {};
}

Result<void> write_stem(StemOutputContext& ctx, const std::string& name, std::span<const float> left,
                        std::span<const float> right)
{
    const std::filesystem::path path = ctx.folder / (name + ".wav");
    // Summed in double, because a float total would lose small squares over millions of samples.
    double sum = 0.0;
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    }
    const auto level = static_cast<float>(
        std::sqrt(sum / (2.0 * static_cast<double>(std::max<std::size_t>(left.size(), 1)))));
    // The level is the root mean square over both channels. A level equal to the threshold is
    // still written; below it, only the name is recorded.
    if (ctx.silence > level) {
        ctx.silent.push_back(name);
        return {};
    }
    Result<StemWav> wav = wav_create(path);
    if (!wav) return std::move(wav).error();
    Result<void> wrote = write_stem_blocks(*wav, left, right);
    if (!wrote) return wrote;  // the file is closed as `wav` goes
    Result<void> finished = wav_finish(*wav);
    if (!finished) return finished;
    // Listed only after the file is finished, so a stem whose writing failed never appears in
    // `written`.
    ctx.written.push_back(path);
    return {};
}

// Hands out one open file with its name per call, moving `cursor` along. The result points into
// `files`, so the vector must not be resized while it is in use. With 4 files and 3 names, the
// fourth call closes the last file and returns nothing; files already handed out are left alone.
std::optional<StemOutput> next_stem_output(std::vector<OpenStem>& files, std::span<const std::string> names,
                                           std::size_t& cursor)
{
    if (cursor < files.size() && cursor < names.size()) {
        StemOutput out{&files[cursor].wav, files[cursor].path, names[cursor]};
        ++cursor;
        return out;
    }
    for (std::size_t i = cursor; i < files.size(); ++i) files[i].wav = StemWav{};  // closes it
    return std::nullopt;
}

namespace {

// Averages the stem at position `stem` with the one at position 3, for one channel. Stem 2 on the
// right reads `acc` entries 5 and 7, so `acc` needs all four stems or `at` throws. The caller
// keeps `first` + `count` within both vectors.
std::vector<float> merge_other(const std::vector<std::vector<float>>& acc, std::size_t stem, std::size_t channel,
                               std::size_t first, std::size_t count)
{
    const std::vector<float>& a = acc.at(stem * 2 + channel);
    const std::vector<float>& v = acc.at(3 * 2 + channel);
    std::vector<float> out(count);
    for (std::size_t t = 0; t < count; ++t) out[t] = (a[first + t] + v[first + t]) * 0.5F;
    return out;
}

}  // namespace

// Returns a fresh block of `count` samples, so a long track can be merged piece by piece without a
// second full-length copy.
std::vector<float> merge_other_left(const std::vector<std::vector<float>>& acc, std::size_t stem, std::size_t first,
                                    std::size_t count)
{
    return merge_other(acc, stem, 0, first, count);
}

std::vector<float> merge_other_right(const std::vector<std::vector<float>>& acc, std::size_t stem, std::size_t first,
                                     std::size_t count)
{
    return merge_other(acc, stem, 1, first, count);
}

}  // namespace tavrilen::library
