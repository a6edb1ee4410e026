/*
 * Opens a WAV file by walking its chunks on disk, builds a small in-memory header from what it
 * finds and hands that to parse_wav, so the format checks stay in one place. The opened object
 * keeps a descriptor, the offset of the samples and their layout; read turns a range of frames
 * into a range of bytes, loads it and decodes it to floats. A cursor serves one stream on top of
 * that: it keeps a window of decoded frames and calls read again when a wanted frame lies outside
 * it.
 */
#include "platform/audio/virtual_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/audio/sample_codec.h"

namespace tavrilen::audio::detail {

namespace {

constexpr std::uint32_t kMaxFormatBytes = 65536;
// Bounds the walk over the chunks: an empty chunk moves it on by just 8 bytes, so a big file could
// otherwise cost a very long run of small reads.
constexpr int kMaxChunks = 4096;

std::uint32_t le32(const std::byte* p)
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Compares exactly four bytes, so a shorter tag carries its trailing space, as in "fmt ".
bool tag_is(const std::byte* p, std::string_view tag) { return std::memcmp(p, tag.data(), 4) == 0; }

/** Reads n bytes at `offset`; false on an error or a short file.  */
bool read_at(int fd, std::uint64_t offset, std::byte* out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        // pread takes its own offset and leaves the descriptor's position alone, which lets
        // several streams share one descriptor. It may return fewer bytes than asked, hence the
        // loop.
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            // Reached at the end of the file or on a real error; a call interrupted by a signal
            // goes round again with `done` unchanged.
            return false;
        }
    }
    return true;
}

void put_u32(std::vector<std::byte>& out, std::uint32_t v)
{
    const auto* p = reinterpret_cast<const std::byte*>(&v);
    out.insert(out.end(), p, p + 4);
}

void put_tag(std::vector<std::byte>& out, std::string_view tag)
{
    const auto* p = reinterpret_cast<const std::byte*>(tag.data());
    out.insert(out.end(), p, p + 4);
}

}  // namespace

VirtualInputFile::~VirtualInputFile()
{
    if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<const VirtualInputFile>> VirtualInputFile::open(
    const std::filesystem::path& path)
{
    const std::string where = fmt::format("'{}'", path.string());
    // The object exists before the descriptor does, so each early return below closes the file
    // through the destructor. The constructor is private, which rules out make_shared.
    std::shared_ptr<VirtualInputFile> f(new VirtualInputFile());
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f->fd_ < 0) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui abrir {}", where));
    }
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be turned away here; fstat sets no
    // errno in that case and EISDIR is supplied by hand.
    if (::fstat(f->fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        return Error{std::strerror(err)}.wrap(fmt::format("nao consegui ler {}", where));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // The header as parse_wav reads it: the format chunk, then an empty data chunk. The samples
    // stay on disk.
    std::vector<std::byte> header;
    put_tag(header, "RIFF");
    put_u32(header, 0);
    put_tag(header, "WAVE");
    std::byte head[12];
    std::uint64_t data_offset = 0;
    std::uint64_t data_bytes = 0;
    bool have_data = false;
    if (size >= 12 && read_at(f->fd_, 0, head, 12) && tag_is(head, "RIFF") &&
        tag_is(head + 8, "WAVE")) {
        std::uint64_t at = 12;
        for (int i = 0; i < kMaxChunks && at + 8 <= size; ++i) {
            std::byte chunk[8];
            if (!read_at(f->fd_, at, chunk, 8)) {
                return Error{std::strerror(errno ? errno : EIO)}.wrap(
                    fmt::format("nao consegui ler {}", where));
            }
            const std::uint32_t chunk_size = le32(chunk + 4);
            const std::uint64_t body = at + 8;
            // Cannot wrap below zero: the loop condition guarantees that the 8 bytes of the
            // chunk's head fit in the file.
            const std::uint64_t left = size - body;
            if (tag_is(chunk, "fmt ")) {
                // A cut or absurd format chunk is left to the parser, which names it.
                const std::uint32_t n = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>({chunk_size, left, kMaxFormatBytes}));
                const std::size_t from = header.size();
                put_tag(header, "fmt ");
                // A cut chunk keeps its declared size while fewer bytes follow, which is how the
                // parser can tell. With 16 declared and 10 left, the header says 16 and holds 10.
                // A chunk that fits but exceeds the limit is declared at the clipped size, so size
                // and bytes agree.
                put_u32(header, chunk_size > left ? chunk_size : n);
                header.resize(from + 8 + n);
                if (!read_at(f->fd_, body, header.data() + from + 8, n)) {
                    return Error{std::strerror(errno ? errno : EIO)}.wrap(
                        fmt::format("nao consegui ler {}", where));
                }
                if (chunk_size > left) break;
            } else if (tag_is(chunk, "data")) {
                put_tag(header, "data");
                // The real length is kept in data_bytes; a size of 0 here matches the absence of
                // samples in the header.
                put_u32(header, 0);
                data_offset = body;
                data_bytes = std::min<std::uint64_t>(chunk_size, left);
                have_data = true;
                break;
            }
            if (chunk_size > left) break;
            // RIFF chunks start on even offsets, so an odd body is followed by one pad byte: a
            // body at 44 with 5 bytes puts the next chunk at 50.
            at = body + chunk_size + (chunk_size & 1U);
        }
    } else {
        // An empty buffer makes parse_wav report that this is not a WAV file.
        header.clear();
    }
    auto parsed = parse_wav(header);
    if (!parsed) return std::move(parsed).error().wrap(where);
    // Without a data chunk there is no offset to read samples from, even if the format was
    // accepted.
    if (!have_data) return Error{"falta o bloco data"}.wrap(where);

    f->spec_ = parsed->spec;
    const std::size_t sample = f->spec_.encoding == WavEncoding::Pcm16   ? 2
                               : f->spec_.encoding == WavEncoding::Pcm24 ? 3
                                                                         : 4;
    f->frame_bytes_ = sample * f->spec_.channels;
    f->data_offset_ = data_offset;
    // Integer division drops a partial last frame: 10 bytes of 16-bit stereo, at 4 bytes a frame,
    // give 2 frames.
    f->frames_ = data_bytes / f->frame_bytes_;
    return std::shared_ptr<const VirtualInputFile>(std::move(f));
}

