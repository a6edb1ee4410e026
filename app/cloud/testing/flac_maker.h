// FLAC streams written byte by byte for the tests, benchmarks and fuzz seeds of the decoder: every
// frame holds one constant value per channel, so a few dozen bytes stand for up to 65,535 frames
// of audio. Enough of them make a small file that decodes to gigabytes, and the length the
// stream declares may say the truth, nothing, or less than the truth.  [test]
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrilen::app::cloud::testing {

struct ConstantFlac {
    unsigned channels = 8;     // 1 to 8, coded independently
    unsigned bits = 24;        // 8, 16 or 24
    unsigned block = 65535;    // frames per FLAC frame, 16 to 65535
    std::size_t frames = 1;    // FLAC frames in the stream
    /** The total of samples per channel the stream declares; none: the true total; 0: unknown.  */
    std::optional<std::uint64_t> declared;
};

inline ConstantFlac constant_stream(unsigned channels, unsigned bits, unsigned block, std::size_t frames,
                                    std::optional<std::uint64_t> declared = std::nullopt)
{
    ConstantFlac f;
    f.channels = channels;
    f.bits = bits;
    f.block = block;
    f.frames = frames;
    f.declared = declared;
    return f;
}

/** The PCM bytes a WAV of `f` holds.  */
inline std::uint64_t wav_data_bytes(const ConstantFlac& f)
{
    return std::uint64_t{f.block} * f.frames * f.channels * (f.bits / 8);
}

namespace detail {

inline std::uint8_t crc8(const std::string& s, std::size_t from)
{
    std::uint8_t crc = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        crc ^= static_cast<std::uint8_t>(s[i]);
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline std::uint16_t crc16(const std::string& s, std::size_t from)
{
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[i]) << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

/** A frame number in FLAC's UTF-8-like coding (up to 31 bits).  */
inline void put_coded(std::string& s, std::uint32_t n)
{
    if (n < 0x80) {
        s += static_cast<char>(n);
        return;
    }
    int extra = n < 0x800 ? 1 : n < 0x10000 ? 2 : n < 0x200000 ? 3 : n < 0x4000000 ? 4 : 5;
    const unsigned lead_mask = 0xFF00u >> (extra + 1);
    s += static_cast<char>((lead_mask & 0xFF) | (n >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i) s += static_cast<char>(0x80 | ((n >> (6 * i)) & 0x3F));
}

inline void put_be(std::string& s, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

}  // namespace detail

/** The whole stream: "fLaC", STREAMINFO, then the frames.  */
inline std::string constant_flac(const ConstantFlac& f)
{
    const unsigned size_code = f.bits == 8 ? 1 : f.bits == 16 ? 4 : 6;
    const std::uint64_t total = f.declared.value_or(std::uint64_t{f.block} * f.frames);
    std::string s = "fLaC";
    s += static_cast<char>(0x80);  // the last metadata block: STREAMINFO
    detail::put_be(s, 34, 3);
    detail::put_be(s, f.block, 2);
    detail::put_be(s, f.block, 2);
    detail::put_be(s, 0, 3);
    detail::put_be(s, 0, 3);
    detail::put_be(s, (std::uint64_t{44100} << 44) | (std::uint64_t{f.channels - 1} << 41) |
                          (std::uint64_t{f.bits - 1} << 36) | (total & 0xFFFFFFFFFull),
                   8);
    s += std::string(16, '\0');  // no MD5
    const unsigned value_bytes = f.bits / 8;
    for (std::size_t n = 0; n < f.frames; ++n) {
        const std::size_t start = s.size();
        s += static_cast<char>(0xFF);
        s += static_cast<char>(0xF8);                     // fixed block size
        s += static_cast<char>(0x79);                     // block size in 16 bits at the end; 44.1 kHz
        s += static_cast<char>(((f.channels - 1) << 4) | (size_code << 1));
        detail::put_coded(s, static_cast<std::uint32_t>(n));
        detail::put_be(s, f.block - 1, 2);
        s += static_cast<char>(detail::crc8(s, start));
        for (unsigned c = 0; c < f.channels; ++c) {
            s += '\0';  // a constant subframe
            detail::put_be(s, (c + 1) << (f.bits - 8), static_cast<int>(value_bytes));
        }
        detail::put_be(s, detail::crc16(s, start), 2);
    }
    return s;
}

}  // namespace tavrilen::app::cloud::testing
