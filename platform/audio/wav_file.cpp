/*
 * Turns WAV bytes into float samples and float samples into WAV files, whole or as a stream.
 * Reading loads the file, walks its RIFF chunks and decodes the first data chunk with the format
 * given by the fmt chunk before it. Both ways of writing share the spec check, the 44-byte header
 * and the encoder. The whole-file way builds the image in memory and hands it to
 * write_file_atomic; the streaming way starts with a size of zero, appends samples and patches the
 * two size fields on request and at close, working them out from the frames written so far.
 */
#include "platform/audio/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/audio/sample_codec.h"

namespace tavrilen::audio {

// put_u16 and put_u32 copy native bytes into the header, which gives the right order only on a
// little-endian machine. The readers build their values with shifts and do not depend on it.
static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
// Says that the real format code stands in the subformat GUID further into the fmt chunk.
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// 12 bytes of RIFF/WAVE, 24 of fmt chunk and 8 of data chunk head.
constexpr std::size_t kHeaderBytes = 44;
// The RIFF size field holds the data plus 36 header bytes in 32 bits, so the data may reach
// 4294967259 bytes.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFULL - (kHeaderBytes - 8);

// No bounds check here or in u32_at and tag_is: the caller must know that the bytes exist. Low
// byte first, so 80 BB reads as 0xBB80, 48000.
std::uint16_t u16_at(std::span<const std::byte> b, std::size_t at)
{
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                      (std::to_integer<unsigned>(b[at + 1]) << 8));
}

