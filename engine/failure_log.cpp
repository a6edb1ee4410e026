/*
 * Turns a failure of an audio device into a log warning, and builds the text that names a device
 * together with its backend's label.
 */
#include "engine/failure_log.h"

#include <fmt/format.h>

#include "engine/host_lookup.h"
#include "engine/logging.h"

namespace tavrilen::engine {

std::string device_text(std::string_view name, Backend backend)
{
    return fmt::format("{} ({})", name, backend_label(backend));
}

void log_device_failure(std::string_view device, std::string_view reason)
{
    logger("engine::engine")->warn("falha de audio em {}: {}", device, reason);
}

}  // namespace tavrilen::engine
