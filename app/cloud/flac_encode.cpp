// WAV → FLAC: the RIFF chunk scan, the block reader the encoder pulls from, the encoder's
// settings, and the stream written frame by frame into a file beside the destination, whose
// STREAMINFO gets its block-size correction before the file is renamed over the destination.
#include <FLAC/stream_encoder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud/flac.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace tavrilen::app::cloud {
namespace {

constexpr std::size_t kReadBuffer = 1 << 20;
constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr unsigned kBlockFrames = 4096;
/** A short read: the file ends before the bytes a header promised.  */
constexpr const char* kShortRead = "fim inesperado do arquivo";

std::string system_text(int err) { return std::strerror(err); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct WavSource {
    std::vector<char> read_buffer;  // outlives the reader that uses it
    File reader;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    unsigned sample_rate = 0;
    std::uint64_t data_start = 0;
    std::uint64_t data_length = 0;
    std::uint64_t remaining = 0;
    std::vector<unsigned char> bytes;
    std::vector<FLAC__int32> samples;

    [[nodiscard]] unsigned bytes_per_sample() const { return bits_per_sample / 8; }
    [[nodiscard]] unsigned frame_size() const { return channels * bytes_per_sample(); }
};

enum class Scan { ok, not_convertible };

/** Skips `count` bytes and, when `odd`, one pad byte.  */
Result<void> skip(std::FILE* f, std::uint64_t count)
{
    if (::fseeko(f, static_cast<off_t>(count), SEEK_CUR) != 0) return Error(system_text(errno));
    return ok();
}

Result<std::uint64_t> file_length(std::FILE* f)
{
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return Error(system_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

/** Reads the RIFF/WAVE header and the chunks up to "data", filling the format and data span.  */
Result<Scan> scan_chunks(WavSource& src)
{
    std::FILE* f = src.reader.get();
    std::array<unsigned char, 12> riff{};
    if (std::fread(riff.data(), 1, riff.size(), f) != riff.size()) return Scan::not_convertible;
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return Scan::not_convertible;
    bool have_fmt = false;
    for (;;) {
        std::array<unsigned char, 8> header{};
        if (std::fread(header.data(), 1, header.size(), f) != header.size()) return Scan::not_convertible;
        const std::uint32_t size = le32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            // The body is read whole: one larger than what the file still holds is a read
            // failure, found before anything is allocated for it.
            auto length = file_length(f);
            if (!length) return length.error();
            const off_t here = ::ftello(f);
            if (here < 0) return Error(system_text(errno));
            if (size > *length - std::min<std::uint64_t>(*length, static_cast<std::uint64_t>(here)))
                return Error(kShortRead);
            std::vector<unsigned char> body(size);
            if (std::fread(body.data(), 1, size, f) != size)
                return Error(std::ferror(f) ? system_text(errno) : kShortRead);
            if (size < 16) return Scan::not_convertible;
            std::uint16_t tag = le16(body.data());
            if (tag == 0xFFFE) {
                if (size < 26) return Scan::not_convertible;
                tag = le16(body.data() + 24);
            }
            if (tag != 1) return Scan::not_convertible;
            const unsigned bits = le16(body.data() + 14);
            if (bits < 8 || bits > 32 || bits % 8 != 0) return Scan::not_convertible;
            src.bits_per_sample = bits;
            src.channels = le16(body.data() + 2);
            src.sample_rate = le32(body.data() + 4);
            have_fmt = true;
            if (size % 2 == 1) {
                if (auto s = skip(f, 1); !s) return s.error();
            }
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            if (!have_fmt || src.channels == 0) return Scan::not_convertible;
            if (src.sample_rate < 1 || src.sample_rate > 655'350 || src.channels > 8) return Scan::not_convertible;
            const off_t here = ::ftello(f);
            if (here < 0) return Error(system_text(errno));
            auto length = file_length(f);
            if (!length) return length.error();
            src.data_start = static_cast<std::uint64_t>(here);
            const std::uint64_t available = *length > src.data_start ? *length - src.data_start : 0;
            std::uint64_t n = std::min<std::uint64_t>(size, available);
            // A 32-bit source is refused below; its frame size is never used for rounding.
            if (src.frame_size() != 0) n -= n % src.frame_size();
            src.data_length = n;
            return Scan::ok;
        } else {
            if (auto s = skip(f, static_cast<std::uint64_t>(size) + (size % 2)); !s) return s.error();
        }
    }
}

/** The block's bytes as signed samples: 8-bit samples are unsigned (0x80 is 0), 16- and 24-bit
    ones signed little-endian.  */
template <unsigned Bytes>
void convert_samples(const unsigned char* p, std::size_t count, FLAC__int32* out)
{
    for (std::size_t i = 0; i < count; ++i, p += Bytes) {
        if constexpr (Bytes == 1) {
            out[i] = static_cast<FLAC__int32>(p[0]) - 128;
        } else if constexpr (Bytes == 2) {
            out[i] = static_cast<std::int16_t>(le16(p));
        } else {
            const std::uint32_t v = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
            out[i] = static_cast<FLAC__int32>(v << 8) >> 8;
        }
    }
}

/** Reads the next block of at most 4,096 frames into `samples`; the number of frames, or the
    read failure.  */
Result<unsigned> next_block(WavSource& src)
{
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t{kBlockFrames} * src.frame_size(), src.remaining);
    src.bytes.resize(n);
    if (n != 0 && std::fread(src.bytes.data(), 1, n, src.reader.get()) != n)
        return Error(std::ferror(src.reader.get()) ? system_text(errno) : kShortRead);
    src.remaining -= n;
    const std::size_t count = n / src.bytes_per_sample();
    src.samples.resize(count);
    switch (src.bytes_per_sample()) {
    case 1: convert_samples<1>(src.bytes.data(), count, src.samples.data()); break;
    case 2: convert_samples<2>(src.bytes.data(), count, src.samples.data()); break;
    default: convert_samples<3>(src.bytes.data(), count, src.samples.data()); break;
    }
    return static_cast<unsigned>(n / src.frame_size());
}

/** The encoder's output: a file written at a moving position through a buffer that collects
    consecutive writes. The frames arrive in order; only at the end does the encoder go back
    to fill in STREAMINFO, which flushes what was collected first.  */
class FileSink {
public:
    explicit FileSink(int fd) : fd_(fd), buffer_(kWriteBuffer) {}

    bool write(const unsigned char* bytes, std::size_t count)
    {
        if (used_ != 0 && position_ != buffer_start_ + used_ && !flush()) return false;
        if (used_ + count > buffer_.size() && !flush()) return false;
        if (count >= buffer_.size()) {
            if (!write_at(bytes, count, position_)) return false;
        } else {
            if (used_ == 0) buffer_start_ = position_;
            std::memcpy(buffer_.data() + used_, bytes, count);
            used_ += count;
        }
        position_ += count;
        length_ = std::max(length_, position_);
        return true;
    }
    void seek(std::uint64_t offset) { position_ = offset; }
    [[nodiscard]] std::uint64_t tell() const { return position_; }
    /** Bytes from the start of the file to the end of the furthest write.  */
    [[nodiscard]] std::uint64_t length() const { return length_; }
    bool flush()
    {
        if (used_ != 0 && !write_at(buffer_.data(), used_, buffer_start_)) return false;
        used_ = 0;
        return true;
    }
    /** errno of the first failed write; 0 when none failed.  */
    [[nodiscard]] int error() const { return error_; }

private:
    bool write_at(const unsigned char* bytes, std::size_t count, std::uint64_t offset)
    {
        while (count != 0) {
            const ssize_t n = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            bytes += n;
            count -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    int fd_;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;             // bytes collected, which belong at buffer_start_
    std::uint64_t buffer_start_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t length_ = 0;
    int error_ = 0;
};

FLAC__StreamEncoderWriteStatus write_to_file(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count,
                                             uint32_t, uint32_t, void* data)
{
    return static_cast<FileSink*>(data)->write(buffer, count) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                              : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_in_file(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
{
    static_cast<FileSink*>(data)->seek(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_in_file(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<const FileSink*>(data)->tell();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

std::string encoder_state_text(const FLAC__StreamEncoder* e)
{
    return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
}

Error encode_failure(std::string what) { return Error("não consegui converter para FLAC: " + std::move(what)); }

/** Encodes the whole source into `sink` with the fixed settings.  */
Result<void> encode(WavSource& src, FileSink& sink)
{
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
    if (!enc) return encode_failure("sem memória");
    FLAC__StreamEncoder* e = enc.get();
    const std::uint64_t frames = src.data_length / src.frame_size();
    // libFLAC 1.4 encodes on the calling thread (worker threads arrive in 1.5).
    bool set = FLAC__stream_encoder_set_verify(e, false) && FLAC__stream_encoder_set_channels(e, src.channels) &&
               FLAC__stream_encoder_set_bits_per_sample(e, src.bits_per_sample) &&
               FLAC__stream_encoder_set_sample_rate(e, src.sample_rate) &&
               FLAC__stream_encoder_set_total_samples_estimate(e, frames) &&
               FLAC__stream_encoder_set_blocksize(e, kBlockFrames) &&
               FLAC__stream_encoder_set_do_mid_side_stereo(e, src.channels == 2) &&
               FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
               FLAC__stream_encoder_set_max_lpc_order(e, 10) && FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
               FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false) &&
               FLAC__stream_encoder_set_do_exhaustive_model_search(e, false) &&
               FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
               FLAC__stream_encoder_set_min_residual_partition_order(e, 0) &&
               FLAC__stream_encoder_set_max_residual_partition_order(e, 4);
    if (!set) return encode_failure(encoder_state_text(e));
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(e, write_to_file, seek_in_file, tell_in_file, nullptr, &sink);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        if (sink.error() != 0) return Error(system_text(sink.error()));
        if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return encode_failure(encoder_state_text(e));
        return encode_failure(FLAC__StreamEncoderInitStatusString[init]);
    }
    // A failed write of the file is the system's failure, reported in its words.
    const auto failure = [&](std::string text) {
        (void)FLAC__stream_encoder_finish(e);
        return sink.error() != 0 ? Error(system_text(sink.error())) : encode_failure(std::move(text));
    };
    for (;;) {
        auto block = next_block(src);
        if (!block) return failure(block.error().message());
        if (*block == 0) break;
        if (!FLAC__stream_encoder_process_interleaved(e, src.samples.data(), *block)) {
            return failure(encoder_state_text(e));
        }
    }
    if (!FLAC__stream_encoder_finish(e)) {
        if (sink.error() != 0) return Error(system_text(sink.error()));
        return encode_failure(encoder_state_text(e));
    }
    if (!sink.flush()) return Error(system_text(sink.error()));
    return ok();
}

/** A fixed block size declares minimum = maximum, whatever the length of the last block: copies
    the maximum over the minimum in STREAMINFO, when the file begins with one.  */
Result<void> declare_fixed_block_size(int fd, std::uint64_t length)
{
    std::array<unsigned char, 12> head{};
    if (length <= head.size()) return ok();
    if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return Error(system_text(errno));
    if (std::memcmp(head.data(), "fLaC", 4) != 0 || (head[4] & 0x7F) != 0) return ok();
    if (::pwrite(fd, head.data() + 10, 2, 8) != 2) return Error(system_text(errno));
    return ok();
}

}  // namespace

bool is_wav_name(std::string_view file_name)
{
    if (file_name.size() < 4) return false;
    std::string tail(file_name.substr(file_name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".wav";
}

Result<bool> wav_to_flac(const std::filesystem::path& source_path, const std::filesystem::path& destination_path)
{
    WavSource src;
    // A FIFO or a device in the song folder is refused rather than waited on.
    auto source = platform::open_regular_file(source_path);
    if (!source) return std::move(source).error();
    src.reader.reset(::fdopen(source->fd(), "rb"));
    if (!src.reader) return Error(system_text(errno));
    (void)source->release();  // the reader owns it now
    src.read_buffer.resize(kReadBuffer);
    std::setvbuf(src.reader.get(), src.read_buffer.data(), _IOFBF, src.read_buffer.size());

    auto scanned = scan_chunks(src);
    if (!scanned) return scanned.error();
    if (*scanned == Scan::not_convertible || src.bits_per_sample == 32) return false;
    if (::fseeko(src.reader.get(), static_cast<off_t>(src.data_start), SEEK_SET) != 0)
        return Error(system_text(errno));
    src.remaining = src.data_length;

    // The stream goes into a file beside the destination, renamed over it once complete: the
    // destination is never seen half written, and a failure leaves it as it was.
    auto temp = platform::create_temp_beside(destination_path);
    if (!temp) return temp.error();
    Result<void> written = ok();
    {
        FileSink sink(temp->fd);
        written = encode(src, sink);
        if (written) written = declare_fixed_block_size(temp->fd, sink.length());
    }
    src.reader.reset();
    if (::close(temp->fd) != 0 && written) written = Error(system_text(errno));
    if (written && ::rename(temp->path.c_str(), destination_path.c_str()) != 0) written = Error(system_text(errno));
    if (!written) {
        ::unlink(temp->path.c_str());
        return written.error();
    }
    return true;
}

}  // namespace tavrilen::app::cloud
