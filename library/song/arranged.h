// The arranged play plan: a library song turned into what the host needs to play it by its
// active arrangement (the timeline of file stretches, the engine's playback plan, the track files,
// and the dynamic guide), plus song lengths and where arranged playback stands.
//
// The dynamic guide replaces the recorded spoken guide: the spoken announcements marked on the
// map as cue clips are cut out of the guide recording and replayed before each section change of
// the arranged timeline, so the guide follows any arrangement. It is tried when the map was made
// by the application or the folder holds "Guia PT.wav"; when it cannot be built the recorded
// guide plays, with a warning when it cannot follow the arrangement.
//
// The host builds the plan when it loads a song and owns the fields marked host-owned. Plain
// computations plus file reads for lengths and the guide track; no locks.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/bus.h"
#include "engine/transport.h"
#include "library/song/cues.h"
#include "library/song/guide_cues.h"
#include "library/song/song.h"
#include "library/song/song_library.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The played stretches plus the grid they were cut on.  */
struct Timeline {
    std::vector<TimelineEntry> entries;
    BeatGrid grid;     // of the scaled map
    bool loop = true;  // while on, held entries report looping (host-owned after building)
};

struct ArrangedPlan {
    std::optional<std::uint64_t> pending_change;  // host-owned: timeline frame of a scheduled change
    Timeline timeline;
    Timeline base_timeline;                       // host-owned after building
    SongMap map;                                  // the song's map scaled to the speed
    std::vector<std::string> warnings;
    std::optional<std::uint32_t> queued_section;  // host-owned: a jump waiting for the pass end
    std::map<std::uint32_t, SharedClip> cue_audio;  // section id -> cut spoken cue
    std::map<std::uint32_t, std::uint64_t> cue_leads;  // section id -> lead in frames
    std::uint64_t length = 0;                     // play_frames of the song
    double speed = 1.0;
    std::uint32_t engine_rate = 0;
    bool dynamic_guide = false;
    Lang language = Lang::Pt;
    std::vector<PlayTrack> tracks;                // files to load, in track order
    std::vector<engine::PlanSegment> plan;        // (start, end) in timeline order
    std::optional<std::vector<PlacedCue>> cues;   // only with the dynamic guide
    bool changed_live = false;                    // host-owned
};

/** Where arranged playback stands.  */
struct LiveStatus {
    std::uint32_t section = 0;
    std::string section_name;
    std::uint32_t bar = 1;   // 1-based within the section
    std::uint32_t bars = 0;  // the section's bar count
    std::optional<std::uint32_t> next_section;
    std::optional<std::string> next_section_name;
    bool looping = false;
    bool dynamic_guide = false;
    bool swap_pending = false;
    std::uint64_t file_frame = 0;  // in the song's own, unscaled file
    std::optional<std::uint32_t> queued_section;
    std::optional<std::string> queued_name;
    std::optional<double> change_beats_left;
    friend bool operator==(const LiveStatus&, const LiveStatus&) = default;
};

/** The plan; none when the song plays whole (no grid, no sections, or no valid active
    arrangement); or "nao consegui saber a duracao da musica para montar o arranjo", an error of
    segments_with_count_in or of validate_plan.  [host] */
[[nodiscard]] Result<std::optional<ArrangedPlan>> build_arranged_plan(const Song& song, Lang language,
                                                                      std::uint32_t engine_rate);

/** The cut cues of the language's clips from the first guide track of that language (its
    playback file at `speed`); warnings for a missing or unreadable guide.  [host] */
[[nodiscard]] std::map<std::uint32_t, SharedClip> guide_cue_clips(const Song& song, const SongMap& scaled_map,
                                                                  double speed, Lang language,
                                                                  std::vector<std::string>& warnings);

/** The leads measured from clips that end at most one beat into their section, with at most one
    bar of silence before it and at most eight bars of lead.  [any] */
[[nodiscard]] std::map<std::uint32_t, std::uint64_t> measured_cue_leads(const SongMap& map, Lang language);

/** measured_cue_leads, other sections taking cue_lead_beats beats of their bar.  [any] */
[[nodiscard]] std::map<std::uint32_t, std::uint64_t> cue_leads(const SongMap& map, Lang language);

/** The longest length among the tracks' own files that open and tell it; 0 when none.  [any] */
[[nodiscard]] std::uint64_t song_frames(const Song& song);

/** The same over the files play_tracks gives, counted at `rate` as the engine plays them (a
    file at another rate converted); 0: each file's own frames.  [any] */
[[nodiscard]] std::uint64_t play_frames(const Song& song, std::uint32_t rate = 0);

/** The status at timeline frame `position` (past the end: the last entry's); none for an empty
    timeline or when the entry's section is not in the map.  [any] */
[[nodiscard]] std::optional<LiveStatus> arranged_position(const ArrangedPlan& plan, std::uint64_t position,
                                                          bool swap_pending);

/** The same with the Transport's position and pending switch.  [host] */
[[nodiscard]] std::optional<LiveStatus> arranged_position(const ArrangedPlan& plan, engine::Transport& transport);

}  // namespace tavrilen::library
