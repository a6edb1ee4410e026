#include "platform/update/install.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrilen::platform {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};

Error bad_package(std::string why) { return Error{std::move(why)}.wrap(std::string(kBadPackage)); }

/** The entry's name as safe relative pieces ("./" and empty steps dropped); empty when refused.  */
std::optional<std::vector<std::string>> safe_pieces(std::string_view name)
{
    if (name.empty() || name.starts_with('/')) return std::nullopt;
    std::vector<std::string> pieces;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view piece = name.substr(0, slash);
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return pieces;
}

Result<void> make_dirs(const fs::path& root, const std::vector<std::string>& pieces, std::size_t count)
{
    fs::path at = root;
    for (std::size_t i = 0; i < count; ++i) {
        at /= pieces[i];
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            return Error{std::strerror(errno)}.wrap("nao consegui criar '" + at.string() + "'");
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return bad_package("'" + at.string() + "' nao e pasta");
    }
    return ok();
}

Result<void> write_entry(archive* a, const fs::path& target, mode_t mode)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0755);
    if (fd < 0) {
        if (errno == EEXIST) return bad_package("nome repetido '" + target.filename().string() + "'");
        return Error{std::strerror(errno)}.wrap("nao consegui criar '" + target.string() + "'");
    }
    Result<void> result = ok();
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            result = bad_package(archive_error_string(a) != nullptr ? archive_error_string(a) : "dados ilegiveis");
            break;
        }
        const auto* p = static_cast<const char*>(block);
        std::size_t left = size;
        off_t at = static_cast<off_t>(offset);
        while (left > 0) {
            const ssize_t n = ::pwrite(fd, p, left, at);
            if (n < 0) {
                if (errno == EINTR) continue;
                result = Error{std::strerror(errno)}.wrap("nao consegui gravar '" + target.string() + "'");
                break;
            }
            p += n;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        if (!result) break;
    }
    if (result && ::fsync(fd) != 0) result = Error{std::strerror(errno)}.wrap("nao consegui gravar '" + target.string() + "'");
    ::close(fd);
    return result;
}

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view stem)
{
    std::string pattern = (parent / (std::string(stem) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error{std::strerror(errno)}.wrap("nao consegui criar a pasta temporaria em '" + parent.string() + "'");
    }
    return fs::path(pattern);
}

bool is_real_dir(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/** What carry_over moved, to put back when the install fails after it.  */
using Moves = std::vector<std::pair<fs::path, fs::path>>;

void undo_moves(const Moves& moved)
{
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)::rename(it->second.c_str(), it->first.c_str());
}

/** Moves into `fresh` every entry of `old` that `fresh` lacks; a folder both hold is merged the
    same way, and an entry the package holds itself is the package's. The user's data (the
    portable `dados/`, `models/`, `portatil.txt`...) keeps its bytes and modes: it is renamed,
    never copied. Each move is recorded in `moved`.  */
Result<void> carry_over(const fs::path& old, const fs::path& fresh, Moves& moved)
{
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename());
    if (ec) return Error{ec.message()}.wrap("nao consegui ler '" + old.string() + "'");
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
        const fs::path from = old / name;
        const fs::path to = fresh / name;
        struct stat st {};
        if (::lstat(to.c_str(), &st) != 0) {
            if (::rename(from.c_str(), to.c_str()) != 0) {
                return Error{std::strerror(errno)}.wrap("nao consegui levar '" + from.string() + "' para a nova versao");
            }
            moved.emplace_back(from, to);
        } else if (S_ISDIR(st.st_mode) && is_real_dir(from)) {
            if (auto r = carry_over(from, to, moved); !r) return r;
        }
    }
    return ok();
}

