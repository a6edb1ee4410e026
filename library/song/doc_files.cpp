/*
 * Reads whole documents within a size limit and replaces them through a temporary file, so that
 * the target name holds either the old bytes or the complete new ones. A write runs in a fixed
 * order: remove the leftover, create, write, flush, close, rename; a failure before the rename
 * leaves the target alone. A read separates ordinary failures from refusals, where the caller is
 * told to leave the file in place. Failures come back as a Result whose text names the path.
 */
#include "library/song/doc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

Error os_error(int err, std::string action) { return Error{std::strerror(err)}.wrap(std::move(action)); }

// Owns one descriptor, so each early return closes it; a negative number means nothing is owned. A
// copy would close the same number twice, and by then it could belong to another file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Leaves -1 behind, so the destructor does nothing and the caller must close the descriptor.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

std::string quoted_path(const fs::path& path) { return "'" + platform::path_text(path) + "'"; }

fs::path with_suffix(const fs::path& path, std::string_view suffix)
{
    fs::path out = path;
    // Appends text without a separator; the / operator would name a child of the path instead.
    out += std::string(suffix);
    return out;
}

Result<void> write_via_temp(const fs::path& target, const fs::path& temp, std::string_view bytes,
                            TempOnFailure on_failure)
{
    {
        // The temporary name is fixed, so whatever holds it is a leftover: it goes, and the file
        // is made anew. Opening a leftover would wait forever on a FIFO, and would write through
        // a symbolic link into the file it points to.
        (void)::unlink(temp.c_str());  // when it cannot go, the open below says why
        // O_EXCL makes the open fail if something took the name again after the unlink. The mode
        // 0666 is narrowed by the process's umask.
        Fd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
        if (fd.get() < 0) return os_error(errno, "nao consegui criar " + quoted_path(temp));
        // One write may take fewer bytes than asked: of 10 bytes, a result of 4 leaves 6 for the
        // next turn. Empty input skips the loop and yields an empty file.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno, "nao consegui escrever em " + quoted_path(temp));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        // Flushed before the rename, so that a crash never leaves a renamed but empty document.
        if (::fsync(fd.get()) != 0) return os_error(errno, "nao consegui sincronizar " + quoted_path(temp));
        // Closed by hand because the destructor would drop the error.
        if (::close(fd.release()) != 0) return os_error(errno, "nao consegui fechar " + quoted_path(temp));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Saved first, since the unlink may overwrite errno.
        const int err = errno;
        // The choice counts only for a failed rename; after an earlier failure the temporary file
        // stays until the next write to that name unlinks it.
        if (on_failure == TempOnFailure::remove) ::unlink(temp.c_str());
        return os_error(err, "nao consegui renomear " + quoted_path(temp) + " para " + quoted_path(target));
    }
    return ok();
}

Result<std::string> read_document(const fs::path& path, std::uint64_t limit, std::string_view shown, bool* kept)
{
    // Cleared first, so a success or an ordinary failure never leaves an old true in the caller's
    // variable.
    if (kept != nullptr) *kept = false;
    platform::ReadRefusal refused = platform::ReadRefusal::none;
    auto bytes = read_file_bytes(path, limit, &refused);
    if (bytes) return bytes;
    const std::string name(shown);
    if (refused == platform::ReadRefusal::none) return std::move(bytes).error().wrap("nao consegui ler " + name);
    if (kept != nullptr) *kept = true;
    if (refused == platform::ReadRefusal::not_regular) {
        return Error{name + " " + std::string(platform::kNotRegularText) + ": deixei o arquivo como esta"};
    }
    std::error_code ec;
    // Asked again only for the message. When that fails, or the size is now within the limit, the
    // text names the limit alone rather than a size that contradicts it.
    const std::uintmax_t size = fs::file_size(path, ec);
    const std::string measure = ec || size <= limit ? "passa do limite de " + platform::size_text(limit)
                                                    : platform::size_text(size) + ", o limite e " + platform::size_text(limit);
    return Error{name + " e grande demais (" + measure + "): deixei o arquivo como esta"};
}

Result<void> copy_aside(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui copiar " + quoted_path(from) + " para " + quoted_path(to));
    return ok();
}

}  // namespace tavrilen::library
