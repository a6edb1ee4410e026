#include "library/songmaker/wav_edit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "library/songmaker/mapped_file.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

std::uint32_t read_u32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void write_u32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

/** The pieces of a new file: `head`, then zero bytes, then `tail`; the tail is copied inside the
    kernel from `tail_fd` at `tail_offset` when one is given (its bytes in memory otherwise).  */
struct FilePieces {
    std::string_view head;
    std::string_view tail;
    std::uint64_t zeros = 0;
    int tail_fd = -1;
    std::uint64_t tail_offset = 0;
};

bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

/** The tail through copy_file_range; false with errno when it cannot (then nothing of the tail
    past `copied` was written).  */
bool copy_tail(int out, const FilePieces& f, std::size_t& copied)
{
    loff_t in_at = static_cast<loff_t>(f.tail_offset);
    while (copied < f.tail.size()) {
        const ssize_t c = ::copy_file_range(f.tail_fd, &in_at, out, nullptr, f.tail.size() - copied, 0);
        if (c < 0 && errno == EINTR) continue;
        if (c <= 0) return false;
        copied += static_cast<std::size_t>(c);
    }
    return true;
}

/** Writes the pieces to `temp`, then renames it over `target`; the temporary is removed on
    failure.  */
std::error_code replace_with(const fs::path& target, const fs::path& temp, const FilePieces& pieces)
{
    std::error_code ec;
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return {errno, std::generic_category()};
    static const std::vector<char> kZeros(1 << 16, '\0');
    bool good = write_all(out, pieces.head.data(), pieces.head.size());
    for (std::uint64_t left = pieces.zeros; good && left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeros.size()));
        good = write_all(out, kZeros.data(), n);
        left -= n;
    }
    std::size_t copied = 0;
    if (good && (pieces.tail_fd < 0 || !copy_tail(out, pieces, copied))) {
        // No kernel copy (another file system, an old kernel): write the rest from memory.
        good = write_all(out, pieces.tail.data() + copied, pieces.tail.size() - copied);
    }
    if (!good) ec = {errno != 0 ? errno : EIO, std::generic_category()};
    if (::close(out) != 0 && !ec) ec = {errno, std::generic_category()};
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
    }
    return ec;
}

}  // namespace

Result<void> write_mono_wav(const fs::path& path, std::span<const float> samples)
{
    // The whole file in one buffer: the 44-byte header, then the 16-bit samples.
    const std::uint64_t data = 2 * static_cast<std::uint64_t>(samples.size());
    std::string bytes(44 + data, '\0');
    bytes.replace(0, 4, "RIFF");
    write_u32(bytes, 4, static_cast<std::uint32_t>(36 + data));
    bytes.replace(8, 8, "WAVEfmt ");
    write_u32(bytes, 16, 16);
    bytes[20] = 1;  // PCM
    bytes[22] = 1;  // one channel
    write_u32(bytes, 24, 44100);
    write_u32(bytes, 28, 88200);
    bytes[32] = 2;   // block align
    bytes[34] = 16;  // bits
    bytes.replace(36, 4, "data");
    write_u32(bytes, 40, static_cast<std::uint32_t>(data));
    char* out = bytes.data() + 44;
    for (const float x : samples) {
        const double v = std::round(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0);
        const auto s16 = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
        *out++ = static_cast<char>(s16 & 0xFF);
        *out++ = static_cast<char>(s16 >> 8);
    }
    fs::path temp = path;
    temp += ".tmp";
    if (auto ec = replace_with(path, temp, {bytes, {}})) {
        return Error{ec.message()}.wrap("nao consegui gravar '" + platform::path_text(path) + "'");
    }
    return ok();
}

namespace {

/** Where a WAV file's audio lies, as the chunk walk found it.  */
struct WavChunks {
    std::size_t data_header = 0;  // offset of the "data" chunk's id
    std::size_t data_at = 0;      // offset of its first byte
    std::uint64_t length = 0;     // its size, cut to what the file holds
    std::uint16_t block_align = 0;
    // From a "fmt " chunk of at least 16 bytes (0 otherwise); the extensible form's subformat
    // replaces the tag when the chunk holds it.
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

enum class WavWalk : std::uint8_t { found, not_wav, no_block_align, no_data };

std::uint16_t read_u16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

/** Walks the chunks from offset 12 to the "data" chunk; never reads past the end.  */
WavWalk walk_wav(std::string_view bytes, WavChunks& out)
{
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return WavWalk::not_wav;
    }
    bool have_block_align = false;
    std::size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::string_view id(bytes.data() + at, 4);
        const std::uint64_t size = read_u32(bytes, at + 4);
        const std::size_t data_at = at + 8;
        const std::uint64_t held = std::min<std::uint64_t>(size, bytes.size() - data_at);
        if (id == "fmt " && size >= 14 && held >= 14) {
            out.block_align = read_u16(bytes, data_at + 12);
            have_block_align = true;
            if (held >= 16) {
                out.tag = read_u16(bytes, data_at);
                out.channels = read_u16(bytes, data_at + 2);
                out.rate = read_u32(bytes, data_at + 4);
                out.bits = read_u16(bytes, data_at + 14);
                if (out.tag == 0xFFFE && held >= 40) out.tag = read_u16(bytes, data_at + 24);
            }
        }
        if (id == "data") {
            if (!have_block_align) return WavWalk::no_block_align;
            out.data_header = at;
            out.data_at = data_at;
            out.length = held;
            return WavWalk::found;
        }
        at = data_at + static_cast<std::size_t>(std::min<std::uint64_t>(size + (size & 1), bytes.size() - data_at));
    }
    return WavWalk::no_data;
}

