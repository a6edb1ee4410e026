// The ALSA host: shared and exclusive devices through ALSA PCMs.
//
// WasapiShared is served by the PCMs a desktop shares: `default` first (named by its hint, else
// "Padrao do sistema"), then the named PCMs of ALSA's device hints (the sound server's
// `pipewire` / `pulse`, `sysdefault`, `dmix`...; not `null` nor alsa-plugins' converters), each
// named by its hint description ("HDA Intel PCH, ALC892 Analog - Default Audio Device"), and one
// `plughw:CARD=<card>,DEV=<n>` entry per card device named exactly as its exclusive endpoint,
// so that a failed exclusive open falls back to the same card ("plano B"). WasapiExclusive is
// served by the card devices themselves, `hw:CARD=<card>,DEV=<n>`, named "<card>, <device>"
// from the card's own names; that id is also the endpoint id of volume and exclusive mode.
//
// A shared stream runs a thread of its own ("alsa-saida" / "alsa-entrada") that waits on the
// PCM (snd_pcm_wait) and moves one period per turn; it asks for real-time scheduling
// (realtime.h). Its errors reach on_error between periods on that thread: an xrun is a
// BufferUnderrun (the PCM is prepared again and the stream goes on), a device that went away
// (ENODEV, EBADFD...) is DeviceNotAvailable and the stream ends.
//
// Exclusive clients (alsa_exclusive.cpp) map the Windows exclusive calls onto hw params:
// formats as the exclusive probe names them (float, 32, 24 in 32, 24 packed, 16), periods
// from the PCM's period range, one period per event, and ALSA's answers mapped onto the
// HRESULT values the engine tests for (alsa_error_hresult). A card held by another program
// cannot be probed: its format questions are answered yes and initialize answers
// AUDCLNT_E_DEVICE_IN_USE, so the engine names the reason and falls back to shared mode.
//
// Endpoint volume and mute come from the card's mixer ("Master", else "PCM", else the first
// playback volume element); a card without one answers "controle de volume indisponivel".
// ALSA has no per-application sessions: the session list is empty.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace tavrilen::audio {

/** The HRESULT an ALSA error code (a negative errno) means for exclusive mode: EBUSY ->
    AUDCLNT_E_DEVICE_IN_USE, EINVAL -> AUDCLNT_E_UNSUPPORTED_FORMAT, ENODEV / ENOENT / ENXIO /
    EBADFD / ESTRPIPE -> AUDCLNT_E_DEVICE_INVALIDATED, EPERM / EACCES ->
    AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED, anything else -> AUDCLNT_E_ENDPOINT_CREATE_FAILED.  [any] */
[[nodiscard]] HResult alsa_error_hresult(int alsa_error);

class AlsaHost final : public AudioHost {
public:
    /** `extra_exclusive`: further PCM names served as exclusive endpoints besides the cards'
        hw: devices (tests use PCMs of a test-only configuration).  */
    explicit AlsaHost(std::vector<std::string> extra_exclusive = {});

    [[nodiscard]] std::string_view name() const override { return "alsa"; }
    [[nodiscard]] bool serves(Backend backend) const override { return backend != Backend::Asio; }
    [[nodiscard]] Result<std::vector<DeviceInfo>> output_devices(Backend backend) const override;
    [[nodiscard]] Result<std::vector<DeviceInfo>> input_devices(Backend backend) const override;
    [[nodiscard]] std::optional<DeviceInfo> default_output_device(Backend backend) const override;
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_output_configs(
        Backend backend, std::string_view id) const override;
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_input_configs(
        Backend backend, std::string_view id) const override;
    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_output_stream(
        Backend backend, std::string_view id, const StreamConfig& config,
        std::unique_ptr<OutputCallback> callback) override;
    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_input_stream(
        Backend backend, std::string_view id, const StreamConfig& config,
        std::unique_ptr<InputCallback> callback) override;
    [[nodiscard]] HrValue<std::unique_ptr<ExclusiveClient>> activate_exclusive(
        std::string_view endpoint_id) override;
    [[nodiscard]] Result<float> endpoint_volume(std::string_view endpoint_id) override;
    [[nodiscard]] Result<void> set_endpoint_volume(std::string_view endpoint_id, float volume) override;
    [[nodiscard]] Result<bool> endpoint_mute(std::string_view endpoint_id) override;
    [[nodiscard]] Result<void> set_endpoint_mute(std::string_view endpoint_id, bool muted) override;
    [[nodiscard]] Result<std::vector<AudioSession>> sessions(std::string_view endpoint_id) override;
    [[nodiscard]] Result<void> set_session_volume(std::string_view endpoint_id,
                                                  std::uint64_t session, float volume) override;
    [[nodiscard]] Result<void> set_session_mute(std::string_view endpoint_id,
                                                std::uint64_t session, bool muted) override;

private:
    [[nodiscard]] std::vector<DeviceInfo> exclusive_endpoints(bool playback) const;
    [[nodiscard]] std::vector<DeviceInfo> shared_devices(bool playback) const;
    [[nodiscard]] Result<std::string> pcm_for(Backend backend, std::string_view id, bool playback) const;

    const std::vector<std::string> extra_exclusive_;
};

}  // namespace tavrilen::audio
