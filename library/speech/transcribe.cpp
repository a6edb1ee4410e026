/*
 * Cuts stretches out of a track, brings them to 16 kHz, pads them with silence and turns the
 * recogniser's tokens into text with probabilities. One path runs the recogniser on a single
 * stretch. The other packs many stretches into blocks, notes where each was placed, and uses the
 * word times to hand each word back to its stretch. Tokens are gathered as raw bytes and decoded
 * only when complete. Failure to make a state or of a run ends the call with an error.
 */
#include "library/speech/transcribe.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/logging.h"
#include "library/song/text_trim.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

constexpr std::size_t kLeadSilence = 8000;     // 0.5 s at 16 kHz
constexpr std::size_t kTailSilence = 19200;    // 1.2 s
constexpr std::size_t kBlockLimit = 364800;    // 22.8 s
constexpr std::uint64_t kEarlyWindow = 8000;   // a word may start 0.5 s before its stretch
constexpr std::uint64_t kLateWindow = 13600;   // and end 0.85 s after it

const char* const kLogTarget = "library::speech::real";

/** The clamped stretch of the track at 16 kHz.  */
std::vector<float> span_at_16k(std::span<const float> samples, std::uint32_t rate, FrameSpan span)
{
    const std::uint64_t n = samples.size();
    const std::uint64_t start = std::min(span.start, n);
    const std::uint64_t end = std::min(span.end, n);
    // Covers empty, reversed and out-of-track spans, and keeps the unsigned subtraction below from
    // wrapping.
    if (end <= start) return {};
    return resample_to_16k(samples.subspan(start, end - start), rate);
}

// Markers starting with "[_" or "<|" and blank tokens count neither in the text nor in the
// probabilities.
bool kept(const RecognizedToken& token)
{
    const std::string text = platform::to_utf8_lossy(token.text);
    if (text.starts_with("[_") || text.starts_with("<|")) return false;
    return !is_blank(text);
}

/** Kept tokens of segments: their bytes, count, sum and minimum.  */
struct Tokens {
    std::string bytes;
    std::uint64_t count = 0;
    float sum = 0.0F;
    // Starts at the top so that the first lower probability replaces it; with no token it stays 1,
    // so readers must test for that case.
    float min = 1.0F;

    void add(const RecognizedSegment& segment)
    {
        for (const RecognizedToken& t : segment.tokens) {
            if (!kept(t)) continue;
            bytes += t.text;
            ++count;
            sum += t.p;
            if (t.p < min) min = t.p;  // a NaN never lowers it
        }
    }
};

// Decoding waits until the tokens are joined, so a character whose bytes are split between two
// tokens comes out whole.
std::string finished_text(const std::string& bytes)
{
    return std::string(trim_white_space(platform::to_utf8_lossy(bytes)));
}

RecognitionSettings range_settings(const std::optional<std::string>& language)
{
    RecognitionSettings s;
    s.language = language;
    s.single_segment = true;
    s.initial_prompt = std::string(kSectionPrompt);
    return s;
}

// A segment length of 1, split on words, gives one word per segment, and token times let each word
// be placed.
RecognitionSettings cue_settings(const std::optional<std::string>& language)
{
    RecognitionSettings s;
    s.language = language;
    s.token_timestamps = true;
    s.max_len = 1;
    s.split_on_word = true;
    return s;
}

struct Placed {
    std::size_t index;       // in the caller's list
    std::uint64_t start = 0;  // samples inside the block
    std::uint64_t end = 0;
};

// The leading silence is already in the samples, so the first stretch starts at 8000.
struct Block {
    std::vector<float> samples = std::vector<float>(kLeadSilence, 0.0F);
    std::vector<Placed> spans;
};

struct Heard {
    Tokens tokens;
    float no_speech = 0.0F;
    std::string lang;
};

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate)
{
    if (rate == 16000) return {samples.begin(), samples.end()};
    // A zero rate would make the divisor below zero.
    if (rate == 0) return {};
    const std::size_t n = samples.size();
    const double r = static_cast<double>(rate) / 16000.0;
    const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(n) / r));
    std::vector<float> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto from = static_cast<std::size_t>(std::floor(static_cast<double>(i) * r));
        const auto next = static_cast<std::size_t>(std::floor(static_cast<double>(i + 1) * r));
        // At least one sample is taken even when the step is below one, and never past the end. At
        // 48000 Hz each output averages three inputs; at 8000 Hz the step is 0.5 and each input is
        // used twice.
        const std::size_t to = std::min(std::max(next, from + 1), n);
        float sum = 0.0F;
        for (std::size_t k = from; k < to; ++k) sum += samples[k];
        out.push_back(to > from ? sum / static_cast<float>(to - from) : 0.0F);
    }
    return out;
}