std::string_view text_of(const MappedFile& f)
{
    return {reinterpret_cast<const char*>(f.bytes().data()), f.bytes().size()};
}

}  // namespace

Result<void> shift_wav_frames(const fs::path& path, std::int64_t frames)
{
    const std::string shown = platform::path_text(path);
    // The file is mapped, not read: a stem is tens of megabytes and only its header changes.
    auto mapped = MappedFile::open(path, MappedFile::Populate::no);
    if (!mapped) return std::move(mapped).error().wrap("nao consegui ler '" + shown + "'");
    const std::string_view bytes = text_of(*mapped);
    WavChunks wav;
    switch (walk_wav(bytes, wav)) {
    case WavWalk::not_wav: return Error{"'" + shown + "' nao e um WAV que eu saiba deslocar"};
    case WavWalk::no_block_align: return Error{"'" + shown + "' tem cabecalho invalido"};
    case WavWalk::no_data: return Error{"'" + shown + "' nao tem audio"};
    case WavWalk::found: break;
    }
    // Signed frames times the block align, in 128 bits: no product wraps.
    const __int128 delta = static_cast<__int128>(frames) * wav.block_align;
    std::uint64_t silence = 0;
    std::uint64_t drop = 0;
    if (delta > 0) {
        if (delta + static_cast<__int128>(wav.length) > 0xFFFFFFFFLL) {
            return Error{"'" + shown + "' ficaria grande demais para um WAV"};
        }
        silence = static_cast<std::uint64_t>(delta);
    } else {
        drop = static_cast<std::uint64_t>(std::min<__int128>(-delta, wav.length));
    }
    const std::uint64_t new_length = silence + wav.length - drop;
    // The bytes before the data chunk, with the RIFF size of the new file, then the new data
    // chunk: silence, and the old audio after the frames dropped.
    std::string header(bytes.substr(0, wav.data_header));
    write_u32(header, 4, static_cast<std::uint32_t>(wav.data_header + new_length));
    header += "data";
    header.append(4, '\0');
    write_u32(header, header.size() - 4, static_cast<std::uint32_t>(new_length));
    const std::string_view audio(bytes.data() + wav.data_at + drop, static_cast<std::size_t>(wav.length - drop));
    fs::path temp = path;
    temp.replace_extension("wav.tmp");
    // The tail is copied from the file itself when it is still the regular file just mapped.
    auto source = platform::open_regular_file(path);
    const std::error_code ec = replace_with(path, temp, {header, audio, silence, source ? source->fd() : -1, wav.data_at + drop});
    if (ec) return Error{ec.message()};
    return ok();
}

std::optional<MonoAudio> read_pcm16_wav_mono(const fs::path& path, std::size_t headroom)
{
    auto mapped = MappedFile::open(path, MappedFile::Populate::yes);
    if (!mapped) return std::nullopt;
    const std::string_view bytes = text_of(*mapped);
    WavChunks wav;
    if (walk_wav(bytes, wav) != WavWalk::found || wav.tag != 1 || wav.bits != 16 || wav.rate == 0 ||
        (wav.channels != 1 && wav.channels != 2) || wav.block_align != 2 * wav.channels) {
        return std::nullopt;
    }
    const std::size_t frames = static_cast<std::size_t>(wav.length / wav.block_align);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + wav.data_at);
    const auto sample = [p](std::size_t k) {
        return static_cast<float>(static_cast<std::int16_t>(p[2 * k] | p[2 * k + 1] << 8)) / 32768.0F;
    };
    MonoAudio out;
    out.sample_rate = wav.rate;
    out.samples.reserve(frames + headroom);
    out.samples.resize(frames);
    if (wav.channels == 1) {
        for (std::size_t i = 0; i < frames; ++i) out.samples[i] = sample(i);
    } else {
        for (std::size_t i = 0; i < frames; ++i) out.samples[i] = (sample(2 * i) + sample(2 * i + 1)) / 2.0F;
    }
    return out;
}

}  // namespace tavrilen::library
