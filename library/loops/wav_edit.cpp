/*
 * Writes clips as mono WAV files and moves the audio of an existing WAV in time by adding or
 * cutting frames at its start. Both operations build the complete new file in memory and hand it
 * to one helper, which writes a temporary file and renames it over the target, so a failed write
 * leaves the old file in place. The shift walks the RIFF chunks in file order and needs the "fmt "
 * chunk before "data", because the frame size comes from there.
 */
#include "library/loops/wav_edit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/utf8.h"
#include "platform/voice/speech.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Little-endian, as RIFF stores its sizes: bytes 44 AC 00 00 (hex) give 44100. The step through
// unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits. The caller
// makes sure that four bytes exist at `at`.
std::uint32_t read_u32(const std::string& b, std::size_t at)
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

/** Writes `bytes` to `temp`, then renames it over `target`; the temporary is removed on failure.  */
std::error_code replace_with(const fs::path& target, const fs::path& temp, const std::string& bytes)
{
    std::error_code ec;
    {
        // The inner block closes the stream before the rename, since some systems refuse to rename
        // an open file. The flush comes before the check so that errors in buffered output are
        // seen too.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        // A separate code, so a failed removal does not hide the first error.
        std::error_code ignored;
        fs::remove(temp, ignored);
    }
    return ec;
}

}  // namespace

Result<void> write_mono_wav(const fs::path& path, std::span<const float> samples)
{
    std::vector<std::int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float x) {
        // Full scale is 32767 on both sides: 1.0 gives 32767, -1.0 gives -32767, 0.5 gives 16384,
        // and louder samples are clipped.
        const double v = std::round(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0);
        return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    });
    fs::path temp = path;
    // Appended to the full name ("en-3.wav.tmp"), which keeps the temporary in the target's
    // folder, so the rename stays on one file system.
    temp += ".tmp";
    if (auto ec = replace_with(path, temp, platform::voice::mono_wav_bytes(pcm, 44100))) {
        return Error{ec.message()}.wrap("nao consegui gravar '" + platform::path_text(path) + "'");
    }
    return ok();
}

Result<void> shift_wav_frames(const fs::path& path, std::int64_t frames)
{
    const std::string shown = platform::path_text(path);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return Error{std::error_code(errno, std::generic_category()).message()}.wrap("nao consegui ler '" + shown + "'");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Error{"erro de leitura"}.wrap("nao consegui ler '" + shown + "'");
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return Error{"'" + shown + "' nao e um WAV que eu saiba deslocar"};
    }
    std::optional<std::uint16_t> block_align;
    std::size_t at = 12;
    // `at` never passes the end of the bytes: the file has at least 44 and the step at the bottom
    // is capped, so this unsigned subtraction cannot wrap.
    while (bytes.size() - at >= 8) {
        const std::string id = bytes.substr(at, 4);
        const std::uint64_t size = read_u32(bytes, at + 4);
        const std::size_t data_at = at + 8;
        if (id == "fmt " && size >= 14 && data_at + 14 <= bytes.size()) {
            // The block align, bytes per frame over all channels, sits 12 bytes into the chunk;
            // 16-bit stereo gives 4.
            block_align = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[data_at + 12]) |
                                                     static_cast<unsigned char>(bytes[data_at + 13]) << 8);
        }
        if (id == "data") {
            if (!block_align) return Error{"'" + shown + "' tem cabecalho invalido"};
            // The header may claim more audio than the file holds; only the bytes present are
            // used.
            const std::uint64_t length = std::min<std::uint64_t>(size, bytes.size() - data_at);
            std::string data = bytes.substr(data_at, static_cast<std::size_t>(length));
            // Signed frames times the block align, in 128 bits: no product wraps.
            const __int128 delta = static_cast<__int128>(frames) * *block_align;
            if (delta > 0) {
                if (delta + static_cast<__int128>(data.size()) > 0xFFFFFFFFLL) {
                    return Error{"'" + shown + "' ficaria grande demais para um WAV"};
                }
                data.insert(0, static_cast<std::size_t>(delta), '\0');
            } else {
                // Cutting more than there is leaves an empty data chunk. Zero frames also lands
                // here, drops nothing and still rewrites the file.
                const auto drop = static_cast<std::size_t>(std::min<__int128>(-delta, data.size()));
                data.erase(0, drop);
            }
            // Everything ahead of the data chunk is copied as it stands, and the new file ends
            // with the audio. Both size fields are then set from the new lengths; the RIFF one
            // does not count its first 8 bytes.
            std::string out = bytes.substr(0, at);
            out += "data";
            out.append(4, '\0');
            write_u32(out, out.size() - 4, static_cast<std::uint32_t>(data.size()));
            out += data;
            write_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
            fs::path temp = path;
            temp.replace_extension("wav.tmp");
            if (auto ec = replace_with(path, temp, out)) return Error{ec.message()};
            return ok();
        }
        // Chunks are padded to an even length, so a size of 5 advances 6 bytes. The sum is 64-bit
        // and cannot wrap for a 32-bit size.
        at = data_at + static_cast<std::size_t>(std::min<std::uint64_t>(size + (size & 1), bytes.size() - data_at));
    }
    return Error{"'" + shown + "' nao tem audio"};
}

}  // namespace tavrilen::library
