// PCM helpers of the ALSA host; internal to the audio layer.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/audio_format.h"
#include "platform/audio/exclusive_client.h"
#include "platform/result.h"

namespace tavrilen::audio::detail {

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

/** Keeps alsa-lib's own messages off the terminal (our errors say what failed).  [any] */
void quiet_alsa_messages();

/** Opens `name` without blocking on a busy device; the negative errno on failure.  [any] */
[[nodiscard]] std::variant<Pcm, int> open_pcm(const std::string& name, bool playback);

/** Fresh hw params holding every configuration of `pcm`.  [any] */
[[nodiscard]] HwParams any_params(snd_pcm_t* pcm);

/** "dispositivo em uso por outro programa", "dispositivo nao encontrado"... for an ALSA error.  [any] */
[[nodiscard]] std::string alsa_error_text(int error);

/** The ALSA format of a layer format (F32, I32, I24 low-aligned in 32 bits, I16).  [any] */
[[nodiscard]] std::optional<snd_pcm_format_t> alsa_format(SampleFormat format);

/** What the PCM offers, as configuration ranges; opens and closes it.  [any] */
[[nodiscard]] Result<std::vector<ConfigRange>> pcm_ranges(const std::string& name, bool playback);

/** Keeps a PCM that never blocks (the null and file plugins of test configurations) at the
    pace of the monotonic clock: a real device never runs more than its buffer ahead of it, so
    the pacer waits only when the frames moved exceed the elapsed time by more than the buffer
    plus 1 % (clock drift of real cards stays far below that).  */
class Pacer {
public:
    /** Sleeps while `frames` (moved since the first call) run ahead of the clock.  [stream] */
    void pace(std::uint64_t frames, std::uint32_t rate, std::uint64_t buffer_frames);
    void reset() { started_ = false; }

private:
    bool started_ = false;
    std::int64_t start_ns_ = 0;
    std::uint64_t start_frames_ = 0;
};

/** The ALSA format of an exclusive wave format, none when ALSA has no such layout.  [any] */
[[nodiscard]] std::optional<snd_pcm_format_t> wave_alsa_format(const WaveFormat& format);

}  // namespace tavrilen::audio::detail
