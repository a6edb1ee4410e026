// A host that passes every call to another host: the base of hosts that change a few calls
// (the converting host; benchmarks and tests that watch or time streams).
#pragma once

#include <memory>
#include <utility>

#include "platform/audio/audio_host.h"

namespace tavrilen::audio {

// Each override hands its arguments to the one host in inner_ and returns that host's result as it
// came, errors included, with no check, cache or lock of its own. A derived class overrides the
// calls it wants to change and reaches the wrapped host through inner(). Calls the wrapped host
// makes on itself do not come back here, so changing default_output_device, for example, leaves
// automatic_output answering as before.
class ForwardingHost : public AudioHost {
public:
    // Shares ownership, so the wrapped host lives at least as long as this one. The pointer must
    // not be null: the methods dereference it unchecked.
    explicit ForwardingHost(std::shared_ptr<AudioHost> inner) : inner_(std::move(inner)) {}

    [[nodiscard]] std::string_view name() const override { return inner_->name(); }
    [[nodiscard]] bool serves(Backend b) const override { return inner_->serves(b); }
    [[nodiscard]] Result<std::vector<DeviceInfo>> output_devices(Backend b) const override
    {
        return inner_->output_devices(b);
    }
    [[nodiscard]] Result<std::vector<DeviceInfo>> input_devices(Backend b) const override
    {
        return inner_->input_devices(b);
    }
    [[nodiscard]] std::optional<DeviceInfo> default_output_device(Backend b) const override
    {
        return inner_->default_output_device(b);
    }
    [[nodiscard]] std::optional<AutomaticOutput> automatic_output() const override { return inner_->automatic_output(); }
    [[nodiscard]] std::vector<AutomaticOutput> automatic_outputs() const override { return inner_->automatic_outputs(); }
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_output_configs(Backend b,
                                                                          std::string_view id) const override
    {
        return inner_->supported_output_configs(b, id);
    }
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_input_configs(Backend b,
                                                                         std::string_view id) const override
    {
        return inner_->supported_input_configs(b, id);
    }
    // The callback is move-only and goes on to the wrapped host, so a derived class that wants to
    // wrap it must do so before forwarding. The stream returned is the wrapped host's own object,
    // and later calls on it do not pass through this class.
    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_output_stream(
        Backend b, std::string_view id, const StreamConfig& c, std::unique_ptr<OutputCallback> cb) override
    {
        return inner_->build_output_stream(b, id, c, std::move(cb));
    }
    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_input_stream(
        Backend b, std::string_view id, const StreamConfig& c, std::unique_ptr<InputCallback> cb) override
    {
        return inner_->build_input_stream(b, id, c, std::move(cb));
    }
    [[nodiscard]] HrValue<std::unique_ptr<ExclusiveClient>> activate_exclusive(std::string_view e) override
    {
        return inner_->activate_exclusive(e);
    }
    [[nodiscard]] Result<float> endpoint_volume(std::string_view e) override { return inner_->endpoint_volume(e); }
    // The level goes on as given, neither clamped nor range-checked here.
    [[nodiscard]] Result<void> set_endpoint_volume(std::string_view e, float v) override
    {
        return inner_->set_endpoint_volume(e, v);
    }
    [[nodiscard]] Result<bool> endpoint_mute(std::string_view e) override { return inner_->endpoint_mute(e); }
    [[nodiscard]] Result<void> set_endpoint_mute(std::string_view e, bool m) override
    {
        return inner_->set_endpoint_mute(e, m);
    }
    [[nodiscard]] Result<std::vector<AudioSession>> sessions(std::string_view e) override
    {
        return inner_->sessions(e);
    }
    [[nodiscard]] Result<void> set_session_volume(std::string_view e, std::uint64_t s, float v) override
    {
        return inner_->set_session_volume(e, s, v);
    }
    [[nodiscard]] Result<void> set_session_mute(std::string_view e, std::uint64_t s, bool m) override
    {
        return inner_->set_session_mute(e, s, m);
    }
    [[nodiscard]] double clock_speed() const override { return inner_->clock_speed(); }

protected:
    // Gives a mutable host even from a const method, because the constness of a shared_ptr does
    // not reach what it points to. Const overrides can therefore call non-const methods of the
    // wrapped host.
    [[nodiscard]] AudioHost& inner() const { return *inner_; }

private:
    std::shared_ptr<AudioHost> inner_;
};

}  // namespace tavrilen::audio
