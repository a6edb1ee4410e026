// Reading multitrack zips: the check of a chosen zip (which entries a song keeps, the song name
// it suggests) and the unpacking of the entries a check listed, one at a time, to disk.
//
// Design note
//   Only the zip's directory is trusted for choosing entries, never for sizes: unpacking counts
//   the bytes an entry yields and stops with "o .zip está corrompido: …" as soon as it yields
//   more than its directory says (or its CRC fails), and refuses an entry larger than the free
//   space where it would go before writing anything. Stored and deflate entries are read.
//   [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrilen::app::cloud {

/** The largest zip a song can come from; a zip of exactly this size passes.  */
inline constexpr std::uint64_t kLargestZip = 4294967296ULL;
inline constexpr std::string_view kZipCorrupt = "o .zip está corrompido: ";
inline constexpr std::string_view kNotPlainName = "nome de arquivo não permitido: ";

/** One entry a song keeps from a zip.  */
struct ZipCheckEntry {
    std::string name;          // the entry's file name (last "/" piece, "\" read as "/")
    std::uint64_t index = 0;   // position in the zip's directory
    std::uint64_t size = 0;    // uncompressed size as the directory gives it
};

/** The longest entry file name a song keeps, in bytes: what a Linux file name may hold.  */
inline constexpr std::size_t kLongestEntryName = 255;

/** What the check of a zip found.  */
struct ZipCheck {
    std::string name;                    // the song name the zip suggests
    std::vector<ZipCheckEntry> entries;  // the kept entries, in the zip's order
    std::uint64_t size = 0;              // the zip file's length in bytes
    /** Audio or text entries left out because their name cannot be a file here, each as
        "{entry name}: {why}" (bad bytes replaced); each is also logged as a warning.  */
    std::vector<std::string> skipped;
};

/** True when the lower-cased name ends with an audio ending (.wav .mp3 .m4a .flac .ogg .aif
    .aiff).  [any] */
[[nodiscard]] bool is_audio_file(std::string_view name);

/** True for a name that can only mean one file inside one folder: not empty, not "." or "..",
    without "/", "\", ":" or NUL.  [any] */
[[nodiscard]] bool is_plain_file_name(std::string_view name) noexcept;

/** True for a library song's folder name: not empty, not "." or "..", without "/", "\" or
    NUL. Unlike a file name from outside it may hold ":" ("Ato 1: Abertura").  [any] */
[[nodiscard]] bool is_song_folder_name(std::string_view name) noexcept;

/** Reads only the directory of the zip at `path`; the user texts of the check on failure. An
    entry whose file name is no UTF-8 text, is no plain file name (a ":" in it) or is longer
    than kLongestEntryName is left out with a warning, so what the check keeps can always be
    unpacked.  [job] */
[[nodiscard]] Result<ZipCheck> check_upload_zip(const std::filesystem::path& path);

/** An open zip, for unpacking entries a check listed.  */
class ZipReader {
public:
    /** Opens the zip at `path`: the system's text when it cannot be opened, the zip reader's
        description when it is no zip.  [job] */
    [[nodiscard]] static Result<ZipReader> open(const std::filesystem::path& path);

    /** How many bytes the filesystem holding `folder` has free (statvfs unless swapped).  */
    using FreeSpaceProbe = Result<std::uint64_t> (*)(const std::filesystem::path& folder);

    /** Swaps the free-space probe `unpack` asks before writing; nullptr restores statvfs.  [job] */
    void set_free_space_probe(FreeSpaceProbe probe) noexcept;

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    /** Writes the entry's bytes to `target` (created or truncated). Fails with the zip reader's
        description (entry cannot be opened), the system's text (target cannot be made or
        written, not enough free space) or kZipCorrupt + the fault (bad data, more bytes than
        the directory says, CRC mismatch). A failed target is removed.  [job] */
    [[nodiscard]] Result<void> unpack(const ZipCheckEntry& entry, const std::filesystem::path& target);

private:
    struct Impl;
    explicit ZipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrilen::app::cloud
