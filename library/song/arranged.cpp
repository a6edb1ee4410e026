/*
 * Turns a song's active arrangement into stretches of its files laid end to end, and translates a
 * playing position back into section, bar and upcoming change. Two frame counts run through the
 * code: start and end lie in the speed-scaled file, while at lies on the played timeline, both at
 * the engine's rate. The builder scales the map first, since lengths, segments, cues and leads are
 * all computed from it. The position functions then read the finished plan without changing it.
 */
#include "library/song/arranged.h"

#include <algorithm>
#include <system_error>

#include "engine/rate_matched_reader.h"
#include "engine/reader.h"
#include "library/song/arrangement.h"
#include "library/song/beats.h"
#include "library/song/prepared.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordedGuideName = "Guia PT.wav";

const std::vector<CueClip>& clips_of(const SongMap& map, Lang language)
{
    return language == Lang::Pt ? map.cues.pt : map.cues.en;
}

// The first match wins if an id occurs twice. The pointer leads into map.sections, so it must not
// be kept across a change to that vector or a move of the map.
const Section* section_by_id(const SongMap& map, std::uint32_t id)
{
    for (const auto& s : map.sections) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Drops the fraction. The cast goes through saturate_cast because a plain conversion of a double
// outside the integer's range is undefined.
std::uint64_t trunc_frames(double x) { return platform::saturate_cast<std::uint64_t>(x); }

// Files that do not open or cannot tell their length are skipped, so 0 means that no file gave
// one. With a rate of 0 each file is counted at its own; otherwise a 48000 Hz file of 96000 frames
// counts as 88200 at 44100.
std::uint64_t longest_file(const std::vector<fs::path>& paths, std::uint32_t rate = 0)
{
    std::uint64_t longest = 0;
    for (const auto& p : paths) {
        auto reader = engine::open_reader(p);
        if (!reader) continue;
        const std::uint32_t at = rate != 0 ? rate : reader->sample_rate();
        if (auto frames = engine::RateMatchedReader::open(std::move(*reader), at).frames()) {
            longest = std::max(longest, *frames);
        }
    }
    return longest;
}

// The first timeline frame after the entry. With a bar as the unit, a stretch from 5 to 13 placed
// at 1 ends at 9.
std::uint64_t entry_end(const TimelineEntry& e) { return e.at + (e.end - e.start); }

}  // namespace

std::uint64_t song_frames(const Song& song)
{
    std::vector<fs::path> paths;
    for (const auto& t : song.tracks) paths.push_back(t.path);
    return longest_file(paths);
}

std::uint64_t play_frames(const Song& song, std::uint32_t rate)
{
    std::vector<fs::path> paths;
    // The returned list lives until the loop ends, so the paths can be moved out of it.
    for (auto& t : play_tracks(song)) paths.push_back(std::move(t.path));
    return longest_file(paths, rate);
}

std::map<std::uint32_t, SharedClip> guide_cue_clips(const Song& song, const SongMap& scaled_map, double speed,
                                                    Lang language, std::vector<std::string>& warnings)
{
    std::map<std::uint32_t, SharedClip> out;
    const auto& clips = clips_of(scaled_map, language);
    // No clips marked means nothing was asked for, hence no warning, unlike the missing guide
    // below.
    if (clips.empty()) return out;
    const auto guide = std::find_if(song.tracks.begin(), song.tracks.end(),
                                    [&](const SongTrack& t) { return t.role.is_guide(language); });
    if (guide == song.tracks.end()) {
        warnings.push_back("os avisos de voz em " + std::string(lang_label(language)) +
                           " estao definidos, mas a musica nao tem a faixa de guia desse idioma");
        return out;
    }
    // The clips' frames count at the map's rate, the one the engine plays the guide at.
    const std::uint32_t rate = scaled_map.grid ? scaled_map.grid->sample_rate : 0;
    // The clips come from the scaled map, so they must be cut from the guide at the same speed and
    // transposition, not from the original recording.
    auto mono = read_mono(playback_file_for_track(*guide, song.transpose, speed), rate);
    if (!mono) {
        warnings.push_back("nao consegui ler o guia '" + guide->file + "' para os avisos: " + mono.error().message());
        return out;
    }
    for (const CueClip& clip : clips) {
        // A clip whose section is no longer in the map is dropped. If a section has several clips,
        // the last one is kept.
        if (section_by_id(scaled_map, clip.section) == nullptr) continue;
        out.insert_or_assign(clip.section, cut_cue_clip(mono->samples, mono->sample_rate, clip));
    }
    return out;
}