std::uint32_t u32_at(std::span<const std::byte> b, std::size_t at)
{
    return u16_at(b, at) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

bool tag_is(std::span<const std::byte> b, std::size_t at, std::string_view tag)
{
    return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

void put_u16(std::byte* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
void put_u32(std::byte* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::uint16_t bits_of(WavEncoding e)
{
    switch (e) {
    case WavEncoding::Pcm16: return 16;
    case WavEncoding::Pcm24: return 24;
    case WavEncoding::Pcm32: return 32;
    case WavEncoding::Float32: return 32;
    }
    return 32;
}

// Builds the header for a known data size, which must not exceed kMaxDataBytes because both size
// fields are cut to 32 bits.
std::array<std::byte, kHeaderBytes> make_header(const WavSpec& spec, std::uint64_t data_bytes)
{
    std::array<std::byte, kHeaderBytes> h{};
    const std::uint16_t bits = bits_of(spec.encoding);
    // Bytes per frame: 2 channels of 16 bits give 4, and at 48000 Hz the byte rate below is then
    // 192000.
    const std::uint16_t block = static_cast<std::uint16_t>(spec.channels * bits / 8);
    const auto data = static_cast<std::uint32_t>(data_bytes);
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 1920 bytes of data give 1956.
    put_u32(h.data() + 4, static_cast<std::uint32_t>(kHeaderBytes - 8) + data);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, spec.encoding == WavEncoding::Float32 ? kTagFloat : kTagPcm);
    put_u16(h.data() + 22, spec.channels);
    put_u32(h.data() + 24, spec.sample_rate);
    put_u32(h.data() + 28, spec.sample_rate * block);
    put_u16(h.data() + 32, block);
    put_u16(h.data() + 34, bits);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data);
    return h;
}

Result<void> check_writable(const WavSpec& spec)
{
    // Only the two encodings that encode_into handles; it would write any other as 16-bit samples.
    if (spec.encoding != WavEncoding::Float32 && spec.encoding != WavEncoding::Pcm16) {
        return Error{"so escrevo WAV float 32 bits ou PCM 16 bits"};
    }
    // The writers divide by the channel count, so zero has to be refused before they start.
    if (spec.channels == 0 || spec.sample_rate == 0) {
        return Error{fmt::format("WAV com {} canais a {} Hz", spec.channels, spec.sample_rate)};
    }
    return ok();
}

/** Appends `samples` in the file's encoding to `out`.  */
void encode_into(const WavSpec& spec, std::span<const float> samples, std::vector<std::byte>& out)
{
    const std::size_t at = out.size();
    if (spec.encoding == WavEncoding::Float32) {
        out.resize(at + samples.size() * 4);
        encode_samples(SampleFormat::F32, samples, std::span{out}.subspan(at));
    } else {
        out.resize(at + samples.size() * 2);
        encode_samples(SampleFormat::I16, samples, std::span{out}.subspan(at));
    }
}

// The fields of a fmt chunk that decoding needs; the byte rate at offset 8 is not read.
struct FormatChunk {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
};

// Expects the tag already resolved by read_format_chunk: one that is still extensible is refused
// as unsupported.
Result<WavEncoding> encoding_of(const FormatChunk& f)
{
    const auto unsupported = [&] {
        return Error{fmt::format("formato WAV nao suportado (codigo {}, {} bits)", f.tag, f.bits)};
    };
    if (f.tag == kTagFloat) {
        if (f.bits != 32) return unsupported();
        return WavEncoding::Float32;
    }
    if (f.tag != kTagPcm) return unsupported();
    switch (f.bits) {
    case 16: return WavEncoding::Pcm16;
    case 24: return WavEncoding::Pcm24;
    case 32: return WavEncoding::Pcm32;
    default: return unsupported();
    }
}

Result<FormatChunk> read_format_chunk(std::span<const std::byte> c)
{
    if (c.size() < 16) return Error{"bloco fmt curto demais"};
    FormatChunk f{u16_at(c, 0), u16_at(c, 2), u32_at(c, 4), u16_at(c, 12), u16_at(c, 14)};
    if (f.tag == kTagExtensible) {
        if (c.size() < 40) return Error{"bloco fmt extensivel curto demais"};
        f.tag = u16_at(c, 24);  // the first two bytes of the subformat GUID
    }
    if (f.channels == 0 || f.rate == 0) {
        return Error{fmt::format("WAV com {} canais a {} Hz", f.channels, f.rate)};
    }
    // Samples must be packed without gaps: stereo at 24 bits needs a block of 6, so a block of 8
    // is refused.
    if (f.bits % 8 != 0 || f.block_align != f.channels * (f.bits / 8)) {
        return Error{fmt::format("alinhamento de bloco {} invalido para {} canais de {} bits",
                                 f.block_align, f.channels, f.bits)};
    }
    return f;
}

// Sizes out to fit. The data was cut to whole frames beforehand, so the divisions leave no
// remainder.
void decode_data(WavEncoding e, std::span<const std::byte> data, std::vector<float>& out)
{
    if (e == WavEncoding::Pcm24) {
        out.resize(data.size() / 3);
        decode_packed_i24(data, out);
        return;
    }
    const SampleFormat f = e == WavEncoding::Pcm16   ? SampleFormat::I16
                           : e == WavEncoding::Pcm32 ? SampleFormat::I32
                                                     : SampleFormat::F32;
    out.resize(data.size() / sample_bytes(f));
    decode_samples(f, data, out);
}

}  // namespace

Result<WavData> parse_wav(std::span<const std::byte> bytes)
{
    // The RIFF size at bytes 4 to 7 is not consulted; the real length of the input sets the end.
    if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE")) {
        return Error{"nao e um arquivo WAV (RIFF/WAVE)"};
    }
    std::optional<FormatChunk> format;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = u32_at(bytes, at + 4);
        const std::size_t body = at + 8;
        const std::size_t left = bytes.size() - body;
        if (tag_is(bytes, at, "fmt ")) {
            if (size > left) return Error{"bloco fmt cortado"};
            auto f = read_format_chunk(bytes.subspan(body, size));
            if (!f) return std::move(f).error();
            format = *f;
        } else if (tag_is(bytes, at, "data")) {
            if (!format) return Error{"bloco data antes do bloco fmt"};
            // Must come before the modulo below. Zero bits with a zero block pass the alignment
            // check and are refused here, so block_align is at least 2 from this point.
            auto encoding = encoding_of(*format);
            if (!encoding) return std::move(encoding).error();
            // A data chunk longer than the file is read as far as it goes, in whole frames: size
            // 1000 with 998 bytes left and a block of 4 gives 996.
            std::size_t n = std::min<std::size_t>(size, left);
            n -= n % format->block_align;
            WavData out;
            out.spec = WavSpec{format->channels, format->rate, *encoding};
            decode_data(*encoding, bytes.subspan(body, n), out.samples);
            return out;
        }
        // A chunk of another kind that runs past the end stops the walk, and the error below names
        // what was still missing.
        if (size > left) break;
        // A chunk of 5 bytes takes up 6, so the next one starts 14 bytes after this one's head.
        at = body + size + (size & 1U);  // chunks are padded to an even length
    }
    return Error{format ? "falta o bloco data" : "falta o bloco fmt"};
}

Result<WavData> read_wav_file(const std::filesystem::path& path)
{
    const std::string where = fmt::format("'{}'", path.string());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui abrir {}", where));
    }
    std::vector<std::byte> bytes;
    std::byte chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (failed) return Error{std::strerror(err)}.wrap(fmt::format("nao consegui ler {}", where));
    auto wav = parse_wav(bytes);
    if (!wav) return std::move(wav).error().wrap(where);
    return wav;
}

