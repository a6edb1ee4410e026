// The song document, song.json: what the user set for one song and what the automatic tools
// found, kept beside the song's audio tracks.
//
// A folder without song.json is valid and behaves as if it held the defaults; reading never
// creates the file. The document is replaced by writing "song.json.tmp" and renaming it, so a
// reader sees the whole old or the whole new document. Every read-modify-write runs under the
// process-wide song-document lock (song_edits.h); plain reads take no lock. JSON forms of the
// records: song_config_json.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/song/song_map.h"
#include "library/song/track_role.h"
#include "platform/result.h"

namespace tavrilen::library {

/** Mix entry of one track.  */
struct TrackCfg {
    float volume = 1.0F;  // linear gain
    float pan = 0.0F;     // -1 left .. 1 right
    bool mute = false;
    bool solo = false;
    std::optional<TrackRole> role;  // set by the user; none: the role from the file name applies
    friend bool operator==(const TrackCfg&, const TrackCfg&) = default;
};

/** A mixer group.  */
struct GroupCfg {
    std::string name;
    std::vector<std::string> files;  // track file names, as the keys of SongConfig::tracks
    float volume = 1.0F;
    bool mute = false;
    friend bool operator==(const GroupCfg&, const GroupCfg&) = default;
};

inline constexpr std::uint32_t kSongConfigVersion = 1;

/** The whole document. Values are stored as given; the song builder applies the play limits.  */
struct SongConfig {
    std::uint32_t version = kSongConfigVersion;
    float vs_master = 1.0F;                 // backing-track master gain
    std::map<std::string, TrackCfg> tracks;  // by file name, byte order
    SongMap map;
    std::int8_t transpose = 0;   // semitones
    double speed = 1.0;          // tempo factor
    std::uint8_t click_sub = 1;  // 1 = click as recorded; 2..4 subdivided
    std::vector<GroupCfg> groups;
    friend bool operator==(const SongConfig&, const SongConfig&) = default;
};

inline constexpr std::string_view kSongDocumentName = "song.json";

/** The document path of a song folder.  [any] */
[[nodiscard]] std::filesystem::path song_config_path(const std::filesystem::path& folder);

/** The largest song.json read, 16 MB unless the setting TAVRILEN_SONG_JSON_MAX_MB (whole MB,
    at least 1) says otherwise. A larger document is never read, set aside or replaced: it
    stays as it is and the song uses the defaults. So is one that is not a regular file (a
    FIFO, a device).  */
inline constexpr std::uint64_t kDefaultSongDocumentLimit = 16ULL << 20;
inline constexpr std::string_view kSongDocumentLimitVariable = "TAVRILEN_SONG_JSON_MAX_MB";

/** The limit in bytes (the setting is read once).  [any] */
[[nodiscard]] std::uint64_t song_document_limit();

/** Replaces the limit for the rest of the process (tests, benchmarks).  [any] */
void set_song_document_limit(std::uint64_t bytes);

/** The bytes of the document at `path`, or: "{} e grande demais ({} MB, o limite e {} MB):
    deixei o arquivo como esta" (KB below one MB), "{} nao e um arquivo comum: deixei o arquivo
    como esta", "nao consegui ler {}" with the system's cause. `kept` (when given) is set for
    the first two, the documents that are never replaced.  [any] */
[[nodiscard]] Result<std::string> read_song_document(const std::filesystem::path& path, bool* kept = nullptr);

/** Reads song.json of `folder`: the defaults when the file is missing (nothing is created);
    else read_song_document's error,
    "{} esta corrompido: {}", "{} e de uma versao mais nova ({}) que este programa entende ({})"
    or "{} invalido: {}".  [any] */
[[nodiscard]] Result<SongConfig> read_song_config(const std::filesystem::path& folder);

/** Parses a document's text by the rules of read_song_config; `path_text` names the file in the
    messages. The newer-version error is told apart by `is_newer` when given.  [any] */
[[nodiscard]] Result<SongConfig> parse_song_config(std::string_view text, std::string_view path_text,
                                                   bool* is_newer = nullptr);

/** The exact text written for a document (pretty, no final line break).  [any] */
[[nodiscard]] std::string song_config_text(const SongConfig& cfg);

/** Writes the whole document through "song.json.tmp" and a rename; the temporary file stays
    when the rename fails. Takes no lock.  [any] */
[[nodiscard]] Result<void> write_song_config(const std::filesystem::path& folder, const SongConfig& cfg);

}  // namespace tavrilen::library
