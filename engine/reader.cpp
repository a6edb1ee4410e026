#include "engine/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::engine {

namespace {

constexpr int kIoBufferBytes = 65536;

void silence_ffmpeg_log()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string av_error_text(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buf, sizeof buf) < 0) {
        return fmt::format("erro {} da biblioteca de audio", code);
    }
    return buf;
}

/** The lower-cased extension of the final path component, or empty: the text after its last
    ".", when the component is not ".." and the dot is not its first character.  */
std::string extension_hint(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

/** A chunk size field that declares more than the file holds, and the size it is read as.  */
struct SizePatch {
    std::int64_t offset = 0;   // of the little-endian 32-bit size field
    std::uint8_t bytes[4] = {};
};

/** The open file as FFmpeg sees it: the descriptor, and the chunk sizes read as clamped.  */
struct Source {
    int fd = -1;
    std::vector<SizePatch> patches;
};

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

SizePatch patch_to(std::int64_t offset, std::uint64_t size)
{
    SizePatch p;
    p.offset = offset;
    for (int i = 0; i < 4; ++i) p.bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
    return p;
}

bool read_at(int fd, std::int64_t offset, std::uint8_t* buf, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset) + done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

/** Walks a RIFF WAVE file's chunks (and those of a LIST inside it) and clamps every size that
    reaches past the end of the file to what the file holds, so a lying header costs what the
    file holds: the demuxer allocates for the sizes it reads.  */
std::vector<SizePatch> clamp_riff_sizes(int fd, std::int64_t file_size)
{
    std::vector<SizePatch> patches;
    std::uint8_t head[12];
    if (file_size < 12 || !read_at(fd, 0, head, 12)) return patches;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return patches;
    if (le32(head + 4) > static_cast<std::uint64_t>(file_size - 8)) {
        patches.push_back(patch_to(4, static_cast<std::uint64_t>(file_size - 8)));
    }
    // Chunks at one level from `pos` to `end`; a LIST's own chunks are walked once, inside it.
    struct Level {
        std::int64_t pos;
        std::int64_t end;
    };
    Level levels[2] = {{12, file_size}, {0, 0}};
    int depth = 0;
    for (int steps = 0; steps < 65536 && depth >= 0; ++steps) {
        Level& at = levels[depth];
        if (at.pos + 8 > at.end) {
            --depth;
            continue;
        }
        std::uint8_t chunk[12];
        if (!read_at(fd, at.pos, chunk, 8)) break;
        const std::uint64_t room = static_cast<std::uint64_t>(at.end - at.pos - 8);
        std::uint64_t size = le32(chunk + 4);
        if (size > room) {
            size = room;
            patches.push_back(patch_to(at.pos + 4, size));
        }
        const std::int64_t body = at.pos + 8;
        at.pos = body + static_cast<std::int64_t>(size + (size & 1));
        const bool list = std::memcmp(chunk, "LIST", 4) == 0 || std::memcmp(chunk, "list", 4) == 0;
        if (list && depth == 0 && size >= 4) {
            levels[1] = {body + 4, body + static_cast<std::int64_t>(size)};
            depth = 1;
        }
    }
    return patches;
}

// File access for FFmpeg through our own descriptor, so that opening reports the system's error
// and path characters never reach FFmpeg's URL parser.
int io_read(void* opaque, std::uint8_t* buf, int size)
{
    const Source& src = *static_cast<const Source*>(opaque);
    std::int64_t at = 0;
    if (!src.patches.empty()) at = ::lseek(src.fd, 0, SEEK_CUR);
    for (;;) {
        const ssize_t n = ::read(src.fd, buf, static_cast<std::size_t>(size));
        if (n > 0) {
            for (const SizePatch& p : src.patches) {
                for (std::int64_t i = 0; i < 4; ++i) {
                    const std::int64_t k = p.offset + i - at;
                    if (k >= 0 && k < n) buf[k] = p.bytes[i];
                }
            }
            return static_cast<int>(n);
        }
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t io_seek(void* opaque, std::int64_t offset, int whence)
{
    const int fd = static_cast<const Source*>(opaque)->fd;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

/** Reads one stored sample at byte address `p` as a float (FFmpeg's standard scaling).  */
template <AVSampleFormat F>
float sample_as_float(const std::uint8_t* p) noexcept
{
    if constexpr (F == AV_SAMPLE_FMT_U8) {
        return static_cast<float>(static_cast<int>(*p) - 0x80) * (1.0F / 128.0F);
    } else if constexpr (F == AV_SAMPLE_FMT_S16) {
        std::int16_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) * (1.0F / 32768.0F);
    } else if constexpr (F == AV_SAMPLE_FMT_S32) {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) * (1.0F / 2147483648.0F);
    } else if constexpr (F == AV_SAMPLE_FMT_S64) {
        std::int64_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
    } else if constexpr (F == AV_SAMPLE_FMT_FLT) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    } else {
        double v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v);
    }
}