std::map<std::uint32_t, std::uint64_t> measured_cue_leads(const SongMap& map, Lang language)
{
    std::map<std::uint32_t, std::uint64_t> out;
    if (!map.grid) return out;
    const BeatGrid& g = *map.grid;
    for (const CueClip& clip : clips_of(map, language)) {
        const Section* s = section_by_id(map, clip.section);
        if (s == nullptr) continue;
        const std::uint64_t b = bar_start(g, s->start_bar);
        const std::uint64_t c = clip.start;
        const std::uint64_t d = clip.end;
        // Besides dropping clips that give no lead, this keeps the unsigned subtraction below from
        // wrapping.
        if (c >= b) continue;
        const std::uint64_t lead = b - c;
        // For 120 bpm in 4/4 at 44100 Hz a bar is 88200 frames and a beat 22050. A clip from 500
        // to 88300 before a section at 88200 ends 100 frames inside it, which is within a beat,
        // and gives a lead of 87700. The lower bound of 1 avoids dividing by zero beats.
        const std::uint64_t beat = trunc_frames(bar_len_at(g, b) / std::max<double>(1.0, g.beats_per_bar));
        if (d > b + beat) continue;  // runs more than one beat into the section
        const std::uint64_t gap = d > b ? 0 : b - d;
        // The bar length is taken where the clip starts, not at the section, and serves both
        // limits below. With bars of 88200 frames a lead may reach 705600; a clip nine bars ahead,
        // at 793800, is left out.
        const double bar_at_clip = bar_len_at(g, c);
        if (bar_at_clip < static_cast<double>(gap)) continue;        // more than a bar of silence
        if (8.0 * bar_at_clip < static_cast<double>(lead)) continue;  // a lead of more than 8 bars
        out.insert_or_assign(clip.section, lead);
    }
    return out;
}

// Measured leads take priority and the loop fills in the rest, so with a grid each section of the
// map has an entry. Without a grid the result is empty.
std::map<std::uint32_t, std::uint64_t> cue_leads(const SongMap& map, Lang language)
{
    auto out = measured_cue_leads(map, language);
    if (!map.grid) return out;
    const BeatGrid& g = *map.grid;
    for (const Section& s : map.sections) {
        if (out.contains(s.id)) continue;
        const double per_beat = bar_len_at(g, bar_start(g, s.start_bar)) / std::max<double>(1.0, g.beats_per_bar);
        out.emplace(s.id, trunc_frames(per_beat * static_cast<double>(map.cue_lead_beats)));
    }
    return out;
}

