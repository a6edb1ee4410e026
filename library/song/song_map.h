// Song map records: the musical layout of one song's multitrack files.
//
// The map says where the bars lie in the audio (BeatGrid), which named sections the song has
// (counted in bars), the arrangements (orders of sections with repeats, cuts and holds), which
// arrangement is active, the spoken cue clips cut from each guide track, and a few flags kept for
// the automatic tools and for arranged playback. It lives under "map" in song.json; the same
// records travel in snapshots, commands and setlist rows. JSON forms: song_map_json.h; rules
// that work on them (grid arithmetic, "Original", scaling, validation, segments): arrangement.h.
//
// Units: a frame is one sample frame of the song's files at the grid's sample_rate, counted from
// the start of the file; bars count from 0 and bar 0 begins at first_beat (what lies before is
// the count-in); sections are referred to by their id, never by position.
//
// All records are plain values; copies are deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::library {

/** Where the bars lie. With fewer than two marks the grid is regular (bar n starts at
    first_beat + n bar lengths); with two or more, bar i starts at bars[i] and bars after the
    last mark keep the last marked bar's length.  */
struct BeatGrid {
    double bpm = 0;                   // beats per minute; valid maps hold 20..400
    std::uint32_t beats_per_bar = 0;  // valid maps hold 1..16
    std::uint64_t first_beat = 0;     // frame where bar 0 begins
    std::uint32_t sample_rate = 0;    // frames per second of every frame value in the map
    std::vector<std::uint64_t> bars;  // bar marks: start frame of bar i, rising
    friend bool operator==(const BeatGrid&, const BeatGrid&) = default;
};

struct Section {
    std::uint32_t id = 0;         // unique within the map
    std::string name;             // shown to the user; not blank
    std::uint32_t start_bar = 0;  // 0-based
    std::uint32_t bars = 0;       // length in bars, at least 1
    friend bool operator==(const Section&, const Section&) = default;
};

/** One step of an arrangement.  */
struct Item {
    std::uint32_t section = 0;          // id of the section to play
    std::uint32_t repeat = 1;           // passes in a row; 0 is refused when built
    std::optional<std::uint32_t> bars;  // a cut: only the first N bars; none plays the whole section
    bool hold = false;                  // the last pass is marked held
    friend bool operator==(const Item&, const Item&) = default;
};

struct Arrangement {
    std::string name;  // "Original" names the base arrangement
    std::vector<Item> items;
    friend bool operator==(const Arrangement&, const Arrangement&) = default;
};

/** A spoken cue: the stretch of a guide track in which a section's name is said.  */
struct CueClip {
    std::uint32_t section = 0;
    std::uint64_t start = 0;  // first frame in that language's guide track
    std::uint64_t end = 0;    // frame after the last one
    friend bool operator==(const CueClip&, const CueClip&) = default;
};

struct CueSet {
    std::vector<CueClip> pt;  // cut from the Portuguese guide
    std::vector<CueClip> en;  // cut from the English guide
    friend bool operator==(const CueSet&, const CueSet&) = default;
};

inline constexpr std::uint32_t kDefaultCueLeadBeats = 4;
inline constexpr std::string_view kOriginalArrangement = "Original";

struct SongMap {
    std::optional<BeatGrid> grid;
    std::vector<Section> sections;
    std::vector<Arrangement> arrangements;
    std::uint64_t active = 0;  // index into arrangements of the one that plays
    CueSet cues;
    std::uint32_t cue_lead_beats = kDefaultCueLeadBeats;  // default cue lead before a section
    bool auto_tried = false;                // automatic section finding already ran
    std::optional<std::string> no_dynamic;  // why no dynamic guide can be built
    bool no_count_in = false;               // arranged playback leaves out the count-in
    bool made_by_app = false;               // built by the application, not the user
    friend bool operator==(const SongMap&, const SongMap&) = default;
};

/** A deep copy of a map (every list and text).  [any] */
[[nodiscard]] SongMap clone_song_map(const SongMap& map);

/** A deep copy of a section list.  [any] */
[[nodiscard]] std::vector<Section> clone_sections(const std::vector<Section>& sections);

}  // namespace tavrilen::library
