/*
 * Turns raw device bytes into float samples and back, one sample at a time through a switch on the
 * format. The public functions work out how many whole samples fit both spans, copy F32 straight
 * across, and hand every other format to decode_one or encode_one. Those two share the
 * power-of-two scales below, so a value the format holds exactly survives the round trip. Packed
 * 24-bit input has its own decoder, since its samples are three bytes rather than a 32-bit word.
 * No state is kept between calls.
 */
#include "platform/audio/sample_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/saturate.h"

namespace tavrilen::audio {

namespace {

// Copying through memcpy lets p have any alignment; reading through a cast pointer would be
// undefined for a misaligned sample.
template <class T>
T load(const std::byte* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(std::byte* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Powers of two are exact in double, so scaling by them adds no rounding error of its own.
constexpr double k2p7 = 128.0;
constexpr double k2p15 = 32768.0;
constexpr double k2p23 = 8388608.0;
constexpr double k2p31 = 2147483648.0;
constexpr double k2p63 = 9223372036854775808.0;

/** Signed integer of `bits` value bits (plus sign) stored in T, rounded and clamped.  */
template <class T>
T to_signed(float x, double scale, std::int64_t lo, std::int64_t hi)
{
    // The clamp comes before the narrowing cast, which would otherwise wrap. For I16, 1.0 scales
    // to 32768 and is held at 32767, while -1.0 gives -32768 and needs no clamping.
    const auto v = platform::saturate_round<std::int64_t>(static_cast<double>(x) * scale);
    return static_cast<T>(std::clamp(v, lo, hi));
}

float decode_one(SampleFormat f, const std::byte* p)
{
    switch (f) {
    case SampleFormat::I8: return static_cast<float>(load<std::int8_t>(p) / k2p7);
    case SampleFormat::I16: return static_cast<float>(load<std::int16_t>(p) / k2p15);
    // The whole 32-bit word is read, so its top byte must carry the sign: -2^22 has to arrive as
    // 0xFFC00000 to give -0.5.
    case SampleFormat::I24: return static_cast<float>(load<std::int32_t>(p) / k2p23);
    // The division is exact in double, but the cast to float rounds to 24 significant bits:
    // 2147483647 comes out as exactly 1.0.
    case SampleFormat::I32: return static_cast<float>(load<std::int32_t>(p) / k2p31);
    case SampleFormat::I64: return static_cast<float>(load<std::int64_t>(p) / k2p63);
    // Subtracting the middle value first puts silence at 0: byte 192 gives (192 - 128) / 128 =
    // 0.5, and byte 0 gives -1.0.
    case SampleFormat::U8: return static_cast<float>((load<std::uint8_t>(p) - k2p7) / k2p7);
    case SampleFormat::U16: return static_cast<float>((load<std::uint16_t>(p) - k2p15) / k2p15);
    case SampleFormat::U24: return static_cast<float>((load<std::uint32_t>(p) - k2p23) / k2p23);
    case SampleFormat::U32: return static_cast<float>((load<std::uint32_t>(p) - k2p31) / k2p31);
    case SampleFormat::U64:
        return static_cast<float>((static_cast<double>(load<std::uint64_t>(p)) - k2p63) / k2p63);
    case SampleFormat::F32: return load<float>(p);
    case SampleFormat::F64: return static_cast<float>(load<double>(p));
    }
    // Reached only when f holds a value outside the enumerators; the sample then decodes as
    // silence.
    return 0.0F;
}

void encode_one(SampleFormat f, float x, std::byte* p)
{
    switch (f) {
    case SampleFormat::I8: store(p, to_signed<std::int8_t>(x, k2p7, -128, 127)); return;
    case SampleFormat::I16: store(p, to_signed<std::int16_t>(x, k2p15, -32768, 32767)); return;
    case SampleFormat::I24:
        store(p, to_signed<std::int32_t>(x, k2p23, -8388608, 8388607));
        return;
    case SampleFormat::I32:
        store(p, to_signed<std::int32_t>(x, k2p31, INT32_MIN, INT32_MAX));
        return;
    case SampleFormat::I64:
        // No clamp is needed here, as the limits of int64_t are the format's own.
        store(p, platform::saturate_round<std::int64_t>(static_cast<double>(x) * k2p63));
        return;
    case SampleFormat::U8:
        // Clamping happens on the signed value and the offset follows, so the sum stays within 0
        // to 255: 0.5 becomes 64, then 192.
        store(p, static_cast<std::uint8_t>(to_signed<std::int16_t>(x, k2p7, -128, 127) + 128));
        return;
    case SampleFormat::U16:
        store(p, static_cast<std::uint16_t>(to_signed<std::int32_t>(x, k2p15, -32768, 32767) +
                                            32768));
        return;
    case SampleFormat::U24:
        store(p, static_cast<std::uint32_t>(
                     to_signed<std::int32_t>(x, k2p23, -8388608, 8388607) + 8388608));
        return;
    case SampleFormat::U32:
        // The sum runs from 0 to 4294967295, beyond a signed 32-bit integer, hence the 64-bit
        // intermediate.
        store(p, static_cast<std::uint32_t>(
                     to_signed<std::int64_t>(x, k2p31, INT32_MIN, INT32_MAX) + 2147483648LL));
        return;
    case SampleFormat::U64: {
        // Offset in unsigned arithmetic: the signed value plus 2^63, modulo 2^64.
        const auto s = platform::saturate_round<std::int64_t>(static_cast<double>(x) * k2p63);
        store(p, static_cast<std::uint64_t>(s) + (std::uint64_t{1} << 63));
        return;
    }
    case SampleFormat::F32: store(p, x); return;
    case SampleFormat::F64: store(p, static_cast<double>(x)); return;
    }
}

}  // namespace

std::size_t decode_samples(SampleFormat format, std::span<const std::byte> in,
                           std::span<float> out) noexcept
{
    const std::size_t size = sample_bytes(format);
    // Integer division drops an incomplete sample at the end of the bytes.
    const std::size_t n = std::min(out.size(), in.size() / size);
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n == 0) return 0;
    // F32 is copied bit for bit, so values beyond 1.0 and NaN pass through unclamped.
    if (format == SampleFormat::F32) {
        std::memcpy(out.data(), in.data(), n * sizeof(float));
        return n;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = decode_one(format, in.data() + i * size);
    return n;
}

std::size_t encode_samples(SampleFormat format, std::span<const float> in,
                           std::span<std::byte> out) noexcept
{
    const std::size_t size = sample_bytes(format);
    const std::size_t n = std::min(in.size(), out.size() / size);
    if (n == 0) return 0;
    if (format == SampleFormat::F32) {
        std::memcpy(out.data(), in.data(), n * sizeof(float));
        return n;
    }
    for (std::size_t i = 0; i < n; ++i) encode_one(format, in[i], out.data() + i * size);
    return n;
}

std::size_t decode_packed_i24(std::span<const std::byte> in, std::span<float> out) noexcept
{
    const std::size_t n = std::min(out.size(), in.size() / 3);
    for (std::size_t i = 0; i < n; ++i) {
        const std::byte* p = in.data() + i * 3;
        // Place the three bytes at the top of a 32-bit word so that the sign comes along.
        const auto word = (std::to_integer<std::uint32_t>(p[0]) << 8) |
                          (std::to_integer<std::uint32_t>(p[1]) << 16) |
                          (std::to_integer<std::uint32_t>(p[2]) << 24);
        // The word is the 24-bit value times 256, so dividing by 2^31 equals dividing the value by
        // 2^23. Bytes 00 00 C0 make 0xC0000000, which is -2^30 and gives -0.5.
        out[i] = static_cast<float>(static_cast<std::int32_t>(word) / k2p31);
    }
    return n;
}

}  // namespace tavrilen::audio
