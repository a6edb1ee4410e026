/*
 * Turns the names of JACK servers into audio devices and hands stream requests to the stream code.
 * Listing gathers the server names, probes each with a short-lived client and builds ids that
 * carry the server name. The later calls recover the server from such an id: the configuration
 * queries probe it again, while the stream builders open it directly. The last successful probe of
 * each server is kept in a process-wide map, used when a new client cannot be opened. Exclusive
 * access and volume have no counterpart here and return fixed errors.
 */
#include "platform/audio/jack_host.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/audio/jack_clients.h"
#include "platform/audio/jack_stream.h"

namespace tavrilen::audio {

namespace {

constexpr std::string_view kIdPrefix = "jack:";
constexpr std::string_view kDefaultServer = "default";

std::mutex g_seen_mutex;
// A successful probe overwrites its server's entry and nothing erases one, so an entry alone does
// not mean that the server is running.
std::map<std::string, JackServerInfo> g_seen;  // last probe of each server; guarded by g_seen_mutex

// The direction flag is seen from the port: a physical port with JackPortIsInput takes audio in,
// so it is a playback port.
std::vector<std::string> physical_ports(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> out;
    const char** ports =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    // JACK returns null, not an empty array, when no port matches.
    if (ports == nullptr) return out;
    for (const char** p = ports; *p != nullptr; ++p) out.emplace_back(*p);
    jack_free(static_cast<void*>(ports));
    return out;
}

Error not_served(Backend backend)
{
    return Error{fmt::format("o JACK nao atende {}", backend_name(backend))};
}

Error no_volume() { return Error{"o JACK nao tem controle de volume de endpoint"}; }

}  // namespace

std::optional<std::string> jack_server_of(std::string_view id)
{
    // The bare prefix is refused too, so a returned server name is never empty.
    if (!id.starts_with(kIdPrefix) || id.size() == kIdPrefix.size()) return std::nullopt;
    return std::string{id.substr(kIdPrefix.size())};
}

std::string jack_device_name(std::string_view server) { return fmt::format("JACK ({})", server); }

std::string jack_server_from_text(std::string_view text)
{
    constexpr std::string_view open = "JACK (";
    // The size test keeps "JACK ()" as plain text: its 7 characters are not more than 6 + 1. "JACK
    // (bench)" has 12, so 12 - 6 - 1 = 5 characters are taken from position 6.
    if (text.starts_with(open) && text.ends_with(")") && text.size() > open.size() + 1) {
        return std::string{text.substr(open.size(), text.size() - open.size() - 1)};
    }
    return std::string{text};
}

Result<JackServerInfo> probe_jack_server(const std::string& server)
{
    auto opened = detail::open_jack_client("tavrilen-lista", server);
    if (!opened) {
        // While another server is in use, a server that still answers is listed as it was last seen.
        std::lock_guard lock{g_seen_mutex};
        const auto seen = g_seen.find(server);
        // The map is looked up first, so a server never probed with success is not asked and gives
        // the opening error. The figures returned here may be older than the server's current
        // ones.
        if (seen != g_seen.end() && detail::jack_server_answers(server)) return seen->second;
        return std::move(opened).error();
    }
    jack_client_t* client = *opened;
    JackServerInfo info;
    info.server = server;
    info.sample_rate = jack_get_sample_rate(client);
    info.buffer_frames = jack_get_buffer_size(client);
    info.playback_ports = physical_ports(client, JackPortIsInput);
    info.capture_ports = physical_ports(client, JackPortIsOutput);
    // Everything in info is a copy by now, so nothing in it depends on the client.
    detail::close_jack_client(client);
    // Taken only after the client is closed, so a successful probe makes no JACK call under the
    // lock.
    std::lock_guard lock{g_seen_mutex};
    g_seen[server] = info;
    return info;
}

JackHost::JackHost(std::vector<std::string> servers, bool only)
    : servers_(std::move(servers)), only_(only)
{
}

std::vector<std::string> JackHost::server_names() const
{
    std::vector<std::string> names;
    const auto add = [&](std::string name) {
        // The first occurrence decides a name's place in the list; empty names are dropped, such
        // as a variable that is set but empty.
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
        names.push_back(std::move(name));
    };
    if (!only_) {
        add(std::string{kDefaultServer});
        if (const char* env = std::getenv("JACK_DEFAULT_SERVER")) add(env);
        // Settings may hold the displayed device name, so it is reduced to the server name before
        // duplicates are compared.
        for (const std::string& s : configured_server_names()) add(jack_server_from_text(s));
    }
    for (const std::string& s : servers_) add(s);
    return names;
}

Result<std::vector<DeviceInfo>> JackHost::devices(Backend backend, bool outputs) const
{
    if (!serves(backend)) return not_served(backend);
    std::vector<DeviceInfo> out;
    for (const std::string& server : server_names()) {
        auto info = probe_jack_server(server);
        if (!info) continue;  // not running: not listed
        // The counts are capped before narrowing, because 65536 ports would otherwise wrap to 0
        // and the device would be left out below.
        DeviceInfo d{jack_device_name(server), fmt::format("{}{}", kIdPrefix, server),
                     static_cast<std::uint16_t>(std::min<std::size_t>(info->playback_ports.size(), 0xFFFF)),
                     static_cast<std::uint16_t>(std::min<std::size_t>(info->capture_ports.size(), 0xFFFF))};
        // Both counts are filled in for either direction; only this filter depends on which one
        // was asked for.
        if ((outputs ? d.outputs : d.inputs) == 0) continue;
        out.push_back(std::move(d));
    }
    return out;
}

Result<std::vector<DeviceInfo>> JackHost::output_devices(Backend backend) const
{
    return devices(backend, true);
}

Result<std::vector<DeviceInfo>> JackHost::input_devices(Backend backend) const
{
    return devices(backend, false);
}

std::optional<DeviceInfo> JackHost::default_output_device(Backend backend) const
{
    auto list = output_devices(backend);
    if (!list || list->empty()) return std::nullopt;
    // The first name in listing order that answers and has playback ports, which need not be the
    // server called "default".
    return list->front();
}

Result<JackServerInfo> JackHost::server_for(Backend backend, std::string_view id) const
{
    // The backend is checked before the id, so a wrong backend gives its own error whatever the id
    // is.
    if (!serves(backend)) return not_served(backend);
    auto server = jack_server_of(id);
    if (!server) return Error{fmt::format("dispositivo '{}' nao e do JACK", id)};
    return probe_jack_server(*server);
}

Result<std::vector<ConfigRange>> JackHost::supported_output_configs(Backend backend,
                                                                   std::string_view id) const
{
    auto info = server_for(backend, id);
    if (!info) return std::move(info).error();
    std::vector<ConfigRange> out;
    // A server without playback ports is a success with no configurations, not an error.
    if (info->playback_ports.empty()) return out;
    const auto channels = static_cast<std::uint16_t>(std::min<std::size_t>(info->playback_ports.size(), 0xFFFF));
    // Lowest and highest rate are equal, as are both buffer bounds, since a client cannot choose
    // either for itself.
    out.push_back({channels, info->sample_rate, info->sample_rate,
                   BufferSizeRange{info->buffer_frames, info->buffer_frames}, SampleFormat::F32});
    return out;
}

Result<std::vector<ConfigRange>> JackHost::supported_input_configs(Backend backend,
                                                                  std::string_view id) const
{
    auto info = server_for(backend, id);
    if (!info) return std::move(info).error();
    std::vector<ConfigRange> out;
    if (info->capture_ports.empty()) return out;
    const auto channels = static_cast<std::uint16_t>(std::min<std::size_t>(info->capture_ports.size(), 0xFFFF));
    out.push_back({channels, info->sample_rate, info->sample_rate,
                   BufferSizeRange{info->buffer_frames, info->buffer_frames}, SampleFormat::F32});
    return out;
}

Result<std::unique_ptr<AudioStream>> JackHost::build_output_stream(
    Backend backend, std::string_view id, const StreamConfig& config,
    std::unique_ptr<OutputCallback> callback)
{
    if (!serves(backend)) return not_served(backend);
    auto server = jack_server_of(id);
    if (!server) return Error{fmt::format("dispositivo '{}' nao e do JACK", id)};
    // No probe is made first: opening the stream checks the format, rate and buffer against the
    // server and reports one that is not running.
    return detail::open_jack_output(*server, config, std::move(callback));
}

Result<std::unique_ptr<AudioStream>> JackHost::build_input_stream(
    Backend backend, std::string_view id, const StreamConfig& config,
    std::unique_ptr<InputCallback> callback)
{
    if (!serves(backend)) return not_served(backend);
    auto server = jack_server_of(id);
    if (!server) return Error{fmt::format("dispositivo '{}' nao e do JACK", id)};
    return detail::open_jack_input(*server, config, std::move(callback));
}

HrValue<std::unique_ptr<ExclusiveClient>> JackHost::activate_exclusive(std::string_view)
{
    // An HRESULT is returned in place of an Error, with no client beside it.
    return {E_NOTFOUND, nullptr};
}

// These calls ignore their arguments and fail the same way, so a caller can tell missing volume
// control from a real level or mute state.
Result<float> JackHost::endpoint_volume(std::string_view) { return no_volume(); }
Result<void> JackHost::set_endpoint_volume(std::string_view, float) { return no_volume(); }
Result<bool> JackHost::endpoint_mute(std::string_view) { return no_volume(); }
Result<void> JackHost::set_endpoint_mute(std::string_view, bool) { return no_volume(); }
Result<std::vector<AudioSession>> JackHost::sessions(std::string_view) { return no_volume(); }
Result<void> JackHost::set_session_volume(std::string_view, std::uint64_t, float) { return no_volume(); }
Result<void> JackHost::set_session_mute(std::string_view, std::uint64_t, bool) { return no_volume(); }

}  // namespace tavrilen::audio
