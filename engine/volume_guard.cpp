/*
 * Brings lowered or muted outputs back to full, one device after another, and collects the outcome
 * as texts. A listed device is first resolved to an endpoint id; then the endpoint is corrected,
 * and after it this process's mixer sessions there. A change is recorded only once the host has
 * accepted it, so one device can show up with both changes and a failure.
 */
#include "engine/volume_guard.h"

#include <fmt/format.h>

namespace tavrilen::engine {

namespace {

/** Raises one device; the first failure ends the work on it.  */
Result<void> guard_device(audio::AudioHost& host, const std::string& endpoint,
                          const std::string& name, std::vector<std::string>& changes)
{
    auto volume = host.endpoint_volume(endpoint);
    if (!volume) return std::move(volume).error();
    // The bound is strict: 0.999 is left alone, while 0.998 is raised.
    if (*volume < kFullVolumeThreshold) {
        if (auto r = host.set_endpoint_volume(endpoint, 1.0F); !r) return r;
        changes.push_back(fmt::format("{}: volume {:.0f}% -> 100%", name, *volume * 100.0F));
    }
    auto muted = host.endpoint_mute(endpoint);
    if (!muted) return std::move(muted).error();
    if (*muted) {
        if (auto r = host.set_endpoint_mute(endpoint, false); !r) return r;
        changes.push_back(fmt::format("{}: estava no mudo", name));
    }

    auto sessions = host.sessions(endpoint);
    if (!sessions) return ok();  // no session manager on this endpoint: nothing more to do
    const std::uint32_t self = audio::current_process_id();
    for (const audio::AudioSession& s : *sessions) {
        // The loop goes on after a match, since a process can own several sessions on one
        // endpoint.
        if (s.process_id != self) continue;
        if (s.volume < kFullVolumeThreshold) {
            if (auto r = host.set_session_volume(endpoint, s.id, 1.0F); !r) return r;
            changes.push_back(
                fmt::format("{}: volume do Tavrilen no mixer {:.0f}% -> 100%", name, s.volume * 100.0F));
        }
        if (s.muted) {
            if (auto r = host.set_session_mute(endpoint, s.id, false); !r) return r;
            changes.push_back(fmt::format("{}: Tavrilen estava no mudo no mixer", name));
        }
    }
    return ok();
}

}  // namespace

std::optional<std::string> endpoint_id_of(const OutputDevice& device)
{
    switch (device.backend) {
    case Backend::Asio: return std::nullopt;
    case Backend::WasapiExclusive: return device.id;
    case Backend::WasapiShared: break;
    }
    auto host = audio::process_audio_host();
    if (!host) return std::nullopt;
    // A shared entry's id need not be an endpoint id, so it is matched against the exclusive list,
    // whose ids serve directly as endpoint ids.
    auto endpoints = (*host)->output_devices(Backend::WasapiExclusive);
    if (!endpoints) return std::nullopt;
    std::optional<std::string> by_name;
    for (const audio::DeviceInfo& e : *endpoints) {
        // An empty id would be found in every string, hence the check. An id match wins even over
        // an earlier name match, which is only the fallback once the list ends.
        if (!e.id.empty() && device.id.find(e.id) != std::string::npos) return e.id;
        if (!by_name && e.name == device.name) by_name = e.id;
    }
    return by_name;
}

VolumeGuardReport guard_windows_volume(const std::vector<OutputDevice>& devices)
{
    VolumeGuardReport report;
    auto host = audio::process_audio_host();
    if (!host) {
        report.failures.push_back(fmt::format("volume do sistema: {}", host.error().message()));
        return report;
    }
    for (const OutputDevice& d : devices) {
        const auto endpoint = endpoint_id_of(d);
        // A device without an endpoint leaves no text, neither as a change nor as a failure.
        if (!endpoint) continue;
        if (auto r = guard_device(**host, *endpoint, d.name, report.changes); !r) {
            report.failures.push_back(
                fmt::format("{}: nao consegui ajustar o volume ({})", d.name, r.error().message()));
        }
    }
    return report;
}

}  // namespace tavrilen::engine
