/*
 * Decodes a whole audio file into one interleaved float buffer, and writes float samples as a
 * dithered 16-bit WAV. The writer keeps a fixed order: 44 zero bytes, the samples block by block,
 * the real header over the zeros, close, then the move onto the target. A failure before the move
 * leaves the target as it was and does not delete the temporary file. The dither state belongs to
 * one call of save_wav_file, so equal input gives equal bytes.
 */
#include "library/song/audio_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/reader.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

Result<AudioBuffer> read_audio_file(const fs::path& path)
{
    auto reader = engine::open_reader(path);
    if (!reader) return std::move(reader).error();
    AudioBuffer out;
    out.channels = reader->channels();
    out.rate = reader->sample_rate();
    // The frame count is optional and only saves reallocations; the length of the result comes
    // from what the loop reads.
    if (auto frames = reader->frames()) out.samples.reserve(static_cast<std::size_t>(*frames) * out.channels);
    for (;;) {
        auto n = engine::read_chunk(*reader, out.samples);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
    }
    return out;
}

// ---- dithered WAV writer ------------------------------------------------------------------------------

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A state of 0 would stay 0 for ever. Each step is reversible, so a start other than 0 never
// reaches it.
std::uint32_t xorshift32(std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void put_u16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The result must be exactly 44 bytes, the length of the placeholder it overwrites. The RIFF size
// leaves out its own first 8 bytes, hence 36 more than the data: 4 stereo frames give 16 data
// bytes and a RIFF size of 52.
std::string wav_header(std::uint16_t channels, std::uint32_t rate, std::uint64_t frames)
{
    const auto block_align = static_cast<std::uint16_t>(channels * 2);
    const auto data = static_cast<std::uint32_t>(frames * block_align);
    std::string h;
    h += "RIFF";
    put_u32(h, data + 36);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);
    put_u16(h, channels);
    put_u32(h, rate);
    put_u32(h, rate * block_align);
    put_u16(h, block_align);
    put_u16(h, 16);
    h += "data";
    put_u32(h, data);
    return h;
}

// Reads errno, so it must be called right after the failing call, before another library call can
// change it.
Error system_error_text() { return Error{std::strerror(errno)}; }

/** The temporary name: the file name's extension replaced by "parcial" (a leading dot starts no
    extension).  */
fs::path partial_path(const fs::path& target)
{
    fs::path p = target;
    const std::string name = target.filename().native();
    // Only the last dot counts, so "a.b.wav" becomes "a.b.parcial". The folder stays the same,
    // which lets the final move be a plain rename.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        p.replace_filename(fs::path(name + ".parcial"));
    } else {
        p.replace_filename(fs::path(name.substr(0, dot) + ".parcial"));
    }
    return p;
}

}  // namespace

Result<void> save_wav_file(const fs::path& target, std::span<const float> samples, std::uint16_t channels,
                           std::uint32_t rate)
{
    const fs::path temp = partial_path(target);
    FileHandle file{std::fopen(temp.c_str(), "wb")};
    if (!file) return system_error_text().wrap("nao consegui criar '" + platform::path_text(temp) + "'");
    // The buffer size has to be set before the first read or write on the stream.
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    const std::string placeholder(44, '\0');
    if (std::fwrite(placeholder.data(), 1, placeholder.size(), file.get()) != placeholder.size()) {
        return system_error_text();
    }
    std::uint32_t state = 0x12345678U;
    std::vector<std::int16_t> block;
    constexpr std::size_t kChunk = 65536;
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
        const auto part = samples.subspan(at, std::min(kChunk, samples.size() - at));
        block.resize(part.size());
        for (std::size_t i = 0; i < part.size(); ++i) {
            // Two draws per sample, each scaled to about -0.5..0.5; their sum lies within -1..1
            // with values near 0 the likeliest. The second draw becomes the state for the next
            // sample.
            const std::uint32_t s1 = xorshift32(state);
            const std::uint32_t s2 = xorshift32(s1);
            state = s2;
            const float d = (static_cast<float>(s2) * 2.3283064e-10F - 0.5F) +
                            (static_cast<float>(s1) * 2.3283064e-10F - 0.5F);
            float q = std::round(part[i] * 32767.0F + d);
            // A NaN would pass through the clamp, and converting it to an integer is undefined.
            if (std::isnan(q)) q = 0.0F;
            block[i] = static_cast<std::int16_t>(std::clamp(q, -32768.0F, 32767.0F));
        }
        // The samples are written little-endian, as the host stores them on every target we build.
        if (std::fwrite(block.data(), sizeof(std::int16_t), block.size(), file.get()) != block.size()) {
            return system_error_text();
        }
    }
    const std::uint64_t frames = channels == 0 ? 0 : samples.size() / channels;
    const std::string header = wav_header(channels, rate, frames);
    // The first flush reports sample bytes that could not be written, before the position returns
    // to the start for the header.
    if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file.get()) != header.size() || std::fflush(file.get()) != 0) {
        return system_error_text();
    }
    // The handle is released first so that its deleter does not close the file again. Closing can
    // still report a failed write, so it is checked before the move.
    if (std::fclose(file.release()) != 0) return system_error_text();
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return Error{"nao consegui gravar '" + platform::path_text(target) + "': " + ec.message()};
    return ok();
}

}  // namespace tavrilen::library
