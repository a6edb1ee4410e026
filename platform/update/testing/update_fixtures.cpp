/*
 * Builds test inputs for the updater by running the `minisign` program through the shell and by
 * writing tar packages with libarchive. A signer is tied to a folder: key generation leaves the
 * key pair there, and later signing runs in that same folder. Failures of the program come back as
 * an empty optional or an empty string, so callers check the result before using it.
 */
#include "platform/update/testing/update_fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/sysmacros.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

namespace tavrilen::platform::testing {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-update-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real name only after it
    // succeeds.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken write access away from the folder, which would stop its entries from
    // being removed. The error code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // The stream is flushed and closed on return, so a program started next reads the whole text.
    out << text;
}

std::optional<Signer> make_signer(const fs::path& dir)
{
    fs::create_directories(dir);
    const std::string cmd = "cd '" + dir.string() + "' && minisign -G -W -f -p k.pub -s k.sec >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return Signer{dir, read_text(dir / "k.pub")};
}

std::string Signer::sign(const std::string& data, bool legacy, const std::string& trusted_comment) const
{
    // The files `data` and `data.sig` are reused by later calls, so one signer must not sign from
    // two threads at once.
    write_text(dir / "data", data);
    const std::string cmd = "cd '" + dir.string() + "' && minisign -S -W " + (legacy ? "-l " : "") +
                            "-s k.sec -m data -x data.sig -t '" + trusted_comment + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_text(dir / "data.sig");
}

std::string make_targz(const std::vector<TarEntry>& entries)
{
    std::string out(1 << 20, '\0');
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);
    // The loop runs once; it exists so that a failed open can break out to the shared cleanup.
    for (;;) {
        if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) break;
        for (const TarEntry& e : entries) {
            archive_entry* en = archive_entry_new();
            archive_entry_set_pathname(en, e.name.c_str());
            archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
            switch (e.kind) {
            case EntryKind::file:
                archive_entry_set_filetype(en, AE_IFREG);
                // A tar header comes before its data and states the length, so the size has to be
                // set before the header is written.
                archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
                break;
            case EntryKind::dir: archive_entry_set_filetype(en, AE_IFDIR); break;
            case EntryKind::symlink:
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.content.c_str());
                break;
            case EntryKind::hardlink:
                // A hard link is a regular entry with a link target; it carries no data of its
                // own.
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.content.c_str());
                break;
            case EntryKind::device:
                archive_entry_set_filetype(en, AE_IFCHR);
                archive_entry_set_rdev(en, makedev(1, 3));
                break;
            }
            archive_write_header(a, en);
            if (e.kind == EntryKind::file && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
            archive_entry_free(en);
        }
        // Closing flushes the gzip stream and brings `used` to its final value, so it must come
        // before the resize.
        archive_write_close(a);
        break;
    }
    archive_write_free(a);
    out.resize(used);
    return out;
}

}  // namespace tavrilen::platform::testing