Result<void> write_wav_file(const std::filesystem::path& path, const WavSpec& spec,
                            std::span<const float> samples)
{
    if (auto r = check_writable(spec); !r) return std::move(r).error().wrap(fmt::format("'{}'", path.string()));
    // Drops a trailing part of a frame: 7 stereo samples become 6. The check above has ruled out
    // zero channels.
    const std::size_t whole = samples.size() - samples.size() % spec.channels;
    std::vector<std::byte> bytes;
    // Four bytes per sample is the larger of the two encodings, so encoding never reallocates.
    bytes.reserve(kHeaderBytes + whole * 4);
    // Leaves room for the header, which is filled in last, once the data size is known.
    bytes.resize(kHeaderBytes);
    encode_into(spec, samples.first(whole), bytes);
    const std::uint64_t data_bytes = bytes.size() - kHeaderBytes;
    if (data_bytes > kMaxDataBytes) {
        return Error{fmt::format("'{}' passaria do limite de 4 GB do WAV", path.string())};
    }
    const auto header = make_header(spec, data_bytes);
    std::memcpy(bytes.data(), header.data(), header.size());
    return platform::write_file_atomic(
        path, std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Takes over the open file, which close() or the destructor closes.
WavWriter::WavWriter(std::filesystem::path path, WavSpec spec, std::FILE* file)
    : path_(std::move(path)), spec_(spec), file_(file)
{
}

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path,
                                                     const WavSpec& spec)
{
    const std::string where = fmt::format("'{}'", path.string());
    // Checked before the file is opened, because "wb" would already have emptied an existing file.
    if (auto r = check_writable(spec); !r) return std::move(r).error().wrap(where);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui criar {}", where));
    }
    // From here the writer owns the file, so the error returns below close it through the
    // destructor.
    std::unique_ptr<WavWriter> w{new WavWriter(path, spec, f)};
    const auto header = make_header(spec, 0);
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui escrever {}", where));
    }
    // Flushes the header out of the stdio buffer, so the file on disk is a valid empty WAV before
    // the first sample.
    if (auto r = w->update_header(); !r) return std::move(r).error();
    return w;
}

// A destructor cannot report the error, so a caller who needs to know of it calls close() first.
WavWriter::~WavWriter() { (void)close(); }

Result<void> WavWriter::write(std::span<const float> samples)
{
    if (file_ == nullptr) return Error{fmt::format("'{}' ja foi fechado", path_.string())};
    const std::size_t whole = samples.size() - samples.size() % spec_.channels;
    const std::size_t bytes_per_sample = spec_.encoding == WavEncoding::Float32 ? 4 : 2;
    const std::uint64_t data_bytes = frames_ * spec_.channels * bytes_per_sample;
    // Tested before anything is written: a block that would pass the limit is refused whole and
    // leaves the file as it was.
    if (data_bytes + whole * bytes_per_sample > kMaxDataBytes) {
        return Error{fmt::format("'{}' chegou ao limite de 4 GB do WAV", path_.string())};
    }
    // Keeps the capacity, so later blocks of the same size or smaller need no allocation.
    scratch_.clear();
    encode_into(spec_, samples.first(whole), scratch_);
    if (std::fwrite(scratch_.data(), 1, scratch_.size(), file_) != scratch_.size()) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui escrever '{}'", path_.string()));
    }
    // Counted only after a complete write, so the sizes in the header never include a block that
    // failed.
    frames_ += whole / spec_.channels;
    return ok();
}

Result<void> WavWriter::update_header()
{
    if (file_ == nullptr) return ok();
    const std::size_t bytes_per_sample = spec_.encoding == WavEncoding::Float32 ? 4 : 2;
    const auto header = make_header(spec_, frames_ * spec_.channels * bytes_per_sample);
    // Positional writes leave the stream's own position at the end of the data.
    const int fd = ::fileno(file_);
    // Flushes first, so the header does not announce samples that are still in the buffer. Then it
    // rewrites just the two size fields, at bytes 4 and 40.
    if (std::fflush(file_) != 0 || ::pwrite(fd, header.data() + 4, 4, 4) != 4 ||
        ::pwrite(fd, header.data() + 40, 4, 40) != 4) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui escrever '{}'", path_.string()));
    }
    return ok();
}

Result<void> WavWriter::close()
{
    if (file_ == nullptr) return ok();
    // The sizes are patched while the file is still open; a failure here does not keep it from
    // being closed.
    auto r = update_header();
    const bool closed = std::fclose(file_) == 0;
    const int err = errno;
    // Cleared even when fclose fails, since the stream may not be used again; a second close() and
    // the destructor then do nothing.
    file_ = nullptr;
    if (!r) return r;
    if (!closed) return Error{std::strerror(err)}.wrap(fmt::format("nao consegui fechar '{}'", path_.string()));
    return ok();
}

}  // namespace tavrilen::audio
