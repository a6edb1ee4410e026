// The status snapshot: the whole state the front end and the phone remote show.
//
// Aims
//   The pages poll the host with the command "snapshot" (every 80 ms on the desktop, 200 ms on
//   the phone). The host fills a Snapshot from its state and hands it, with the command's `cold`,
//   to snapshot_reply (snapshot_json.h), which answers either the full record or its hot form.
//   Six parts change only when the user edits something or a job ends (library, config,
//   setlist, arrangement, loops, groups): the cold part. The hot form leaves them out while the
//   page already holds them, which the page proves by sending back the snapshot's `cold_rev`, a
//   digest of the cold part's JSON.
//
// Records are plain values; optional members are written as null, never left out. The JSON
// forms and the key orders are in snapshot_json.h. A full snapshot from the host also carries the
// kept text of its cold part (cold_text.h), which the encoders splice instead of writing the
// cold values again.
//
// Threads: filled and digested on the host thread; the full record is then moved into the reply
// and encoded on the requester's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/status.h"
#include "library/loops/loop_item.h"
#include "library/song/app_config.h"
#include "library/song/arranged.h"
#include "library/song/job_progress.h"
#include "library/song/song_config.h"
#include "library/song/song_map.h"
#include "library/song/track_role.h"

namespace tavrilen::library {

// ---- Hot views ----------------------------------------------------------------------------------

struct EngineView {
    bool running = false;
    std::vector<engine::OpenedDevice> streams;  // the opened output devices
    std::vector<std::string> warnings;
    std::optional<engine::EngineStatus> health;  // none when the engine gives no statistics
    std::optional<std::string> error;
    friend bool operator==(const EngineView&, const EngineView&) = default;
};

enum class PlayState : std::uint8_t { stopped, playing, paused };
inline constexpr std::array<std::string_view, 3> kPlayStateNames{"stopped", "playing", "paused"};

struct TransportStatus {
    PlayState state = PlayState::stopped;  // stopped also when no engine runs
    double position_s = 0.0;
    double duration_s = 0.0;
    bool finished = false;
    friend bool operator==(const TransportStatus&, const TransportStatus&) = default;
};

struct TrackView {
    std::uint64_t index = 0;        // as the command "set_track" addresses the track
    std::string file;
    TrackRole kind;                 // the role the track plays now
    TrackRole detected;             // the role the file-name rules give
    bool ambiguous = false;
    std::uint64_t channels = 0;
    float volume = 1.0F;
    float pan = 0.0F;
    bool mute = false;
    bool solo = false;
    float peak_db = -120.0F;        // since the previous snapshot; -120 is silence
    bool muted_by_language = false;
    friend bool operator==(const TrackView&, const TrackView&) = default;
};

struct OutputMeter {
    std::string name;                 // the device's name
    std::vector<float> channels_db;   // per channel, since the previous snapshot
    friend bool operator==(const OutputMeter&, const OutputMeter&) = default;
};

struct RecorderView {
    std::optional<std::string> device;            // the chosen input; none when none is chosen
    std::vector<std::uint64_t> channels;
    std::optional<engine::RecorderStatus> status;  // none while no input is open
    double offset_ms = 0.0;
    std::optional<std::string> error;
    friend bool operator==(const RecorderView&, const RecorderView&) = default;
};

// ---- Cold views ---------------------------------------------------------------------------------

struct LibrarySong {
    std::string name;
    std::uint64_t tracks = 0;
    bool has_click = false;
    bool has_guide_pt = false;
    bool has_guide_en = false;
    std::vector<std::string> warnings;
    friend bool operator==(const LibrarySong&, const LibrarySong&) = default;
};

struct LibraryView {
    std::optional<std::string> root;
    std::vector<LibrarySong> songs;
    std::vector<std::string> warnings;
    std::vector<std::string> empty_folders;
    std::optional<std::string> error;
    friend bool operator==(const LibraryView&, const LibraryView&) = default;
};

/** A LibraryView shared by the host's cache and the snapshots made from it, so a poll copies no
    song list: copies share one view, edit() copies it first while it is shared. Compares by
    value (the same shared view is equal without a look inside).  */
class SharedLibraryView {
public:
    SharedLibraryView() : view_(std::make_shared<LibraryView>()) {}
    SharedLibraryView(LibraryView v) : view_(std::make_shared<LibraryView>(std::move(v))) {}  // NOLINT

