// The virtual host: in-process devices for tests, CI and machines without a sound card.
//
// Devices come from a device file (virtual_devices.h) or from specs. Every backend a device
// lists is served by the same device; its id is the same under each backend and is also its
// endpoint id. Each stream runs a clock thread of its own that sleeps to absolute deadlines on
// CLOCK_MONOTONIC, one device buffer per period, at the device's rate x (1 + clock_ppm / 10^6)
// x the host's speed factor (TAVRILEN_VIRTUAL_SPEED, default 1).
//
// What a device does, as a real one would:
//   - A callback that returns after the end of the next period is a glitch: one underrun per
//     run of late blocks, reported as BufferUnderrun. The stream then catches up on its
//     schedule (so frame counts follow the clock), unless it fell more than 250 ms behind:
//     then the schedule restarts from now.
//   - Loss: the device leaves the listings; its streams report DeviceNotAvailable once and stop
//     calling back; its exclusive clients answer AUDCLNT_E_DEVICE_INVALIDATED to every call
//     and their event is signalled so a waiting thread notices. Replug lists it again; streams
//     opened before the loss stay dead.
//   - One output at a time: a second output stream is refused, and exclusive initialize answers
//     AUDCLNT_E_DEVICE_IN_USE while any other output is open. Inputs are not limited.
//   - Exclusive mode: periods of 10 ms (default) and 3 ms (minimum); the endpoint accepts its
//     own channel count, a listed rate, and the formats listed: F32 as 32-bit float, I32 as
//     32-bit PCM, I24 as 24-bit PCM in 32-bit or packed 24-bit containers, I16 as 16-bit PCM.
//     Anything else is AUDCLNT_E_UNSUPPORTED_FORMAT.
//   - Default buffer: 512 frames, brought into the device's buffer range.
//   - Capture: everything the device's output streams and exclusive clients play goes to the
//     device's capture file, float 32 bits, one channel per output, in the order written (no
//     silence is added for glitches). Endpoint volume and mute scale it for WasapiShared (with
//     the process's session volume and mute) and WasapiExclusive; Asio is never attenuated.
//     The header is rewritten every half second and when a stream stops; the file closes when
//     the host and the streams of the device are gone. A stream at another rate starts the
//     file anew.
//   - Input file: played into the inputs from its start each time an input stream starts, file
//     channel c into input c (missing channels silent), then silence after its end. It is not
//     resampled.
//   - Sessions: opening a WasapiShared output creates this process's session on the device
//     (volume 1, not muted) if there is none; tests add others.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/audio/audio_host.h"
#include "platform/audio/virtual_devices.h"

namespace tavrilen::audio {

namespace detail {
struct VirtualDevice;
}

/** Which exclusive-mode call a refusal applies to.  */
enum class ExclusiveCall : std::uint8_t { IsFormatSupported, Initialize };

/** Picks the formats a refusal applies to; an empty filter takes every format.  */
using WaveFormatFilter = std::function<bool(const WaveFormat&)>;

struct VirtualDeviceStats {
    std::uint64_t frames_played = 0;  // by every output stream and exclusive client so far
    std::uint64_t underruns = 0;      // glitches of every stream and client so far
    bool present = true;              // false while the device is lost
};

inline constexpr std::string_view kVirtualSpeedVariable = "TAVRILEN_VIRTUAL_SPEED";

class VirtualHost final : public AudioHost {
public:
    /** A host with these devices (input files are opened and their headers read now).  [any] */
    [[nodiscard]] static Result<std::shared_ptr<VirtualHost>> create(std::vector<VirtualDeviceSpec> specs);
    /** A host with the devices of a device file.  [any] */
    [[nodiscard]] static Result<std::shared_ptr<VirtualHost>> from_file(const std::filesystem::path& path);
    /** A host for this process's environment: the file named by TAVRILEN_VIRTUAL_DEVICES, else
        the default pair; speed from TAVRILEN_VIRTUAL_SPEED. Errors start with "dispositivos
        virtuais invalidos: ".  [any] */
    [[nodiscard]] static Result<std::shared_ptr<VirtualHost>> from_environment();

    ~VirtualHost() override;

    // AudioHost
    [[nodiscard]] std::string_view name() const override { return "virtual"; }
    [[nodiscard]] bool serves(Backend backend) const override;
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
    [[nodiscard]] double clock_speed() const override { return speed(); }  // for the engine

    // Test controls. Each fails only for an unknown id (or a bad argument).  [any]

    /** Runs the clocks of streams built and clients activated from now on `factor` times
        faster (> 0).  */
    [[nodiscard]] Result<void> set_speed(double factor);
    [[nodiscard]] double speed() const { return speed_.load(); }

    /** The device as described.  */
    [[nodiscard]] Result<VirtualDeviceSpec> spec(std::string_view id) const;
    [[nodiscard]] Result<VirtualDeviceStats> device_stats(std::string_view id) const;

    /** Unplugs the device now.  */
    [[nodiscard]] Result<void> lose_device(std::string_view id);
    /** Unplugs the device at the first block boundary at which its frames_played reaches
        `frame` (immediately when it already has).  */
    [[nodiscard]] Result<void> lose_device_at_frame(std::string_view id, std::uint64_t frame);
    /** Plugs a lost device back in.  */
    [[nodiscard]] Result<void> replug_device(std::string_view id);
    /** Holds the device's next block back for `duration` of wall time: callback streams call
        late, exclusive clients get no event meanwhile.  */
    [[nodiscard]] Result<void> stall_device(std::string_view id, std::chrono::nanoseconds duration);

    /** Makes `call` fail with `code` for the formats `filter` picks (later refusals are looked
        at after earlier ones).  */
    [[nodiscard]] Result<void> refuse_exclusive(std::string_view id, ExclusiveCall call,
                                                HResult code, WaveFormatFilter filter = {});
    /** Exclusive initialize refuses buffers that are not a multiple of `frames` frames with
        AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED and offers the next multiple up; 0 lifts it.  */
    [[nodiscard]] Result<void> require_exclusive_alignment(std::string_view id, std::uint32_t frames);
    /** Callback streams refuse fixed buffer sizes (the driver's default still works).  */
    [[nodiscard]] Result<void> refuse_fixed_buffer(std::string_view id, bool refuse);
    /** Lifts every fault of the device (a lost device stays lost until replugged).  */
    [[nodiscard]] Result<void> clear_faults(std::string_view id);

    /** Adds a session on the device; returns its id.  */
    [[nodiscard]] Result<std::uint64_t> add_session(std::string_view id, std::uint32_t process_id,
                                                    float volume, bool muted);

private:
    explicit VirtualHost(std::vector<std::shared_ptr<detail::VirtualDevice>> devices);

    [[nodiscard]] Result<std::shared_ptr<detail::VirtualDevice>> find(std::string_view id) const;
    [[nodiscard]] Result<std::shared_ptr<detail::VirtualDevice>> find_present(
        std::string_view id) const;
    [[nodiscard]] Result<std::shared_ptr<detail::VirtualDevice>> find_for(
        Backend backend, std::string_view id) const;

    const std::vector<std::shared_ptr<detail::VirtualDevice>> devices_;
    std::atomic<double> speed_{1.0};
};

}  // namespace tavrilen::audio
