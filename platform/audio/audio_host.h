// The audio device layer: which devices exist, what they accept, and streams on them.
//
// Aims
//   The engine was written against Windows audio: ASIO drivers and WASAPI in shared mode
//   through a device layer, WASAPI exclusive mode and endpoint/session volume through Core
//   Audio. AudioHost is that whole surface in one interface, keyed by the engine's Backend, so
//   the engine reads as it was written and the same calls run on every implementation:
//
//   | backend / service | virtual                   | jack                   | alsa                |
//   |-------------------|---------------------------|------------------------|---------------------|
//   | Asio              | in-process devices        | one JACK server = one  | -                   |
//   |                   |                           | "driver", callback     |                     |
//   | WasapiShared      | in-process devices        | -                      | `default` / named   |
//   |                   |                           |                        | PCMs (PipeWire...)  |
//   | WasapiExclusive   | ExclusiveClient with a    | -                      | `hw:` PCMs, event = |
//   |                   | device clock thread       |                        | snd_pcm_wait        |
//   | endpoint volume,  | per-device volume, mute   | -                      | ALSA mixer          |
//   | sessions          | and sessions              |                        |                     |
//
//   Exclusive-mode failures carry Windows HRESULT values (exclusive_client.h) so the engine's
//   texts for them hold on Linux too. On a real machine one composite host (name "sistema")
//   serves Asio from the JACK host and the two WASAPI backends from the ALSA host.
//
// Threads
//   Every AudioHost call may come from any thread. A stream has a thread of its own that calls
//   its callback (audio_stream.h); an exclusive client is driven by its caller's thread and
//   runs a device clock thread of its own.
//
// Lifecycle
//   process_audio_host() creates the process's host on first use: the virtual host only when
//   TAVRILEN_VIRTUAL_DEVICES is set (its device file; set but empty: the default virtual pair
//   "Virtual A" / "Virtual B"), else the system host of JACK and ALSA. The system host never
//   falls back to virtual devices: with no device it lists none, and the engine says so. Streams and clients keep what they need of their
//   device alive, so they may outlive the host object.
//
// Tests
//   Tests build a VirtualHost (virtual_host.h) from a device file or from specs, and drive it
//   through its test controls: speed factor (or TAVRILEN_VIRTUAL_SPEED=N), device loss at a
//   frame and replug, stalls, refused exclusive formats and buffer sizes with HRESULT codes,
//   volume and sessions. They read what a device played from its capture WAV and feed its
//   inputs from a WAV file. A test installs its host with set_process_audio_host() when the
//   code under test asks for the process's host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_format.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/exclusive_client.h"
#include "platform/result.h"

namespace tavrilen::audio {

/** The output automatic set-up plays through: a device and the backend it is opened with.  */
struct AutomaticOutput {
    Backend backend = Backend::WasapiShared;
    DeviceInfo device;
    friend bool operator==(const AutomaticOutput&, const AutomaticOutput&) = default;
};

/** One audio session on an endpoint (the per-application slider of a system mixer).  */
struct AudioSession {
    std::uint64_t id = 0;          // stable while the host lives
    std::uint32_t process_id = 0;  // the process that plays through it
    float volume = 1.0F;           // 0..1
    bool muted = false;
    friend bool operator==(const AudioSession&, const AudioSession&) = default;
};

class AudioHost {
public:
    AudioHost() = default;
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;
    virtual ~AudioHost() = default;

    /** "virtual", "jack", "alsa".  [any] */
    [[nodiscard]] virtual std::string_view name() const = 0;

    /** Whether this host serves `backend` at all.  [any] */
    [[nodiscard]] virtual bool serves(Backend backend) const = 0;

    // Listing. Devices come in the host's order; a device gone since is no longer listed.
    // For WasapiExclusive the output list is the list of render endpoints.

    /** Devices of `backend` that can play.  [any] */
    [[nodiscard]] virtual Result<std::vector<DeviceInfo>> output_devices(Backend backend) const = 0;
    /** Devices of `backend` that can record.  [any] */
    [[nodiscard]] virtual Result<std::vector<DeviceInfo>> input_devices(Backend backend) const = 0;
    /** The system's default output of `backend`, none when there is none.  [any] */
    [[nodiscard]] virtual std::optional<DeviceInfo> default_output_device(Backend backend) const = 0;

    /** The output to play through when nothing is configured: the WasapiShared default
        output, else the first WasapiShared output; none when there is no output. The system
        host chooses in its own order (see make_system_host).  [any] */
    [[nodiscard]] virtual std::optional<AutomaticOutput> automatic_output() const;