    [[nodiscard]] const LibraryView& operator*() const { return *view_; }
    [[nodiscard]] const LibraryView* operator->() const { return view_.get(); }
    /** The view to change; copied first when another holder shares it.  */
    [[nodiscard]] LibraryView& edit()
    {
        if (view_.use_count() > 1) view_ = std::make_shared<LibraryView>(*view_);
        return *view_;
    }
    /** Both hold the very same view.  */
    [[nodiscard]] bool shares(const SharedLibraryView& o) const { return view_ == o.view_; }

    friend bool operator==(const SharedLibraryView& a, const SharedLibraryView& b)
    {
        return a.view_ == b.view_ || *a.view_ == *b.view_;
    }

private:
    std::shared_ptr<LibraryView> view_;
};

struct SetlistRowView {
    std::string name;                 // for a loop row, a title made from the loop
    bool missing = false;
    bool own_arrangement = false;
    std::optional<bool> count_in;     // none when the host cannot tell
    std::int8_t transpose = 0;
    double speed = 1.0;
    std::optional<double> bpm;
    bool is_loop = false;
    bool transpose_pending = false;
    std::uint8_t click_sub = 1;
    friend bool operator==(const SetlistRowView&, const SetlistRowView&) = default;
};

struct SetlistView {
    std::string name;
    std::vector<SetlistRowView> rows;
    std::optional<std::uint64_t> current;  // none when no row is current
    bool next_preloaded = false;
    std::vector<std::string> saved;        // names of the stored setlists
    friend bool operator==(const SetlistView&, const SetlistView&) = default;
};

/** The setlist row the loaded song belongs to.  */
struct SetlistRowInfo {
    std::string name;
    std::uint64_t row = 0;
    bool own = false;
    bool invalid = false;
    std::uint64_t models = 0;
    bool saved = false;
    friend bool operator==(const SetlistRowInfo&, const SetlistRowInfo&) = default;
};

struct SectionLyrics {
    std::uint32_t section = 0;  // a section id
    std::string text;
    bool custom = false;        // entered by the user
    friend bool operator==(const SectionLyrics&, const SectionLyrics&) = default;
};

struct ArrangementView {
    SongMap map;
    bool arranged = false;
    std::optional<LiveStatus> status;           // arranged_position (arranged.h)
    bool has_click = false;
    bool has_guide_pt = false;
    bool has_guide_en = false;
    bool has_chart = false;
    std::uint32_t sample_rate = 44100;
    std::uint64_t file_frames = 0;
    bool listening = false;
    std::optional<std::string> listen_stage;
    std::optional<SetlistRowInfo> setlist;
    std::vector<SectionLyrics> lyrics;
    friend bool operator==(const ArrangementView&, const ArrangementView&) = default;
};

struct LoopsView {
    std::optional<std::string> dir;
    std::vector<LoopItem> items;
    std::optional<std::string> playing;
    friend bool operator==(const LoopsView&, const LoopsView&) = default;
};

// ---- The snapshot -------------------------------------------------------------------------------

class ColdText;  // cold_text.h

/** The kept text of a snapshot's cold part, shared by the snapshots of one cold revision (set by
    the host's snapshot_reply; none elsewhere). Not part of the record's value: it is never
    written and compares equal to any other.  */
struct ColdTextRef {
    std::shared_ptr<ColdText> text;
    friend bool operator==(const ColdTextRef&, const ColdTextRef&) { return true; }
};

/** Members in the order of the JSON object; (cold) marks the cold part.  */
struct Snapshot {
    std::uint64_t cold_rev = 0;                 // set by snapshot_reply
    std::vector<GroupCfg> groups;               // (cold) mixer groups of the loaded song
    EngineView engine;
    TransportStatus transport;
    SharedLibraryView library;                  // (cold)
    SetlistView setlist;                        // (cold)
    std::optional<std::string> song_name;       // none when no song is loaded
    std::vector<TrackView> tracks;
    std::vector<OutputMeter> meters;
    float vs_master = 1.0F;
    Lang language = Lang::Pt;
    bool auto_advance = false;
    bool locked = false;
    AppConfig config;                           // (cold)
    std::optional<ArrangementView> arrangement; // (cold) none when no song is loaded
    std::optional<JobProgress> stems;
    std::optional<JobProgress> transpose_job;
    std::optional<JobProgress> chart_job;
    LoopsView loops;                            // (cold)
    RecorderView record;
    std::vector<std::string> messages;          // oldest first, at most 30
    ColdTextRef cold_text;                      // not written
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

/** The keys of the cold part, in the order the digest takes them.  */
inline constexpr std::array<std::string_view, 6> kColdKeys{"library", "config",  "setlist",
                                                            "arrangement", "loops", "groups"};

}  // namespace tavrilen::library
