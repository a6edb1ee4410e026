// The zip reader on libzip: the directory for the check, one entry at a time for unpacking.
#include "app/cloud/zip_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/logging.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::app::cloud {

namespace fs = std::filesystem;

namespace {

// Used when the zip's own name gives no text, and again when cleaning leaves a name empty.
constexpr std::string_view kDefaultSongName = "Música";
constexpr std::size_t kCopyBuffer = 256 * 1024;

std::string system_text(int err) { return std::strerror(err); }

// Bytes from 0x80 on are left alone, so UTF-8 sequences survive; that is enough for comparing
// ASCII extensions.
std::string lower_ascii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// `lower` must already be lower-case, as the endings are compared byte for byte; both callers pass
// it through lower_ascii.
bool ends_with_any(std::string_view lower, std::initializer_list<std::string_view> endings)
{
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return lower.ends_with(e); });
}

bool is_kept_other_file(std::string_view name)
{
    return ends_with_any(lower_ascii(name), {".json", ".txt", ".cho", ".pro", ".mid"});
}

/** Full Unicode lower case, for telling two file names apart as the user would.  */
std::string lower_unicode(std::string_view s)
{
    std::string out;
    // The root locale keeps the result the same whatever language the system is set to, so the
    // duplicate test in check_upload_zip does not vary between machines.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

/** Next code point of `s` from `at`, or nullopt on a malformed sequence (`len` is then 1).  */
std::optional<char32_t> next_code_point(std::string_view s, std::size_t at, std::size_t& len)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(at);
    len = 1;
    if (c < 0x80) return c;
    std::size_t n = 0;
    char32_t cp = 0;
    // The lead byte gives the length and the top bits. For C3 BA, n is 2 and cp starts as 3; the
    // loop then makes (3 << 6) | 0x3A = 0xFA, "ú".
    if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
    else return std::nullopt;
    // A sequence cut off by the end of the text is refused before bytes past the end are read.
    if (at + n > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest, indexed by length, refuses a character written with more bytes than it needs: C1
    // 81 decodes to 0x41, below the 0x80 that two bytes start at. Surrogates and values past
    // 0x10FFFF are no characters either.
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    len = n;
    return cp;
}

bool is_valid_utf8(std::string_view s)
{
    for (std::size_t at = 0, len = 0; at < s.size(); at += len)
        if (!next_code_point(s, at, len)) return false;
    return true;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

/** Drops what a Windows file name cannot hold (and malformed bytes), then trims white space and
    dots at both ends.  */
std::string clean_song_name(std::string_view raw)
{
    // Each code point is kept beside its own bytes: the tests need the number, while the result is
    // put together from the original bytes without encoding again. The views point into `raw`.
    std::vector<std::pair<char32_t, std::string_view>> kept;
    for (std::size_t at = 0, len = 0; at < raw.size(); at += len) {
        const auto cp = next_code_point(raw, at, len);
        if (!cp) continue;
        const char32_t c = *cp;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        if (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) continue;
        kept.emplace_back(c, raw.substr(at, len));
    }
    auto first = kept.begin();
    auto last = kept.end();
    const auto trim = [&](auto&& drop) {
        while (first != last && drop(first->first)) ++first;
        while (first != last && drop((last - 1)->first)) --last;
    };
    trim(is_white_space);
    trim([](char32_t c) { return c == U'.'; });
    std::string out;
    for (auto it = first; it != last; ++it) out += it->second;
    return out;
}

/** The zip's file name without its extension, or nullopt when there is none or it is no text.  */
std::optional<std::string> zip_stem(const fs::path& path)
{
    const std::string file = path.filename().string();
    if (file.empty() || file == "." || file == ".." || !is_valid_utf8(file)) return std::nullopt;
    const std::size_t dot = file.rfind('.');
    // Only the last extension goes, so "Song.v2.zip" gives "Song.v2". A name whose only dot comes
    // first, such as ".zip", is kept whole rather than becoming empty.
    if (dot == std::string::npos || dot == 0) return file;
    return file.substr(0, dot);
}

// Returns a copy because libzip owns the text; open_zip must take it before zip_error_fini
// releases it.
std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

constexpr std::string_view kZipLogTarget = "app::cloud";

/** Why an entry (its whole name `raw`, its file name `file`) cannot be a file of the song; none
    when it can.  */
std::optional<std::string_view> unusable_name(std::string_view raw, std::string_view file)
{
    // The whole entry name is tested here, folders included, since the song's name may later be
    // taken from the top folder. The other two tests concern the file name alone.
    if (!is_valid_utf8(raw)) return "o nome não é texto UTF-8";
    if (!is_plain_file_name(file)) return "nome de arquivo não permitido";
    if (file.size() > kLongestEntryName) return "nome longo demais";
    return std::nullopt;
}

// zip_discard closes the archive without writing anything back, which suits a handle that is only
// read from.
struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

/** Opens the file (the system's text) and reads its directory (`no_zip` or libzip's text).  */
Result<ZipHandle> open_zip(const fs::path& path, std::optional<std::string_view> no_zip)
{
    // Only a regular file: a FIFO dropped in place of a zip would otherwise be waited on.
    platform::ReadRefusal refusal = platform::ReadRefusal::none;
    auto opened = platform::open_regular_file(path, &refusal);
    if (!opened) {
        // A folder, a FIFO or a device is there but holds no zip.
        std::error_code ec;
        if (no_zip && (refusal != platform::ReadRefusal::none || fs::is_directory(path, ec))) return Error{std::string(*no_zip)};
        return std::move(opened).error();
    }
    // Until the stream exists `opened` still owns the descriptor, so the return on failure closes
    // it. Releasing it earlier would leak it there.
    std::FILE* file = ::fdopen(opened->fd(), "rb");
    if (file == nullptr) return Error{system_text(errno)};
    (void)opened->release();  // the stream owns it now
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (source == nullptr) {
        // No source was made to take over the stream, so it is closed by hand. Once a source
        // exists, freeing the source closes the stream.
        std::fclose(file);
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return Error{std::move(text)};
    }
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (za == nullptr) {
        // zip_open_from_source takes over the source only on success; after a failure it still has
        // to be freed here.
        zip_source_free(source);
        std::string text = no_zip ? std::string(*no_zip) : zip_error_text(&error);
        zip_error_fini(&error);
        return Error{std::move(text)};
    }
    zip_error_fini(&error);
    return ZipHandle(za);
}

Result<std::uint64_t> statvfs_free_space(const fs::path& folder)
{
    struct statvfs st{};
    if (::statvfs(folder.c_str(), &st) != 0) return Error{system_text(errno)};
    // f_bavail counts blocks of f_frsize bytes open to ordinary users: 1000 blocks of 4096 give
    // 4096000. The cast comes first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

bool is_audio_file(std::string_view name)
{
    return ends_with_any(lower_ascii(name), {".wav", ".mp3", ".m4a", ".flac", ".ogg", ".aif", ".aiff"});
}

bool is_song_folder_name(std::string_view name) noexcept
{
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 brings the NUL into the set; without it the view would end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool is_plain_file_name(std::string_view name) noexcept
{
    return is_song_folder_name(name) && name.find(':') == std::string_view::npos;
}

// Reads the directory and unpacks nothing. Entries pass a fixed order of filters, and only a
// wanted kind of file with an unusable name is reported in `skipped`; the rest drop out silently.
// What passes keeps its index, by which ZipReader::unpack finds it again.
Result<ZipCheck> check_upload_zip(const fs::path& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return Error{"não consegui abrir o arquivo: " + system_text(errno)};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kLargestZip) return Error{"o .zip passa de 4 GB: divida em partes menores"};

    auto zip = open_zip(path, "esse arquivo não é um .zip válido");
    if (!zip) return std::move(zip).error();
    zip_t* za = zip->get();

    ZipCheck check;
    check.size = size;
    std::set<std::string> seen;
    std::set<std::string> top_folders;
    bool any_audio = false;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t entry;
        zip_stat_init(&entry);
        // The name's own bytes: the reader's guess would turn some non-UTF-8 names into text.
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &entry) != 0 || (entry.valid & ZIP_STAT_NAME) == 0)
            return Error{zip_error_text(zip_get_error(za))};
        const std::string_view raw = entry.name;
        if (raw.ends_with('/') || raw.ends_with('\\')) continue;
        std::string normalised(raw);
        // From here on '/' is the only separator, so the folder and file cuts below also work for
        // "Song\Kick.wav". `raw` still holds the bytes as stored, for the UTF-8 test.
        std::replace(normalised.begin(), normalised.end(), '\\', '/');
        if (normalised.size() > 8 && normalised.starts_with("__MACOSX/")) continue;
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
        const std::string file = normalised.substr(normalised.rfind('/') + 1);
        if (file.empty() || file.starts_with('.') || file == "_original.zip") continue;
        const bool audio = is_audio_file(file);
        if (!audio && !is_kept_other_file(file)) continue;
        // A name that cannot become a file here, nor in the cloud, is passed over like such a
        // file in a song folder, rather than refusing the song once it is being unpacked: one
        // that is no UTF-8 text (whatever the entry's UTF-8 flag says; overlong forms such as
        // C0 AF included), one with a ":" and one too long for a file name.
        if (const std::optional<std::string_view> why = unusable_name(raw, file)) {
            check.skipped.push_back(platform::to_utf8_lossy(normalised) + ": " + std::string(*why));
            engine::logger(kZipLogTarget)->warn("entrada do .zip deixada de fora: {}", check.skipped.back());
            continue;
        }
        // Folders are dropped on unpacking by name, so "A/Kick.wav" and "B/kick.WAV" collide and
        // the first in directory order wins. A duplicate also adds nothing to top_folders.
        if (!seen.insert(lower_unicode(file)).second) continue;
        const std::size_t slash = normalised.find('/');
        // A file at the root is recorded as an empty folder name, so one such file next to "Song/"
        // makes two entries and stops "Song" from naming the song.
        top_folders.insert(slash == std::string::npos ? std::string() : normalised.substr(0, slash));
        any_audio = any_audio || audio;
        check.entries.push_back({file, static_cast<std::uint64_t>(i), (entry.valid & ZIP_STAT_SIZE) ? entry.size : 0});
    }
    if (!any_audio) return Error{"esse .zip não tem nenhum arquivo de áudio (WAV ou MP3)"};

    std::string raw_name;
    // One shared top folder names the song: "Song/a.wav" and "Song/b.wav" give "Song". With
    // several folders, or files at the root, the zip's own file name is used.
    if (top_folders.size() == 1 && !top_folders.begin()->empty()) raw_name = *top_folders.begin();
    else raw_name = zip_stem(path).value_or(std::string(kDefaultSongName));
    check.name = clean_song_name(raw_name);
    // Cleaning can leave nothing, as with a folder called "...".
    if (check.name.empty()) check.name = kDefaultSongName;
    return check;
}

