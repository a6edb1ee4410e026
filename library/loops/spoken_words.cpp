/*
 * Supplies the spoken count-in and section names as trimmed mono clips. Portuguese requests first
 * try the recordings built into the program; if one of the needed words is missing there, and for
 * English, the words are spoken into WAV files in a cache folder and read back from it. Both
 * routes end in trim_voice_clip, so clips share one peak level and start close to the first sound.
 * Results keep the order of the request, one clip for each word or name, and the cache files are
 * the only state that outlasts a call.
 */
#include "library/loops/spoken_words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "library/loops/loop_playback.h"
#include "library/loops/recorded_words.h"
#include "library/song/beats.h"
#include "platform/voice/speech.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Every clip that is not silent is scaled so that its loudest sample reaches this value.
constexpr float kClipPeak = 0.708F;
// Fraction of the clip's own peak at or below which the edges count as silence, so quiet and loud
// voices are trimmed alike.
constexpr float kThresholdRatio = 0.03F;
// Samples kept before the first loud one, about 2.5 ms at 44,100 Hz, so that a soft attack is not
// cut.
constexpr std::size_t kLeadSamples = 110;
constexpr std::size_t kFadeSamples = 220;
constexpr std::size_t kWavHeader = 44;

// The label is matched against the section name, pt and en are the texts given to the voice, and
// key finds the recorded word.
struct PartWord {
    std::string_view label;
    std::string_view pt;
    std::string_view en;
    std::string_view key;
};

// The first row also stands for every label not listed.
constexpr std::array<PartWord, 9> kPartWords{{
    {"Intro", "Intro", "Intro", "intro"},
    {"Verso", "Verso", "Verse", "verso"},
    {"Pré-refrão", "Pré-refrão", "Pre-chorus", "pre-refrao"},
    {"Refrão", "Refrão", "Chorus", "refrao"},
    {"Ponte", "Ponte", "Bridge", "ponte"},
    {"Instrumental", "Instrumental", "Instrumental", "instrumental"},
    {"Final", "Final", "Ending", "final"},
    {"Tag", "Tag", "Tag", "tag"},
    {"Ministração", "Ministração", "Spontaneous", "ministracao"},
}};

// The three count-in arrays run in parallel: an index means the same word in each, and it also
// names the cache file, so reordering them would make old cached files play the wrong word.
constexpr std::array<std::string_view, 5> kCountInKeys{"intro", "um", "dois", "tres", "quatro"};
constexpr std::array<std::string_view, 5> kCountInPt{"Intro", "Um", "Dois", "Três", "Quatro"};
constexpr std::array<std::string_view, 5> kCountInEn{"Intro", "One", "Two", "Three", "Four"};

// The comparison is byte for byte, so "verso" in lower case is not found and is spoken as "Intro".
const PartWord& part_word(std::string_view label)
{
    for (const PartWord& w : kPartWords) {
        if (w.label == label) return w;
    }
    return kPartWords.front();
}

std::string_view lang_code(Lang lang) { return lang == Lang::Pt ? "pt" : "en"; }

platform::voice::VoiceLang voice_of(Lang lang)
{
    return lang == Lang::Pt ? platform::voice::VoiceLang::Pt : platform::voice::VoiceLang::En;
}

bool is_cached(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

// Speaks just the texts whose files are not there yet; texts and paths must have the same length
// and order.
Result<void> speak_missing(Lang lang, const fs::path& cache, const std::vector<std::string>& texts,
                           const std::vector<fs::path>& paths)
{
    std::vector<std::string> want_texts;
    std::vector<fs::path> want_paths;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (is_cached(paths[i])) continue;
        // A song that repeats "Verso 1" yields the same path twice; it is spoken once and both
        // entries read that file.
        if (std::find(want_paths.begin(), want_paths.end(), paths[i]) != want_paths.end()) continue;
        want_texts.push_back(texts[i]);
        want_paths.push_back(paths[i]);
    }
    // With everything cached, neither the folder nor the voice is touched.
    if (want_paths.empty()) return ok();
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec) return Error{ec.message()};
    return platform::voice::speak_to_files(voice_of(lang), want_texts, want_paths);
}

}  // namespace

