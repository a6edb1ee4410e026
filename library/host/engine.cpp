/*
 * Brings the audio engine up from the settings held in HostState and leaves the outcome there.
 * Start-up takes one of two paths, the stored settings or a search through the outputs found; the
 * search puts each candidate into s.config.engine and calls start_engine_from_config, so both
 * paths share one restart routine. That routine drops the old player, recorder and engine before
 * it opens anything. Errors travel back as a Result, and their text also ends up in
 * s.engine_error.
 */
#include "library/host/engine.h"

#include "engine/failure_log.h"
#include "engine/host_lookup.h"
#include "engine/song_control.h"
#include "library/host/library.h"

namespace tavrilen::library {

namespace {

/** The interfaces of a set-up as failure lines name them: "A (JACK) + B (ALSA exclusivo)".  */
std::string interfaces_text(const engine::EngineSettings& settings)
{
    std::string text = engine::device_text(settings.master.name, settings.master.backend);
    if (settings.slave) text += " + " + engine::device_text(settings.slave->name, settings.slave->backend);
    return text;
}

}  // namespace

void save_host_config(HostState& s)
{
    if (auto r = save_config(s.config, s.config_path); !r) {
        log_host_message(s, "nao consegui salvar a configuracao: " + r.error().message());
    }
}

Result<void> start_engine_from_config(HostState& s)
{
    if (!s.config.engine) return Error{"nenhuma interface configurada ainda (veja a tela Setup)"};
    const engine::EngineSettings settings = *s.config.engine;
    // Taken before the teardown, so the same row can be reopened once the new player exists.
    const std::optional<std::size_t> row = current_song_row(s);
    s.player.reset();
    s.recorder.reset();
    // The old engine goes before the new one is opened, so a device it held is released first.
    s.engine.reset();

    auto started = engine::start_engine(settings);
    if (!started) {
        s.engine_error = started.error().message();
        engine::log_device_failure(interfaces_text(settings), *s.engine_error);
        return Error{*s.engine_error};
    }
    s.engine = std::move(*started);
    engine::set_master_gain(*s.engine, s.vs_master);
    for (const std::string& w : s.engine->warnings) log_host_message(s, w);
    s.engine_error.reset();
    rebuild_player_list(s);
    if (row) {
        if (auto r = open_setlist_row(s, *row); !r) return r;
    }
    return ok();
}

std::optional<engine::OutputDevice> choose_default_output() { return engine::automatic_output_device(); }

Result<void> auto_configure_output(HostState& s)
{
    const std::vector<engine::OutputDevice> candidates = engine::automatic_output_devices();
    if (candidates.empty()) {
        engine::log_device_failure("(saida padrao)", kNoOutput);
        return Error{std::string(kNoOutput)};
    }
    const auto settings_for = [](const engine::OutputDevice& d) {
        engine::InterfaceProfile profile;
        profile.name = d.name;
        profile.backend = d.backend;
        profile.buffer_ms = 30;
        profile.offset_ms = 0.0;
        return engine::settings_for_master(profile);
    };
    // The first output that opens is kept; each one that does not is in the log already.
    std::optional<Error> first_failure;
    for (const engine::OutputDevice& chosen : candidates) {
        // start_engine_from_config reads its settings from here, so the candidate goes in before
        // each try; saving waits until one has opened.
        s.config.engine = settings_for(chosen);
        auto started = start_engine_from_config(s);
        if (!started) {
            // Candidates come best first, so the first error belongs to the device that is stored
            // when none opens.
            if (!first_failure) first_failure = std::move(started).error();
            continue;
        }
        save_host_config(s);
        log_host_message(s, "Tocando por \"" + chosen.name + "\" (saida padrao). Troque no Setup.");
        return ok();
    }
    // None opened: the best one stays chosen, with its reason, to be tried again from Setup.
    s.config.engine = settings_for(candidates.front());
    save_host_config(s);
    // A later failed start has overwritten this text; it is set back to match the stored device.
    s.engine_error = first_failure->message();
    return std::move(*first_failure);
}

void start_engine_at_startup(HostState& s, bool auto_setup)
{
    Result<void> started = ok();
    if (!s.config.engine) {
        if (!auto_setup) return;
        started = auto_configure_output(s);
    } else {
        started = start_engine_from_config(s);
    }
    // Also covers errors returned without being stored, such as kNoOutput.
    if (!started) s.engine_error = started.error().message();
}

}  // namespace tavrilen::library
