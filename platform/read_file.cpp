#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrilen::platform {

namespace {

/** The most one read() asks for past the size a file had when it was opened.  */
constexpr std::size_t kReadStep = std::size_t{1} << 16;

Error refused(ReadRefusal why, ReadRefusal* refusal, std::string text)
{
    if (refusal != nullptr) *refusal = why;
    return Error{std::move(text)};
}

}  // namespace

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_)
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() { return std::exchange(fd_, -1); }

Result<RegularFile> open_regular_file(const std::filesystem::path& path, ReadRefusal* refusal)
{
    if (refusal != nullptr) *refusal = ReadRefusal::none;
    // O_NONBLOCK: opening a FIFO that nobody writes would otherwise wait for a writer forever.
    RegularFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);
    if (file.fd() < 0) return Error{std::strerror(errno)};
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return Error{std::strerror(errno)};
    if (S_ISDIR(st.st_mode)) return Error{std::strerror(EISDIR)};
    if (!S_ISREG(st.st_mode)) return refused(ReadRefusal::not_regular, refusal, std::string(kNotRegularText));
    // Reads of a regular file never return EAGAIN, but descriptors handed on (to a decoder) are
    // expected to block like any other.
    const int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Error{std::strerror(errno)};
    return RegularFile(file.release(), static_cast<std::uint64_t>(st.st_size));
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes, ReadRefusal* refusal)
{
    auto file = open_regular_file(path, refusal);
    if (!file) return std::move(file).error();
    if (file->size() > max_bytes) {
        return refused(ReadRefusal::too_large, refusal, too_large_text(file->size(), max_bytes));
    }
    // The size the file had when opened, read in place; then whatever follows it (a file that
    // grew, or one with no size of its own such as those of /proc), one byte past the limit
    // being enough to know that it has passed it.
    std::string bytes(static_cast<std::size_t>(file->size()), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(file->fd(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{std::strerror(errno)};
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    if (have < file->size()) return bytes;  // it shrank as it was read
    char step[kReadStep];
    for (;;) {
        const std::uint64_t left = max_bytes - bytes.size();
        const std::size_t room = left >= sizeof step ? sizeof step : static_cast<std::size_t>(left) + 1;
        const ssize_t n = ::read(file->fd(), step, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{std::strerror(errno)};
        if (n == 0) break;
        bytes.append(step, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) {
            return refused(ReadRefusal::too_large, refusal, too_large_text(std::nullopt, max_bytes));
        }
    }
    return bytes;
}

std::string size_text(std::uint64_t bytes)
{
    if (bytes < (1ULL << 20)) return std::to_string((bytes + 1023) >> 10) + " KB";
    return std::to_string((bytes + (1ULL << 20) - 1) >> 20) + " MB";
}

std::string too_large_text(std::optional<std::uint64_t> size, std::uint64_t limit)
{
    if (!size) return "arquivo grande demais (passa do limite de " + size_text(limit) + ")";
    return "arquivo grande demais (" + size_text(*size) + ", o limite e " + size_text(limit) + ")";
}

}  // namespace tavrilen::platform
