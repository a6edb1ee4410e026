#include "library/song/audio_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/reader.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

Result<AudioBuffer> read_audio_file(const fs::path& path)
{
    auto reader = engine::open_reader(path);
    if (!reader) return std::move(reader).error();
    AudioBuffer out;
    out.channels = reader->channels();
    out.rate = reader->sample_rate();
    if (auto frames = reader->frames()) out.samples.reserve(static_cast<std::size_t>(*frames) * out.channels);
    for (;;) {
        auto n = engine::read_chunk(*reader, out.samples);
        if (!n) return std::move(n).error();
        if (*n == 0) break;
    }
    return out;
}

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::size_t kSaveBlock = 65536;
constexpr std::size_t kHeaderBytes = 44;
// The RIFF size field holds the data size plus 36.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFULL - 36;

std::uint32_t xorshift32(std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void put_u16(unsigned char*& at, std::uint16_t v)
{
    *at++ = static_cast<unsigned char>(v & 0xFF);
    *at++ = static_cast<unsigned char>(v >> 8);
}

void put_u32(unsigned char*& at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

void put_tag(unsigned char*& at, const char* tag)
{
    std::memcpy(at, tag, 4);
    at += 4;
}

Error system_error_text() { return Error{std::strerror(errno)}; }

}  // namespace

Result<void> check_wav_size(const fs::path& path, std::uint64_t samples)
{
    if (samples > kMaxDataBytes / 2) {
        return Error{"'" + platform::path_text(path) + "' passaria de 4 GiB, o limite de um arquivo WAV"};
    }
    return ok();
}

Result<DitherWavWriter> dither_wav_create(const fs::path& path, std::uint16_t channels, std::uint32_t rate)
{
    const std::string context = "nao consegui criar '" + platform::path_text(path) + "'";
    if (channels == 0) return Error{"um arquivo WAV precisa de ao menos um canal"}.wrap(context);
    DitherWavWriter w;
    w.file_.reset(std::fopen(path.c_str(), "wb"));
    if (!w.file_) return system_error_text().wrap(context);
    std::setvbuf(w.file_.get(), nullptr, _IOFBF, kWriteBuffer);
    const unsigned char placeholder[kHeaderBytes] = {};
    if (std::fwrite(placeholder, 1, kHeaderBytes, w.file_.get()) != kHeaderBytes) {
        return system_error_text().wrap(context);
    }
    w.path_ = path;
    w.channels_ = channels;
    w.rate_ = rate;
    return w;
}

Result<void> dither_wav_write(DitherWavWriter& w, std::span<const float> samples)
{
    const std::uint64_t frames = samples.size() / w.channels_;
    if (auto fits = check_wav_size(w.path_, (w.frames_ + frames) * w.channels_); !fits) return fits;
    w.block_.resize(samples.size());
    std::uint32_t state = w.state_;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint32_t s1 = xorshift32(state);
        const std::uint32_t s2 = xorshift32(s1);
        state = s2;
        const float d =
            (static_cast<float>(s2) * 2.3283064e-10F - 0.5F) + (static_cast<float>(s1) * 2.3283064e-10F - 0.5F);
        const float q = std::round(samples[i] * 32767.0F + d);
        // A NaN sample has no level: it is written as silence rather than as an undefined value.
        w.block_[i] = std::isnan(q) ? std::int16_t{0} : static_cast<std::int16_t>(std::clamp(q, -32768.0F, 32767.0F));
    }
    w.state_ = state;
    // Little-endian, as the host stores it on every target we build.
    if (std::fwrite(w.block_.data(), sizeof(std::int16_t), w.block_.size(), w.file_.get()) != w.block_.size()) {
        return system_error_text();
    }
    w.frames_ += frames;
    return ok();
}

Result<void> dither_wav_finish(DitherWavWriter&& writer)
{
    DitherWavWriter w = std::move(writer);
    const auto block_align = static_cast<std::uint16_t>(w.channels_ * 2);
    const auto data = static_cast<std::uint32_t>(w.frames_ * block_align);
    unsigned char header[kHeaderBytes];
    unsigned char* at = header;
    put_tag(at, "RIFF");
    put_u32(at, data + 36);
    put_tag(at, "WAVE");
    put_tag(at, "fmt ");
    put_u32(at, 16);
    put_u16(at, 1);
    put_u16(at, w.channels_);
    put_u32(at, w.rate_);
    put_u32(at, w.rate_ * block_align);
    put_u16(at, block_align);
    put_u16(at, 16);
    put_tag(at, "data");
    put_u32(at, data);
    std::FILE* f = w.file_.get();
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(header, 1, kHeaderBytes, f) != kHeaderBytes ||
        std::fflush(f) != 0) {
        return system_error_text();
    }
    if (std::fclose(w.file_.release()) != 0) return system_error_text();
    return ok();
}

fs::path partial_path(const fs::path& target)
{
    fs::path p = target;
    const std::string name = target.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        p.replace_filename(fs::path(name + ".parcial"));
    } else {
        p.replace_filename(fs::path(name.substr(0, dot) + ".parcial"));
    }
    return p;
}

Error err_cannot_write(const fs::path& path, const std::error_code& ec)
{
    return Error{"nao consegui gravar '" + platform::path_text(path) + "': " + ec.message()};
}

Result<void> save_wav_file(const fs::path& target, std::span<const float> samples, std::uint16_t channels,
                           std::uint32_t rate)
{
    if (auto fits = check_wav_size(target, samples.size()); !fits) return fits;
    const fs::path temp = partial_path(target);
    auto writer = dither_wav_create(temp, channels, rate);
    if (!writer) return std::move(writer).error();
    for (std::size_t at = 0; at < samples.size(); at += kSaveBlock) {
        if (auto r = dither_wav_write(*writer, samples.subspan(at, std::min(kSaveBlock, samples.size() - at))); !r) {
            return r;
        }
    }
    if (auto r = dither_wav_finish(std::move(*writer)); !r) return r;
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return err_cannot_write(target, ec);
    return ok();
}

}  // namespace tavrilen::library