Result<std::optional<ArrangedPlan>> build_arranged_plan(const Song& song, Lang language, std::uint32_t engine_rate)
{
    const double speed = play_speed(song);
    // Counted at the engine's rate: a song whose files are at another rate plays converted.
    SongMap map = map_at_rate(scale_map(song.map, speed), engine_rate);
    // An active index past the end is how a song without a chosen arrangement appears; it gives an
    // empty result, not an error.
    if (!map.grid || map.sections.empty() || map.active >= map.arrangements.size()) {
        return std::optional<ArrangedPlan>{};
    }
    const std::uint64_t length = play_frames(song, engine_rate);
    if (length == 0) return Error{"nao consegui saber a duracao da musica para montar o arranjo"};
    const Arrangement& active = map.arrangements[map.active];
    auto timeline = segments_with_count_in(map, active, length);
    if (!timeline) return std::move(timeline).error();

    ArrangedPlan plan;
    plan.warnings = timeline->warnings;
    // Sum of the lengths so far, which makes the timeline gapless: a one-bar count-in sits at 0,
    // the eight-bar stretch after it at bar 1 and the next at bar 9. entries and plan get one
    // element each per segment and so share their indices.
    std::uint64_t at = 0;
    for (const ArrangedSegment& s : timeline->segments) {
        plan.timeline.entries.push_back({s.start, s.end, at, s.section, s.hold});
        plan.plan.push_back({s.start, s.end});
        at += s.end - s.start;
    }
    auto valid = engine::validate_plan(plan.plan);
    if (!valid) return std::move(valid).error();

    std::error_code ec;
    // The error_code form makes a failed file check count as absent instead of throwing.
    const bool attempted = map.made_by_app || fs::is_regular_file(song.folder / kRecordedGuideName, ec);
    if (attempted) plan.cue_audio = guide_cue_clips(song, map, speed, language, plan.warnings);
    // One cut clip is enough to switch to the dynamic guide; sections without a clip then have no
    // spoken cue.
    plan.dynamic_guide = !plan.cue_audio.empty();

    const BeatGrid& g = *map.grid;
    // Based on the grid's overall tempo, while cue_leads uses the bar length at each section. Four
    // beats at 120 bpm and 44100 Hz give 88200 frames.
    const std::uint64_t default_lead = trunc_frames(static_cast<double>(map.cue_lead_beats) *
                                                    static_cast<double>(g.sample_rate) * (60.0 / g.bpm));
    plan.cue_leads = cue_leads(map, language);

    if (plan.dynamic_guide) {
        plan.cues = place_guide_cues(plan.timeline.entries, 0, default_lead, 0, plan.cue_audio, plan.cue_leads);
        for (const SongTrack& t : song.tracks) {
            if (t.role.is_guide()) continue;  // the dynamic guide takes the recorded guides' place
            fs::path path = playback_file_for_track(t, song.transpose, speed);
            if (t.role.is_click()) path = click_substitute(path, song.click_sub);
            plan.tracks.push_back({std::move(path), strip_kind_of(t.role)});
        }
    } else {
        plan.tracks = play_tracks(song);
        // The recorded guide still fits when the original arrangement plays with no second pass
        // and no hold, so that case gives no warning.
        const bool plain_original =
            active.name == kOriginalArrangement &&
            std::none_of(timeline->segments.begin(), timeline->segments.end(),
                         [](const ArrangedSegment& s) { return s.pass > 0 || s.hold; });
        if (attempted && !plain_original) {
            plan.warnings.emplace_back(
                "o guia original nao acompanha o arranjo: defina os avisos de voz para o guia dinamico");
        }
    }

    plan.timeline.grid = g;
    plan.timeline.loop = true;
    // Copied after the grid and loop flag are set, so both timelines start out identical.
    plan.base_timeline = plan.timeline;
    // g and active refer into map, so each use of them has to come before this move.
    plan.map = std::move(map);
    plan.length = length;
    plan.speed = speed;
    plan.engine_rate = engine_rate;
    plan.language = language;
    return std::optional<ArrangedPlan>{std::move(plan)};
}

