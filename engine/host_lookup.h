// Which audio outputs and inputs exist, and which one an InterfaceProfile names.
//
// The engine sees two hosts of the audio device layer, the Asio backend (JACK on Linux) and
// WasapiShared (ALSA's shared PCMs), plus the render endpoints of exclusive mode
// (WasapiExclusive), all served by the process's AudioHost (platform/audio/audio_host.h). Every endpoint is therefore listed
// twice: once as WasapiShared with the device layer's identity text, once as WasapiExclusive
// with its endpoint id. Listing never fails: a source that cannot be read becomes a warning and
// the others are still listed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input_device.h"
#include "engine/settings.h"
#include "platform/audio/audio_host.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** One listed output.  */
struct OutputDevice {
    std::string name;
    std::string id;  // the device layer's identity text; the endpoint id for WasapiExclusive
    Backend backend = Backend::WasapiShared;
    friend bool operator==(const OutputDevice&, const OutputDevice&) = default;
};

/** Every output: ASIO devices, then WASAPI shared ones, then exclusive endpoints; and one
    warning per source that could not be listed.  */
struct DeviceList {
    std::vector<OutputDevice> devices;
    std::vector<std::string> warnings;
};

/** Every recording input (ASIO first, then WASAPI) and the warnings of the listing.  */
struct InputListing {
    std::vector<InputDevice> devices;
    std::vector<std::string> warnings;
};

/** "JACK", "ALSA compartilhado", "ALSA exclusivo": the backend's label in messages (the names
    of the Linux layers that serve Asio, WasapiShared and WasapiExclusive).  [any] */
[[nodiscard]] std::string_view backend_label(Backend b);

/** One host of the device layer: the process's AudioHost seen through the backend that names
    it (Asio for JACK, WasapiShared for ALSA).  */
struct DeviceHost {
    std::shared_ptr<audio::AudioHost> host;
    Backend backend = Backend::WasapiShared;
};

/** The host serving `backend`: ASIO for Asio, WASAPI for every other backend. Fails with "{}
    indisponivel neste programa" (the backend's label) when the device layer does not offer it,
    or with the device layer's own error.  [any] */
[[nodiscard]] Result<DeviceHost> host_from_id(Backend backend);

/** Every output device (see the file comment). Never fails.  [host] */
[[nodiscard]] DeviceList list_output_devices();

/** Every input device with the largest channel count it offers; devices whose ranges cannot be
    read or that offer no channel are left out. Never fails.  [host] */
[[nodiscard]] InputListing list_input_devices();

/** The output automatic set-up plays through, with the backend to open it with (the host's
    automatic_output, audio_host.h), or none.  [host] */
[[nodiscard]] std::optional<OutputDevice> automatic_output_device();

/** Every output automatic set-up may try, best first (the host's automatic_outputs).  [host] */
[[nodiscard]] std::vector<OutputDevice> automatic_output_devices();

/** The device layer's device of an Asio or WasapiShared entry: the first output device whose
    identity text equals the entry's id. Fails with "{} indisponivel neste programa" (every
    WasapiExclusive entry) or "dispositivo '{}' nao encontrado (desconectado?)".  [any] */
[[nodiscard]] Result<audio::DeviceInfo> find_output_device(const OutputDevice& entry);

/** The first entry of `backend` whose lower-cased name, else its lower-cased id, contains the
    lower-cased query (full Unicode lower-casing); none when no entry passes.  [any] */
[[nodiscard]] std::optional<OutputDevice> match_device_name(const std::vector<OutputDevice>& devices,
                                                            Backend backend,
                                                            std::string_view query);

/** The entry a profile names. Fails with "nao achei nenhuma interface de {} com '{}' no nome.
    Disponiveis: {}" listing the names of every entry of that backend joined by " | ", or
    "nenhuma (a interface esta conectada e com o driver instalado?)" when there is none.  [any] */
[[nodiscard]] Result<OutputDevice> lookup_interface(const DeviceList& list,
                                                    const InterfaceProfile& profile);

/** Full Unicode lower-casing (no accent removal): "ÇÃO Ὀδυσσεύς" -> "ção ὀδυσσεύς".  [any] */
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace tavrilen::engine
