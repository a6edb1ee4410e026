// Fixtures for the updater's tests: minisign keys and signatures made with Debian's `minisign`
// in a temporary folder, and gzip-compressed tar packages built in memory. Header-only: the
// shell's tests use them too.  [test]
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/testing/read_back.h"

namespace tavrilen::platform::testing {

/** A fresh temporary folder, removed with the object.  */
class TempDir {
public:
    TempDir();
    ~TempDir();
    // A copy would share the path, and whichever object went first would remove the folder under
    // the other. Deleting the copy also leaves the class without a move.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    // Stays empty when the folder could not be created.
    std::filesystem::path path_;
};

// Tests ask this first and skip when the program is missing, instead of failing.
[[nodiscard]] bool minisign_available();

/** A key pair made by `minisign -G` in `dir`: the public-key file's text.  */
struct Signer {
    // Not owned: the folder, with the secret key in it, must still exist whenever `sign` is
    // called.
    std::filesystem::path dir;
    std::string public_key_file;
    /** The signature file of `data` ("ED" by default, "Ed" with legacy).  */
    [[nodiscard]] std::string sign(const std::string& data, bool legacy = false,
                                   const std::string& trusted_comment = "release") const;
};
// Gives nullopt when the minisign command fails.
[[nodiscard]] std::optional<Signer> make_signer(const std::filesystem::path& dir);

enum class EntryKind { file, dir, symlink, hardlink, device };

// One archive member; what `content` means depends on `kind`, and directories and devices ignore
// it.
struct TarEntry {
    std::string name;
    EntryKind kind = EntryKind::file;
    std::string content;  // a file's bytes, or a link's target
    // Permission bits only, as the file type comes from `kind`. The default applies to directories
    // too, so one that needs the execute bit must set it.
    int mode = 0644;
};

/** A .tar.gz in memory.  */
[[nodiscard]] std::string make_targz(const std::vector<TarEntry>& entries);

// A file that cannot be read gives an empty string, the same as an empty file.
[[nodiscard]] std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

// ---- Definitions ----


inline TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrilen-update-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

inline TempDir::~TempDir()
{
    std::error_code ec;
    // Adds owner rights to the top folder only, without descending, so that a folder a test made
    // read-only can still be emptied.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// The shell returns a nonzero status when it cannot find the command, so a missing program and a
// failing one both give false.
inline bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

inline std::string read_text(const std::filesystem::path& p) { return testing::read_back(p).value_or(std::string()); }

inline void write_text(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::optional<Signer> make_signer(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    // -W makes a key without a password, so nothing waits for input, and -f replaces a key pair
    // left in the folder. The path sits in single quotes, which lets it hold spaces but not a
    // quote.
    const std::string cmd = "cd '" + dir.string() + "' && minisign -G -W -f -p k.pub -s k.sec >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return Signer{dir, read_text(dir / "k.pub")};
}

inline std::string Signer::sign(const std::string& data, bool legacy, const std::string& trusted_comment) const
{
    write_text(dir / "data", data);
    // -l selects the legacy "Ed" form; without it the signature is made over the digest.
    const std::string cmd = "cd '" + dir.string() + "' && minisign -S -W " + (legacy ? "-l " : "") +
                            "-s k.sec -m data -x data.sig -t '" + trusted_comment + "' >/dev/null 2>&1";
    // An empty string marks a failed command.
    if (std::system(cmd.c_str()) != 0) return {};
    return read_text(dir / "data.sig");
}

inline std::string make_targz(const std::vector<TarEntry>& entries)
{
    std::size_t room = 1 << 20;  // headers and gzip's overhead on incompressible bytes
    // For one file of 5,000,000 bytes the room is 1,048,576 + 5,000,000 + 50,000 = 6,098,576. The
    // buffer is sized up front because libarchive writes into it directly and cannot enlarge it.
    for (const TarEntry& e : entries) room += e.content.size() + e.content.size() / 100;
    std::string out(room, '\0');
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // A last block size of 1 turns off the padding of the final block, so the result ends where
    // the gzip stream does.
    archive_write_set_bytes_in_last_block(a, 1);
    for (;;) {
        // libarchive keeps the addresses of the buffer and of `used` until the close, so neither
        // may move in between.
        if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) break;
        for (const TarEntry& e : entries) {
            archive_entry* en = archive_entry_new();
            archive_entry_set_pathname(en, e.name.c_str());
            archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
            switch (e.kind) {
            case EntryKind::file:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
                break;
            case EntryKind::dir: archive_entry_set_filetype(en, AE_IFDIR); break;
            case EntryKind::symlink:
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.content.c_str());
                break;
            case EntryKind::hardlink:
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.content.c_str());
                break;
            case EntryKind::device:
                archive_entry_set_filetype(en, AE_IFCHR);
                // The device exists only as a header in the archive, so no privilege is needed to
                // make it.
                archive_entry_set_rdev(en, makedev(1, 3));
                break;
            }
            archive_write_header(a, en);
            // Only regular files have a body; for links `content` was already used as the target.
            if (e.kind == EntryKind::file && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
            archive_entry_free(en);
        }
        archive_write_close(a);
        break;
    }
    archive_write_free(a);
    // Cuts the zero-filled rest, leaving exactly the bytes written.
    out.resize(used);
    return out;
}

}  // namespace tavrilen::platform::testing