struct ZipReader::Impl {
    ZipHandle zip;
    FreeSpaceProbe free_space = statvfs_free_space;
};

// The moves and the destructor are defined below Impl because destroying it needs the complete
// type. A reader that was moved from has no Impl, so it may only be assigned to or destroyed.
ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const fs::path& path)
{
    auto zip = open_zip(path, std::nullopt);
    if (!zip) return std::move(zip).error();
    auto impl = std::make_unique<Impl>();
    impl->zip = std::move(*zip);
    return ZipReader(std::move(impl));
}

void ZipReader::set_free_space_probe(FreeSpaceProbe probe) noexcept
{
    // A null probe brings back the real one, so unpack can call free_space without testing it.
    impl_->free_space = probe != nullptr ? probe : statvfs_free_space;
}

// The entry is found by its index alone, so it must come from a check of the same zip. An existing
// target is overwritten, and once it has been opened any failure removes it.
Result<void> ZipReader::unpack(const ZipCheckEntry& entry, const fs::path& target)
{
    zip_t* za = impl_->zip.get();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, entry.index, 0, &st) != 0) return Error{zip_error_text(zip_get_error(za))};
    const std::uint64_t expected = (st.valid & ZIP_STAT_SIZE) ? st.size : entry.size;

    fs::path folder = target.parent_path();
    // A bare file name has no parent path, and statvfs needs a folder to ask about.
    if (folder.empty()) folder = ".";
    auto free_space = impl_->free_space(folder);
    if (!free_space) return std::move(free_space).error();
    // Refused before the target is opened, so a lack of space leaves an existing file there
    // untouched. The same holds for an entry that cannot be opened below.
    if (expected > *free_space) return Error{system_text(ENOSPC)};

    std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(za, entry.index, 0));
    if (!in) return Error{zip_error_text(zip_get_error(za))};

    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error{system_text(errno)};
    // The callers build the Error, and with it the text for errno, before close and unlink run and
    // could change errno.
    const auto fail = [&](Error error) -> Result<void> {
        ::close(fd);
        ::unlink(target.c_str());
        return error;
    };

    std::vector<char> buffer(kCopyBuffer);
    std::uint64_t yielded = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(Error{std::string(kZipCorrupt) + zip_error_text(zip_file_get_error(in.get()))});
        if (n == 0) break;
        yielded += static_cast<std::uint64_t>(n);
        // Tested before the write, so the file never grows past the size that was compared with
        // the free space.
        if (yielded > expected)
            return fail(Error{std::string(kZipCorrupt) + "\"" + entry.name + "\" rende mais bytes do que o diretório diz"});
        // write may take fewer bytes than offered, so `done` moves on by what was taken and the
        // rest is offered again. An interrupted call is simply repeated.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(Error{system_text(errno)});
            }
            done += w;
        }
    }
    if (yielded != expected)
        return fail(Error{std::string(kZipCorrupt) + "\"" + entry.name + "\" rende menos bytes do que o diretório diz"});
    // `fail` is not used here because it would close the descriptor a second time. A late write
    // error can first show up in close, so its result counts, and errno is saved before unlink can
    // change it.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return Error{system_text(err)};
    }
    return ok();
}

}  // namespace tavrilen::app::cloud
