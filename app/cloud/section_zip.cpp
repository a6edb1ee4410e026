/*
 * Packs a song's tracks and its song.json into a stored-only zip held in memory.
 * build_sections_zip checks each name, turns WAV files into FLAC through one work file, reads the
 * data within the room left under the cap and feeds it to a ZipWriter with start_entry and append.
 * The writer adds bytes to one string and keeps a list of entries beside it, from which
 * close_entry fills in the local headers and finish writes the central directory. An entry has to
 * be started before bytes are appended, and finish comes last. The first error ends the build and
 * drops the partial archive.
 */
#include "app/cloud/section_zip.h"

#include <zlib.h>

#include <algorithm>

#include "app/cloud/flac.h"
#include "platform/read_file.h"

namespace tavrilen::app::cloud {

namespace {

namespace fs = std::filesystem;

// Written low byte first, this becomes "PK" followed by the bytes 3 and 4; the other signatures
// follow the same pattern.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kVersionNeeded = 10;            // 1.0: stored entries
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr std::uint16_t kZip64Version = 45;
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
// Zip entries made on Unix keep the file mode in the upper 16 bits; this one is a regular file
// with permissions rw-r--r--.
constexpr std::uint32_t kUnixFileAttributes = 0100644u << 16;
constexpr std::uint16_t kUtf8Name = 1u << 11;
// Serves both as the size an entry must stay below and as the marker in a 32-bit field that sends
// readers to the Zip64 value.
constexpr std::uint32_t kFull32 = 0xFFFFFFFFu;
// The signature takes 4 bytes and five 16-bit fields take 10. The two sizes follow the CRC at 18
// and 22.
constexpr std::size_t kCrcOffset = 14;  // in the local header
constexpr std::size_t kSlack = 64 * 1024;

// Zip numbers are little-endian; shifting the value out byte by byte gives that order on any host.
void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites four bytes already in the buffer, so `at + 3` must lie inside it.
void patch32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool is_ascii(std::string_view s)
{
    // Without the cast, a signed char above 0x7F would be negative and pass as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/** A bare track name: not empty, no "/", "\" or NUL, not beginning with ".".  */
bool is_track_name(std::string_view name)
{
    // Refusing a leading dot also rules out "." and "..", so together with the ban on slashes a
    // name cannot lead out of the song folder.
    if (name.empty() || name.front() == '.') return false;
    // The length is given because a string_view made from the literal alone would stop at the NUL
    // and leave it out of the set.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<void> ZipWriter::start_entry(std::string_view name)
{
    // Happens before the checks, so after a refused name no entry is open and append fails until
    // another start succeeds.
    close_entry();
    for (const Entry& e : entries_) {
        if (e.name == name) return Error{"invalid Zip archive: Duplicate filename: " + std::string(name)};
    }
    // The header stores the name's length in 16 bits, so 65,535 bytes is the most it can describe.
    if (name.size() > 0xFFFF) return Error{"nome longo demais para o zip: " + std::string(name)};
    Entry e;
    e.name = std::string(name);
    // Taken before the header is written: the directory must point at the header, and close_entry
    // counts from it.
    e.offset = out_.size();
    e.flags = is_ascii(name) ? 0 : kUtf8Name;
    put32(out_, kLocalHeader);
    put16(out_, kVersionNeeded);
    put16(out_, e.flags);
    put16(out_, 0);  // stored
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, 0);  // CRC-32 and sizes, written back when the entry closes
    put32(out_, 0);
    put32(out_, 0);
    put16(out_, static_cast<std::uint16_t>(name.size()));
    put16(out_, 0);  // no extra field
    out_ += name;
    entries_.push_back(std::move(e));
    open_ = true;
    return ok();
}

Result<void> ZipWriter::append(std::string_view bytes)
{
    if (!open_) return Error{"o zip não tem entrada aberta"};
    Entry& e = entries_.back();
    // Checked before anything changes, so a refusal leaves the entry as it was. It also makes the
    // later casts of the size to 32 bits lossless.
    if (e.size + bytes.size() >= kFull32) return Error{"faixa grande demais para o zip: " + e.name};
    // Continues the CRC from the earlier pieces, so several appends give the same value as one
    // append of all the bytes.
    e.crc = static_cast<std::uint32_t>(
        ::crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
    e.size += bytes.size();
    // Room for these bytes and what usually follows (headers, directory), so that a large track
    // is not copied again by the buffer's doubling.
    if (out_.capacity() - out_.size() < bytes.size()) out_.reserve(out_.size() + bytes.size() + kSlack);
    out_ += bytes;
    return ok();
}

void ZipWriter::close_entry()
{
    if (!open_) return;
    const Entry& e = entries_.back();
    // For an entry at offset 46 the CRC goes to 60 and the sizes to 64 and 68. Both sizes are
    // equal because the data is stored uncompressed.
    const std::size_t at = static_cast<std::size_t>(e.offset) + kCrcOffset;
    patch32(out_, at, e.crc);
    patch32(out_, at + 4, static_cast<std::uint32_t>(e.size));
    patch32(out_, at + 8, static_cast<std::uint32_t>(e.size));
    open_ = false;
}

Result<std::string> ZipWriter::finish()
{
    close_entry();
    const std::uint64_t directory_offset = out_.size();
    for (const Entry& e : entries_) {
        const bool far = e.offset >= zip64_from_;
        put32(out_, kCentralHeader);
        put16(out_, kVersionMadeBy);
        put16(out_, kVersionNeeded);
        put16(out_, e.flags);
        put16(out_, 0);
        put16(out_, kDosTime);
        put16(out_, kDosDate);
        put32(out_, e.crc);
        put32(out_, static_cast<std::uint32_t>(e.size));
        put32(out_, static_cast<std::uint32_t>(e.size));
        put16(out_, static_cast<std::uint16_t>(e.name.size()));
        // Two bytes of tag, two of length and eight of offset make 12.
        put16(out_, far ? 12 : 0);  // extra field: the Zip64 offset only
        put16(out_, 0);             // comment
        put16(out_, 0);             // disk
        put16(out_, 0);             // internal attributes
        put32(out_, kUnixFileAttributes);
        // The marker tells readers to take the offset from the extra field written after the name.
        put32(out_, far ? kFull32 : static_cast<std::uint32_t>(e.offset));
        out_ += e.name;
        if (far) {
            put16(out_, 0x0001);
            put16(out_, 8);
            put64(out_, e.offset);
        }
    }
    const std::uint64_t directory_size = out_.size() - directory_offset;
    const std::uint64_t count = entries_.size();
    // Any value too big for the plain end record brings in the Zip64 records. With a low
    // `zip64_from_`, a tiny archive takes this path too.
    const bool zip64 = directory_offset >= zip64_from_ || directory_size >= kFull32 || count >= 0xFFFF ||
                       std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.offset >= zip64_from_; });
    if (zip64) {
        const std::uint64_t record_offset = out_.size();
        put32(out_, kZip64EndRecord);
        // Two 16-bit, two 32-bit and four 64-bit fields follow: 4 + 8 + 32 = 44.
        put64(out_, 44);  // the record's size after this field
        put16(out_, kVersionMadeBy);
        put16(out_, kZip64Version);
        put32(out_, 0);
        put32(out_, 0);
        put64(out_, count);
        put64(out_, count);
        put64(out_, directory_size);
        put64(out_, directory_offset);
        put32(out_, kZip64Locator);
        put32(out_, 0);
        put64(out_, record_offset);
        put32(out_, 1);
    }
    // Only a value that does not fit is replaced by the marker: in a Zip64 archive 3 entries are
    // still written as 3, while 70,000 become 0xFFFF.
    const auto field16 = [zip64](std::uint64_t v) { return static_cast<std::uint16_t>(zip64 && v >= 0xFFFF ? 0xFFFF : v); };
    const auto field32 = [zip64, this](std::uint64_t v, bool offset) {
        const bool wide = zip64 && (offset ? v >= zip64_from_ : v >= kFull32);
        return wide ? kFull32 : static_cast<std::uint32_t>(v);
    };
    put32(out_, kEndRecord);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, field16(count));
    put16(out_, field16(count));
    put32(out_, field32(directory_size, false));
    put32(out_, field32(directory_offset, true));
    put16(out_, 0);  // no archive comment
    entries_.clear();
    std::string archive;
    // Hands the buffer over without copying it and leaves the writer's own empty, so a new archive
    // could start at offset 0.
    archive.swap(out_);
    return archive;
}

Result<std::string> build_sections_zip(const std::vector<std::string>& tracks, const fs::path& song_folder,
                                       const fs::path& work_folder, std::uint64_t cap)
{
    ZipWriter zip;
    // What is left under the cap: a file larger than that can only take the archive past it, so
    // it is refused before it is read.
    const auto read_within_cap = [&](const fs::path& path, platform::ReadRefusal& refusal) {
        // The min keeps the unsigned subtraction from wrapping: with a cap of 100 and 130 bytes
        // written, the room is 0 and not a huge number.
        return platform::read_file_bytes(path, cap - std::min(cap, zip.size()), &refusal);
    };
    // One file serves all the WAV tracks, because each conversion is read into the archive before
    // the next one overwrites it.
    const fs::path work_file = work_folder / "faixa.flac";
    for (const std::string& name : tracks) {
        if (!is_track_name(name)) return Error{"faixa inválida: " + name};
        const fs::path source = song_folder / name;
        std::string entry = name;
        fs::path data = source;
        if (is_wav_name(name)) {
            auto converted = wav_to_flac(source, work_file);
            if (!converted) return std::move(converted).error();
            // When the conversion reports false, the WAV goes in unchanged under its own name;
            // otherwise "click.wav" becomes "click.wav.flac".
            if (*converted) {
                entry = name + ".flac";
                data = work_file;
            }
        }
        // Started before the read, so the entry's header already counts against the cap. A
        // repeated track name ends here with the writer's duplicate text.
        if (auto started = zip.start_entry(entry); !started) return std::move(started).error();
        platform::ReadRefusal refusal = platform::ReadRefusal::none;
        auto bytes = read_within_cap(data, refusal);
        // Tested before the general read error, so that a file over the cap gets the cap's text
        // and not the reader's.
        if (refusal == platform::ReadRefusal::too_large) return Error{std::string(kSectionsTooLarge)};
        if (!bytes) return Error{name + ": " + bytes.error().message()};
        if (auto appended = zip.append(*bytes); !appended) return std::move(appended).error();
    }
    platform::ReadRefusal refusal = platform::ReadRefusal::none;
    // Read before its entry is started, the reverse of the tracks: an unreadable song.json is
    // simply left out, and a started entry could not be taken back.
    if (auto song = read_within_cap(song_folder / "song.json", refusal)) {
        if (auto started = zip.start_entry("song.json"); !started) return std::move(started).error();
        if (auto appended = zip.append(*song); !appended) return std::move(appended).error();
    } else if (refusal == platform::ReadRefusal::too_large) {
        return Error{std::string(kSectionsTooLarge)};
    }
    return zip.finish();
}

}  // namespace tavrilen::app::cloud
