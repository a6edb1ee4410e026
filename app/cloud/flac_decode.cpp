// FLAC → WAV for a downloaded song's folder: which files are taken, the format checks, the
// 44-byte header written twice (provisional, then final) and the sample bytes.
//
// A few kilobytes of FLAC can stand for gigabytes of samples, so the WAV's size is known before
// it is written: from the length the stream declares, or, when it declares none, from a first
// pass that decodes without writing. A WAV that would pass what a RIFF size can describe, or the
// free space of its folder, is refused before its first byte. A stream that turns out longer
// than it declared stops writing at the declared length and is measured to its end; one that
// still fits is then written again from the start.
//
// The WAV is written under a short hidden name in its folder and renamed to its own name only
// once its final header is in place, so a track that fails to decode leaves no WAV behind (and
// an older WAV of that name as it was).
#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cloud/flac.h"
#include "platform/utf8.h"

namespace tavrilen::app::cloud {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kInputBuffer = 64 << 10;
constexpr std::size_t kOutputBuffer = 1 << 20;
constexpr std::uint64_t kMostDataBytes = 4'294'967'259ULL;
constexpr std::uint64_t kHeaderBytes = 44;
constexpr std::string_view kTooLarge = "faixa grande demais para WAV";

std::string system_text(int err) { return std::strerror(err); }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

void put_le(std::vector<unsigned char>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::vector<unsigned char> wav_header(unsigned channels, unsigned rate, unsigned bytes_per_sample,
                                      std::uint32_t data_bytes)
{
    std::vector<unsigned char> h;
    h.reserve(44);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put_le(h, 36 + data_bytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);
    put_le(h, channels, 2);
    put_le(h, rate, 4);
    put_le(h, rate * channels * bytes_per_sample, 4);
    put_le(h, channels * bytes_per_sample, 2);
    put_le(h, 8 * bytes_per_sample, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put_le(h, data_bytes, 4);
    return h;
}

/** What one decoding pass learns and where it writes.  */
struct Track {
    std::optional<FLAC__StreamMetadata_StreamInfo> info;
    unsigned bytes_per_sample = 0;
    /** Where the samples go; none while the pass only measures.  */
    std::FILE* out = nullptr;
    std::uint64_t data_bytes = 0;
    /** The most data bytes the WAV may hold here, and the length it is expected to have.  */
    std::uint64_t most_bytes = kMostDataBytes;
    std::optional<std::uint64_t> expected_bytes;
    bool too_large = false;
    /** More samples came than the stream declared: the rest was only measured.  */
    bool overran = false;
    /** One frame's bytes on their way to the file; grown, never zero-filled.  */
    std::unique_ptr<unsigned char[]> scratch;
    std::size_t scratch_size = 0;
    std::optional<FLAC__StreamDecoderErrorStatus> decode_error;
    /** A lost sync that no further frame followed: the stream was cut short, not damaged.  */
    bool cut_short = false;
    std::optional<std::string> write_error;
};

FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data)
{
    auto& t = *static_cast<Track*>(data);
    // A frame after a lost sync means the damage was inside the stream, not its end.
    if (t.cut_short) t.cut_short = false;
    if (t.decode_error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned channels = frame->header.channels;
    const unsigned frames = frame->header.blocksize;
    const unsigned bps = t.bytes_per_sample;
    const std::uint64_t bytes = std::uint64_t{frames} * channels * bps;
    if (t.data_bytes + bytes > t.most_bytes) {
        t.too_large = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (t.out != nullptr && t.expected_bytes && t.data_bytes + bytes > *t.expected_bytes) {
        t.overran = true;
        t.out = nullptr;
    }
    if (t.out == nullptr) {
        t.data_bytes += bytes;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    if (bytes > t.scratch_size) {
        t.scratch.reset(new unsigned char[static_cast<std::size_t>(bytes)]);
        t.scratch_size = static_cast<std::size_t>(bytes);
    }
    unsigned char* p = t.scratch.get();
    for (unsigned i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            const auto v = static_cast<std::uint32_t>(buffer[c][i]);
            if (bps == 1) {
                *p++ = static_cast<unsigned char>(v + 128);
            } else {
                *p++ = static_cast<unsigned char>(v);
                *p++ = static_cast<unsigned char>(v >> 8);
                if (bps == 3) *p++ = static_cast<unsigned char>(v >> 16);
            }
        }
    }
    if (bytes > 0 && std::fwrite(t.scratch.get(), 1, static_cast<std::size_t>(bytes), t.out) != bytes) {
        t.write_error = system_text(errno);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    t.data_bytes += bytes;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* meta, void* data)
{
    if (meta->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<Track*>(data)->info = meta->data.stream_info;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
{
    auto& t = *static_cast<Track*>(data);
    if (t.decode_error) return;
    t.decode_error = status;
    t.cut_short = status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC;
}

std::string error_text(FLAC__StreamDecoderErrorStatus status)
{
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "sincronia perdida";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "cabeçalho de quadro inválido";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "CRC do quadro não confere";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "fluxo ilegível";
    default: return "metadados inválidos";
    }
}

std::string decoder_state_text(const FLAC__StreamDecoder* d)
{
    return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d)];
}

/** The most data bytes a WAV in `folder` may hold: what a RIFF size can describe, and what
    the file system has free beside the header.  */
std::uint64_t room_for_data(const fs::path& folder, FreeSpace free_space)
{
    const Result<std::uint64_t> free = free_space(folder);
    if (!free) return kMostDataBytes;
    return std::min(kMostDataBytes, *free > kHeaderBytes ? *free - kHeaderBytes : 0);
}

Result<std::uint64_t> statvfs_free_space(const fs::path& folder)
{
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return Error(system_text(errno));
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

/** Decodes the audio once, from the start of the stream when `rewind`.  */
Result<void> decode_pass(FLAC__StreamDecoder* dec, Track& t, bool rewind)
{
    if (rewind && (!FLAC__stream_decoder_reset(dec) || !FLAC__stream_decoder_process_until_end_of_metadata(dec)))
        return Error("FLAC corrompido: " + decoder_state_text(dec));
    t.data_bytes = 0;
    t.decode_error.reset();
    t.cut_short = false;
    t.overran = false;
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(dec);
    if (t.write_error) return Error(*t.write_error);
    if (t.too_large) return Error(std::string(kTooLarge));
    // A stream cut short inside a frame ends at the last whole frame: the end of the file is
    // reached with no frame after the lost sync.
    const bool at_end = FLAC__stream_decoder_get_state(dec) == FLAC__STREAM_DECODER_END_OF_STREAM;
    if (t.decode_error && !(t.cut_short && at_end))
        return Error(std::string("FLAC corrompido: ") + error_text(*t.decode_error));
    if (!decoded && !at_end) return Error("FLAC corrompido: " + decoder_state_text(dec));
    return ok();
}

/** Writes the 44-byte header for `data_bytes` at the start of `out`.  */
Result<void> write_header(std::FILE* out, const Track& t, std::uint64_t data_bytes)
{
    if (std::fseek(out, 0, SEEK_SET) != 0) return Error(system_text(errno));
    const auto header =
        wav_header(t.info->channels, t.info->sample_rate, t.bytes_per_sample, static_cast<std::uint32_t>(data_bytes));
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) return Error(system_text(errno));
    return ok();
}

/** The WAV on its way: a new file in the WAV's folder, removed again unless it was kept.  */
class PartialWav {
public:
    /** Creates ".tavrilen-wav-{pid}-{n}" in `folder`, a name no other writer uses; short, so any
        track name's folder can hold it.  */
    static Result<PartialWav> create(const fs::path& folder)
    {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0;; ++attempt) {
            const fs::path path =
                folder / (".tavrilen-wav-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                std::FILE* f = ::fdopen(fd, "w+b");
                if (f == nullptr) {
                    const int err = errno;
                    ::close(fd);
                    ::unlink(path.c_str());
                    return Error(system_text(err));
                }
                return PartialWav(path, f);
            }
            if (errno != EEXIST || attempt > 100) return Error(system_text(errno));
        }
    }
    PartialWav(PartialWav&& other) noexcept : path_(std::move(other.path_)), file_(std::move(other.file_))
    {
        other.path_.clear();
    }
    PartialWav(const PartialWav&) = delete;
    PartialWav& operator=(const PartialWav&) = delete;
    PartialWav& operator=(PartialWav&&) = delete;
    ~PartialWav()
    {
        file_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    [[nodiscard]] std::FILE* file() const { return file_.get(); }

    /** Closes the file and gives it the name `wav_path`, replacing a file there.  */
    Result<void> keep_as(const fs::path& wav_path)
    {
        if (std::fclose(file_.release()) != 0) return Error(system_text(errno));
        if (::rename(path_.c_str(), wav_path.c_str()) != 0) return Error(system_text(errno));
        path_.clear();
        return ok();
    }

private:
    PartialWav(fs::path path, std::FILE* f) : path_(std::move(path)), file_(f) {}
    fs::path path_;
    File file_;
};

/** Converts one FLAC into `wav_path`; the failure's message without the file name.  */
Result<void> convert(const fs::path& flac_path, const fs::path& wav_path, FreeSpace free_space)
{
    std::FILE* raw_in = std::fopen(flac_path.c_str(), "rb");
    if (raw_in == nullptr) return Error(system_text(errno));
    // A 64 KiB read buffer, or the file's size when it is smaller (never zero-filled).
    struct stat st {};
    const std::size_t in_size = ::fstat(::fileno(raw_in), &st) == 0 && st.st_size >= 0
                                    ? std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size), 512, kInputBuffer)
                                    : kInputBuffer;
    const std::unique_ptr<char[]> in_buffer(new char[in_size]);
    std::setvbuf(raw_in, in_buffer.get(), _IOFBF, in_size);

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> dec(FLAC__stream_decoder_new());
    if (!dec) {
        std::fclose(raw_in);
        return Error("FLAC inválido: sem memória");
    }
    Track t;
    // The decoder owns the file from here and closes it when finished or deleted.
    const FLAC__StreamDecoderInitStatus init =
        FLAC__stream_decoder_init_FILE(dec.get(), raw_in, on_frame, on_metadata, on_error, &t);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        if (init != FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE) std::fclose(raw_in);
        return Error(std::string("FLAC inválido: ") + FLAC__StreamDecoderInitStatusString[init]);
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(dec.get()))
        return Error("FLAC inválido: " + decoder_state_text(dec.get()));
    if (t.decode_error)
        return Error(std::string("FLAC inválido: ") + error_text(*t.decode_error));
    if (!t.info) return Error("o FLAC não tem áudio");
    const unsigned channels = t.info->channels;
    const unsigned rate = t.info->sample_rate;
    const unsigned bits = t.info->bits_per_sample;
    if (channels == 0 || rate == 0 || bits < 8 || bits > 24) return Error("FLAC com formato que o Tavrilen não usa");
    t.bytes_per_sample = (bits + 7) / 8;

    // The WAV's size before its first byte: as declared, or measured by a pass that only counts.
    fs::path folder = wav_path.parent_path();
    if (folder.empty()) folder = ".";
    t.most_bytes = room_for_data(folder, free_space);
    bool rewind = false;
    if (t.info->total_samples > 0) {
        t.expected_bytes = t.info->total_samples * channels * t.bytes_per_sample;
        if (*t.expected_bytes > t.most_bytes) return Error(std::string(kTooLarge));
    } else {
        if (auto measured = decode_pass(dec.get(), t, false); !measured) return measured;
        t.expected_bytes = t.data_bytes;
        rewind = true;
    }

    // A 1 MiB write buffer, or less when the whole WAV is smaller.
    const std::size_t buffer_size = static_cast<std::size_t>(std::min<std::uint64_t>(kOutputBuffer, kHeaderBytes + *t.expected_bytes));
    const std::unique_ptr<char[]> out_buffer(new char[buffer_size]);
    auto partial = PartialWav::create(folder);
    if (!partial) return std::move(partial).error();
    std::FILE* const out = partial->file();
    std::setvbuf(out, out_buffer.get(), _IOFBF, buffer_size);
    if (auto h = write_header(out, t, 0); !h) return h;
    t.out = out;
    if (auto written = decode_pass(dec.get(), t, rewind); !written) return written;
    if (t.overran) {
        // Longer than declared, yet within the room: written again, whole, from the start.
        t.expected_bytes = t.data_bytes;
        if (std::fflush(out) != 0 || ::ftruncate(::fileno(out), 0) != 0) return Error(system_text(errno));
        if (auto h = write_header(out, t, 0); !h) return h;
        t.out = out;
        if (auto written = decode_pass(dec.get(), t, true); !written) return written;
    }
    (void)FLAC__stream_decoder_finish(dec.get());

    if (std::fflush(out) != 0) return Error(system_text(errno));
    if (auto h = write_header(out, t, t.data_bytes); !h) return h;
    if (std::fflush(out) != 0) return Error(system_text(errno));
    return partial->keep_as(wav_path);
}

/** True for "x.flac" in any letter case; ".flac" and ".." have no extension.  */
bool has_flac_extension(const fs::path& name)
{
    const std::string ext = name.extension().string();
    if (ext.size() != 5) return false;
    std::string lower = ext;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == ".flac";
}

}  // namespace

Result<void> flac_folder_to_wav(const fs::path& folder_path) { return flac_folder_to_wav(folder_path, nullptr); }

Result<void> flac_folder_to_wav(const fs::path& folder_path, FreeSpace free_space)
{
    if (free_space == nullptr) free_space = statvfs_free_space;
    std::error_code ec;
    fs::directory_iterator it(folder_path, ec);
    if (ec) return Error(ec.message());
    // The listing is taken whole first: the WAV files written must not join it.
    std::vector<fs::path> taken;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (!has_flac_extension(p.filename())) continue;
        std::error_code sec;
        const fs::file_status st = fs::status(p, sec);
        if (sec || st.type() == fs::file_type::directory || st.type() == fs::file_type::symlink ||
            st.type() == fs::file_type::not_found)
            continue;
        taken.push_back(p);
    }
    for (const fs::path& flac : taken) {
        fs::path wav = flac;
        wav.replace_extension("wav");
        if (auto r = convert(flac, wav, free_space); !r)
            return Error(platform::to_utf8_lossy(flac.filename().string()) + ": " + r.error().message());
        if (std::remove(flac.c_str()) != 0) return Error(system_text(errno));
    }
    return ok();
}

}  // namespace tavrilen::app::cloud