std::optional<LiveStatus> arranged_position(const ArrangedPlan& plan, std::uint64_t p, bool swap_pending)
{
    const auto& entries = plan.timeline.entries;
    if (entries.empty()) return std::nullopt;
    // The end is exclusive, so a frame on the border between two entries belongs to the later one.
    const auto contains = [&](std::size_t i) { return entries[i].at <= p && p < entry_end(entries[i]); };
    std::optional<std::size_t> containing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (contains(i)) {
            containing = i;
            break;
        }
    }
    std::size_t k = 0;
    if (containing) {
        k = *containing;
    } else if (p >= entry_end(entries.back())) {
        k = entries.size() - 1;
    } else {
        // The frame lies before the first entry or in a gap between entries, where no section is
        // playing.
        return std::nullopt;
    }
    const TimelineEntry& e = entries[k];
    const Section* section = section_by_id(plan.map, e.section);
    if (section == nullptr) return std::nullopt;

    LiveStatus st;
    const std::uint64_t len = e.end - e.start;
    const std::uint64_t into = p > e.at ? p - e.at : 0;
    // Past the end, the position is held on the entry's last frame; without the limit it would
    // fall into the bar after it. The length check keeps an empty entry from wrapping below zero.
    const std::uint64_t h = e.start + std::min(into, len > 0 ? len - 1 : 0);
    const std::uint32_t o = bar_index(plan.timeline.grid, h);
    // A count-in lies in the file before its section and shows as bar 1. A last stretch that runs
    // on to the end of the file stays on the section's final bar: in a section of 4 bars, the
    // seventh bar still shows 4. A section of 0 bars shows 1.
    std::uint32_t bar = o < section->start_bar ? 1 : o - section->start_bar + 1;
    bar = std::min(bar, std::max<std::uint32_t>(1, section->bars));
    st.section = section->id;
    st.section_name = section->name;
    st.bar = bar;
    st.bars = section->bars;

    // The section that follows the current occurrence: held passes of the same section and
    // stretches that continue in the file belong to it.
    const std::uint32_t s = e.section;
    const bool hk = e.hold;
    // Walks neighbouring pairs from the current entry and stops at the first break. If none is
    // found, next_section stays empty, as in the last entry.
    for (std::size_t i = k; i + 1 < entries.size(); ++i) {
        const TimelineEntry& a = entries[i];
        const TimelineEntry& b = entries[i + 1];
        bool found = false;
        if (a.section != b.section) {
            found = !(b.section == s && hk && b.hold);
        } else if (!hk || !b.hold) {
            // The same section counts as next when the file position jumps: a repeat that goes
            // from frame 13 back to 5 is a new occurrence, while a stretch starting exactly where
            // the last one ended is not.
            found = b.start != a.end;
        } else {
            found = !(b.section == s || b.start == a.end);
        }
        if (found) {
            st.next_section = b.section;
            if (const Section* next = section_by_id(plan.map, b.section)) st.next_section_name = next->name;
            break;
        }
    }

    st.looping = plan.timeline.loop && e.hold;
    st.dynamic_guide = plan.dynamic_guide;
    st.swap_pending = swap_pending;
    // Undoes the speed scaling: at speed 0.9, frame 90000 of the slowed file is frame 81000 at
    // full speed.
    st.file_frame = round_frames(static_cast<double>(h) * plan.speed);

    std::optional<std::uint64_t> m;
    // A queued jump takes precedence over a scheduled change. Past the end of the timeline there
    // is no pass to wait for, so the jump is named but no beats are counted.
    if (plan.queued_section) {
        st.queued_section = *plan.queued_section;
        if (const Section* q = section_by_id(plan.map, *plan.queued_section)) st.queued_name = q->name;
        if (containing) {
            std::size_t c = *containing;
            m = entry_end(entries[c]);
            // From a held entry the jump comes at the end of this pass. Otherwise it waits through
            // the stretches that continue the section in the file: a beat into bars 2 to 4, with
            // bars 4 to 6 continuing them, 15 beats of 4/4 remain.
            if (!entries[c].hold) {
                for (std::size_t j = c + 1; j < entries.size(); ++j) {
                    const TimelineEntry& next = entries[j];
                    if (next.hold || next.section != entries[c].section || next.start != entries[j - 1].end) break;
                    m = entry_end(next);
                }
            }
        }
    } else if (plan.pending_change && p < *plan.pending_change) {
        m = *plan.pending_change;
    }
    const BeatGrid& g = plan.timeline.grid;
    const double beat = static_cast<double>(g.sample_rate) * (60.0 / g.bpm);
    // Converted to double before subtracting, so the result keeps fractions of a beat.
    if (m && beat > 0) st.change_beats_left = (static_cast<double>(*m) - static_cast<double>(p)) / beat;
    return st;
}

std::optional<LiveStatus> arranged_position(const ArrangedPlan& plan, engine::Transport& transport)
{
    // The position and the pending switch are two separate reads in no fixed order, so they may
    // come from slightly different moments.
    return arranged_position(plan, transport.position.load(), engine::pending_switch_point(transport).has_value());
}

}  // namespace tavrilen::library
