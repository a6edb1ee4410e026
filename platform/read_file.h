// Reading a whole file into memory: the one reader the documents, settings, charts, sessions and
// tools share. Only a regular file is read (a symbolic link to one counts), and never more than
// the caller's limit: a FIFO, a device or a socket is refused without waiting on it, and a file
// larger than the limit before any of it is read (or, for a file that grows as it is read, at
// the first byte past the limit).  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavrilen::platform {

/** Why a file was refused before its bytes were taken.  */
enum class ReadRefusal : std::uint8_t {
    none,         // read, or failed with the system's text
    not_regular,  // a FIFO, a device or a socket
    too_large,    // more bytes than the limit
};

/** An open regular file: the descriptor (owned, blocking, closed on exec) and its size when it
    was opened. Move-only.  */
class RegularFile {
public:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }
    /** Gives up the descriptor: the caller closes it.  */
    [[nodiscard]] int release();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

/** The text of a refused kind: "nao e um arquivo comum".  */
inline constexpr std::string_view kNotRegularText = "nao e um arquivo comum";

/** Opens `path` for reading without ever waiting on it. The error is one text alone (callers add
    what they were opening): the system's text of the open ("No such file or directory", "Is a
    directory") or kNotRegularText for a FIFO, a device or a socket, which `refusal` (when
    given) also tells.  [any] */
[[nodiscard]] Result<RegularFile> open_regular_file(const std::filesystem::path& path,
                                                    ReadRefusal* refusal = nullptr);

/** The bytes of the regular file at `path` when it holds at most `max_bytes`. The error is one
    text alone: open_regular_file's, the system's text of a read, or "arquivo grande demais (200
    MB, o limite e 1 MB)" (size_text's forms). `refusal` (when given) tells the refusals apart
    from the system's errors.  [any] */
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                  ReadRefusal* refusal = nullptr);

/** A size for messages: whole MB, or whole KB below one MB (both rounded up): "3 KB", "17 MB".
    [any] */
[[nodiscard]] std::string size_text(std::uint64_t bytes);

/** "arquivo grande demais (200 MB, o limite e 1 MB)"; without a size (a file that grew past the
    limit as it was read) "arquivo grande demais (passa do limite de 1 MB)".  [any] */
[[nodiscard]] std::string too_large_text(std::optional<std::uint64_t> size, std::uint64_t limit);

}  // namespace tavrilen::platform
