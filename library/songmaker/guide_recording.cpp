/*
 * Speaks part names and a count-in into one mono track per language and notes where each name
 * sounds. For each language it fetches the clips, mixes them into a silent buffer at frames worked
 * out from the beat grid, and writes the file. A cue's frames are positions in that same buffer,
 * so cues and audio must come from the same pass.
 */
#include "library/songmaker/guide_recording.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "library/loops/spoken_words.h"
#include "library/song/arrangement.h"
#include "library/songmaker/wav_edit.h"

namespace tavrilen::library {

namespace {

constexpr std::array<int, 5> kCountIn44{-6, -4, -3, -2, -1};
// Counted in eighth notes, six to a bar: two bars, one bar and half a bar before the downbeat.
constexpr std::array<int, 3> kCountIn68{-12, -6, -3};

/** Adds `clip` into `buf` from `at`; samples past the end are dropped.  */
void mix_in(std::vector<float>& buf, std::uint64_t at, std::span<const float> clip)
{
    // Must come first: the sizes are unsigned, so `buf.size() - at` would wrap to a huge number
    // for a start past the end.
    if (at >= buf.size()) return;
    const std::size_t n = std::min<std::size_t>(clip.size(), buf.size() - at);
    for (std::size_t i = 0; i < n; ++i) buf[at + i] += clip[i];
}

std::int64_t round_signed(double x) { return static_cast<std::int64_t>(std::llround(x)); }

}  // namespace

std::span<const int> count_in_beats(bool six_eight)
{
    if (six_eight) return kCountIn68;
    return kCountIn44;
}

std::uint64_t section_start_frame(const BeatGrid& grid, std::uint32_t start_bar) { return bar_start(grid, start_bar); }

Result<GuideOutcome> record_guides(const std::filesystem::path& folder, const GuideTiming& timing,
                                   const BeatGrid& grid, std::span<const SongPart> parts,
                                   std::span<const Section> sections, const JobProgressFn& job,
                                   std::vector<std::string>& messages, const std::filesystem::path& voice_cache)
{
    GuideOutcome out;
    std::vector<std::string> words;
    if (parts.size() == 1) words.emplace_back("Intro");
    if (parts.size() > 1) {
        for (const SongPart& p : parts) words.push_back(p.name);
    }
    const bool many = parts.size() > 1;
    const double beats_per_bar = timing.six_eight ? 6.0 : 4.0;
    // The distance by which a later part's name comes early: at 22,050 frames per beat in 4/4 it
    // is 88,200 frames.
    const auto lead = static_cast<std::uint64_t>(std::max<std::int64_t>(0, round_signed(beats_per_bar * timing.spb)));

    std::vector<float> buf;  // one buffer for both languages
    const std::array<std::pair<Lang, std::string_view>, 2> languages{
        {{Lang::Pt, kGuidePtFile}, {Lang::En, kGuideEnFile}}};
    for (std::size_t i = 0; i < languages.size(); ++i) {
        const auto [lang, file] = languages[i];
        set_job_progress(job, "Gravando a guia", 80.0F + 8.0F * static_cast<float>(i));
        auto count_in = count_in_clips(lang, voice_cache);
        if (!count_in) {
            messages.push_back("sem guia em " + std::string(lang_label(lang)) + ": " + count_in.error().message());
            continue;
        }
        auto word_clips = section_word_clips(lang, words, voice_cache);
        if (!word_clips) {
            messages.push_back("sem guia em " + std::string(lang_label(lang)) + ": " + word_clips.error().message());
            continue;
        }
        // With several parts, the first part's name replaces the opening clip of the count-in.
        if (many && !word_clips->empty()) (*count_in)[0] = (*word_clips)[0];

        // Resets the shared buffer to silence; otherwise the Portuguese words would also sound in
        // the English file.
        buf.assign(timing.length, 0.0F);
        std::vector<CueClip> cues;
        std::optional<std::uint64_t> first_start;
        std::uint64_t last_end = 0;
        const std::span<const int> beats = count_in_beats(timing.six_eight);
        // Stops at the shorter list, so in 6/8 only the first three clips are used.
        for (std::size_t c = 0; c < beats.size() && c < count_in->size(); ++c) {
            const std::int64_t at = round_signed(beats[c] * timing.spb + static_cast<double>(timing.first_beat));
            // Clips that would start before the file are left out. With the first downbeat at
            // frame 44,100 and 22,050 frames per beat, beat -3 falls at -22,050 and is skipped,
            // while beat -2 lands on frame 0.
            if (at < 0) continue;
            const auto pos = static_cast<std::uint64_t>(at);
            mix_in(buf, pos, (*count_in)[c]);
            first_start = std::min(first_start.value_or(pos), pos);
            last_end = std::max(last_end, pos + (*count_in)[c].size());
        }
        if (many) {
            // One cue covers the whole count-in, from its earliest clip to the latest end; if no
            // clip fitted, the first section gets no cue.
            if (first_start && !sections.empty()) cues.push_back(CueClip{sections[0].id, *first_start, last_end});
            // Starts at 1 because the first part was already named in the count-in.
            for (std::size_t k = 1; k < sections.size() && k < word_clips->size(); ++k) {
                const std::uint64_t start = section_start_frame(grid, sections[k].start_bar);
                // The comparison keeps the unsigned subtraction from wrapping; a section that
                // begins within the lead is named at frame 0.
                const std::uint64_t at = start > lead ? start - lead : 0;
                mix_in(buf, at, (*word_clips)[k]);
                cues.push_back(CueClip{sections[k].id, at, at + (*word_clips)[k].size()});
            }
        }
        if (auto written = write_mono_wav(folder / file, buf); !written) return std::move(written).error();
        out.files.emplace_back(file);
        out.roles.emplace_back(std::string(file), TrackRole::guide(lang));
        (lang == Lang::Pt ? out.cues_pt : out.cues_en) = std::move(cues);
    }
    return out;
}

}  // namespace tavrilen::library
