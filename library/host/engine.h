// Starting the audio engine from the host: from the stored settings, or by choosing the
// computer's default output when none are stored (the host's start-up runs one of them), and
// saving the configuration.  [host]
#pragma once

#include <optional>
#include <string_view>

#include "engine/host_lookup.h"
#include "library/host/state.h"
#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::string_view kNoOutput = "nao encontrei nenhuma saida de audio neste computador";

/** Writes the configuration; a failure only adds "nao consegui salvar a configuracao: {}" to
    the message log.  [host] */
void save_host_config(HostState& s);

/** Restarts the engine from the stored settings: remembers the current row, drops the player,
    the recording input and the engine, starts a new engine, logs its warnings, rebuilds the
    player and reopens the row (stopped). "nenhuma interface configurada ainda (veja a tela
    Setup)"; a failed start leaves no engine, sets engine_error and logs it as a device
    failure (engine/failure_log.h) naming the interfaces.  [host] */
[[nodiscard]] Result<void> start_engine_from_config(HostState& s);

/** The computer's default output, with its backend: on the system host a running JACK server,
    else ALSA's default, else the first output that opens (engine::automatic_output_device).
    [host] */
[[nodiscard]] std::optional<engine::OutputDevice> choose_default_output();

/** Starts the engine with Monitor settings on the first output that opens, best first
    (engine::automatic_output_devices: the default output, then the others), and stores them;
    kNoOutput (logged too) when there is no output. When none opens, the best one is stored
    and the error is its reason.  [host] */
[[nodiscard]] Result<void> auto_configure_output(HostState& s);

/** Start-up step: the automatic set-up when no settings are stored and `auto_setup`, else the
    stored settings; an error becomes engine_error.  [host] */
void start_engine_at_startup(HostState& s, bool auto_setup);

}  // namespace tavrilen::library