Result<SpeechSegment> transcribe_range(const SpeechModel& model, std::span<const float> samples, std::uint32_t rate,
                                       FrameSpan span, const std::optional<std::string>& language)
{
    std::vector<float> input(kLeadSilence, 0.0F);
    const std::vector<float> audio = span_at_16k(samples, rate, span);
    input.insert(input.end(), audio.begin(), audio.end());
    // An empty stretch still gives 8000 + 19200 = 27200 samples of silence to the recogniser.
    input.resize(input.size() + kTailSilence, 0.0F);

    auto state = model->make_state();
    if (!state) return Error{state.error().message()};
    auto run = (*state)->run(input, range_settings(language));
    if (!run) return Error{"falha ao reconhecer a voz: " + run.error().message()};

    Tokens tokens;
    float no_speech = 0.0F;
    for (const RecognizedSegment& segment : run->segments) {
        tokens.add(segment);
        // The highest value of the segments is reported, including those with no kept token.
        if (segment.no_speech > no_speech) no_speech = segment.no_speech;
    }
    SpeechSegment out;
    out.text = finished_text(tokens.bytes);
    out.lang = run->language;
    out.start = span.start;
    out.end = span.end;
    // With no token kept, both probabilities stay 0 and the division is avoided.
    if (tokens.count > 0) {
        out.min_prob = tokens.min;
        out.mean_prob = tokens.sum / static_cast<float>(tokens.count);
    }
    out.no_speech = no_speech;
    return out;
}

Result<std::vector<SpeechSegment>> transcribe_cue_spans(const SpeechModel& model, std::span<const float> samples,
                                                        std::uint32_t rate, const std::vector<FrameSpan>& spans,
                                                        const std::optional<std::string>& language)
{
    std::vector<std::vector<float>> audio;
    audio.reserve(spans.size());
    for (const FrameSpan& s : spans) audio.push_back(span_at_16k(samples, rate, s));
    std::vector<Heard> heard(spans.size());

    // One state serves all blocks in turn.
    auto state = model->make_state();
    if (!state) return Error{state.error().message()};

    std::vector<Block> blocks;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // A stretch is never split: one longer than the limit gets a block of its own. With
        // stretches of 160000 samples, the first leaves the block at 187200; the second fits, as
        // 347200 is under 364800; the third opens a new block.
        if (blocks.empty() || (!blocks.back().spans.empty() &&
                               blocks.back().samples.size() + audio[i].size() > kBlockLimit)) {
            blocks.emplace_back();
        }
        Block& b = blocks.back();
        const std::uint64_t at = b.samples.size();
        b.samples.insert(b.samples.end(), audio[i].begin(), audio[i].end());
        // Recorded before the tail is added, so `end` marks the end of the audio, not of the
        // silence.
        b.spans.push_back({i, at, b.samples.size()});
        b.samples.resize(b.samples.size() + kTailSilence, 0.0F);
    }

    const auto log = engine::logger(kLogTarget);
    const RecognitionSettings settings = cue_settings(language);
    for (const Block& b : blocks) {
        const auto started = std::chrono::steady_clock::now();
        auto run = (*state)->run(b.samples, settings);
        // Words from earlier blocks are discarded too, so the caller never gets a partial list.
        if (!run) return Error{"falha ao reconhecer a voz: " + run.error().message()};
        std::uint64_t words = 0;
        for (const RecognizedSegment& segment : run->segments) {
            // One time unit is 160 samples, or 10 ms: a word from 100 to 140 has its middle at 120
            // * 160 = 19200.
            const double mid = (static_cast<double>(segment.t0) + static_cast<double>(segment.t1)) * 0.5 * 160.0;
            // A negative or NaN middle becomes 0, and the cap keeps the conversion to an integer
            // in range.
            const std::uint64_t middle = mid > 0.0 ? static_cast<std::uint64_t>(std::min(mid, 1e18)) : 0;
            // Neighbouring stretches are 19200 samples apart, but the two windows add up to 21600,
            // so they overlap by 2400. A middle in the overlap goes to the earlier stretch, as the
            // first match wins.
            const auto owner = std::find_if(b.spans.begin(), b.spans.end(), [&](const Placed& p) {
                return middle + kEarlyWindow >= p.start && middle < p.end + kLateWindow;
            });
            // A word outside the windows of its block is dropped.
            if (owner == b.spans.end()) continue;
            Tokens one;
            one.add(segment);
            if (one.count == 0) continue;
            // Indexed by the caller's position, so the results don't depend on how stretches were
            // packed.
            Heard& h = heard[owner->index];
            h.tokens.bytes += one.bytes;
            h.tokens.count += one.count;
            h.tokens.sum += one.sum;
            if (one.min < h.tokens.min) h.tokens.min = one.min;
            if (segment.no_speech > h.no_speech) h.no_speech = segment.no_speech;
            ++words;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        log->debug("  bloco de {} trechos ({:.1f} s de audio): {} palavras em {:.1f} s", b.spans.size(),
                   static_cast<double>(b.samples.size()) / 16000.0, words, seconds);
        // The language belongs to the run, so stretches without a word get it too.
        for (const Placed& p : b.spans) heard[p.index].lang = run->language;
    }

    std::vector<SpeechSegment> out;
    out.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        SpeechSegment s;
        s.text = finished_text(heard[i].tokens.bytes);
        s.lang = heard[i].lang;
        s.start = spans[i].start;
        s.end = spans[i].end;
        // A stretch without tokens still holds the starting minimum of 1, which must not be
        // reported as certainty.
        s.min_prob = s.text.empty() ? 0.0F : heard[i].tokens.min;
        s.mean_prob = heard[i].tokens.count > 0 ? heard[i].tokens.sum / static_cast<float>(heard[i].tokens.count) : 0.0F;
        s.no_speech = heard[i].no_speech;
        log->debug("  ouvi '{}' (min {:.2f}, media {:.2f})", s.text, s.min_prob, s.mean_prob);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace tavrilen::library
