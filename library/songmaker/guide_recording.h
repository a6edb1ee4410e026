// The spoken guides of a generated song: for each language a mono 44,100 Hz track that speaks
// the first part's name and counts in before the first downbeat, then names every later part one
// bar before it begins; with the cue clips that cut those words back out for the dynamic guide.
//
// Portuguese goes to "Guia PT.wav", English to "Guide EN.wav". A language whose words cannot be
// spoken (no voice installed) only adds a message; a file that cannot be written fails the whole
// recording.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/analysis/song_parts.h"
#include "library/song/job_progress.h"
#include "library/song/song_map.h"
#include "library/song/track_role.h"
#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::string_view kClickFile = "Click.wav";
inline constexpr std::string_view kGuidePtFile = "Guia PT.wav";
inline constexpr std::string_view kGuideEnFile = "Guide EN.wav";

struct GuideOutcome {
    std::vector<std::string> files;                      // guide files written, Portuguese first
    std::vector<std::pair<std::string, TrackRole>> roles;  // one per file
    std::vector<CueClip> cues_pt;
    std::vector<CueClip> cues_en;
};

/** What the guides need of the song: its length and where its beats fall.  */
struct GuideTiming {
    std::uint64_t length = 0;      // frames of every guide file
    std::uint64_t first_beat = 0;  // frame of the first downbeat
    double spb = 0;                // frames per beat (an eighth note in 6/8)
    bool six_eight = false;
};

/** The beats (before the first downbeat) at which the count-in clips word, one, two, three,
    four sound: 4/4 -6, -4, -3, -2, -1; 6/8 -12, -6, -3 (three and four unused).  [any] */
[[nodiscard]] std::span<const int> count_in_beats(bool six_eight);

/** The frame where a section begins on the grid (bar marks, else the regular grid).  [any] */
[[nodiscard]] std::uint64_t section_start_frame(const BeatGrid& grid, std::uint32_t start_bar);

/** Records both guides into `folder`, clips from `voice_cache` ("voz" of the data folder). A
    language that fails adds "sem guia em {}: {}" to `messages`; a file that cannot be written
    ends it with that error.  [job] */
[[nodiscard]] Result<GuideOutcome> record_guides(const std::filesystem::path& folder, const GuideTiming& timing,
                                                 const BeatGrid& grid, std::span<const SongPart> parts,
                                                 std::span<const Section> sections, const JobProgressFn& job,
                                                 std::vector<std::string>& messages,
                                                 const std::filesystem::path& voice_cache);

}  // namespace tavrilen::library
