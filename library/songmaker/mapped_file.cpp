/*
 * Maps a regular file into memory with mmap and ties the mapping to a move-only object: a move
 * hands over pointer and size, and destruction or assignment unmaps. A null pointer means no
 * mapping is held, so both places that unmap test for it.
 */
#include "library/songmaker/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/read_file.h"

namespace tavrilen::library {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path, Populate populate)
{
    // A FIFO or a device in the song folder is refused at once rather than waited on.
    auto file = platform::open_regular_file(path);
    if (!file) return std::move(file).error();
    const auto size = static_cast<std::size_t>(file->size());
    // mmap refuses a length of zero, so an empty file has to be answered before the call.
    if (size == 0) return MappedFile(nullptr, 0);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate == Populate::yes ? MAP_POPULATE : 0), file->fd(), 0);
    const int err = errno;
    if (p == MAP_FAILED) return Error{std::strerror(err)};
    return MappedFile(static_cast<const std::byte*>(p), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    // Without this test a self-move would unmap the bytes and then keep pointing at them.
    if (this != &other) {
        if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace tavrilen::library