/** Interleaves the decoded frame's samples as floats into `out` (frames x `channels`). A frame
    with fewer channels than the track repeats its last channel; one with more gives its first
    ones.  */
template <AVSampleFormat F>
void interleave_as(const AVFrame& f, std::size_t channels, float* out) noexcept
{
    const std::size_t n = static_cast<std::size_t>(f.nb_samples);
    const std::size_t fc = static_cast<std::size_t>(f.ch_layout.nb_channels);
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format)) != 0;
    const std::size_t bytes = static_cast<std::size_t>(av_get_bytes_per_sample(F));
    for (std::size_t k = 0; k < channels; ++k) {
        const std::size_t src = std::min(k, fc - 1);
        const std::uint8_t* base = planar ? f.extended_data[src] : f.extended_data[0] + src * bytes;
        const std::size_t stride = planar ? bytes : bytes * fc;
        for (std::size_t i = 0; i < n; ++i) out[i * channels + k] = sample_as_float<F>(base + i * stride);
    }
}

void interleave(const AVFrame& f, std::size_t channels, float* out) noexcept
{
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f.format))) {
    case AV_SAMPLE_FMT_U8: interleave_as<AV_SAMPLE_FMT_U8>(f, channels, out); break;
    case AV_SAMPLE_FMT_S16: interleave_as<AV_SAMPLE_FMT_S16>(f, channels, out); break;
    case AV_SAMPLE_FMT_S32: interleave_as<AV_SAMPLE_FMT_S32>(f, channels, out); break;
    case AV_SAMPLE_FMT_S64: interleave_as<AV_SAMPLE_FMT_S64>(f, channels, out); break;
    case AV_SAMPLE_FMT_FLT: interleave_as<AV_SAMPLE_FMT_FLT>(f, channels, out); break;
    case AV_SAMPLE_FMT_DBL: interleave_as<AV_SAMPLE_FMT_DBL>(f, channels, out); break;
    default: std::fill_n(out, static_cast<std::size_t>(f.nb_samples) * channels, 0.0F); break;
    }
}

}  // namespace

struct AudioReader::Impl {
    std::filesystem::path path;
    std::string shown;  // the path as text for messages
    Source source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational time_base{1, 1};
    std::int64_t start_time = 0;  // in time_base units

    std::optional<std::uint64_t> frames;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    bool is_mp3 = false;

    std::vector<float> interleaved;  // reused for every decoded packet
    std::vector<float> carry;
    std::uint64_t position = 0;
    bool draining = false;  // the end of the packets was sent to the decoder

    ~Impl()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (source.fd >= 0) ::close(source.fd);
    }

    /** The frame index of a stream timestamp.  */
    [[nodiscard]] std::int64_t to_frames(std::int64_t ts) const
    {
        return av_rescale_q(ts - start_time, time_base, AVRational{1, static_cast<int>(sample_rate)});
    }

    /** Decodes the next packet's frames into `out`; their first frame's index (when the
        decoder knows it) goes to `first`. 0 frames at the end of the file.  */
    Result<std::size_t> decode(std::vector<float>& out, std::optional<std::int64_t>* first);
};

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

std::optional<std::uint64_t> AudioReader::frames() const { return impl_->frames; }
const std::filesystem::path& AudioReader::path() const { return impl_->path; }
std::uint32_t AudioReader::channels() const { return impl_->channels; }
std::uint32_t AudioReader::sample_rate() const { return impl_->sample_rate; }
bool AudioReader::is_mp3() const { return impl_->is_mp3; }
std::uint64_t AudioReader::position() const { return impl_->position; }

