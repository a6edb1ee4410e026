#include "platform/audio/alsa_host.h"
namespace tavrilen::audio {
AlsaHost::AlsaHost(std::vector<std::string> e) : extra_exclusive_(std::move(e)) {}
Result<std::vector<DeviceInfo>> AlsaHost::output_devices(Backend) const { return std::vector<DeviceInfo>{}; }
Result<std::vector<DeviceInfo>> AlsaHost::input_devices(Backend) const { return std::vector<DeviceInfo>{}; }
std::optional<DeviceInfo> AlsaHost::default_output_device(Backend) const { return std::nullopt; }
Result<std::vector<ConfigRange>> AlsaHost::supported_output_configs(Backend, std::string_view) const { return Error{"x"}; }
Result<std::vector<ConfigRange>> AlsaHost::supported_input_configs(Backend, std::string_view) const { return Error{"x"}; }
Result<std::unique_ptr<AudioStream>> AlsaHost::build_output_stream(Backend, std::string_view, const StreamConfig&, std::unique_ptr<OutputCallback>) { return Error{"x"}; }
Result<std::unique_ptr<AudioStream>> AlsaHost::build_input_stream(Backend, std::string_view, const StreamConfig&, std::unique_ptr<InputCallback>) { return Error{"x"}; }
HrValue<std::unique_ptr<ExclusiveClient>> AlsaHost::activate_exclusive(std::string_view) { return {E_NOTFOUND, nullptr}; }
Result<float> AlsaHost::endpoint_volume(std::string_view) { return Error{"x"}; }
Result<void> AlsaHost::set_endpoint_volume(std::string_view, float) { return Error{"x"}; }
Result<bool> AlsaHost::endpoint_mute(std::string_view) { return Error{"x"}; }
Result<void> AlsaHost::set_endpoint_mute(std::string_view, bool) { return Error{"x"}; }
Result<std::vector<AudioSession>> AlsaHost::sessions(std::string_view) { return std::vector<AudioSession>{}; }
Result<void> AlsaHost::set_session_volume(std::string_view, std::uint64_t, float) { return Error{"x"}; }
Result<void> AlsaHost::set_session_mute(std::string_view, std::uint64_t, bool) { return Error{"x"}; }
}
