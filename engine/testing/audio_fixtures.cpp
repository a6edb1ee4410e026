/*
 * Builds test audio in two ways: WAV files laid out byte by byte in memory, and compressed files
 * made through FFmpeg. The signal generators return interleaved floats that either path can take,
 * and both convert them to integers with the same rounding and clipping. On the FFmpeg path
 * encode_audio opens one encoder per track, feeds it frames filled by store_sample, and lets drain
 * move the finished packets to the muxer after each one. TempDir gives such files a folder that
 * goes away with the object.
 */
#include "engine/testing/audio_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace tavrilen::engine::testing {

namespace {

// Low byte first, as RIFF needs: 0x1234 gives 34 12. Higher bits are dropped, so a negative sample
// cast to unsigned keeps its two's complement form: -2 gives FE FF.
void put_u16(std::string& s, std::uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put_u32(std::string& s, std::uint32_t v)
{
    put_u16(s, v & 0xFFFF);
    put_u16(s, v >> 16);
}

// Rounds to the nearest step, then clips to lo..hi. Full scale needs the clip: 1.0 at scale 32768
// gives 32768 and becomes 32767, while -1.0 fits as -32768. The inner clamp keeps a huge value
// within int64 range before the cast.
std::int64_t scaled(float x, double scale, std::int64_t lo, std::int64_t hi)
{
    const double v = std::round(static_cast<double>(x) * scale);
    return std::clamp(static_cast<std::int64_t>(std::clamp(v, -9e18, 9e18)), lo, hi);
}

}  // namespace

std::string wav_bytes(WavFormat format, std::uint32_t channels, std::uint32_t rate,
                      std::span<const float> interleaved)
{
    const std::uint32_t bytes = format == WavFormat::U8      ? 1
                                : format == WavFormat::Pcm16 ? 2
                                : format == WavFormat::Pcm24 ? 3
                                                             : 4;
    const bool is_float = format == WavFormat::Float32;
    std::string data;
    data.reserve(interleaved.size() * bytes);
    for (const float x : interleaved) {
        switch (format) {
        case WavFormat::U8:
            // 8-bit WAV samples are unsigned with silence at 128: -1.0 is stored as 0, 0.0 as 128
            // and 1.0 as 255.
            data.push_back(static_cast<char>(scaled(x, 128.0, -128, 127) + 128));
            break;
        case WavFormat::Pcm16:
            put_u16(data, static_cast<std::uint32_t>(scaled(x, 32768.0, -32768, 32767)));
            break;
        case WavFormat::Pcm24: {
            const auto v = static_cast<std::uint32_t>(scaled(x, 8388608.0, -8388608, 8388607));
            put_u16(data, v & 0xFFFF);
            data.push_back(static_cast<char>((v >> 16) & 0xFF));
            break;
        }
        case WavFormat::Pcm32:
            put_u32(data, static_cast<std::uint32_t>(
                              scaled(x, 2147483648.0, -2147483648LL, 2147483647LL)));
            break;
        case WavFormat::Float32: {
            std::uint32_t v;
            // Copies the float's bits as they are, so values beyond 1.0 are neither scaled nor
            // clipped.
            std::memcpy(&v, &x, 4);
            put_u32(data, v);
            break;
        }
        }
    }
    std::string out = "RIFF";
    // The RIFF size counts what follows it: "WAVE" (4), the fmt chunk (8 + 16), the data header
    // (8) and the samples. Four stereo Pcm16 frames hold 16 bytes, so it is 52 and the file has
    // 60.
    put_u32(out, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
    out += "WAVEfmt ";
    put_u32(out, 16);
    // Format tag 3 means IEEE float and 1 means integer PCM.
    put_u16(out, is_float ? 3 : 1);
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * channels * bytes);
    put_u16(out, channels * bytes);
    put_u16(out, bytes * 8);
    out += "data";
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out += data;
    return out;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write fixture " + path.string());
}

void write_wav(const std::filesystem::path& path, WavFormat format, std::uint32_t channels,
               std::uint32_t rate, std::span<const float> interleaved)
{
    write_bytes(path, wav_bytes(format, channels, rate, interleaved));
}

float staircase_value(std::uint64_t i, std::uint32_t ch)
{
    // The channel offset makes swapped channels show: at frame 0, channel 0 holds step 0 and
    // channel 1 step 7919. The pattern repeats after 16384 frames, so a shift by exactly that many
    // goes unseen.
    return static_cast<float>((i + 7919ULL * ch) % 16384) / 32768.0F;
}

std::vector<float> staircase(std::uint64_t frames, std::uint32_t channels, std::uint64_t first)
{
    std::vector<float> v;
    v.reserve(frames * channels);
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) v.push_back(staircase_value(first + i, c));
    }
    return v;
}