// Splits at the last space: "Verso 2" gives "Verso" and 2, while "Verso A" stays whole with no
// number. "Verso " loses its space and has no number, and a number above 4294967295 is dropped
// while the label is kept.
std::pair<std::string, std::optional<std::uint32_t>> split_section_number(std::string_view name)
{
    const std::size_t space = name.rfind(' ');
    if (space == std::string_view::npos) return {std::string(name), std::nullopt};
    const std::string_view tail = name.substr(space + 1);
    // An empty tail passes this test too, which is why a trailing space is handled separately
    // below.
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {std::string(name), std::nullopt};
    }
    const std::string label(name.substr(0, space));
    if (tail.empty()) return {label, std::nullopt};
    std::uint64_t value = 0;
    for (char c : tail) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value stays far from overflow however long the
        // digits run.
        if (value > 0xFFFFFFFFULL) return {label, std::nullopt};
    }
    return {label, static_cast<std::uint32_t>(value)};
}

// An unlisted label keeps its number: "Solo 2" is spoken as "Intro 2".
std::string section_spoken_text(Lang lang, std::string_view name)
{
    const auto [label, number] = split_section_number(name);
    const PartWord& w = part_word(label);
    std::string text(lang == Lang::Pt ? w.pt : w.en);
    if (number) text += " " + std::to_string(*number);
    return text;
}

// "Refrão 2" in Portuguese becomes "pt-parte-Refr_o_2.wav". The language prefix keeps words
// spelled alike in both languages, such as "Intro", in separate files.
std::string section_word_file(Lang lang, std::string_view spoken)
{
    std::string name = std::string(lang_code(lang)) + "-parte-";
    std::size_t pos = 0;
    while (pos < spoken.size()) {
        const unsigned char c = static_cast<unsigned char>(spoken[pos]);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name.push_back(alnum ? static_cast<char>(c) : '_');
        // One "_" per character: skip a UTF-8 sequence's continuation bytes.
        ++pos;
        while (!alnum && pos < spoken.size() && (static_cast<unsigned char>(spoken[pos]) & 0xC0) == 0x80) ++pos;
    }
    return name + ".wav";
}

std::vector<float> trim_voice_clip(std::span<const float> samples)
{
    // An infinite or NaN sample (a broken cached file) counts as silence: it neither sets the
    // peak nor passes the threshold, and it is written as 0.
    const auto level = [](float v) { return std::isfinite(v) ? std::abs(v) : 0.0F; };
    float peak = 0.0F;
    for (float v : samples) peak = std::max(peak, level(v));
    // A clip without sound returns empty here; going on would run the search below past the end
    // and divide by a zero peak.
    if (samples.empty() || peak == 0.0F) return {};
    // The threshold is below the peak, so at least one sample exceeds it and both searches stop
    // inside the clip.
    const float threshold = kThresholdRatio * peak;
    std::size_t first = 0;
    while (level(samples[first]) <= threshold) ++first;
    std::size_t last = samples.size();
    while (level(samples[last - 1]) <= threshold) --last;
    // With the first loud sample at 500 the clip starts at 390; at 50 there is less lead than
    // wanted and it starts at 0.
    const std::size_t start = first > kLeadSamples ? first - kLeadSamples : 0;
    std::vector<float> out(samples.begin() + static_cast<std::ptrdiff_t>(start),
                           samples.begin() + static_cast<std::ptrdiff_t>(last));
    for (float& v : out) v = std::isfinite(v) ? v * (kClipPeak / peak) : 0.0F;
    // A clip shorter than the fade is faded over its whole length.
    const std::size_t n = std::min(out.size(), kFadeSamples);
    for (std::size_t k = 0; k < n; ++k) {
        // The factor falls from 1 to 1/220 on a full fade, so a cut in the middle of a sound does
        // not click.
        out[out.size() - n + k] *= 1.0F - static_cast<float>(k) / static_cast<float>(n);
    }
    return out;
}

// None means that the word is not carried or its data is shorter than a header; a silent recording
// is still found and gives an empty clip.
std::optional<std::vector<float>> embedded_voice_clip(std::string_view key)
{
    for (const auto& [k, wav] : recorded_words()) {
        if (k != key) continue;
        if (wav.size() < kWavHeader) return std::nullopt;
        std::vector<float> samples;
        // Two bytes make a sample, and an odd byte at the end is ignored.
        for (std::size_t i = kWavHeader; i + 1 < wav.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(wav[i]);
            const auto hi = static_cast<unsigned char>(wav[i + 1]);
            // Low byte first; the cast to 16 bits restores the sign, so bytes 00 80 become -32768
            // and then -1.0.
            samples.push_back(static_cast<float>(static_cast<std::int16_t>(lo | hi << 8)) / 32768.0F);
        }
        return trim_voice_clip(samples);
    }
    return std::nullopt;
}