    /** Every output automatic set-up may try, best first, for when the first one does not
        open: automatic_output(), then the other WasapiShared outputs. The system host lists
        every reachable JACK server, then every shared ALSA output that answers.  [any] */
    [[nodiscard]] virtual std::vector<AutomaticOutput> automatic_outputs() const;

    /** Output configuration ranges of device `id` under `backend`.  [any] */
    [[nodiscard]] virtual Result<std::vector<ConfigRange>> supported_output_configs(
        Backend backend, std::string_view id) const = 0;
    /** Input configuration ranges of device `id` under `backend`.  [any] */
    [[nodiscard]] virtual Result<std::vector<ConfigRange>> supported_input_configs(
        Backend backend, std::string_view id) const = 0;

    // Callback streams (Asio, WasapiShared). A refused build destroys the callback.

    /** Builds a stopped output stream on device `id`.  [any] */
    [[nodiscard]] virtual Result<std::unique_ptr<AudioStream>> build_output_stream(
        Backend backend, std::string_view id, const StreamConfig& config,
        std::unique_ptr<OutputCallback> callback) = 0;
    /** Builds a stopped input stream on device `id`.  [any] */
    [[nodiscard]] virtual Result<std::unique_ptr<AudioStream>> build_input_stream(
        Backend backend, std::string_view id, const StreamConfig& config,
        std::unique_ptr<InputCallback> callback) = 0;

    /** A fresh exclusive-mode client of render endpoint `endpoint_id`; E_NOTFOUND when there
        is no such endpoint.  [any] */
    [[nodiscard]] virtual HrValue<std::unique_ptr<ExclusiveClient>> activate_exclusive(
        std::string_view endpoint_id) = 0;

    // Endpoint volume (0..1 scalar) and mute, and the sessions on an endpoint, by endpoint id.

    [[nodiscard]] virtual Result<float> endpoint_volume(std::string_view endpoint_id) = 0;        // [any]
    [[nodiscard]] virtual Result<void> set_endpoint_volume(std::string_view endpoint_id,
                                                           float volume) = 0;                     // [any]
    [[nodiscard]] virtual Result<bool> endpoint_mute(std::string_view endpoint_id) = 0;           // [any]
    [[nodiscard]] virtual Result<void> set_endpoint_mute(std::string_view endpoint_id,
                                                         bool muted) = 0;                         // [any]
    [[nodiscard]] virtual Result<std::vector<AudioSession>> sessions(
        std::string_view endpoint_id) = 0;                                                        // [any]
    [[nodiscard]] virtual Result<void> set_session_volume(std::string_view endpoint_id,
                                                          std::uint64_t session, float volume) = 0;  // [any]
    [[nodiscard]] virtual Result<void> set_session_mute(std::string_view endpoint_id,
                                                        std::uint64_t session, bool muted) = 0;      // [any]

    // Time base (added for the engine's drift loop, which must measure in device time).

    /** Seconds of device time per second of CLOCK_MONOTONIC for streams built now: 1 for real
        devices; a virtual host's speed factor.  [any] */
    [[nodiscard]] virtual double clock_speed() const { return 1.0; }
};

/** The process's host, created on first use (see the note above). A device file that cannot
    be used gives its error, and the next call tries again.  [any] */
[[nodiscard]] Result<std::shared_ptr<AudioHost>> process_audio_host();

/** Makes `host` the process's host from now on (tests, tools); null forgets the current one
    so the next process_audio_host() creates it again.  [any] */
void set_process_audio_host(std::shared_ptr<AudioHost> host);

/** The system host: JACK for Asio, ALSA for WasapiShared and WasapiExclusive, under the
    converting host (converting_host.h), so that a server or PCM at 48, 88.2 or 96 kHz plays
    at the project rate. Its automatic output is the first reachable JACK server (the default
    server, else the one JACK_DEFAULT_SERVER names), else ALSA's `default` when it opens, else
    the first other shared output that opens (named PCMs, then each card): a desktop whose
    `default` is broken still starts on a card that plays.  [any] */
[[nodiscard]] std::shared_ptr<AudioHost> make_system_host();

/** The system host over given JACK and ALSA hosts (tests: a private JACK server, a test ALSA
    configuration).  [any] */
[[nodiscard]] std::shared_ptr<AudioHost> make_system_host(std::shared_ptr<AudioHost> jack,
                                                          std::shared_ptr<AudioHost> alsa);

/** Remembers server names the settings mention (interface names of the Asio backend), so that
    the JACK host looks for servers of those names too. Replaces the earlier list.  [any] */
void note_server_names(std::vector<std::string> names);

/** The names note_server_names last gave.  [any] */
[[nodiscard]] std::vector<std::string> configured_server_names();

/** Id of the calling process, as AudioSession::process_id gives it.  [any] */
[[nodiscard]] std::uint32_t current_process_id();

}  // namespace tavrilen::audio
