/*
 * Writes stereo float blocks to a file descriptor as little-endian PCM. The descriptor goes from
 * wav_create through the wav_write_stereo calls to wav_finish, which gives it up; an fd_ of -1
 * marks a stem that was never opened, is finished or was moved from. The frame count gathered by
 * the writes is what header_for turns into the size fields, so wav_finish has to come last.
 */
#include "library/stems/stem_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

Error sys_error(int err) { return Error{std::strerror(err)}; }

/** Writes all of `data`; false with errno set on failure.  */
bool write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    // One write may take only part of the data, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::array<std::uint8_t, 44> header_for(std::uint64_t frames)
{
    std::array<std::uint8_t, 44> h{};
    // Cannot wrap while `frames` is at most kStemWavMaxFrames: 1,073,741,814 frames give
    // 4,294,967,256 bytes, and the 36 added for the RIFF size still fit.
    const auto data = static_cast<std::uint32_t>(4 * frames);
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, 2);
    put_u32(h.data() + 24, 44100);
    // 44,100 frames a second x 4 bytes a frame.
    put_u32(h.data() + 28, 176400);
    put_u16(h.data() + 32, 4);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data);
    return h;
}

}  // namespace

StemWav::StemWav(StemWav&& other) noexcept
    : frames(other.frames), sum_squares(other.sum_squares), max_frames(other.max_frames),
      fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

StemWav& StemWav::operator=(StemWav&& other) noexcept
{
    if (this != &other) {
        // The file held until now is closed without a header; if it was not finished, it keeps its
        // zero placeholder.
        if (fd_ >= 0) ::close(fd_);
        frames = other.frames;
        sum_squares = other.sum_squares;
        max_frames = other.max_frames;
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

StemWav::~StemWav()
{
    if (fd_ >= 0) ::close(fd_);
}

double StemWav::level() const
{
    if (frames == 0) return 0.0;
    return std::sqrt(sum_squares / (2.0 * static_cast<double>(frames)));
}

std::int16_t stem_sample(float x)
{
    // std::clamp hands NaN back unchanged, so it has to be caught before.
    if (std::isnan(x)) return 0;
    const float clamped = std::clamp(x, -1.0F, 1.0F);
    return platform::saturate_round<std::int16_t>(clamped * 32767.0F);
}

Result<StemWav> wav_create(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return sys_error(errno).wrap("nao consegui criar '" + path.string() + "'");
    StemWav wav;
    wav.fd_ = fd;
    wav.path_ = path;
    const std::array<std::uint8_t, 44> zeros{};
    if (!write_all(fd, zeros.data(), zeros.size())) {
        const int err = errno;
        return sys_error(err);  // `wav` closes the file
    }
    return wav;
}

Result<void> wav_write_stereo(StemWav& wav, std::span<const float> left, std::span<const float> right)
{
    const std::size_t n = std::min(left.size(), right.size());
    // The first test keeps the unsigned subtraction from wrapping when max_frames was set below
    // the current count. With a limit of 3 and 2 frames written, a block of 2 is refused because
    // only 1 is left.
    if (wav.frames > wav.max_frames || n > wav.max_frames - wav.frames) {
        return Error{"a faixa '" + wav.path_.filename().string() + "' ficou longa demais para um arquivo WAV"};
    }
    std::vector<std::uint8_t> buf(n * 4);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = left[i];
        const double r = right[i];
        sum += l * l;
        sum += r * r;
        const auto ls = static_cast<std::uint16_t>(stem_sample(left[i]));
        const auto rs = static_cast<std::uint16_t>(stem_sample(right[i]));
        put_u16(buf.data() + 4 * i, ls);
        put_u16(buf.data() + 4 * i + 2, rs);
    }
    wav.frames += n;
    wav.sum_squares += sum;
    if (wav.fd_ < 0) return Error{std::strerror(EBADF)};
    if (!write_all(wav.fd_, buf.data(), buf.size())) return sys_error(errno);
    return {};
}

Result<void> wav_finish(StemWav& wav)
{
    if (wav.fd_ < 0) return Error{std::strerror(EBADF)};
    // Taken out first, so that whatever fails below, the destructor does not close it again and a
    // second call ends in EBADF.
    const int fd = std::exchange(wav.fd_, -1);
    const std::array<std::uint8_t, 44> h = header_for(wav.frames);
    Result<void> out{};
    if (::lseek(fd, 0, SEEK_SET) < 0 || !write_all(fd, h.data(), h.size())) out = sys_error(errno);
    // A close error is reported only if the header went out, so the first cause is not
    // overwritten.
    if (::close(fd) != 0 && out.ok()) out = sys_error(errno);
    return out;
}

}  // namespace tavrilen::library