std::size_t VirtualInputFile::read(std::uint64_t first, std::span<float> out,
                                   std::vector<std::byte>& scratch) const
{
    const std::size_t ch = spec_.channels;
    // Must come before the subtraction below, which would wrap for a frame past the end.
    if (first >= frames_ || ch == 0) return 0;
    const std::size_t frames =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size() / ch, frames_ - first));
    const std::size_t bytes = frames * frame_bytes_;
    if (scratch.size() < bytes) scratch.resize(bytes);
    // All or nothing: if the block cannot be loaded whole, no frame of it is decoded.
    if (!read_at(fd_, data_offset_ + first * frame_bytes_, scratch.data(), bytes)) return 0;
    // Sized by `bytes`, not by the scratch buffer, which may be larger after an earlier read.
    const std::span<const std::byte> in{scratch.data(), bytes};
    switch (spec_.encoding) {
    case WavEncoding::Pcm16: decode_samples(SampleFormat::I16, in, out); break;
    case WavEncoding::Pcm24: decode_packed_i24(in, out); break;
    case WavEncoding::Pcm32: decode_samples(SampleFormat::I32, in, out); break;
    case WavEncoding::Float32: decode_samples(SampleFormat::F32, in, out); break;
    }
    return frames;
}

// Both buffers are sized from file_, which is declared first and so is already set. They hold a
// full window, so read never has to grow the scratch buffer on the stream thread.
InputFileCursor::InputFileCursor(std::shared_ptr<const VirtualInputFile> file)
    : file_(std::move(file)),
      window_(kWindowFrames * file_->spec().channels),
      scratch_(kWindowFrames * file_->frame_bytes())
{
}

void InputFileCursor::copy(std::uint64_t first, std::size_t frames, float* out,
                           std::size_t out_channels)
{
    const std::size_t fch = file_->spec().channels;
    // Extra file channels are dropped and extra output channels left untouched: a mono file fills
    // just the first channel of a stereo stream.
    const std::size_t channels = std::min(fch, out_channels);
    for (std::size_t f = 0; f < frames;) {
        const std::uint64_t at = first + f;
        if (at >= file_->frames()) return;
        // The window starts with zero frames, so the first request always loads. A refill begins
        // at the wanted frame, not at a multiple of the window size, and a jump backwards is
        // handled the same way.
        if (at < window_first_ || at >= window_first_ + window_frames_) {
            window_first_ = at;
            window_frames_ = file_->read(at, window_, scratch_);
            if (window_frames_ == 0) return;  // a read error plays as silence
        }
        // Stops at the window's edge. With frames 0 to 8191 loaded, a request for 600 frames from
        // 8000 takes 192 here, then refills at 8192 for the other 408.
        const std::size_t take = std::min<std::uint64_t>(frames - f, window_first_ + window_frames_ - at);
        const float* src = window_.data() + (at - window_first_) * fch;
        for (std::size_t k = 0; k < take; ++k) {
            std::copy_n(src + k * fch, channels, out + (f + k) * out_channels);
        }
        f += take;
    }
}

}  // namespace tavrilen::audio::detail
