// HostReply: the host's answer to one Cmd.
//
// A reply is one of 13 kinds; the position of a kind in the variant is its place in the wire
// list kReplyKindNames. On the wire it is {"type": kind, "data": payload} ({"type":"ok"} for ok);
// app/codec/encode.h writes it as JSON text for the shell and as a value tree for the phone
// remote. An error is not a reply: the host answers it as a text of its own.
//
// Threads: built on the host thread, moved to the requester and encoded there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/bus.h"
#include "engine/host_lookup.h"
#include "engine/input_device.h"
#include "library/analysis/wave_source.h"
#include "library/host/lyrics_records.h"
#include "library/host/snapshot.h"
#include "library/song/song_map.h"
#include "platform/json/value.h"

namespace tavrilen::library {

/** ok: the command was carried out and has nothing to say.  */
struct ReplyOk {
    friend bool operator==(const ReplyOk&, const ReplyOk&) = default;
};

/** devices: the output devices the engine lists ("list_devices").  */
struct DevicesReply {
    std::vector<engine::OutputDevice> devices;
    std::vector<std::string> warnings;
    bool asio_available = false;
    friend bool operator==(const DevicesReply&, const DevicesReply&) = default;
};

/** snapshot_hot: the snapshot without its cold part, already a value tree (snapshot_json.h).  */
struct SnapshotHot {
    json::Value value;
    friend bool operator==(const SnapshotHot&, const SnapshotHot&) = default;
};

/** beats: the beat grid found in the song ("detect_beats").  */
struct BeatsReply {
    BeatGrid grid;
    float confidence = 0.0F;
    bool tempo_changes = false;
    std::uint64_t beats_found = 0;
    std::vector<std::string> warnings;
    friend bool operator==(const BeatsReply&, const BeatsReply&) = default;
};

/** A voice segment found on a guide track.  */
struct CueSegment {
    std::uint64_t start = 0;               // frame
    std::uint64_t end = 0;                 // frame
    std::optional<std::uint32_t> section;  // none when the segment belongs to no section
    friend bool operator==(const CueSegment&, const CueSegment&) = default;
};

/** cues: the spoken cues found on a guide ("detect_cues").  */
struct CuesReply {
    std::uint32_t sample_rate = 0;
    std::vector<CueSegment> segments;
    std::vector<CueClip> suggested;
    friend bool operator==(const CuesReply&, const CuesReply&) = default;
};

/** done: whether the command changed anything ("exit_loop").  */
struct DoneReply {
    bool changed = false;
    friend bool operator==(const DoneReply&, const DoneReply&) = default;
};

enum class EnvStatus : std::uint8_t { ok, warn, unknown, manual };
inline constexpr std::array<std::string_view, 4> kEnvStatusNames{"ok", "warn", "unknown", "manual"};

/** One line of the system check.  */
struct EnvItem {
    std::string id;  // "power", "usb", "rate", "exclusive", "notifications", ...
    std::string title;
    EnvStatus status = EnvStatus::unknown;
    std::string detail;
    std::string how;  // what to do about it
    friend bool operator==(const EnvItem&, const EnvItem&) = default;
};

/** env: the system check ("env_check").  */
struct EnvReply {
    std::vector<EnvItem> items;
    bool portable = false;
    std::string data_dir;
    friend bool operator==(const EnvReply&, const EnvReply&) = default;
};

/** songs: the songs of a stored setlist ("setlist_peek").  */
struct SongsReply {
    std::vector<std::string> songs;
    friend bool operator==(const SongsReply&, const SongsReply&) = default;
};

/** inputs: the recording inputs ("record_inputs").  */
struct InputsReply {
    std::vector<engine::InputDevice> devices;
    std::vector<std::string> warnings;
    friend bool operator==(const InputsReply&, const InputsReply&) = default;
};

/** wave_source: none when no song is loaded.  */
struct WaveSourceReply {
    std::optional<WaveSource> source;
    friend bool operator==(const WaveSourceReply&, const WaveSourceReply&) = default;
};

using HostReply = std::variant<ReplyOk, DevicesReply, Snapshot, SnapshotHot, BeatsReply, CuesReply,
                               DoneReply, EnvReply, LyricsState, LyricsSong, SongsReply, InputsReply,
                               WaveSourceReply>;

/** The "type" of each kind, in variant order.  */
inline constexpr std::array<std::string_view, 13> kReplyKindNames{
    "ok",  "devices",      "snapshot",    "snapshot_hot", "beats",  "cues",       "done",
    "env", "lyrics_state", "lyrics_song", "songs",        "inputs", "wave_source"};
static_assert(std::variant_size_v<HostReply> == kReplyKindNames.size());

[[nodiscard]] inline std::string_view reply_kind_name(const HostReply& r) { return kReplyKindNames[r.index()]; }

}  // namespace tavrilen::library
