#include "platform/hash.h"

#include <bit>

namespace tavrilen::platform {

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
    for (std::byte b : bytes) {
        // Byte i of a word goes to bits 8*i: the message is read as little-endian words.
        tail_ |= std::uint64_t(b) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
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
