/*
 * Streams float samples into a temporary WAV file and puts it in place of the target once
 * complete. Creation writes a header with zero sizes, each write appends samples and counts their
 * bytes, and finishing patches the sizes from that count before the rename. An open `file_` means
 * the temporary file still belongs to the writer, and the destructor relies on this to clean up
 * after any early exit.
 */
#include "engine/wav_writer.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/utf8.h"

namespace tavrilen::engine {

namespace {

// The RIFF size field is 32 bits wide and holds the data plus 50 header bytes; the margin of 64
// keeps that sum from wrapping.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFULL - 64;

void put16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

/** RIFF/WAVE header of IEEE-float samples: fmt (18 bytes), fact and data chunk heads.  */
std::string header(std::uint32_t channels, std::uint32_t rate, std::uint64_t data_bytes)
{
    const auto data = static_cast<std::uint32_t>(data_bytes);
    std::string h = "RIFF";
    put32(h, 4 + (8 + 18) + (8 + 4) + 8 + data);
    h += "WAVEfmt ";
    put32(h, 18);
    put16(h, 3);  // IEEE float
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * channels * 4);
    put16(h, channels * 4);
    put16(h, 32);
    put16(h, 0);
    h += "fact";
    put32(h, 4);
    // Frames, not samples: 800 data bytes in stereo are 800 / 8 = 100 frames. The zero check
    // avoids a division by zero.
    put32(h, channels == 0 ? 0 : data / (channels * 4));
    h += "data";
    put32(h, data);
    return h;
}

}  // namespace

Result<FloatWavWriter> FloatWavWriter::create(const std::filesystem::path& target,
                                              std::uint32_t channels, std::uint32_t rate)
{
    FloatWavWriter w;
    w.target_ = target;
    w.temp_ = target;
    w.temp_ += ".tmp";
    w.channels_ = channels;
    w.file_ = std::fopen(w.temp_.c_str(), "wb");
    if (w.file_ == nullptr) return w.failure("nao consegui criar");
    const std::string h = header(channels, rate, 0);
    // On this return the destructor of `w` closes and removes the file just created.
    if (std::fwrite(h.data(), 1, h.size(), w.file_) != h.size()) return w.failure("nao consegui gravar");
    return w;
}

// The source must lose its handle, or its destructor would close the file and delete it under the
// new owner.
FloatWavWriter::FloatWavWriter(FloatWavWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      file_(std::exchange(other.file_, nullptr)),
      channels_(other.channels_),
      data_bytes_(other.data_bytes_)
{
}

FloatWavWriter::~FloatWavWriter()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
}

Error FloatWavWriter::failure(const char* action) const
{
    // `errno` is read before the message is formatted, because the object of a member call is
    // evaluated before its arguments.
    return Error{std::strerror(errno)}.wrap(
        fmt::format("{} {}", action, platform::path_text(target_)));
}

Result<void> FloatWavWriter::write(std::span<const float> interleaved)
{
    if (file_ == nullptr) return Error{"arquivo ja fechado"};
    const std::uint64_t bytes = interleaved.size() * 4;
    // Checked before writing, so a refused block leaves the file and the count unchanged.
    if (data_bytes_ + bytes > kMaxDataBytes) {
        return Error{"passa de 4 GB"}.wrap(
            fmt::format("nao consegui gravar {}", platform::path_text(target_)));
    }
    // Samples are written as they lie in memory, which matches WAV's byte order only on a
    // little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    if (std::fwrite(interleaved.data(), 4, interleaved.size(), file_) != interleaved.size()) {
        return failure("nao consegui gravar");
    }
    data_bytes_ += bytes;
    return ok();
}

Result<void> FloatWavWriter::finish()
{
    if (file_ == nullptr) return Error{"arquivo ja fechado"};
    // The rate can be 0 here because only bytes 4, 46 and 54 onwards are copied from this header;
    // the rate written at creation stays. The fact count sits at 12 + 26 + 8 = 46, the data size 8
    // bytes later.
    const std::string h = header(channels_, 0, data_bytes_);
    // Only the three size fields change: RIFF size, fact frame count, data size.
    if (std::fseek(file_, 4, SEEK_SET) != 0 ||
        std::fwrite(h.data() + 4, 1, 4, file_) != 4 ||
        std::fseek(file_, 46, SEEK_SET) != 0 ||
        std::fwrite(h.data() + 46, 1, 4, file_) != 4 ||
        std::fseek(file_, 54, SEEK_SET) != 0 ||
        std::fwrite(h.data() + 54, 1, 4, file_) != 4 || std::fflush(file_) != 0 ||
        ::fsync(::fileno(file_)) != 0) {
        return failure("nao consegui gravar");
    }
    const int closed = std::fclose(file_);
    // Cleared even when closing failed, so the destructor cannot close twice. From here on it no
    // longer removes the temporary file either, so the error paths below do.
    file_ = nullptr;
    std::error_code ec;
    if (closed != 0) {
        std::filesystem::remove(temp_, ec);
        return failure("nao consegui gravar");
    }
    std::filesystem::rename(temp_, target_, ec);
    if (ec) {
        // Copied first, because the removal overwrites `ec`.
        const std::string reason = ec.message();
        std::filesystem::remove(temp_, ec);
        return Error{reason}.wrap(
            fmt::format("nao consegui gravar {}", platform::path_text(target_)));
    }
    return ok();
}

}  // namespace tavrilen::engine
