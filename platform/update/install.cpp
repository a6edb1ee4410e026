/*
 * Replaces the program folder with the contents of a gzipped tar while keeping what the user
 * added. The package is unpacked into a private folder beside the program folder, the entries to
 * keep are renamed into it, a list of shipped paths is written, and two renames then swap the
 * folders. That list is what the next install uses to tell shipped files from the user's. Working
 * in the same parent folder lets plain renames do the moving, and each move is recorded so that a
 * failed install can reverse it.
 */
#include "platform/update/install.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace tavrilen::platform {

namespace fs = std::filesystem;

namespace {

/** The user's at the top of the program folder, whatever a package holds.  */
constexpr std::array<std::string_view, 3> kUserDataNames = {"dados", "models", "portatil.txt"};

struct ArchiveCloser {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};

// Puts the common "bad package" text around the specific reason.
Error bad_package(std::string why) { return Error{std::move(why)}.wrap(std::string(kBadPackage)); }

/** The entry's name as safe relative pieces ("./" and empty steps dropped); empty when refused.  */
std::optional<std::vector<std::string>> safe_pieces(std::string_view name)
{
    // Absolute names and any ".." step are refused, even one that would stay inside, such as
    // "a/../b". "a//b/./c" gives a, b, c, while "./" gives an empty list, which means the root
    // itself.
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

// Creates the first `count` pieces one level at a time. A file's caller passes one less than its
// piece count, so the file name itself is not made a folder.
Result<void> make_dirs(const fs::path& root, const std::vector<std::string>& pieces, std::size_t count)
{
    fs::path at = root;
    for (std::size_t i = 0; i < count; ++i) {
        at /= pieces[i];
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            return Error{std::strerror(errno)}.wrap("nao consegui criar '" + at.string() + "'");
        }
        // mkdir also reports EEXIST for a file or a link, so each level is looked at. lstat does
        // not follow a link, hence a link to a folder is refused too.
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return bad_package("'" + at.string() + "' nao e pasta");
    }
    return ok();
}

Result<void> write_entry(archive* a, const fs::path& target, mode_t mode)
{
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The mask
    // drops set-id bits and write access for group and others: 0775 becomes 0755, 0666 becomes
    // 0644.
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
        // Each block carries its own offset, so it is written at that place and not simply after
        // the last one.
        const auto* p = static_cast<const char*>(block);
        std::size_t left = size;
        off_t at = static_cast<off_t>(offset);
        while (left > 0) {
            // pwrite may write less than asked, so pointer, offset and remainder move on by what
            // was written; an interrupted call is repeated.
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
    // Write errors can surface as late as here, so the file counts as written only after fsync
    // succeeds.
    if (result && ::fsync(fd) != 0) result = Error{std::strerror(errno)}.wrap("nao consegui gravar '" + target.string() + "'");
    ::close(fd);
    return result;
}

// For clean-up, where an earlier error is usually the one to report: a failure to remove is
// ignored.
void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view stem)
{
    // mkdtemp replaces the six X in place and creates the folder for its owner alone, so the
    // string holds the real name afterwards.
    std::string pattern = (parent / (std::string(stem) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error{std::strerror(errno)}.wrap("nao consegui criar a pasta temporaria em '" + parent.string() + "'");
    }
    return fs::path(pattern);
}

bool is_real_dir(const fs::path& p)
{
    struct stat st {};
    // lstat, so a link to a folder does not count and is not merged into.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/** What carry_over moved, to put back when the install fails after it.  */
using Moves = std::vector<std::pair<fs::path, fs::path>>;

void undo_moves(const Moves& moved)
{
    // Goes from the newest move to the oldest, renaming each entry from its new place to its old
    // one.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)::rename(it->second.c_str(), it->first.c_str());
}

/** The paths the earlier installs brought, or none when the program folder has no readable
    list (an install made before the list existed).  */
std::optional<std::set<std::string>> load_shipped_list(const fs::path& install_dir)
{
    const fs::path list = install_dir / std::string(kShippedListName);
    struct stat st {};
    if (::lstat(list.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;  // never a list through a link
    auto bytes = read_file_bytes(list, kMaxShippedListBytes);
    if (!bytes) return std::nullopt;
    return read_shipped_list(*bytes);
}

/** Every path under `root` ("/" between names), but the top-level user data and the list.  */
std::set<std::string> paths_under(const fs::path& root)
{
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // The first step of the relative path decides: "dados/x" is left out because of "dados",
        // but "lib/dados" is kept.
        const std::string top = it->path().lexically_relative(root).begin()->string();
        if (is_user_data_name(top) || top == kShippedListName) {
            // Skips the whole tree below a top-level user folder instead of filtering it entry by
            // entry.
            if (it.depth() == 0 && it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        out.insert(it->path().lexically_relative(root).generic_string());
    }
    return out;
}

/** `path` and every listed path below it.  */
void add_listed_under(const std::string& path, const std::set<std::string>& listed, std::set<std::string>& into)
{
    if (listed.contains(path)) into.insert(path);
    // The set is sorted, so all paths beginning with "lib/" stand together. The search starts at
    // "lib/" and not at "lib", because "lib-x" sorts between the two and would end the loop early.
    const std::string below = path + "/";
    for (auto it = listed.lower_bound(below); it != listed.end() && it->starts_with(below); ++it) into.insert(*it);
}

/** Takes `path` and every path below it out of `paths`.  */
void erase_under(const std::string& path, std::set<std::string>& paths)
{
    paths.erase(path);
    // The slash keeps neighbours apart: erasing "lib" takes "lib/a" but leaves "lib-x". erase
    // returns the next position, so the loop does not step on a removed element.
    const std::string below = path + "/";
    for (auto it = paths.lower_bound(below); it != paths.end() && it->starts_with(below);) it = paths.erase(it);
}

/** What carry_over knows of the two folders.  */
struct Carry {
    /** What the earlier installs brought; none when unknown.  */
    const std::optional<std::set<std::string>>& shipped_before;
    /** What the new install brings: the package's paths, and the earlier installs' entries that
        move over.  */
    std::set<std::string>& shipped_now;
    Moves& moved;
};

Result<void> move_over(const fs::path& from, const fs::path& to, Moves& moved)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Error{std::strerror(errno)}.wrap("nao consegui levar '" + from.string() + "' para a nova versao");
    }
    // Recorded only after the rename worked, so undo_moves has no entry for a move that did not
    // happen.
    moved.emplace_back(from, to);
    return ok();
}

/** Gives `fresh` what it must keep of `old` (`rel` is their path in the program folder, "" at
    the top): the user's entries win, the package's other entries stay, and folders both hold
    are merged the same way. Entries are renamed, never copied; each move is recorded.  */
Result<void> carry_over(const fs::path& old, const fs::path& fresh, const std::string& rel, Carry& carry)
{
    std::error_code ec;
    // The names are collected before anything moves, because renaming entries out of a folder
    // while iterating over it could make the iterator miss some.
    std::vector<fs::path> names;
    for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename());
    if (ec) return Error{ec.message()}.wrap("nao consegui ler '" + old.string() + "'");
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
        const std::string path = rel.empty() ? name.string() : rel + "/" + name.string();
        if (rel.empty() && name == kShippedListName) continue;  // written anew
        const fs::path from = old / name;
        const fs::path to = fresh / name;
        // An entry is the user's if it has a reserved name at the top or is missing from the
        // earlier list. Without a list nothing but the reserved names can be told apart, so the
        // package wins where both have an entry.
        const bool users = (rel.empty() && is_user_data_name(name.string())) ||
                           (carry.shipped_before && !carry.shipped_before->contains(path));
        struct stat st {};
        // The new folder has nothing of that name, so the old entry moves over whole, even a
        // shipped one that the package no longer brings.
        if (::lstat(to.c_str(), &st) != 0) {
            if (auto r = move_over(from, to, carry.moved); !r) return r;
            // A shipped folder may also hold the user's files, so only the paths already listed
            // are listed again. Without an earlier list nothing is added, and these entries count
            // as the user's next time.
            if (!users && carry.shipped_before) add_listed_under(path, *carry.shipped_before, carry.shipped_now);
        } else if (S_ISDIR(st.st_mode) && is_real_dir(from)) {
            // Both sides are folders: go inside and decide entry by entry, whoever the folder
            // belongs to.
            if (auto r = carry_over(from, to, path, carry); !r) return r;
        } else if (users) {
            // The package's entry of that name gives way to the user's.
            std::error_code removed;
            fs::remove_all(to, removed);
            if (removed) return Error{removed.message()}.wrap("nao consegui abrir lugar para '" + from.string() + "'");
            // The replaced paths must leave the new list, or the next install would take the
            // user's entry for a shipped one.
            erase_under(path, carry.shipped_now);
            if (auto r = move_over(from, to, carry.moved); !r) return r;
        }
    }
    return ok();
}

/** The list of `paths`, each followed by a NUL byte.  */
std::string shipped_list_bytes(const std::set<std::string>& paths)
{
    std::string out;
    // NUL is the one byte a Linux path cannot contain, so names with spaces or line breaks
    // survive. {"a", "b/c"} becomes a, NUL, b/c, NUL.
    for (const std::string& p : paths) {
        out += p;
        out += '\0';
    }
    return out;
}

bool is_executable_file(const fs::path& p)
{
    struct stat st {};
    // A link does not count, and of the execute bits only the owner's is looked at.
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

bool is_user_data_name(std::string_view top_level_name)
{
    return std::find(kUserDataNames.begin(), kUserDataNames.end(), top_level_name) != kUserDataNames.end();
}

std::set<std::string> read_shipped_list(std::string_view bytes)
{
    std::set<std::string> out;
    while (!bytes.empty()) {
        // Empty pieces are skipped, and a last piece without its NUL is still taken.
        const auto nul = bytes.find('\0');
        const std::string_view piece = bytes.substr(0, nul);
        if (!piece.empty()) out.emplace(piece);
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
    }
    return out;
}

Result<void> check_install_dir_writable(const fs::path& install_dir)
{
    const fs::path parent = install_dir.parent_path();
    // The program folder is written to when entries move out of it; its parent is written to for
    // the temporary folders and the swap.
    if (::access(install_dir.c_str(), W_OK | X_OK) != 0 || ::access(parent.c_str(), W_OK | X_OK) != 0) {
        return Error{std::string(kSystemPackage)};
    }
    return ok();
}

// Returns a folder that the caller must move or remove: either the unpacking folder itself or a
// folder "p" inside a second private one. Errors after the first folder is made remove it.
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
    // Every error return below goes through this, so a half-unpacked folder does not stay behind.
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
        // Links of both kinds are refused outright, so later entries cannot be written through
        // one.
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
            return fail(bad_package("link '" + name + "'"));
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (auto d = make_dirs(root, *pieces, pieces->size()); !d) return fail(std::move(d).error());
            continue;
        }
        if (type != AE_IFREG) return fail(bad_package("entrada que nao e arquivo nem pasta '" + name + "'"));
        // A name such as "./" has no pieces: fine for a folder, where it is the root, but a file
        // needs a name.
        if (pieces->empty()) return fail(bad_package("nome proibido '" + name + "'"));
        // Parent folders are made here as well, because an archive may list a file without listing
        // its folder first.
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
        // Exactly one top-level entry is accepted here, a folder with the executable directly
        // inside. "x/tavrilen" next to a stray "README" is refused.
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
    // After the rename only the outer shell is left of the first folder.
    remove_quietly(root);
    return moved;
}

// All the preparation happens in the fresh folder; the program folder itself is renamed only at
// the end. While entries are being carried over, however, they are already leaving the old folder,
// so each failure from then on has to call give_back().
Result<void> install_package(std::span<const std::uint8_t> package, const fs::path& install_dir)
{
    if (auto w = check_install_dir_writable(install_dir); !w) return w;
    auto unpacked = unpack_package(package, install_dir);
    if (!unpacked) return std::move(unpacked).error();
    const fs::path fresh = *unpacked;
    // unpack_package returns a path ending in "p" when it used a holder folder. The holder is then
    // what must be removed, or it would stay behind empty.
    const fs::path fresh_holder = fresh.filename() == "p" ? fresh.parent_path() : fs::path{};
    auto cleanup = [&] { remove_quietly(fresh_holder.empty() ? fresh : fresh_holder); };

    // The package's own copy of the user's data is skipped: it never replaces the user's, nor
    // stands in for data the user does not have.
    std::set<std::string> shipped_now = paths_under(fresh);
    for (const std::string_view name : kUserDataNames) {
        std::error_code ec;
        // Removed before carry_over, so that a user folder such as "dados" finds nothing in its
        // way and moves whole instead of being merged.
        fs::remove_all(fresh / name, ec);
        if (ec) {
            cleanup();
            return Error{ec.message()}.wrap("nao consegui preparar a atualizacao");
        }
    }
    // The user's entries go over into the new folder; a failure from here on puts them back
    // before the fresh folder is removed.
    const std::optional<std::set<std::string>> shipped_before = load_shipped_list(install_dir);
    Moves moved;
    const auto give_back = [&] {
        // The order matters: cleanup() deletes the fresh folder, which holds the moved entries
        // until they are back.
        undo_moves(moved);
        cleanup();
    };
    Carry carry{shipped_before, shipped_now, moved};
    if (auto carried = carry_over(install_dir, fresh, "", carry); !carried) {
        give_back();
        return carried;
    }
    // Written after carry_over, which still adds and removes paths, and before the swap, so the
    // new folder arrives with its list.
    if (auto listed = write_file_atomic(fresh / std::string(kShippedListName), shipped_list_bytes(shipped_now), 0644);
        !listed) {
        give_back();
        return std::move(listed).error().wrap("nao consegui preparar a atualizacao");
    }
    auto old_holder = make_private_dir(install_dir.parent_path(), ".tavrilen-old-");
    if (!old_holder) {
        give_back();
        return std::move(old_holder).error();
    }
    // The old folder goes inside a private one, since mkdtemp has already created the outer name.
    const fs::path old = *old_holder / "p";
    if (::rename(install_dir.c_str(), old.c_str()) != 0) {
        // Saved at once, because the renames and removals that follow can change errno.
        const int err = errno;
        give_back();
        remove_quietly(*old_holder);
        return Error{std::strerror(err)}.wrap("nao consegui trocar a pasta do programa");
    }
    // Between the two renames there is no program folder at its path. If this one fails, the old
    // folder has to return before give_back(), because the recorded moves lead back to paths
    // inside install_dir.
    if (::rename(fresh.c_str(), install_dir.c_str()) != 0) {
        const int err = errno;
        (void)::rename(old.c_str(), install_dir.c_str());  // the old folder back
        give_back();
        remove_quietly(*old_holder);
        return Error{std::strerror(err)}.wrap("nao consegui trocar a pasta do programa");
    }
    ::chmod(install_dir.c_str(), 0755);
    if (!fresh_holder.empty()) remove_quietly(fresh_holder);
    // What is left in it was neither carried over nor needed: shipped entries that the package
    // replaced, and the old list.
    remove_quietly(*old_holder);
    return ok();
}

}  // namespace tavrilen::platform
