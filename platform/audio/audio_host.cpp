/*
 * Picks the audio host the process uses and builds the composite that sends Asio calls to one host
 * and everything else to another. process_audio_host() creates the host once under a lock, either
 * virtual or the system one, and hands out shared ownership of it. The system host is the
 * composite wrapped in the converting host. The AudioHost base supplies a default choice of
 * automatic outputs, which the composite replaces with its own order, JACK first. A second lock
 * guards the list of server names taken from the settings.
 */
#include "platform/audio/audio_host.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/audio/alsa_host.h"
#include "platform/audio/converting_host.h"
#include "platform/audio/jack_host.h"
#include "platform/audio/virtual_devices.h"
#include "platform/audio/virtual_host.h"

namespace tavrilen::audio {

namespace {

std::mutex g_host_mutex;
std::shared_ptr<AudioHost> g_host;  // guarded by g_host_mutex

// A lock apart from g_host_mutex, so code that runs while a host is being created can read the
// names without deadlock.
std::mutex g_names_mutex;
std::vector<std::string> g_server_names;  // guarded by g_names_mutex

/** JACK for Asio, ALSA for the WASAPI backends; each call goes to the host of its backend and
    endpoint calls (exclusive mode, volume) to ALSA.  */
class SystemHost final : public AudioHost {
public:
    SystemHost(std::shared_ptr<AudioHost> jack, std::shared_ptr<AudioHost> alsa)
        : jack_(std::move(jack)), alsa_(std::move(alsa))
    {
    }

    [[nodiscard]] std::string_view name() const override { return "sistema"; }
    [[nodiscard]] bool serves(Backend b) const override { return of(b).serves(b); }
    [[nodiscard]] Result<std::vector<DeviceInfo>> output_devices(Backend b) const override
    {
        return of(b).output_devices(b);
    }
    [[nodiscard]] Result<std::vector<DeviceInfo>> input_devices(Backend b) const override
    {
        return of(b).input_devices(b);
    }
    [[nodiscard]] std::optional<DeviceInfo> default_output_device(Backend b) const override
    {
        return of(b).default_output_device(b);
    }
    [[nodiscard]] std::optional<AutomaticOutput> automatic_output() const override
    {
        // A JACK default ends the search here, before ALSA is asked for its devices.
        if (auto server = jack_->default_output_device(Backend::Asio)) return AutomaticOutput{Backend::Asio, *server};
        auto shared = alsa_->output_devices(Backend::WasapiShared);
        // A failed ALSA listing means no automatic output, not an error for the caller.
        if (!shared) return std::nullopt;
        // `default` leads the shared list; an output that cannot be opened now is passed over.
        for (DeviceInfo& d : *shared) {
            if (answers(d)) return AutomaticOutput{Backend::WasapiShared, std::move(d)};
        }
        return std::nullopt;
    }
    [[nodiscard]] std::vector<AutomaticOutput> automatic_outputs() const override
    {
        std::vector<AutomaticOutput> out;
        // A listing that fails adds nothing, so the other host's outputs are still offered. JACK
        // servers go in without the configuration check that shared ALSA outputs get below.
        if (auto servers = jack_->output_devices(Backend::Asio)) {
            for (DeviceInfo& d : *servers) out.push_back({Backend::Asio, std::move(d)});
        }
        if (auto shared = alsa_->output_devices(Backend::WasapiShared)) {
            for (DeviceInfo& d : *shared) {
                if (answers(d)) out.push_back({Backend::WasapiShared, std::move(d)});
            }
        }
        return out;
    }
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_output_configs(
        Backend b, std::string_view id) const override
    {
        return of(b).supported_output_configs(b, id);
    }
    [[nodiscard]] Result<std::vector<ConfigRange>> supported_input_configs(
        Backend b, std::string_view id) const override
    {
        return of(b).supported_input_configs(b, id);
    }
    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_output_stream(
        Backend b, std::string_view id, const StreamConfig& c,
        std::unique_ptr<OutputCallback> cb) override
    {
        return of(b).build_output_stream(b, id, c, std::move(cb));
    }
    [[nodiscard]] Result<std::unique_ptr<AudioStream>> build_input_stream(
        Backend b, std::string_view id, const StreamConfig& c,
        std::unique_ptr<InputCallback> cb) override
    {
        return of(b).build_input_stream(b, id, c, std::move(cb));
    }
    [[nodiscard]] HrValue<std::unique_ptr<ExclusiveClient>> activate_exclusive(
        std::string_view endpoint) override
    {
        return alsa_->activate_exclusive(endpoint);
    }
    [[nodiscard]] Result<float> endpoint_volume(std::string_view e) override
    {
        return alsa_->endpoint_volume(e);
    }
    [[nodiscard]] Result<void> set_endpoint_volume(std::string_view e, float v) override
    {
        return alsa_->set_endpoint_volume(e, v);
    }
    [[nodiscard]] Result<bool> endpoint_mute(std::string_view e) override
    {
        return alsa_->endpoint_mute(e);
    }
    [[nodiscard]] Result<void> set_endpoint_mute(std::string_view e, bool m) override
    {
        return alsa_->set_endpoint_mute(e, m);
    }
    [[nodiscard]] Result<std::vector<AudioSession>> sessions(std::string_view e) override
    {
        return alsa_->sessions(e);
    }
    [[nodiscard]] Result<void> set_session_volume(std::string_view e, std::uint64_t s, float v) override
    {
        return alsa_->set_session_volume(e, s, v);
    }
    [[nodiscard]] Result<void> set_session_mute(std::string_view e, std::uint64_t s, bool m) override
    {
        return alsa_->set_session_mute(e, s, m);
    }

private:
    // Every backend but Asio lands on ALSA. Both pointers are dereferenced unchecked, so neither
    // may be null. A const shared_ptr still gives a non-const host, which lets const listing calls
    // and non-const build calls share this method.
    [[nodiscard]] AudioHost& of(Backend b) const { return b == Backend::Asio ? *jack_ : *alsa_; }

