#include "library/host/engine.h"

#include "engine/host_lookup.h"
#include "engine/song_control.h"
#include "library/host/library.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kNoOutput = "nao encontrei nenhuma saida de audio neste computador";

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
    const std::optional<std::size_t> row = current_song_row(s);
    s.player.reset();
    s.recorder.reset();
    s.engine.reset();

    auto started = engine::start_engine(settings);
    if (!started) {
        s.engine_error = started.error().message();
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

std::optional<engine::OutputDevice> choose_shared_output()
{
    if (auto d = engine::default_output_device(); d && d->backend == engine::Backend::WasapiShared) return d;
    for (engine::OutputDevice& d : engine::list_output_devices().devices) {
        if (d.backend == engine::Backend::WasapiShared) return std::move(d);
    }
    return std::nullopt;
}

Result<void> auto_configure_output(HostState& s)
{
    const std::optional<engine::OutputDevice> chosen = choose_shared_output();
    if (!chosen) return Error{std::string(kNoOutput)};
    engine::InterfaceProfile profile;
    profile.name = chosen->name;
    profile.backend = engine::Backend::WasapiShared;
    profile.buffer_ms = 30;
    profile.offset_ms = 0.0;
    s.config.engine = engine::settings_for_master(profile);
    save_host_config(s);
    if (auto r = start_engine_from_config(s); !r) return r;
    log_host_message(s, "Tocando por \"" + chosen->name + "\" (saida padrao). Troque no Setup.");
    return ok();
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
    if (!started) s.engine_error = started.error().message();
}

}  // namespace tavrilen::library
