// The lyric feed: what the engine host builds its lyrics records from. Each section of the song
// gets its lyric lines from the chord chart; the played timeline becomes runs of sections and
// rows with times in seconds; version texts change whenever the lyrics or the timeline change.
//
// Chart blocks pair with sections by folded name first, else by role in turn: the n-th verse of
// the song gets the n-th verse block of the chart, repeating when the song has more. Intro,
// instrumental, ministração, início and unknown sections get no lines.
//
// Pure functions; the host calls them on its thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/charts/chart.h"
#include "library/song/song_map.h"

namespace tavrilen::library {

/** One row of the lyrics records: a run of one section on the played timeline.  */
struct LyricsSection {
    std::uint64_t indice = 0;           // position in the timeline, from 0
    std::uint32_t secao_id = 0;         // id of the song map's section
    std::string nome;                   // the section's name; empty when the id names none
    std::string tipo;                   // role key of the name ("refrao", "verso", ..., "outro")
    double inicio_s = 0.0;              // seconds on the played timeline, to the millisecond
    double fim_s = 0.0;
    bool em_loop = false;               // the run plays as a held loop
    std::vector<std::string> linhas;    // the section's lyric lines (whole song only)
    friend bool operator==(const LyricsSection&, const LyricsSection&) = default;
};

/** One segment of the played timeline, as the host plays it.  */
struct TimelineSegment {
    std::uint64_t file_start = 0;  // first frame of the song's audio played
    std::uint64_t file_end = 0;    // where it stops in the audio (exclusive)
    std::uint64_t start = 0;       // timeline frame where the segment begins
    std::uint32_t section = 0;
    bool looping = false;
    friend bool operator==(const TimelineSegment&, const TimelineSegment&) = default;
};

/** A run of one section on the played timeline (timeline frames, end exclusive).  */
struct SectionSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t section = 0;
    bool looping = false;
    friend bool operator==(const SectionSpan&, const SectionSpan&) = default;
};

/** Lyric lines by section id.  */
using SectionLyricsMap = std::map<std::uint32_t, std::vector<std::string>>;

/** The block's lyric lines, trimmed, blank ones skipped.  [any] */
[[nodiscard]] std::vector<std::string> block_lines(const ChartBlock& block);

/** "inicio", "intro", "verso", "pre_refrao", "refrao", "ponte", "instrumental", "final", "tag",
    "ministracao" or "outro" for a section or block name.  [any] */
[[nodiscard]] std::string section_role_key(std::string_view name);

/** Every section's lines from the chart (an empty list for each without a chart).  [any] */
[[nodiscard]] SectionLyricsMap lyrics_by_section(const Chart* chart, const std::vector<Section>& sections);

/** The runs of a timeline: a segment extends the last run when it has the same section, plays
    on in the audio from the previous segment and starts where the run ends.  [any] */
[[nodiscard]] std::vector<SectionSpan> section_spans(const std::vector<TimelineSegment>& segments);

/** 16 lower-case hex digits of FNV-1a-64 over each run's section, start, end and loop mark.  [any] */
[[nodiscard]] std::string spans_fingerprint(const std::vector<SectionSpan>& spans);

/** One row per run, times in seconds to the millisecond (rate 0 counts as 1); with `lines` each
    row carries its section's lines.  [any] */
[[nodiscard]] std::vector<LyricsSection> lyric_rows(const std::vector<SectionSpan>& spans,
                                                    const std::vector<Section>& sections, std::uint32_t rate,
                                                    const SectionLyricsMap* lines);

/** The run holding timeline frame `p`; the last run at or past its end; none before the first
    run or in a gap.  [any] */
[[nodiscard]] std::optional<std::size_t> current_span(const std::vector<SectionSpan>& spans, std::uint64_t p);

/** Seconds rounded to the nearest millisecond, halves away from zero.  [any] */
[[nodiscard]] double round_to_ms(double seconds);

}  // namespace tavrilen::library
