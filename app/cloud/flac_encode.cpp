// WAV → FLAC: the RIFF chunk scan, the block reader the encoder pulls from, the encoder's
// settings, the block-size correction of STREAMINFO and the single write of the stream.
#include <FLAC/stream_encoder.h>
#include <sys/stat.h>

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

namespace tavrilen::app::cloud {
namespace {

constexpr std::size_t kReadBuffer = 1 << 20;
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

/** Reads the next block of at most 4,096 frames into `samples`; the number of frames, or the
    read failure.  */
Result<unsigned> next_block(WavSource& src)
{
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t{kBlockFrames} * src.frame_size(), src.remaining);
    src.bytes.resize(n);
    if (n != 0 && std::fread(src.bytes.data(), 1, n, src.reader.get()) != n)
        return Error(std::ferror(src.reader.get()) ? system_text(errno) : kShortRead);
    src.remaining -= n;
    const unsigned bps = src.bytes_per_sample();
    const std::size_t count = n / bps;
    src.samples.resize(count);
    const unsigned char* p = src.bytes.data();
    for (std::size_t i = 0; i < count; ++i, p += bps) {
        if (bps == 1) {
            src.samples[i] = static_cast<FLAC__int32>(p[0]) - 128;
        } else if (bps == 2) {
            src.samples[i] = static_cast<std::int16_t>(le16(p));
        } else {
            const std::uint32_t v = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
            src.samples[i] = static_cast<FLAC__int32>(v << 8) >> 8;
        }
    }
    return static_cast<unsigned>(n / src.frame_size());
}

/** The encoder's output: the stream in memory, written at a moving position.  */
struct MemoryStream {
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus write_to_memory(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t count,
                                               uint32_t, uint32_t, void* data)
{
    auto& out = *static_cast<MemoryStream*>(data);
    try {
        // Appending (the usual case) copies once, with no zero fill first.
        const std::size_t overlap = std::min(count, out.bytes.size() - out.position);
        std::memcpy(out.bytes.data() + out.position, buffer, overlap);
        out.bytes.insert(out.bytes.end(), buffer + overlap, buffer + count);
    } catch (const std::bad_alloc&) {
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    out.position += count;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_in_memory(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
{
    auto& out = *static_cast<MemoryStream*>(data);
    if (offset > out.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    out.position = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_in_memory(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
{
    *offset = static_cast<const MemoryStream*>(data)->position;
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

/** Encodes the whole source into memory with the fixed settings.  */
Result<std::vector<unsigned char>> encode(WavSource& src)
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
    MemoryStream out;
    // A FLAC stream is hardly ever larger than its PCM (verbatim frames add a few header bytes);
    // reserving that much spares the copies of a growing buffer. Untouched pages cost nothing.
    out.bytes.reserve(static_cast<std::size_t>(src.data_length + src.data_length / 64 + (64 << 10)));
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(e, write_to_memory, seek_in_memory, tell_in_memory, nullptr, &out);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return encode_failure(encoder_state_text(e));
        return encode_failure(FLAC__StreamEncoderInitStatusString[init]);
    }
    for (;;) {
        auto block = next_block(src);
        if (!block) {
            (void)FLAC__stream_encoder_finish(e);
            return encode_failure(block.error().message());
        }
        if (*block == 0) break;
        if (!FLAC__stream_encoder_process_interleaved(e, src.samples.data(), *block)) {
            std::string text = encoder_state_text(e);
            (void)FLAC__stream_encoder_finish(e);
            return encode_failure(std::move(text));
        }
    }
    if (!FLAC__stream_encoder_finish(e)) return encode_failure(encoder_state_text(e));
    return std::move(out.bytes);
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
    src.reader.reset(std::fopen(source_path.c_str(), "rb"));
    if (!src.reader) return Error(system_text(errno));
    src.read_buffer.resize(kReadBuffer);
    std::setvbuf(src.reader.get(), src.read_buffer.data(), _IOFBF, src.read_buffer.size());

    auto scanned = scan_chunks(src);
    if (!scanned) return scanned.error();
    if (*scanned == Scan::not_convertible || src.bits_per_sample == 32) return false;
    if (::fseeko(src.reader.get(), static_cast<off_t>(src.data_start), SEEK_SET) != 0)
        return Error(system_text(errno));
    src.remaining = src.data_length;

    auto stream = encode(src);
    src.reader.reset();
    if (!stream) return stream.error();
    std::vector<unsigned char>& s = *stream;
    // A fixed block size declares minimum = maximum, whatever the length of the last block.
    if (s.size() > 12 && std::memcmp(s.data(), "fLaC", 4) == 0 && (s[4] & 0x7F) == 0) {
        s[8] = s[10];
        s[9] = s[11];
    }
    File out(std::fopen(destination_path.c_str(), "wb"));
    if (!out) return Error(system_text(errno));
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out.get()) != s.size()) return Error(system_text(errno));
    if (std::fclose(out.release()) != 0) return Error(system_text(errno));
    return true;
}

}  // namespace tavrilen::app::cloud
