// A whole file mapped read-only into memory: large stems are parsed and copied from the page
// cache without first being read into a buffer of their own.  [any]
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace tavrilen::library {

class MappedFile {
public:
    /** Whether every page is read in at once (the whole file will be read) or when touched.  */
    enum class Populate : bool { no, yes };

    /** Maps the whole file; an empty file maps to no bytes. The error is the system's text.  */
    [[nodiscard]] static Result<MappedFile> open(const std::filesystem::path& path, Populate populate);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tavrilen::library