Result<AudioReader> open_reader(const std::filesystem::path& path)
{
    silence_ffmpeg_log();
    auto r = std::make_unique<AudioReader::Impl>();
    r->path = path;
    r->shown = platform::path_text(path);

    // A FIFO or a device of a track's name would hold the decoder forever: only regular files.
    auto file = platform::open_regular_file(path);
    if (!file) return std::move(file).error().wrap(fmt::format("nao consegui abrir {}", r->shown));
    r->source.patches = clamp_riff_sizes(file->fd(), static_cast<std::int64_t>(file->size()));
    r->source.fd = file->release();

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return Error{fmt::format("nao consegui abrir {}", r->shown)};
    r->io = avio_alloc_context(buffer, kIoBufferBytes, 0, &r->source, io_read, nullptr, io_seek);
    if (r->io == nullptr) {
        av_free(buffer);
        return Error{fmt::format("nao consegui abrir {}", r->shown)};
    }

    const std::string ext = extension_hint(path);
    r->is_mp3 = ext == "mp3";
    const std::string hint =
        (!ext.empty() && platform::is_valid_utf8(ext)) ? "hint." + ext : std::string{};

    r->format = avformat_alloc_context();
    if (r->format == nullptr) {
        return Error{fmt::format("formato nao reconhecido em {}: {}", r->shown,
                                 av_error_text(AVERROR(ENOMEM)))};
    }
    r->format->pb = r->io;
    r->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (const int rc = avformat_open_input(&r->format, hint.c_str(), nullptr, nullptr); rc < 0) {
        // avformat_open_input frees the context on failure.
        return Error{fmt::format("formato nao reconhecido em {}: {}", r->shown, av_error_text(rc))};
    }
    // Most containers state rate and channels in their headers; a few (MPEG audio) leave them
    // to the first packets, which only reading ahead finds. That read is slow, so it runs only
    // when a header left something out. Its failure leaves the parameters empty, which the
    // checks below report.
    bool incomplete = r->format->nb_streams == 0;
    for (unsigned i = 0; i < r->format->nb_streams; ++i) {
        const AVCodecParameters* p = r->format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO &&
            (p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0)) {
            incomplete = true;
        }
    }
    if (incomplete) (void)avformat_find_stream_info(r->format, nullptr);
    // A 16-bit PCM WAV track is otherwise re-probed packet by packet for compressed data hidden
    // in it (S/PDIF), reading megabytes after every open and every seek. Those codecs are not
    // ours to play; the smallest probe size ends that probe at the first packet.
    r->format->probesize = 32;

    for (unsigned i = 0; i < r->format->nb_streams && r->stream < 0; ++i) {
        const AVStream* s = r->format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            (s->disposition & AV_DISPOSITION_DEFAULT) != 0) {
            r->stream = static_cast<int>(i);
        }
    }
    for (unsigned i = 0; i < r->format->nb_streams && r->stream < 0; ++i) {
        if (r->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            r->stream = static_cast<int>(i);
        }
    }
    if (r->stream < 0) return Error{fmt::format("{} nao tem faixa de audio", r->shown)};

    const AVStream* st_audio = r->format->streams[r->stream];
    const AVCodecParameters* par = st_audio->codecpar;
    if (par->codec_id == AV_CODEC_ID_NONE) {
        return Error{fmt::format("{}: parametros de audio ausentes", r->shown)};
    }
    int channels = par->ch_layout.nb_channels;
    if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
        channels = __builtin_popcountll(par->ch_layout.u.mask);
    }
    if (par->sample_rate <= 0 || channels <= 0) {
        return Error{fmt::format("{}': nao consegui descobrir canais ou taxa", r->shown)};
    }
    if (channels > 2) {
        return Error{fmt::format("{} tem {} canais; so mono e estereo sao suportados", r->shown,
                                 channels)};
    }

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        return Error{fmt::format("sem decodificador para {}: {}", r->shown,
                                 av_error_text(AVERROR_DECODER_NOT_FOUND))};
    }
    r->decoder = avcodec_alloc_context3(codec);
    int rc = r->decoder == nullptr ? AVERROR(ENOMEM)
                                   : avcodec_parameters_to_context(r->decoder, par);
    if (rc >= 0) {
        r->decoder->pkt_timebase = st_audio->time_base;
        rc = avcodec_open2(r->decoder, codec, nullptr);
    }
    if (rc < 0) {
        return Error{fmt::format("sem decodificador para {}: {}", r->shown, av_error_text(rc))};
    }
    r->packet = av_packet_alloc();
    r->frame = av_frame_alloc();
    if (r->packet == nullptr || r->frame == nullptr) {
        return Error{fmt::format("sem decodificador para {}: {}", r->shown,
                                 av_error_text(AVERROR(ENOMEM)))};
    }

    r->channels = static_cast<std::uint32_t>(channels);
    r->sample_rate = static_cast<std::uint32_t>(par->sample_rate);
    r->time_base = st_audio->time_base;
    r->start_time = st_audio->start_time == AV_NOPTS_VALUE ? 0 : st_audio->start_time;
    const bool estimated = r->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (st_audio->duration != AV_NOPTS_VALUE && st_audio->duration >= 0 && !estimated) {
        r->frames = static_cast<std::uint64_t>(
            av_rescale_q(st_audio->duration, r->time_base, AVRational{1, par->sample_rate}));
    } else if (r->format->duration != AV_NOPTS_VALUE && r->format->duration >= 0 && !estimated) {
        // Matroska states the length of the whole segment only.
        r->frames = static_cast<std::uint64_t>(
            av_rescale(r->format->duration, par->sample_rate, AV_TIME_BASE));
    }
    return AudioReader(std::move(r));
}

