/*
 * Lists the audio outputs and inputs of the process's audio host, one backend at a time, and picks
 * single devices out of them. Functions that need the host fetch it afresh through
 * process_audio_host(), and no state is kept between calls. The listings turn a failed enumeration
 * into a warning and carry on, while the single lookups return an error or nothing. A profile is
 * resolved on a DeviceList the caller passes in, but find_output_device() asks the host again, so
 * a device that has gone since the listing is noticed.
 */
#include "engine/host_lookup.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/join_texts.h"

namespace tavrilen::engine {

namespace {

// The order here is the order of the listings. Exclusive mode is left out: outputs add it last in
// a separate step, and inputs never list it.
constexpr std::array<Backend, 2> kLayerHosts{Backend::Asio, Backend::WasapiShared};

}  // namespace

std::string_view backend_label(Backend b)
{
    switch (b) {
    case Backend::Asio: return "JACK";
    case Backend::WasapiShared: return "ALSA compartilhado";
    case Backend::WasapiExclusive: return "ALSA exclusivo";
    }
    return "?";
}

std::string unicode_lower(std::string_view text)
{
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language: under Turkish rules "I"
    // becomes a dotless i, and "HDMI" would no longer match "hdmi".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

Result<DeviceHost> host_from_id(Backend backend)
{
    // A request for WasapiExclusive therefore yields a DeviceHost whose backend is WasapiShared,
    // while the error below still names the backend that was asked for.
    const Backend served = backend == Backend::Asio ? Backend::Asio : Backend::WasapiShared;
    auto host = audio::process_audio_host();
    if (!host) return std::move(host).error();
    if (!(*host)->serves(served)) {
        return Error{fmt::format("{} indisponivel neste programa", backend_label(backend))};
    }
    return DeviceHost{std::move(*host), served};
}

DeviceList list_output_devices()
{
    DeviceList list;
    auto host = audio::process_audio_host();
    for (const Backend b : kLayerHosts) {
        // One failed host is reported once per backend, so together with the exclusive entry below
        // it yields three warnings.
        if (!host) {
            list.warnings.push_back(
                fmt::format("{}: nao consegui listar ({})", backend_label(b), host.error().message()));
            continue;
        }
        if (!(*host)->serves(b)) continue;  // the device layer does not offer this host
        auto devices = (*host)->output_devices(b);
        if (!devices) {
            list.warnings.push_back(fmt::format("{}: nao consegui listar ({})", backend_label(b),
                                                devices.error().message()));
            continue;
        }
        for (const audio::DeviceInfo& d : *devices) list.devices.push_back({d.name, d.id, b});
    }

    // Exclusive entries come from the endpoint enumeration, not from the device layer's hosts.
    if (!host) {
        list.warnings.push_back(
            fmt::format("{}: nao consegui listar ({})", backend_label(Backend::WasapiExclusive), host.error().message()));
        return list;
    }
    if (!(*host)->serves(Backend::WasapiExclusive)) return list;
    auto endpoints = (*host)->output_devices(Backend::WasapiExclusive);
    if (!endpoints) {
        list.warnings.push_back(
            fmt::format("{}: nao consegui listar ({})", backend_label(Backend::WasapiExclusive),
                        endpoints.error().message()));
        return list;
    }
    for (const audio::DeviceInfo& e : *endpoints) {
        list.devices.push_back(
            {e.name.empty() ? std::string{"(sem nome)"} : e.name, e.id, Backend::WasapiExclusive});
    }
    return list;
}

InputListing list_input_devices()
{
    InputListing listing;
    for (const Backend b : kLayerHosts) {
        auto host = host_from_id(b);
        // An unserved backend gives a warning here, since host_from_id() fails for it;
        // list_output_devices() skips it silently. devices can hold a value only if host does, so
        // the later uses of host are valid.
        Result<std::vector<audio::DeviceInfo>> devices =
            host ? host->host->input_devices(host->backend)
                 : Result<std::vector<audio::DeviceInfo>>{host.error()};
        if (!devices) {
            listing.warnings.push_back(
                fmt::format("entradas {}: {}", backend_label(b), devices.error().message()));
            continue;
        }
        for (const audio::DeviceInfo& d : *devices) {
            auto ranges = host->host->supported_input_configs(host->backend, d.id);
            if (!ranges) continue;
            // Ranges of 2 and 8 channels give 8; no ranges at all leave 0, and the device is
            // dropped without a warning.
            std::uint16_t channels = 0;
            for (const audio::ConfigRange& r : *ranges) channels = std::max(channels, r.channels);
            if (channels == 0) continue;
            listing.devices.push_back(InputDevice{b, d.name, d.id, channels});
        }
    }
    return listing;
}

std::optional<OutputDevice> automatic_output_device()
{
    auto host = audio::process_audio_host();
    // A host that failed and a host with nothing to offer look the same to the caller.
    if (!host) return std::nullopt;
    auto chosen = (*host)->automatic_output();
    if (!chosen) return std::nullopt;
    return OutputDevice{std::move(chosen->device.name), std::move(chosen->device.id), chosen->backend};
}

std::vector<OutputDevice> automatic_output_devices()
{
    std::vector<OutputDevice> out;
    auto host = audio::process_audio_host();
    if (!host) return out;
    for (audio::AutomaticOutput& o : (*host)->automatic_outputs()) {
        out.push_back({std::move(o.device.name), std::move(o.device.id), o.backend});
    }
    return out;
}

Result<audio::DeviceInfo> find_output_device(const OutputDevice& entry)
{
    const auto unavailable = [&] {
        return Error{fmt::format("{} indisponivel neste programa", backend_label(entry.backend))};
    };
    // Checked before the host is fetched, so an exclusive entry gets this answer even when the
    // host itself failed.
    if (entry.backend == Backend::WasapiExclusive) return unavailable();
    auto host = audio::process_audio_host();
    if (!host) return std::move(host).error();
    if (!(*host)->serves(entry.backend)) return unavailable();
    auto devices = (*host)->output_devices(entry.backend);
    if (!devices) return std::move(devices).error();
    for (audio::DeviceInfo& d : *devices) {
        if (d.id == entry.id) return std::move(d);
    }
    return Error{fmt::format("dispositivo '{}' nao encontrado (desconectado?)", entry.name)};
}

std::optional<OutputDevice> match_device_name(const std::vector<OutputDevice>& devices,
                                              Backend backend, std::string_view query)
{
    // An empty query is found in every name, so it selects the first device of the backend.
    const std::string q = unicode_lower(query);
    for (const OutputDevice& d : devices) {
        if (d.backend != backend) continue;
        // Name and id are both tried on one device before moving to the next, so an earlier id
        // match wins over a later name match.
        if (unicode_lower(d.name).find(q) != std::string::npos ||
            unicode_lower(d.id).find(q) != std::string::npos) {
            return d;
        }
    }
    return std::nullopt;
}

Result<OutputDevice> lookup_interface(const DeviceList& list, const InterfaceProfile& profile)
{
    if (auto found = match_device_name(list.devices, profile.backend, profile.name)) {
        return std::move(*found);
    }
    std::vector<std::string> names;
    // Built only after the search has failed, from the same list, so the message shows exactly the
    // names that were tried.
    for (const OutputDevice& d : list.devices) {
        if (d.backend == profile.backend) names.push_back(d.name);
    }
    const std::string available =
        names.empty() ? std::string{"nenhuma (a interface esta conectada e com o driver instalado?)"}
                      : platform::join_texts(names, " | ");
    return Error{fmt::format("nao achei nenhuma interface de {} com '{}' no nome. Disponiveis: {}",
                             backend_label(profile.backend), profile.name, available)};
}

}  // namespace tavrilen::engine
