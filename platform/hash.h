// Non-cryptographic hashes over bytes.
//
// - fnv1a_64: FNV-1a with the 64-bit offset basis and prime; short stable names.
// - SipHasher13: SipHash-1-3 (one compression round, three finalisation rounds) keyed with
//   128 bits, fed incrementally; writing "ab" then "c" gives the same value as writing "abc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrilen::platform {

inline constexpr std::uint64_t kFnv64Offset = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv64Prime = 0x100000001b3ull;

/** FNV-1a-64 of the bytes, continuing from `state` (the offset basis for a fresh hash).  [any] */
[[nodiscard]] constexpr std::uint64_t fnv1a_64(std::string_view bytes,
                                               std::uint64_t state = kFnv64Offset) noexcept
{
    for (char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= kFnv64Prime;
    }
    return state;
}

/** SipHash with C compression and D finalisation rounds over a 128-bit key given as two
    little-endian 64-bit halves. Tavrilen uses SipHasher13.  [any] */
template <int C, int D>
class BasicSipHasher {
public:
    BasicSipHasher(std::uint64_t k0, std::uint64_t k1) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ull),
          v1_(k1 ^ 0x646f72616e646f6dull),
          v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull)
    {
    }

    /** Feeds more message bytes.  [any] */
    void write(std::span<const std::byte> bytes) noexcept;
    void write(std::string_view bytes) noexcept
    {
        write(std::as_bytes(std::span{bytes.data(), bytes.size()}));
    }

    /** The hash of everything written so far; the hasher itself is left unchanged.  [any] */
    [[nodiscard]] std::uint64_t finish() const noexcept;

private:
    static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                      std::uint64_t& v3) noexcept;
    void compress(std::uint64_t m) noexcept;

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes not yet making a full word, little-endian
    std::uint64_t length_ = 0;
};

using SipHasher13 = BasicSipHasher<1, 3>;

extern template class BasicSipHasher<1, 3>;
extern template class BasicSipHasher<2, 4>;

}  // namespace tavrilen::platform
