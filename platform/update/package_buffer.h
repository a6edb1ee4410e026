// The package as it downloads: one block of anonymous memory, sized from the announced length
// when there is one and grown by remapping otherwise, so the bytes are never copied as it
// grows. Running out of memory is an error text, never an exception.  [any]
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kNoMemoryForPackage = "memoria insuficiente para o pacote de atualizacao";

class PackageBuffer {
public:
    PackageBuffer() = default;
    ~PackageBuffer();
    PackageBuffer(PackageBuffer&& other) noexcept;
    PackageBuffer& operator=(PackageBuffer&& other) noexcept;
    PackageBuffer(const PackageBuffer&) = delete;
    PackageBuffer& operator=(const PackageBuffer&) = delete;

    /** Makes room for at least `bytes` in all.  [any] */
    [[nodiscard]] Result<void> reserve(std::size_t bytes);
    /** Appends `chunk`, growing as needed.  [any] */
    [[nodiscard]] Result<void> append(std::span<const std::uint8_t> chunk);

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tavrilen::platform
