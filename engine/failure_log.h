// Failures of the audio devices, written to the log when they happen: a warning that names the
// device (with the backend it was opened with) and the reason, so that a show's log tells which
// interface failed and why, whether the page was looking or not.
#pragma once

#include <string>
#include <string_view>

#include "engine/settings.h"

namespace tavrilen::engine {

/** "Focusrite USB (JACK)": a device as failure lines name it.  [any] */
[[nodiscard]] std::string device_text(std::string_view name, Backend backend);

/** Logs "falha de audio em {device}: {reason}" as a warning of target "engine::engine". Not
    for the audio thread.  [any] */
void log_device_failure(std::string_view device, std::string_view reason);

}  // namespace tavrilen::engine
