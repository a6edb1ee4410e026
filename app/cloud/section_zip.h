// The section-analysis zip: a song's click, guide and song.json packed in memory for the cloud's
// section analysis, WAV tracks as FLAC, and the stored-only zip writer it is made with.
//
// Design note
//   The archive is built whole in memory; each data file is read whole before it is appended,
//   so memory is about the archive plus the largest track. Nothing is compressed by the zip
//   format (the FLAC tracks already are). Every entry carries the same fixed settings, so two
//   builds of the same files give the same bytes whatever the files' own times:
//     method 0 (stored), version needed 1.0, made by Unix (3) 2.0, no encryption,
//     DOS date 0x0021 time 0x0000 (1980-01-01 00:00:00), external attributes 0o100644 << 16,
//     flag bit 11 only for a name with a byte outside ASCII, CRC-32 (zlib) and sizes in the
//     local header (no data descriptor), no extra fields or comments; a Zip64 offset and end
//     record only once an entry starts at 4 GiB or later.
//   The only place outside the song folder that is written is the caller's work folder, which
//   receives "faixa.flac".  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_app.h"
#include "platform/result.h"

namespace tavrilen::app::cloud {

/** A zip archive growing in memory; every entry stored with the settings above.  */
class ZipWriter {
public:
    /** Offsets from `zip64_from` on are written as Zip64 (4 GiB - 1 unless a test lowers it).  */
    explicit ZipWriter(std::uint64_t zip64_from = 0xFFFFFFFFULL) : zip64_from_(zip64_from) {}

    /** Closes the current entry and starts `name` (UTF-8). "invalid Zip archive: Duplicate
        filename: {name}" when the archive already holds it.  [job] */
    [[nodiscard]] Result<void> start_entry(std::string_view name);
    /** Appends bytes to the current entry; an entry reaching 4 GiB is refused.  [job] */
    [[nodiscard]] Result<void> append(std::string_view bytes);
    /** Closes the last entry, writes the central directory and the end record and hands the
        archive over; the writer is empty afterwards.  [job] */
    [[nodiscard]] Result<std::string> finish();
    /** The bytes of the archive so far (without the directory finish() adds).  [job] */
    [[nodiscard]] std::uint64_t size() const { return out_.size(); }

private:
    struct Entry {
        std::string name;
        std::uint64_t offset = 0;  // of the local header
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint16_t flags = 0;
    };
    void close_entry();

    std::uint64_t zip64_from_;
    std::string out_;
    std::vector<Entry> entries_;
    bool open_ = false;
};

/** The refusal of an archive larger than the cap, however it passes it.  */
inline constexpr std::string_view kSectionsTooLarge =
    "o clique e a guia desta música são grandes demais para mandar de uma vez";

/** Packs the listed tracks of `song_folder` (bare names, in order; a WAV that converts goes in
    as FLAC under "{name}.flac") and then its song.json when readable. A file is read only up to
    the room the archive has left under `cap`: one that would take it past the cap (a single
    large file as much as the sum of several) gives kSectionsTooLarge before more is read; the
    caller still checks the finished archive, whose directory comes last. Texts: "faixa
    inválida: {name}" for an empty name, one with "/", "\" or NUL, or one that begins with ".";
    the text of wav_to_flac; "{name}: {reader's text}" for a file that cannot be read (one that
    is not a regular file); the writer's texts.  [job] */
[[nodiscard]] Result<std::string> build_sections_zip(const std::vector<std::string>& tracks,
                                                     const std::filesystem::path& song_folder,
                                                     const std::filesystem::path& work_folder,
                                                     std::uint64_t cap = kDefaultSectionsZipCap);

}  // namespace tavrilen::app::cloud