// All or nothing: one name without a recording gives none for the whole list, so that recorded and
// synthesised voices are not mixed in one song.
std::optional<std::vector<std::vector<float>>> embedded_section_clips(std::span<const std::string> names)
{
    std::vector<std::vector<float>> clips;
    for (const std::string& name : names) {
        const auto [label, number] = split_section_number(name);
        const std::string key(part_word(label).key);
        std::optional<std::vector<float>> clip;
        // "Verso 2" looks for "verso-2" first and then settles for plain "verso", spoken without
        // its number.
        if (number) clip = embedded_voice_clip(key + "-" + std::to_string(*number));
        if (!clip) clip = embedded_voice_clip(key);
        if (!clip) return std::nullopt;
        clips.push_back(std::move(*clip));
    }
    return clips;
}

// Clips come back in the order of the paths, and the first file that fails ends the call with its
// error.
Result<std::vector<std::vector<float>>> read_voice_clips(std::span<const fs::path> paths)
{
    std::vector<std::vector<float>> clips;
    for (const fs::path& p : paths) {
        auto mono = read_mono(p);
        if (!mono) return std::move(mono).error();
        std::vector<float> samples = std::move(mono->samples);
        // Conversion comes before trimming because the lead and fade lengths are counted in
        // samples at kVoiceRate.
        if (mono->sample_rate != kVoiceRate) {
            auto converted = resample_fixed(samples, 1, mono->sample_rate, kVoiceRate);
            if (!converted) return std::move(converted).error();
            samples = std::move(*converted);
        }
        clips.push_back(trim_voice_clip(samples));
    }
    return clips;
}

// Gives five clips, "Intro" and then one to four, from a single source: the recordings or the
// cache.
Result<std::vector<std::vector<float>>> count_in_clips(Lang lang, const fs::path& cache)
{
    if (lang == Lang::Pt) {
        std::vector<std::vector<float>> recorded;
        for (std::string_view key : kCountInKeys) {
            auto clip = embedded_voice_clip(key);
            if (!clip) break;
            recorded.push_back(std::move(*clip));
        }
        // A missing word ended the loop early, so a shorter list is dropped and the spoken files
        // are used for all five.
        if (recorded.size() == kCountInKeys.size()) return recorded;
    }
    std::vector<std::string> texts;
    std::vector<fs::path> paths;
    for (std::size_t j = 0; j < kCountInKeys.size(); ++j) {
        texts.emplace_back(lang == Lang::Pt ? kCountInPt[j] : kCountInEn[j]);
        paths.push_back(cache / (std::string(lang_code(lang)) + "-" + std::to_string(j) + ".wav"));
    }
    // One missing file has all five spoken again, unlike section words, where just the missing
    // ones are.
    if (!std::all_of(paths.begin(), paths.end(), is_cached)) {
        // The whole count-in is spoken again as one batch.
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (ec) return Error{ec.message()};
        if (auto spoken = platform::voice::speak_to_files(voice_of(lang), texts, paths); !spoken) {
            return std::move(spoken).error();
        }
    }
    return read_voice_clips(paths);
}

Result<std::vector<std::vector<float>>> section_word_clips(Lang lang, std::span<const std::string> names,
                                                           const fs::path& cache)
{
    if (lang == Lang::Pt) {
        if (auto recorded = embedded_section_clips(names)) return std::move(*recorded);
    }
    std::vector<std::string> texts;
    std::vector<fs::path> paths;
    for (const std::string& name : names) {
        texts.push_back(section_spoken_text(lang, name));
        // The file is named after the spoken text and not the section name, so all unlisted labels
        // with the same number share one file.
        paths.push_back(cache / section_word_file(lang, texts.back()));
    }
    if (auto spoken = speak_missing(lang, cache, texts, paths); !spoken) return std::move(spoken).error();
    return read_voice_clips(paths);
}

}  // namespace tavrilen::library
