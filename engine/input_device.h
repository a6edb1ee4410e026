// A recording input as the device list reports it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/settings.h"

namespace tavrilen::engine {

struct InputDevice {
    Backend backend = Backend::WasapiShared;
    std::string name;            // the device's name as listed
    std::string id;              // the device's identifier as listed
    std::uint16_t channels = 0;  // input channels of the device
    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

}  // namespace tavrilen::engine
