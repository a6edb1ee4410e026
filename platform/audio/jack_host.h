// The JACK host: real low-latency devices through a JACK server (jackd, or PipeWire's JACK).
//
// It serves the Asio backend only. Each reachable server is one device, named "JACK (<server>)"
// with the id "jack:<server>": the server called "default", the one JACK_DEFAULT_SERVER names
// and those the settings name (note_server_names, audio_host.h), each listed once and only
// while a client can connect to it (the host never starts a server). A device's outputs and
// inputs are the server's physical playback and capture ports; it offers exactly one
// configuration per direction: the server's rate and its current buffer size, 32-bit float.
//
// Streams are JACK clients ("tavrilen" for output, "tavrilen-entrada" for input) with one port
// per channel ("saida_1"..., "entrada_1"...), connected in order to the physical ports when the
// stream starts. The callback runs on JACK's process thread, which the server makes real-time
// when it runs real-time itself (a server without it is logged once). The times given to the
// callback count from the start of the server's cycle (its frame time) plus the latency the
// server reports for the ports in use (ours and those they are connected to; at least one
// period), so a callback that runs late still dates its frames right. Events reach the callback
// from a watcher thread of the stream, never from the process thread:
//   - an xrun of the server: on_error BufferUnderrun, once per xrun;
//   - the server stopping or dropping the client: on_error DeviceNotAvailable, once; nothing
//     more (after any delivery in progress has ended);
//   - the server changing its buffer size: on_period_change with the new size, and the stream
//     goes on at it (up to 8192 frames; a larger period is StreamInvalidated, once).
// The engine marks a stopped server's interface as lost and keeps it lost; the user re-opens
// the interfaces (applying the engine settings again) once the server is back.
// Stopping a stream ends its deliveries without calling JACK, and dropping one leaves the close
// of its client to the closer thread (jack_clients.h), waiting for it at most 3 s: neither waits
// for good on a server that stopped, died or froze.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.h"

namespace tavrilen::audio {

/** What one reachable server offers.  */
struct JackServerInfo {
    std::string server;
    std::uint32_t sample_rate = 0;
    std::uint32_t buffer_frames = 0;
    std::vector<std::string> playback_ports;  // physical, in the server's order
    std::vector<std::string> capture_ports;
};

/** The server of a device id ("jack:bench" -> "bench"), or none for another id.  [any] */
[[nodiscard]] std::optional<std::string> jack_server_of(std::string_view id);

/** "JACK (<server>)".  [any] */
[[nodiscard]] std::string jack_device_name(std::string_view server);

/** The server a settings text means: "JACK (bench)" -> "bench"; any other text as it is.  [any] */
[[nodiscard]] std::string jack_server_from_text(std::string_view text);

/** Connects to `server` without starting one and reads what it offers; the error says why it
    is not reachable.  [any] */
[[nodiscard]] Result<JackServerInfo> probe_jack_server(const std::string& server);

/** Load figures of a JACK stream, for benchmarks.  */
struct JackLoad {
    float dsp_load_percent = 0;       // the server's DSP load
    double callback_share_mean = 0;   // time in our process callback / period
    double callback_share_max = 0;
    std::uint64_t cycles = 0;
};

/** The load figures of a stream the JACK host built; none for any other stream.  [any] */
[[nodiscard]] std::optional<JackLoad> jack_load(const AudioStream& stream);

class JackHost final : public AudioHost {
public:
    /** `servers`: names to look at besides the default ones. With `only` set, the host looks
        at `servers` alone (tests, benchmarks).  */
    explicit JackHost(std::vector<std::string> servers = {}, bool only = false);

    /** The server names looked at, in listing order.  [any] */
    [[nodiscard]] std::vector<std::string> server_names() const;

    [[nodiscard]] std::string_view name() const override { return "jack"; }
    [[nodiscard]] bool serves(Backend backend) const override { return backend == Backend::Asio; }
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
    [[nodiscard]] Result<JackServerInfo> server_for(Backend backend, std::string_view id) const;
    [[nodiscard]] Result<std::vector<DeviceInfo>> devices(Backend backend, bool outputs) const;

    const std::vector<std::string> servers_;
    const bool only_;
};

}  // namespace tavrilen::audio
