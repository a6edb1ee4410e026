/*
 * Checks both hashes against fixed values, then checks that splitting the input or calling
 * finish() midway changes nothing. The SipHash tests draw their messages from counting_bytes,
 * where each byte equals its index, so a byte put in the wrong place changes the result.
 */
#include "platform/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrilen::platform {
namespace {

TEST(Fnv1a64, KnownValues)
{
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(fnv1a_64("bar", fnv1a_64("foo")), fnv1a_64("foobar"));
}

// The reference key 00 01 .. 0f and messages 00 01 .. (n-1).
constexpr std::uint64_t kK0 = 0x0706050403020100ull;
// Halves are little-endian: key byte 08 is the lowest byte here.
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ull;

std::string counting_bytes(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(i);
    return s;
}

TEST(SipHash, ReferenceVectors)
{
    // SipHash-2-4 of the 15-byte message from the algorithm's paper: checks the shared core.
    BasicSipHasher<2, 4> h24{kK0, kK1};
    h24.write(counting_bytes(15));
    EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ull);

    struct Case { int length; std::uint64_t expected; };
    // Length 7 stays wholly in the tail, 8 compresses one word and leaves the tail empty, 15 does
    // both.
    for (const Case c : {Case{0, 0xabac0158050fc4dcull}, Case{1, 0xc9f49bf37d57ca93ull},
                         Case{7, 0xd3927d989bb11140ull}, Case{8, 0x369095118d299a8eull},
                         Case{15, 0xd320d86d2a519956ull}, Case{63, 0x9d199062b7bbb3a8ull}}) {
        SipHasher13 h{kK0, kK1};
        h.write(counting_bytes(c.length));
        EXPECT_EQ(h.finish(), c.expected) << "length " << c.length;
    }
}

TEST(SipHash, PiecesGiveTheSameValueAsOneWrite)
{
    const std::string message = counting_bytes(63);
    SipHasher13 whole{1, 2};
    whole.write(message);
    // Pieces of 3 complete the first word in the third write (3 + 3 + 2) and leave one byte for
    // the next; pieces of 9 mix topping up with whole words.
    for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 20u}) {
        SipHasher13 h{1, 2};
        for (std::size_t i = 0; i < message.size(); i += piece) {
            h.write(std::string_view{message}.substr(i, piece));
        }
        EXPECT_EQ(h.finish(), whole.finish()) << "pieces of " << piece;
    }
    // finish() leaves the hasher usable.
    SipHasher13 h{1, 2};
    h.write("ab");
    (void)h.finish();
    h.write("c");
    SipHasher13 once{1, 2};
    once.write("abc");
    EXPECT_EQ(h.finish(), once.finish());
}

}  // namespace
}  // namespace tavrilen::platform