bool is_executable_file(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

Result<void> check_install_dir_writable(const fs::path& install_dir)
{
    const fs::path parent = install_dir.parent_path();
    if (::access(install_dir.c_str(), W_OK | X_OK) != 0 || ::access(parent.c_str(), W_OK | X_OK) != 0) {
        return Error{std::string(kSystemPackage)};
    }
    return ok();
}

Result<fs::path> unpack_package(std::span<const std::uint8_t> package, const fs::path& install_dir)
{
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) return Error{"nao consegui ler o pacote"};
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return bad_package(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "formato");
    }
    auto made = make_private_dir(install_dir.parent_path(), ".tavrilen-update-");
    if (!made) return std::move(made).error();
    const fs::path root = *made;
    auto fail = [&](Error e) -> Result<fs::path> {
        remove_quietly(root);
        return e;
    };
    ::chmod(root.c_str(), 0700);

    archive_entry* entry = nullptr;
    std::size_t entries = 0;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            return fail(bad_package(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "cabecalho"));
        }
        ++entries;
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name != nullptr ? raw_name : "";
        const auto pieces = safe_pieces(name);
        if (!pieces) return fail(bad_package("nome proibido '" + name + "'"));
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
            return fail(bad_package("link '" + name + "'"));
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (auto d = make_dirs(root, *pieces, pieces->size()); !d) return fail(std::move(d).error());
            continue;
        }
        if (type != AE_IFREG) return fail(bad_package("entrada que nao e arquivo nem pasta '" + name + "'"));
        if (pieces->empty()) return fail(bad_package("nome proibido '" + name + "'"));
        if (auto d = make_dirs(root, *pieces, pieces->size() - 1); !d) return fail(std::move(d).error());
        fs::path target = root;
        for (const auto& p : *pieces) target /= p;
        if (auto w = write_entry(a.get(), target, archive_entry_perm(entry)); !w) return fail(std::move(w).error());
    }
    if (entries == 0) return fail(bad_package("pacote vazio"));

    // The program folder is the top of the archive, or its only top-level folder.
    fs::path program = root;
    if (!is_executable_file(root / "tavrilen")) {
        std::vector<fs::path> tops;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec)) tops.push_back(e.path());
        if (tops.size() == 1 && fs::is_directory(tops[0]) && is_executable_file(tops[0] / "tavrilen")) {
            program = tops[0];
        } else {
            return fail(bad_package("falta o executavel 'tavrilen'"));
        }
    }
    if (program == root) return root;
    // Move the inner folder up to its own private name so the caller gets one folder.
    auto outer = make_private_dir(install_dir.parent_path(), ".tavrilen-update-");
    if (!outer) return fail(std::move(outer).error());
    const fs::path moved = *outer / "p";
    if (::rename(program.c_str(), moved.c_str()) != 0) {
        remove_quietly(*outer);
        return fail(Error{std::strerror(errno)}.wrap("nao consegui preparar a atualizacao"));
    }
    remove_quietly(root);
    return moved;
}

Result<void> install_package(std::span<const std::uint8_t> package, const fs::path& install_dir)
{
    if (auto w = check_install_dir_writable(install_dir); !w) return w;
    auto unpacked = unpack_package(package, install_dir);
    if (!unpacked) return std::move(unpacked).error();
    const fs::path fresh = *unpacked;
    const fs::path fresh_holder = fresh.filename() == "p" ? fresh.parent_path() : fs::path{};
    auto cleanup = [&] { remove_quietly(fresh_holder.empty() ? fresh : fresh_holder); };

    // Whatever the package lacks goes over into the new folder; a failure from here on puts it
    // back before the fresh folder is removed.
    Moves moved;
    const auto give_back = [&] {
        undo_moves(moved);
        cleanup();
    };
    if (auto carried = carry_over(install_dir, fresh, moved); !carried) {
        give_back();
        return carried;
    }
    auto old_holder = make_private_dir(install_dir.parent_path(), ".tavrilen-old-");
    if (!old_holder) {
        give_back();
        return std::move(old_holder).error();
    }
    const fs::path old = *old_holder / "p";
    if (::rename(install_dir.c_str(), old.c_str()) != 0) {
        const int err = errno;
        give_back();
        remove_quietly(*old_holder);
        return Error{std::strerror(err)}.wrap("nao consegui trocar a pasta do programa");
    }
    if (::rename(fresh.c_str(), install_dir.c_str()) != 0) {
        const int err = errno;
        (void)::rename(old.c_str(), install_dir.c_str());  // the old folder back
        give_back();
        remove_quietly(*old_holder);
        return Error{std::strerror(err)}.wrap("nao consegui trocar a pasta do programa");
    }
    ::chmod(install_dir.c_str(), 0755);
    if (!fresh_holder.empty()) remove_quietly(fresh_holder);
    remove_quietly(*old_holder);
    return ok();
}

}  // namespace tavrilen::platform
