// Cmd: one command for the host, as the front end and the phone remote send it.
//
// Aims
//   A command is one of 71 kinds, each a plain struct holding that kind's fields; Cmd is the
//   std::variant over them, and the position of a kind in the variant is its number (0 to 70),
//   the same order in which the wire texts are listed (kCmdKindNames). On the wire a command is a
//   JSON object tagged by "cmd" (or an array whose first element is the kind);
//   app/codec/decode.h reads it into a Cmd, field by field, and the host carries it out. Each Cmd
//   owns all its values.
//
// Field conventions
//   std::optional members are fields that may have no value (absent or null on the wire); the
//   default member initialisers are the defaults of defaulted fields. Reading checks form only:
//   indexes, gains, rows and names reach the host exactly as sent, so the host checks ranges.
//
// Threads: plain values, built on the decoding thread and moved to the host thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/input_device.h"
#include "engine/settings.h"
#include "library/song/auto_outcome.h"
#include "library/song/roles.h"
#include "library/song/song_config.h"
#include "library/song/song_map.h"
#include "library/song/track_role.h"

namespace tavrilen::library {

/** The meter handed to stem separation.  */
enum class Meter : std::uint8_t { four_four, six_eight };
inline constexpr std::array<std::string_view, 2> kMeterNames{"4/4", "6/8"};

namespace cmd {

// ---- Library, setlist and lyrics -----------------------------------------------------------------

struct Snapshot {
    static constexpr std::string_view kName = "snapshot";
    std::optional<std::uint64_t> cold;  // the cold_rev the page holds
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Lyrics {
    static constexpr std::string_view kName = "lyrics";
    bool full = false;  // false: the live state; true: the whole song
    friend bool operator==(const Lyrics&, const Lyrics&) = default;
};
struct SetSectionLyrics {
    static constexpr std::string_view kName = "set_section_lyrics";
    std::uint32_t section = 0;
    std::optional<std::string> text;  // none removes the section's text
    friend bool operator==(const SetSectionLyrics&, const SetSectionLyrics&) = default;
};
struct SetChartText {
    static constexpr std::string_view kName = "set_chart_text";
    std::string text;
    friend bool operator==(const SetChartText&, const SetChartText&) = default;
};
struct ListDevices {
    static constexpr std::string_view kName = "list_devices";
    friend bool operator==(const ListDevices&, const ListDevices&) = default;
};
struct ApplyEngineSettings {
    static constexpr std::string_view kName = "apply_engine_settings";
    engine::EngineSettings settings;
    friend bool operator==(const ApplyEngineSettings&, const ApplyEngineSettings&) = default;
};
struct StopEngine {
    static constexpr std::string_view kName = "stop_engine";
    friend bool operator==(const StopEngine&, const StopEngine&) = default;
};
struct SetRoot {
    static constexpr std::string_view kName = "set_root";
    std::string root;
    friend bool operator==(const SetRoot&, const SetRoot&) = default;
};
struct SetRules {
    static constexpr std::string_view kName = "set_rules";
    RoleRules rules;
    friend bool operator==(const SetRules&, const SetRules&) = default;
};
struct SetLanguage {
    static constexpr std::string_view kName = "set_language";
    Lang lang = Lang::Pt;
    friend bool operator==(const SetLanguage&, const SetLanguage&) = default;
};
struct Refresh {
    static constexpr std::string_view kName = "refresh";
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct SetlistNew {
    static constexpr std::string_view kName = "setlist_new";
    std::string name;
    friend bool operator==(const SetlistNew&, const SetlistNew&) = default;
};
struct SetlistAdd {
    static constexpr std::string_view kName = "setlist_add";
    std::string song;
    friend bool operator==(const SetlistAdd&, const SetlistAdd&) = default;
};
struct OpenSong {
    static constexpr std::string_view kName = "open_song";
    std::string song;
    friend bool operator==(const OpenSong&, const OpenSong&) = default;
};
struct SetlistRemove {
    static constexpr std::string_view kName = "setlist_remove";
    std::uint64_t index = 0;
    std::optional<std::string> expect;  // the song the page believes is at that row
    friend bool operator==(const SetlistRemove&, const SetlistRemove&) = default;
};
struct SetlistMove {
    static constexpr std::string_view kName = "setlist_move";
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::optional<std::string> expect;  // the song the page believes is at row `from`
    friend bool operator==(const SetlistMove&, const SetlistMove&) = default;
};
struct SetlistSave {
    static constexpr std::string_view kName = "setlist_save";
    friend bool operator==(const SetlistSave&, const SetlistSave&) = default;
};
struct SetlistLoad {
    static constexpr std::string_view kName = "setlist_load";
    std::string name;
    friend bool operator==(const SetlistLoad&, const SetlistLoad&) = default;
};
struct Select {
    static constexpr std::string_view kName = "select";
    std::uint64_t index = 0;
    std::optional<std::string> expect;
    friend bool operator==(const Select&, const Select&) = default;
};

// ---- Transport --------------------------------------------------------------------------------------

struct Play {
    static constexpr std::string_view kName = "play";
    friend bool operator==(const Play&, const Play&) = default;
};
struct Pause {
    static constexpr std::string_view kName = "pause";
    friend bool operator==(const Pause&, const Pause&) = default;
};
struct Stop {
    static constexpr std::string_view kName = "stop";
    friend bool operator==(const Stop&, const Stop&) = default;
};
// next and prev may name the row they were pressed on and the text it showed; without it they
// step from the current song.
struct Next {
    static constexpr std::string_view kName = "next";
    std::optional<std::uint64_t> from;
    std::optional<std::string> expect;
    friend bool operator==(const Next&, const Next&) = default;
};
struct Prev {
    static constexpr std::string_view kName = "prev";
    std::optional<std::uint64_t> from;
    std::optional<std::string> expect;
    friend bool operator==(const Prev&, const Prev&) = default;
};
struct SetAutoAdvance {
    static constexpr std::string_view kName = "set_auto_advance";
    bool on = false;
    friend bool operator==(const SetAutoAdvance&, const SetAutoAdvance&) = default;
};

// ---- Mixer and engine -----------------------------------------------------------------------------

struct SetTrack {
    static constexpr std::string_view kName = "set_track";
    std::uint64_t index = 0;
    std::optional<float> volume;  // each field without a value stays as it was
    std::optional<float> pan;
    std::optional<bool> mute;
    std::optional<bool> solo;
    friend bool operator==(const SetTrack&, const SetTrack&) = default;
};
struct SetVsMaster {
    static constexpr std::string_view kName = "set_vs_master";
    float value = 0.0F;
    friend bool operator==(const SetVsMaster&, const SetVsMaster&) = default;
};
struct SetGroups {
    static constexpr std::string_view kName = "set_groups";
    std::vector<GroupCfg> groups;
    friend bool operator==(const SetGroups&, const SetGroups&) = default;
};
struct SetGroup {
    static constexpr std::string_view kName = "set_group";
    std::uint64_t index = 0;
    std::optional<float> volume;
    std::optional<bool> mute;
    friend bool operator==(const SetGroup&, const SetGroup&) = default;
};
struct SaveAdjustments {
    static constexpr std::string_view kName = "save_adjustments";
    friend bool operator==(const SaveAdjustments&, const SaveAdjustments&) = default;
};
struct SetTrackRole {
    static constexpr std::string_view kName = "set_track_role";
    std::string file;
    std::optional<TrackRole> role;  // none clears the role set by the user
    friend bool operator==(const SetTrackRole&, const SetTrackRole&) = default;
};
struct SetOffset {
    static constexpr std::string_view kName = "set_offset";
    double ms = 0.0;
    friend bool operator==(const SetOffset&, const SetOffset&) = default;
};
struct Tone {
    static constexpr std::string_view kName = "tone";
    std::optional<std::uint64_t> device;  // none switches the tone off
    std::uint64_t channel = 0;
    friend bool operator==(const Tone&, const Tone&) = default;
};
struct SetLocked {
    static constexpr std::string_view kName = "set_locked";
    bool locked = false;
    friend bool operator==(const SetLocked&, const SetLocked&) = default;
};
struct ClearMessages {
    static constexpr std::string_view kName = "clear_messages";
    friend bool operator==(const ClearMessages&, const ClearMessages&) = default;
};
struct AutoConfigure {
    static constexpr std::string_view kName = "auto_configure";
    friend bool operator==(const AutoConfigure&, const AutoConfigure&) = default;
};
struct UsePcPlaybackOutput {
    static constexpr std::string_view kName = "use_pc_playback_output";
    friend bool operator==(const UsePcPlaybackOutput&, const UsePcPlaybackOutput&) = default;
};

// ---- Song preparation -------------------------------------------------------------------------------

struct SetMap {
    static constexpr std::string_view kName = "set_map";
    SongMap map;
    friend bool operator==(const SetMap&, const SetMap&) = default;
};
struct AutoMap {
    static constexpr std::string_view kName = "auto_map";
    bool force = false;    // also when the song already has sections
    bool unasked = false;  // started by the page on its own, not by the user
    friend bool operator==(const AutoMap&, const AutoMap&) = default;
};
struct ApplyAutoMap {
    static constexpr std::string_view kName = "apply_auto_map";
    std::string song;
    AutoOutcome outcome;
    friend bool operator==(const ApplyAutoMap&, const ApplyAutoMap&) = default;
};
struct SeparateStems {
    static constexpr std::string_view kName = "separate_stems";
    std::string input;               // the audio file to separate
    std::optional<std::string> name; // the new song's name
    bool best = false;
    bool simple = false;
    bool keys_live = true;
    bool no_click_guide = false;     // leave out the click and guide tracks
    Meter meter = Meter::four_four;
    std::optional<std::string> chart;  // chord-chart text for the song
    friend bool operator==(const SeparateStems&, const SeparateStems&) = default;
};
struct SectionsFromChart {
    static constexpr std::string_view kName = "sections_from_chart";
    std::optional<std::string> chart;
    friend bool operator==(const SectionsFromChart&, const SectionsFromChart&) = default;
};
struct SetTranspose {
    static constexpr std::string_view kName = "set_transpose";
    std::optional<std::uint64_t> row;  // none: the row of the open song
    std::int8_t semitones = 0;
    friend bool operator==(const SetTranspose&, const SetTranspose&) = default;
};
struct SetTempo {
    static constexpr std::string_view kName = "set_tempo";
    std::optional<std::uint64_t> row;
    double speed = 1.0;
    friend bool operator==(const SetTempo&, const SetTempo&) = default;
};
struct SetClickSub {
    static constexpr std::string_view kName = "set_click_sub";
    std::optional<std::uint64_t> row;
    std::uint8_t sub = 1;
    friend bool operator==(const SetClickSub&, const SetClickSub&) = default;
};
struct SetCountIn {
    static constexpr std::string_view kName = "set_count_in";
    std::optional<std::uint64_t> row;
    bool on = false;
    friend bool operator==(const SetCountIn&, const SetCountIn&) = default;
};
struct DetectBeats {
    static constexpr std::string_view kName = "detect_beats";
    friend bool operator==(const DetectBeats&, const DetectBeats&) = default;
};
struct DetectCues {
    static constexpr std::string_view kName = "detect_cues";
    Lang lang = Lang::Pt;
    friend bool operator==(const DetectCues&, const DetectCues&) = default;
};

// ---- Live playback, loops, row arrangements ---------------------------------------------------------

struct JumpToSection {
    static constexpr std::string_view kName = "jump_to_section";
    std::uint32_t section = 0;  // a section id
    friend bool operator==(const JumpToSection&, const JumpToSection&) = default;
};
struct QueueJump {
    static constexpr std::string_view kName = "queue_jump";
    std::optional<std::uint32_t> section;  // none drops the queued jump
    friend bool operator==(const QueueJump&, const QueueJump&) = default;
};
struct WaveSource {
    static constexpr std::string_view kName = "wave_source";
    friend bool operator==(const WaveSource&, const WaveSource&) = default;
};
struct Seek {
    static constexpr std::string_view kName = "seek";
    double seconds = 0.0;
    friend bool operator==(const Seek&, const Seek&) = default;
};
struct ExitLoop {
    static constexpr std::string_view kName = "exit_loop";
    friend bool operator==(const ExitLoop&, const ExitLoop&) = default;
};
struct LoopPlay {
    static constexpr std::string_view kName = "loop_play";
    std::string file;  // relative to the loop folder
    friend bool operator==(const LoopPlay&, const LoopPlay&) = default;
};
struct LoopStop {
    static constexpr std::string_view kName = "loop_stop";
    friend bool operator==(const LoopStop&, const LoopStop&) = default;
};
struct SetlistPeek {
    static constexpr std::string_view kName = "setlist_peek";
    std::string name;
    friend bool operator==(const SetlistPeek&, const SetlistPeek&) = default;
};
struct LoopToSetlist {
    static constexpr std::string_view kName = "loop_to_setlist";
    std::string setlist;
    std::string file;
    std::optional<std::uint64_t> index;  // none: at the end
    friend bool operator==(const LoopToSetlist&, const LoopToSetlist&) = default;
};
struct LoopImport {
    static constexpr std::string_view kName = "loop_import";
    std::string path;
    std::optional<std::string> name;
    double bpm = 0.0;
    std::string meter;  // free text: "6/8" for six-eight, anything else four-four
    friend bool operator==(const LoopImport&, const LoopImport&) = default;
};
struct SetLoop {
    static constexpr std::string_view kName = "set_loop";
    bool on = false;
    friend bool operator==(const SetLoop&, const SetLoop&) = default;
};
struct EnvCheck {
    static constexpr std::string_view kName = "env_check";
    friend bool operator==(const EnvCheck&, const EnvCheck&) = default;
};
struct SetRowArrangement {
    static constexpr std::string_view kName = "set_row_arrangement";
    std::optional<std::uint64_t> row;         // none: the row of the open song
    std::optional<Arrangement> arrangement;   // none takes the row's own arrangement away
    friend bool operator==(const SetRowArrangement&, const SetRowArrangement&) = default;
};
struct SaveRowArrangement {
    static constexpr std::string_view kName = "save_row_arrangement";
    std::string name;
    friend bool operator==(const SaveRowArrangement&, const SaveRowArrangement&) = default;
};
struct DeleteSongArrangement {
    static constexpr std::string_view kName = "delete_song_arrangement";
    std::string name;
    friend bool operator==(const DeleteSongArrangement&, const DeleteSongArrangement&) = default;
};

// ---- Recording ----------------------------------------------------------------------------------------

struct RecordInputs {
    static constexpr std::string_view kName = "record_inputs";
    friend bool operator==(const RecordInputs&, const RecordInputs&) = default;
};
struct RecordOpen {
    static constexpr std::string_view kName = "record_open";
    std::optional<engine::InputDevice> input;  // none: no device comes with the command
    std::vector<std::uint64_t> channels;  // device channels, in order, repeats kept
    friend bool operator==(const RecordOpen&, const RecordOpen&) = default;
};
struct RecordClose {
    static constexpr std::string_view kName = "record_close";
    friend bool operator==(const RecordClose&, const RecordClose&) = default;
};
struct RecordStart {
    static constexpr std::string_view kName = "record_start";
    friend bool operator==(const RecordStart&, const RecordStart&) = default;
};
struct RecordStop {
    static constexpr std::string_view kName = "record_stop";
    friend bool operator==(const RecordStop&, const RecordStop&) = default;
};
struct RecordDiscard {
    static constexpr std::string_view kName = "record_discard";
    friend bool operator==(const RecordDiscard&, const RecordDiscard&) = default;
};
struct RecordSave {
    static constexpr std::string_view kName = "record_save";
    std::string name;
    bool overwrite = false;  // may replace an existing track file of that name
    friend bool operator==(const RecordSave&, const RecordSave&) = default;
};
struct RecordOffset {
    static constexpr std::string_view kName = "record_offset";
    double ms = 0.0;
    friend bool operator==(const RecordOffset&, const RecordOffset&) = default;
};

}  // namespace cmd

/** One command; the alternative's index is the kind's number.  */
using Cmd = std::variant<
    cmd::Snapshot, cmd::Lyrics, cmd::SetSectionLyrics, cmd::SetChartText, cmd::ListDevices,
    cmd::ApplyEngineSettings, cmd::StopEngine, cmd::SetRoot, cmd::SetRules, cmd::SetLanguage,
    cmd::Refresh, cmd::SetlistNew, cmd::SetlistAdd, cmd::OpenSong, cmd::SetlistRemove,
    cmd::SetlistMove, cmd::SetlistSave, cmd::SetlistLoad, cmd::Select, cmd::Play, cmd::Pause,
    cmd::Stop, cmd::Next, cmd::Prev, cmd::SetAutoAdvance, cmd::SetTrack, cmd::SetVsMaster,
    cmd::SetGroups, cmd::SetGroup, cmd::SaveAdjustments, cmd::SetTrackRole, cmd::SetOffset,
    cmd::Tone, cmd::SetLocked, cmd::ClearMessages, cmd::AutoConfigure, cmd::UsePcPlaybackOutput,
    cmd::SetMap, cmd::AutoMap, cmd::ApplyAutoMap, cmd::SeparateStems, cmd::SectionsFromChart,
    cmd::SetTranspose, cmd::SetTempo, cmd::SetClickSub, cmd::SetCountIn, cmd::DetectBeats,
    cmd::DetectCues, cmd::JumpToSection, cmd::QueueJump, cmd::WaveSource, cmd::Seek, cmd::ExitLoop,
    cmd::LoopPlay, cmd::LoopStop, cmd::SetlistPeek, cmd::LoopToSetlist, cmd::LoopImport,
    cmd::SetLoop, cmd::EnvCheck, cmd::SetRowArrangement, cmd::SaveRowArrangement,
    cmd::DeleteSongArrangement, cmd::RecordInputs, cmd::RecordOpen, cmd::RecordClose,
    cmd::RecordStart, cmd::RecordStop, cmd::RecordDiscard, cmd::RecordSave, cmd::RecordOffset>;

inline constexpr std::size_t kCmdKindCount = std::variant_size_v<Cmd>;
static_assert(kCmdKindCount == 71);

namespace detail {
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> cmd_kind_names(std::index_sequence<I...>)
{
    return {std::variant_alternative_t<I, Cmd>::kName...};
}
}  // namespace detail

/** The wire texts of the kinds ("snapshot" ... "record_offset"), in kind order.  */
inline constexpr std::array<std::string_view, kCmdKindCount> kCmdKindNames =
    detail::cmd_kind_names(std::make_index_sequence<kCmdKindCount>{});

/** The wire text of a command's kind.  [any] */
[[nodiscard]] inline std::string_view cmd_kind_name(const Cmd& c) { return kCmdKindNames[c.index()]; }

}  // namespace tavrilen::library
