#include "platform/hash.h"

#include <bit>
#include <cstring>

namespace tavrilen::platform {

namespace {

[[maybe_unused]] constexpr std::uint64_t byteswap64(std::uint64_t v) noexcept
{
    v = ((v & 0x00ff00ff00ff00ffull) << 8) | ((v >> 8) & 0x00ff00ff00ff00ffull);
    v = ((v & 0x0000ffff0000ffffull) << 16) | ((v >> 16) & 0x0000ffff0000ffffull);
    return (v << 32) | (v >> 32);
}

}  // namespace

template <int C, int D>
void BasicSipHasher<C, D>::round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                 std::uint64_t& v3) noexcept
{
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

template <int C, int D>
void BasicSipHasher<C, D>::compress(std::uint64_t m) noexcept
{
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

template <int C, int D>
void BasicSipHasher<C, D>::write(std::span<const std::byte> bytes) noexcept
{
    // The message is read as little-endian 64-bit words: byte i of a word goes to bits 8*i.
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    // Top up a partial word left by an earlier write.
    while (length_ % 8 != 0 && i < n) {
        tail_ |= std::uint64_t(bytes[i++]) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
    // Whole words straight from the input.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, bytes.data() + i, 8);
        if constexpr (std::endian::native == std::endian::big) m = byteswap64(m);
        compress(m);
        length_ += 8;
    }
    for (; i < n; ++i) {
        tail_ |= std::uint64_t(bytes[i]) << (8 * (length_ % 8));
        ++length_;
    }
}

template <int C, int D>
std::uint64_t BasicSipHasher<C, D>::finish() const noexcept
{
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The last word holds the remaining bytes and the length modulo 256 in its top byte.
    const std::uint64_t last = tail_ | (length_ << 56);
    v3 ^= last;
    for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

template class BasicSipHasher<1, 3>;
template class BasicSipHasher<2, 4>;

}  // namespace tavrilen::platform