    /** Whether a shared ALSA output can be opened now (it lists its configurations).  */
    [[nodiscard]] bool answers(const DeviceInfo& d) const
    {
        auto ranges = alsa_->supported_output_configs(Backend::WasapiShared, d.id);
        // An error and an empty list both count as no answer.
        return ranges && !ranges->empty();
    }

    const std::shared_ptr<AudioHost> jack_;
    const std::shared_ptr<AudioHost> alsa_;
};

}  // namespace

std::optional<AutomaticOutput> AudioHost::automatic_output() const
{
    if (auto d = default_output_device(Backend::WasapiShared)) return AutomaticOutput{Backend::WasapiShared, std::move(*d)};
    auto devices = output_devices(Backend::WasapiShared);
    // Without a default the first listed device is taken, so the order of output_devices()
    // decides. The empty check must come before front().
    if (!devices || devices->empty()) return std::nullopt;
    return AutomaticOutput{Backend::WasapiShared, std::move(devices->front())};
}

std::vector<AutomaticOutput> AudioHost::automatic_outputs() const
{
    std::vector<AutomaticOutput> out;
    // The preferred output goes in first and the loop below skips it: with default B and devices
    // A, B, C the result is B, A, C.
    if (auto first = automatic_output()) out.push_back(std::move(*first));
    if (auto devices = output_devices(Backend::WasapiShared)) {
        for (DeviceInfo& d : *devices) {
            const bool listed = std::any_of(out.begin(), out.end(), [&](const AutomaticOutput& o) {
                // The id alone is not enough, since an overriding automatic_output() may return a
                // device of another backend that has the same id.
                return o.backend == Backend::WasapiShared && o.device.id == d.id;
            });
            if (!listed) out.push_back({Backend::WasapiShared, std::move(d)});
        }
    }
    return out;
}

std::shared_ptr<AudioHost> make_system_host()
{
    return make_system_host(std::make_shared<JackHost>(), std::make_shared<AlsaHost>());
}

std::shared_ptr<AudioHost> make_system_host(std::shared_ptr<AudioHost> jack, std::shared_ptr<AudioHost> alsa)
{
    // The conversion layer goes outside the composite, so it covers both the JACK and the ALSA
    // side.
    return make_converting_host(std::make_shared<SystemHost>(std::move(jack), std::move(alsa)));
}

Result<std::shared_ptr<AudioHost>> process_audio_host()
{
    // Held through creation, so threads that make the first call together get one host instead of
    // building two.
    std::lock_guard lock{g_host_mutex};
    // A host installed by set_process_audio_host() is returned here, before the environment is
    // looked at.
    if (g_host) return g_host;
    // Only the variable's presence counts, so one set to an empty value still selects the virtual
    // host.
    if (std::getenv(std::string{kVirtualDevicesVariable}.c_str()) != nullptr) {
        auto host = VirtualHost::from_environment();
        // Leaves g_host null, which is what makes the next call try again.
        if (!host) return std::move(host).error();
        g_host = std::move(*host);
    } else {
        g_host = make_system_host();
    }
    return g_host;
}

void set_process_audio_host(std::shared_ptr<AudioHost> host)
{
    std::lock_guard lock{g_host_mutex};
    // Callers that already hold the earlier host keep it alive through their own shared_ptr. If
    // none do, it is destroyed here with the lock held, so a host's destructor must not call
    // process_audio_host().
    g_host = std::move(host);
}

void note_server_names(std::vector<std::string> names)
{
    std::lock_guard lock{g_names_mutex};
    g_server_names = std::move(names);
}

std::vector<std::string> configured_server_names()
{
    std::lock_guard lock{g_names_mutex};
    // The copy is made while the lock is held, so a later note_server_names() does not alter the
    // caller's list.
    return g_server_names;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tavrilen::audio
