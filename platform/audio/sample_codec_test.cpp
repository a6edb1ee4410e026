/*
 * Checks the codec from two sides: encoding followed by decoding must return what went in, and the
 * encoded words themselves must have the expected bit layout. The second check matters because a
 * mistake made alike in both directions would cancel out in a round trip.
 */
#include "platform/audio/sample_codec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tavrilen::audio {
namespace {

TEST(SampleCodec, EveryFormatRoundTripsStepsOfItsResolutionAndSaturates)
{
    // Values exact in an 8-bit format, so every format reads them back unchanged.
    const std::vector<float> exact{0.0F, 0.5F, -0.5F, -1.0F, 127.0F / 128.0F, 1.0F / 128.0F};
    // Walks the formats by number, which relies on the enumerators running from 0 to
    // kSampleFormatCount - 1 without gaps.
    for (std::size_t i = 0; i < kSampleFormatCount; ++i) {
        const auto f = static_cast<SampleFormat>(i);
        SCOPED_TRACE(sample_format_name(f));
        std::vector<std::byte> bytes(exact.size() * sample_bytes(f));
        ASSERT_EQ(encode_samples(f, exact, bytes), exact.size());
        std::vector<float> back(exact.size());
        ASSERT_EQ(decode_samples(f, bytes, back), exact.size());
        EXPECT_EQ(back, exact);

        // Out of range saturates at the format's ends; NaN is the middle value.
        const std::vector<float> wild{2.0F, -2.0F, std::numeric_limits<float>::quiet_NaN()};
        std::vector<std::byte> wb(wild.size() * sample_bytes(f));
        encode_samples(f, wild, wb);
        std::vector<float> wback(wild.size());
        decode_samples(f, wb, wback);
        if (f == SampleFormat::F32 || f == SampleFormat::F64) {
            EXPECT_EQ(wback[0], 2.0F);
            EXPECT_TRUE(std::isnan(wback[2]));
        } else {
            // The positive end falls one step short of 1.0. The coarsest case is 8 bits, where 127
            // / 128 is off by 1/128, inside the 1/64 allowed; the negative end is exact.
            EXPECT_NEAR(wback[0], 1.0F, 1.0 / 64);
            EXPECT_EQ(wback[1], -1.0F);
            EXPECT_EQ(wback[2], 0.0F);
        }
    }
}

TEST(SampleCodec, IntegerLayoutsAreTheDeviceLayersOnes)
{
    std::vector<std::byte> b(4);
    const float half = 0.5F;
    encode_samples(SampleFormat::I24, {&half, 1}, b);
    std::int32_t word = 0;
    std::memcpy(&word, b.data(), 4);
    EXPECT_EQ(word, 1 << 22);  // I24 is low-aligned in its 32-bit word
    // The buffer has room for two U16 samples, but the single input sample sets the count, so only
    // the first two bytes change.
    encode_samples(SampleFormat::U16, {&half, 1}, b);
    std::uint16_t u = 0;
    std::memcpy(&u, b.data(), 2);
    EXPECT_EQ(u, 32768 + 16384);

    const std::byte packed[] = {std::byte{0x00}, std::byte{0x00}, std::byte{0xC0}};  // -2^22
    float out = 0;
    EXPECT_EQ(decode_packed_i24(packed, {&out, 1}), 1U);
    EXPECT_EQ(out, -0.5F);
}

}  // namespace
}  // namespace tavrilen::audio
