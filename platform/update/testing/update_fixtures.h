// Fixtures for the updater's tests: minisign keys and signatures made with Debian's `minisign`
// in a temporary folder, and gzip-compressed tar packages built in memory.  [test]
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrilen::platform::testing {

/** A fresh temporary folder, removed with the object.  */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

[[nodiscard]] bool minisign_available();

/** A key pair made by `minisign -G` in `dir`: the public-key file's text.  */
struct Signer {
    std::filesystem::path dir;
    std::string public_key_file;
    /** The signature file of `data` ("ED" by default, "Ed" with legacy).  */
    [[nodiscard]] std::string sign(const std::string& data, bool legacy = false,
                                   const std::string& trusted_comment = "release") const;
};
[[nodiscard]] std::optional<Signer> make_signer(const std::filesystem::path& dir);

enum class EntryKind { file, dir, symlink, hardlink, device };

struct TarEntry {
    std::string name;
    EntryKind kind = EntryKind::file;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0644;
};

/** A .tar.gz in memory.  */
[[nodiscard]] std::string make_targz(const std::vector<TarEntry>& entries);

[[nodiscard]] std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace tavrilen::platform::testing