std::vector<float> sine(std::uint64_t frames, std::uint32_t channels, std::uint32_t rate,
                        double hz, float amp)
{
    std::vector<float> v;
    v.reserve(frames * channels);
    for (std::uint64_t i = 0; i < frames; ++i) {
        // The phase comes from the frame number rather than a running sum, so rounding errors do
        // not build up over a long signal.
        const auto x = static_cast<float>(
            amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        for (std::uint32_t c = 0; c < channels; ++c) v.push_back(x);
    }
    return v;
}

namespace {

struct Encoder {
    AVStream* stream = nullptr;
    AVCodecContext* ctx = nullptr;
    const EncodeTrack* track = nullptr;
    std::uint64_t next = 0;  // next frame of the track to encode
    std::int64_t pts = 0;
};

// Planar formats keep one buffer per channel, indexed by frame alone; packed ones interleave in
// the first buffer, where frame 3, channel 1 of a stereo signal is sample 7. The sample goes in
// through memcpy because the buffer is typed as bytes.
void store_sample(AVFrame* f, int ch, int i, int channels, float x)
{
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    std::uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
    const int idx = planar ? i : i * channels + ch;
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_S16: {
        const auto v = static_cast<std::int16_t>(scaled(x, 32768.0, -32768, 32767));
        std::memcpy(base + idx * 2, &v, 2);
        break;
    }
    case AV_SAMPLE_FMT_S32: {
        const auto v = static_cast<std::int32_t>(scaled(x, 2147483648.0, -2147483648LL, 2147483647LL));
        std::memcpy(base + idx * 4, &v, 4);
        break;
    }
    case AV_SAMPLE_FMT_FLT:
        std::memcpy(base + idx * 4, &x, 4);
        break;
    case AV_SAMPLE_FMT_DBL: {
        const double d = x;
        std::memcpy(base + idx * 8, &d, 8);
        break;
    }
    case AV_SAMPLE_FMT_U8:
        base[idx] = static_cast<std::uint8_t>(scaled(x, 128.0, -128, 127) + 128);
        break;
    default:
        break;
    }
}

// Writes out every packet the encoder has ready. EAGAIN means it wants more input and EOF that it
// is fully flushed, so both count as success. The packet can be reused for each turn, since
// av_interleaved_write_frame takes over its reference and leaves it blank.
bool drain(AVFormatContext* oc, Encoder& e, AVPacket* pkt)
{
    for (;;) {
        const int rc = avcodec_receive_packet(e.ctx, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        // The encoder counts in 1/rate, but the muxer may have chosen another time base when the
        // header was written.
        av_packet_rescale_ts(pkt, e.ctx->time_base, e.stream->time_base);
        pkt->stream_index = e.stream->index;
        if (av_interleaved_write_frame(oc, pkt) < 0) return false;
    }
}

}  // namespace

// Each step runs only while `good` holds, and a failure falls through to the shared cleanup
// instead of returning, so whatever was opened by then is released.
bool encode_audio(const std::filesystem::path& path, std::string_view container,
                  std::string_view codec_name, std::span<const EncodeTrack> tracks)
{
    // This setting holds for the whole process and stays after the call.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name(std::string(codec_name).c_str());
    if (codec == nullptr) return false;
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, std::string(container).c_str(),
                                       path.c_str()) < 0) {
        return false;
    }
    std::vector<Encoder> encs(tracks.size());
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool good = true;
    bool header = false;
    for (std::size_t t = 0; t < tracks.size() && good; ++t) {
        Encoder& e = encs[t];
        e.track = &tracks[t];
        e.stream = avformat_new_stream(oc, nullptr);
        e.ctx = avcodec_alloc_context3(codec);
        e.ctx->sample_rate = static_cast<int>(tracks[t].rate);
        av_channel_layout_default(&e.ctx->ch_layout, static_cast<int>(tracks[t].channels));
        // Takes the encoder's first listed sample format; store_sample converts to it later.
        e.ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        e.ctx->time_base = AVRational{1, static_cast<int>(tracks[t].rate)};
        if (codec_name == "libmp3lame" || codec_name == "libvorbis") e.ctx->bit_rate = 128000;
        e.ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        // Such containers keep the codec's setup data in their own header, so the flag must be set
        // before the encoder opens and produces that data.
        if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        good = avcodec_open2(e.ctx, codec, nullptr) >= 0 &&
               avcodec_parameters_from_context(e.stream->codecpar, e.ctx) >= 0;
        e.stream->time_base = e.ctx->time_base;
        if (good && t == 0) e.stream->disposition |= AV_DISPOSITION_DEFAULT;
    }
    if (good && (oc->oformat->flags & AVFMT_NOFILE) == 0) {
        good = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    }
    if (good) {
        good = avformat_write_header(oc, nullptr) >= 0;
        header = good;
    }
    for (Encoder& e : encs) {
        if (!good) break;
        const int ch = static_cast<int>(e.track->channels);
        const std::uint64_t total = e.track->samples.size() / e.track->channels;
        const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
        // Encoders that report no frame size or accept any get 1024: 2500 frames go in as 1024,
        // 1024 and 452.
        const int frame_size = (e.ctx->frame_size > 0 && !variable) ? e.ctx->frame_size : 1024;
        while (good && e.next < total) {
            const int n = static_cast<int>(std::min<std::uint64_t>(frame_size, total - e.next));
            // Fixed-size encoders need whole frames except the last one.
            av_frame_unref(frame);
            // The unref above clears every field, and av_frame_get_buffer needs format, layout and
            // sample count to size the new buffer.
            frame->format = e.ctx->sample_fmt;
            frame->sample_rate = e.ctx->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &e.ctx->ch_layout);
            frame->nb_samples = n;
            good = av_frame_get_buffer(frame, 0) >= 0;
            if (!good) break;
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < ch; ++c) {
                    store_sample(frame, c, i, ch, e.track->samples[(e.next + i) * ch + c]);
                }
            }
            frame->pts = e.pts;
            e.pts += n;
            e.next += static_cast<std::uint64_t>(n);
            good = avcodec_send_frame(e.ctx, frame) >= 0 && drain(oc, e, pkt);
        }
        // A null frame tells the encoder that input has ended, so drain can collect the packets it
        // still held back.
        if (good) good = avcodec_send_frame(e.ctx, nullptr) >= 0 && drain(oc, e, pkt);
    }
    // A trailer is valid only after a written header. The call stands before `good` so that it
    // also runs when encoding failed, and it needs the output still open.
    if (header) good = av_write_trailer(oc) >= 0 && good;
    for (Encoder& e : encs) avcodec_free_context(&e.ctx);
    if ((oc->oformat->flags & AVFMT_NOFILE) == 0 && oc->pb != nullptr) avio_closep(&oc->pb);
    avformat_free_context(oc);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return good;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X's in place, so the path is built in a writable string and read
    // back from it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrilen-engine-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tavrilen::engine::testing
