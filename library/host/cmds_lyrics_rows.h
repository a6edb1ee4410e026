// The lyrics feed's rows: runs of sections on the played timeline, their version text, their
// rows in seconds, and the role key of a section name. Pure functions, used by the lyrics
// command until the chart module takes them over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/host/lyrics_records.h"
#include "library/song/guide_cues.h"
#include "library/song/song_map.h"

namespace tavrilen::library {

/** A run of one section on the played timeline (play frames, end exclusive).  */
struct SectionSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint32_t section = 0;
    bool looping = false;
    friend bool operator==(const SectionSpan&, const SectionSpan&) = default;
};

/** The spans of a timeline: an entry extends the last span when it has the same section,
    continues the previous entry in the file and starts where the span ends; `loop_on` makes
    held entries loop.  [any] */
[[nodiscard]] std::vector<SectionSpan> section_spans(const std::vector<TimelineEntry>& entries, bool loop_on);

/** 16 lower-case hex digits of FNV-1a-64 over each span's section (u32), start, end (u64) and
    loop flag (1 byte), each followed by 0xFF.  [any] */
[[nodiscard]] std::string spans_fingerprint(const std::vector<SectionSpan>& spans);

/** The role key of a section name: "inicio", "intro", "verso", "pre_refrao", "refrao", "ponte",
    "instrumental", "final", "tag", "ministracao" or "outro".  [any] */
[[nodiscard]] std::string section_role_key(std::string_view name);

/** One row per span, times in seconds to the millisecond (rate 0 counts as 1); `lines` gives
    each row's lines (empty when the section has none); without it rows carry none.  [any] */
[[nodiscard]] std::vector<LyricsSection> lyric_rows(const std::vector<SectionSpan>& spans,
                                                    const std::vector<Section>& sections, std::uint32_t rate,
                                                    const std::map<std::uint32_t, std::vector<std::string>>* lines);

/** The span holding play frame `p` (start <= p < end); the last span when `p` is at or past its
    end; none before the first span or in a gap.  [any] */
[[nodiscard]] std::optional<std::size_t> current_span(const std::vector<SectionSpan>& spans, std::uint64_t p);

/** x rounded to the nearest millisecond, halves away from zero.  [any] */
[[nodiscard]] double round_to_ms(double seconds);

}  // namespace tavrilen::library
