/*
 * Opens ALSA PCMs, translates formats and error codes, reads what a PCM can do and holds back PCMs
 * that run faster than real time. Opening starts with open_pcm, whose handle goes to any_params;
 * the resulting parameter set is then narrowed by the caller, as pcm_ranges does for a listing.
 * Handles and parameter sets are owned by smart pointers, so early returns release them. Pacer is
 * the one stateful piece and belongs to a single stream.
 */
#include "platform/audio/alsa_pcm.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

namespace tavrilen::audio::detail {

namespace {

// Has the variadic signature alsa-lib requires of an error handler and discards the message.
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

constexpr std::uint32_t kMaxPeriodFrames = 8192;
constexpr std::uint16_t kMaxListedChannels = 64;

}  // namespace

void quiet_alsa_messages()
{
    static std::once_flag once;
    // The handler is global to the process, so it is installed once, however many threads open
    // PCMs at the same time.
    std::call_once(once, [] { snd_lib_error_set_handler(&drop_alsa_message); });
}

std::variant<Pcm, int> open_pcm(const std::string& name, bool playback)
{
    quiet_alsa_messages();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode stays on after the open: reads and writes then return -EAGAIN instead of
    // waiting, so callers wait with snd_pcm_wait.
    const int rc = snd_pcm_open(&pcm, name.c_str(),
                                playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                                SND_PCM_NONBLOCK);
    if (rc < 0) return rc;
    return Pcm{pcm};
}

HwParams any_params(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* p = nullptr;
    if (snd_pcm_hw_params_malloc(&p) < 0) return nullptr;
    // Ownership is taken before the next call, so a failure there frees the parameters too.
    HwParams params{p};
    if (snd_pcm_hw_params_any(pcm, p) < 0) return nullptr;
    return params;
}

std::string alsa_error_text(int error)
{
    // Expects the negative errno as ALSA returns it; a positive value would miss these cases.
    switch (-error) {
    case EBUSY: return "dispositivo em uso por outro programa";
    case ENOENT:
    case ENODEV:
    case ENXIO: return "dispositivo nao encontrado (desconectado?)";
    case EACCES:
    case EPERM: return "sem permissao para abrir o dispositivo (o usuario esta no grupo audio?)";
    default: return snd_strerror(error);
    }
}

std::optional<snd_pcm_format_t> alsa_format(SampleFormat format)
{
    switch (format) {
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32_LE;
    // S24_LE keeps the value in the low three bytes of 32, unlike the exclusive 24-in-32 layout,
    // which maps to S32_LE.
    case SampleFormat::I24: return SND_PCM_FORMAT_S24_LE;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16_LE;
    default: return std::nullopt;
    }
}

std::optional<snd_pcm_format_t> wave_alsa_format(const WaveFormat& f)
{
    if (f.subformat == WaveSubformat::IeeeFloat) {
        if (f.container_bits == 32 && f.valid_bits == 32) return SND_PCM_FORMAT_FLOAT_LE;
        return std::nullopt;
    }
    // A 24-bit value in the upper three bytes of 32 is S32 to ALSA.
    if (f.container_bits == 32 && (f.valid_bits == 32 || f.valid_bits == 24)) return SND_PCM_FORMAT_S32_LE;
    // S24_3LE is the packed layout of three bytes per sample, with no padding byte.
    if (f.container_bits == 24 && f.valid_bits == 24) return SND_PCM_FORMAT_S24_3LE;
    if (f.container_bits == 16 && f.valid_bits == 16) return SND_PCM_FORMAT_S16_LE;
    return std::nullopt;
}

Result<std::vector<ConfigRange>> pcm_ranges(const std::string& name, bool playback)
{
    auto opened = open_pcm(name, playback);
    if (const int* err = std::get_if<int>(&opened)) {
        return Error{alsa_error_text(*err)}.wrap(fmt::format("nao consegui abrir '{}'", name));
    }
    const Pcm pcm = std::move(std::get<Pcm>(opened));
    const HwParams hw = any_params(pcm.get());
    if (!hw) return Error{fmt::format("nao consegui ler as configuracoes de '{}'", name)};
    // Narrowed to interleaved access first, so the limits read below hold for the way streams move
    // data.
    snd_pcm_hw_params_set_access(pcm.get(), hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    unsigned channels_min = 0;
    unsigned channels_max = 0;
    unsigned rate_min = 0;
    unsigned rate_max = 0;
    snd_pcm_uframes_t period_min = 0;
    snd_pcm_uframes_t period_max = 0;
    int dir = 0;
    snd_pcm_hw_params_get_channels_min(hw.get(), &channels_min);
    snd_pcm_hw_params_get_channels_max(hw.get(), &channels_max);
    snd_pcm_hw_params_get_rate_min(hw.get(), &rate_min, &dir);
    snd_pcm_hw_params_get_rate_max(hw.get(), &rate_max, &dir);
    snd_pcm_hw_params_get_period_size_min(hw.get(), &period_min, &dir);
    snd_pcm_hw_params_get_period_size_max(hw.get(), &period_max, &dir);

    // Converting PCMs offer any count; list stereo and the widest real layout.
    std::vector<std::uint16_t> counts;
    // A range of 2 to 8 channels lists 2 and 8, 1 to 10000 lists only 2, and a mono device lists
    // 1.
    if (channels_min <= 2 && channels_max >= 2) counts.push_back(2);
    if (channels_max <= kMaxListedChannels && channels_max != 2) {
        counts.push_back(static_cast<std::uint16_t>(channels_max));
    }
    // Reached when stereo is out of range and the maximum is above the cap: 4 to 128 lists 4.
    if (counts.empty() && channels_min <= kMaxListedChannels) {
        counts.push_back(static_cast<std::uint16_t>(channels_min));
    }
    const auto lo = static_cast<std::uint32_t>(std::clamp<snd_pcm_uframes_t>(period_min, 1, kMaxPeriodFrames));
    // Using lo as the lower bound keeps the range ordered: a minimum of 10000 gives 8192 for both
    // ends.
    const auto hi = static_cast<std::uint32_t>(std::clamp<snd_pcm_uframes_t>(period_max, lo, kMaxPeriodFrames));
    std::vector<ConfigRange> out;
    for (const SampleFormat f : {SampleFormat::F32, SampleFormat::I32, SampleFormat::I24, SampleFormat::I16}) {
        // The test leaves hw unchanged, so each format is tried against the same set. The
        // dereference is valid because all four formats have a mapping.
        if (snd_pcm_hw_params_test_format(pcm.get(), hw.get(), *alsa_format(f)) != 0) continue;
        for (const std::uint16_t c : counts) {
            out.push_back({c, rate_min, rate_max, BufferSizeRange{lo, hi}, f});
        }
    }
    return out;
}

void Pacer::pace(std::uint64_t frames, std::uint32_t rate, std::uint64_t buffer_frames)
{
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // The first call only sets the baseline, so frames moved before it, for instance before a
    // restart, do not count as running ahead.
    if (!started_) {
        started_ = true;
        start_ns_ = now();
        start_frames_ = frames;
        return;
    }
    const double moved = static_cast<double>(frames - start_frames_);
    const double elapsed = static_cast<double>(now() - start_ns_) * rate / 1e9;
    // At 44100 Hz with a 768-frame buffer, 2048 frames after 20 ms give 2048 - 882 * 1.01 - 768,
    // about 389 frames ahead, hence a sleep of about 8.8 ms.
    const double ahead = moved - elapsed * 1.01 - static_cast<double>(buffer_frames);
    if (ahead > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(ahead * 1e9 / rate)));
    }
}

}  // namespace tavrilen::audio::detail
