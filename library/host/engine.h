// Starting the audio engine from the host: from the stored settings, or by choosing the
// computer's default output when none are stored (the host's start-up runs one of them), and
// saving the configuration.  [host]
#pragma once

#include <optional>

#include "engine/host_lookup.h"
#include "library/host/state.h"
#include "platform/result.h"

namespace tavrilen::library {

/** Writes the configuration; a failure only adds "nao consegui salvar a configuracao: {}" to
    the message log.  [host] */
void save_host_config(HostState& s);

/** Restarts the engine from the stored settings: remembers the current row, drops the player,
    the recording input and the engine, starts a new engine, logs its warnings, rebuilds the
    player and reopens the row (stopped). "nenhuma interface configurada ainda (veja a tela
    Setup)"; a failed start leaves no engine and sets engine_error.  [host] */
[[nodiscard]] Result<void> start_engine_from_config(HostState& s);

/** The computer's default output when it is a WASAPI-shared one, else the first such output.
    [host] */
[[nodiscard]] std::optional<engine::OutputDevice> choose_shared_output();

/** Stores settings for the default WASAPI-shared output (else the first one) and starts the
    engine with them; "nao encontrei nenhuma saida de audio neste computador".  [host] */
[[nodiscard]] Result<void> auto_configure_output(HostState& s);

/** Start-up step: the automatic set-up when no settings are stored and `auto_setup`, else the
    stored settings; an error becomes engine_error.  [host] */
void start_engine_at_startup(HostState& s, bool auto_setup);

}  // namespace tavrilen::library
