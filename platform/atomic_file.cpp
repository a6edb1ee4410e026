/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target. Both
 * public functions take their file from create_temp. write_file_atomic then runs a fixed order:
 * write, fsync, close, rename, and last an fsync of the folder. A failure up to and including the
 * rename unlinks the temporary, while create_temp_beside hands the open file to its caller
 * instead.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/utf8.h"

namespace tavrilen::platform {

namespace fs = std::filesystem;

namespace {

Error os_error(int err, const std::string& action)
{
    return Error{std::strerror(err)}.wrap(action);
}

std::string quoted(const fs::path& p) { return "'" + path_text(p) + "'"; }

/** Closes the descriptor on scope exit unless released.  */
class FdCloser {
public:
    // Takes over a descriptor that is already open. A negative value means there is nothing to
    // close.
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    // Leaves -1 behind, so the destructor cannot close a number the system may already have given
    // to another file.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

/** Creates a new file beside the target whose name no other writer uses: the target's name,
    ".tmp-", the process id and a per-process counter. `temp` names the last attempt, also on
    failure; the error is the system's text alone.  */
Result<int> create_temp(const fs::path& target, fs::path& temp, unsigned mode)
{
    // The process id separates processes and the atomic counter separates threads: for song.json
    // in process 812 the first name is song.json.tmp-812-1.
    static std::atomic<unsigned> counter{0};
    // Starting from EEXIST lets the loop run. Only that error leads to another name, so a missing
    // folder or a denied permission ends it after one attempt.
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        temp = target;
        temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // O_EXCL makes the open fail on an existing name, so a file left by an earlier process
        // with the same id is not overwritten.
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) return fd;
        err = errno;
    }
    return Error{std::strerror(err)};
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& temp)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno, "nao consegui escrever em " + quoted(temp));
        }
        // write may take only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

/** Makes the rename itself durable. File systems that cannot sync a folder say EINVAL.  */
Result<void> sync_folder(const fs::path& folder)
{
    // A bare file name such as "song.json" has an empty parent path, which open would refuse.
    const fs::path dir = folder.empty() ? fs::path{"."} : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno, "nao consegui abrir a pasta " + quoted(dir));
    FdCloser closer{fd};
    if (::fsync(fd) != 0 && errno != EINVAL) {
        return os_error(errno, "nao consegui sincronizar a pasta " + quoted(dir));
    }
    return ok();
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode)
{
    fs::path temp;
    auto fd = create_temp(target, temp, mode);
    if (!fd) return std::move(fd).error().wrap("nao consegui criar " + quoted(temp));

    auto fail = [&](Error e) {
        ::unlink(temp.c_str());
        return Result<void>{std::move(e)};
    };

    {
        FdCloser closer{*fd};
        if (auto w = write_all(*fd, bytes, temp); !w) return fail(std::move(w).error());
        if (::fsync(*fd) != 0) {
            return fail(os_error(errno, "nao consegui sincronizar " + quoted(temp)));
        }
        // Closed by hand because close can still report a write error, which the destructor would
        // drop. The descriptor is released first, so it is closed once even when this fails.
        if (::close(closer.release()) != 0) {
            return fail(os_error(errno, "nao consegui fechar " + quoted(temp)));
        }
    }

    // The bytes are already synced here, so after a crash the target's name cannot lead to
    // unwritten content.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(os_error(errno, "nao consegui renomear " + quoted(temp) + " para " +
                                        quoted(target)));
    }
    return sync_folder(target.parent_path());
}

Result<TempFile> create_temp_beside(const fs::path& target, unsigned mode)
{
    TempFile file;
    auto fd = create_temp(target, file.path, mode);
    if (!fd) return std::move(fd).error();
    file.fd = *fd;
    return file;
}

}  // namespace tavrilen::platform