Result<std::size_t> AudioReader::Impl::decode(std::vector<float>& out,
                                              std::optional<std::int64_t>* first)
{
    for (;;) {
        int rc = avcodec_receive_frame(decoder, frame);
        if (rc == 0) {
            const int n = frame->nb_samples;
            const int fc = frame->ch_layout.nb_channels;
            if (n <= 0 || fc <= 0) {
                av_frame_unref(frame);
                continue;
            }
            const std::int64_t ts =
                frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            interleaved.resize(static_cast<std::size_t>(n) * channels);
            interleave(*frame, channels, interleaved.data());
            av_frame_unref(frame);
            if (first != nullptr && ts != AV_NOPTS_VALUE) *first = to_frames(ts);
            out.insert(out.end(), interleaved.begin(), interleaved.end());
            return static_cast<std::size_t>(n);
        }
        if (rc == AVERROR_EOF) return std::size_t{0};
        if (rc == AVERROR_INVALIDDATA) continue;  // a corrupt frame is skipped
        if (rc != AVERROR(EAGAIN)) {
            return Error{fmt::format("erro ao decodificar {}: {}", shown, av_error_text(rc))};
        }
        if (draining) return std::size_t{0};

        rc = av_read_frame(format, packet);
        if (rc == AVERROR_EOF) {
            draining = true;
            (void)avcodec_send_packet(decoder, nullptr);
            continue;
        }
        if (rc < 0) return Error{fmt::format("erro ao ler {}: {}", shown, av_error_text(rc))};
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        rc = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
            return Error{fmt::format("erro ao decodificar {}: {}", shown, av_error_text(rc))};
        }
    }
}

Result<std::size_t> read_chunk(AudioReader& reader, std::vector<float>& out)
{
    AudioReader::Impl& r = *reader.impl_;
    if (!r.carry.empty()) {
        const std::size_t frames = r.carry.size() / r.channels;
        out.insert(out.end(), r.carry.begin(), r.carry.end());
        r.carry.clear();
        r.position += frames;
        return frames;
    }
    auto got = r.decode(out, nullptr);
    if (got.ok()) r.position += *got;
    return got;
}

Result<void> seek_reader(AudioReader& reader, std::uint64_t frame)
{
    AudioReader::Impl& r = *reader.impl_;
    const std::int64_t target = static_cast<std::int64_t>(
        std::min<std::uint64_t>(frame, std::uint64_t{1} << 62));
    const std::int64_t ts =
        r.start_time +
        av_rescale_q(target, AVRational{1, static_cast<int>(r.sample_rate)}, r.time_base);

    // Up to two attempts: the container's seek point, and the file's start when the container
    // landed after the target (a frame-accurate position must be reached from before it).
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::int64_t seek_ts = attempt == 0 ? ts : r.start_time;
        const int rc = av_seek_frame(r.format, r.stream, seek_ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) return Error{fmt::format("seek em {}: {}", r.shown, av_error_text(rc))};
        avcodec_flush_buffers(r.decoder);
        r.draining = false;
        r.carry.clear();

        std::vector<float> chunk;
        std::optional<std::int64_t> first;
        bool known = false;
        std::uint64_t pos = 0;
        for (;;) {
            chunk.clear();
            first.reset();
            auto got = r.decode(chunk, &first);
            if (!got.ok()) return std::move(got).error();
            if (*got == 0) {  // the file ends before the target
                r.position = known ? pos : frame;
                return ok();
            }
            if (!known) {
                // The first decoded frame tells where the container landed; without a timestamp
                // the target is taken as reached.
                pos = first ? static_cast<std::uint64_t>(std::max<std::int64_t>(*first, 0))
                            : frame;
                known = true;
                if (pos > frame && attempt == 0 && first) break;  // landed after: from the start
            }
            pos += *got;
            if (pos > frame) {
                const std::uint64_t excess = std::min<std::uint64_t>(pos - frame, *got);
                r.carry.assign(chunk.end() - static_cast<std::ptrdiff_t>(excess * r.channels),
                               chunk.end());
                r.position = frame;
                return ok();
            }
            if (pos == frame) {
                r.position = frame;
                return ok();
            }
        }
    }
    r.position = frame;
    return ok();
}

}  // namespace tavrilen::engine
