// Engine and output commands, and the system check.  [host]
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/data_folder.h"
#include "engine/host_lookup.h"
#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/cmds_mixer.h"
#include "library/host/engine.h"
#include "library/host/env_check.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

/** Drops the player, the recording input and the engine, in this order.  */
void drop_engine(HostState& s)
{
    // The engine goes last, so neither the player nor the recorder outlives it. Members that are
    // already empty are simply reset again.
    s.player.reset();
    s.recorder.reset();
    s.engine.reset();
}

/** Main interface on the PC output: left = click + guide, right = the backing track.  */
engine::EngineSettings pc_playback_settings(const engine::OutputDevice& device)
{
    engine::EngineSettings settings;
    settings.version = engine::kSettingsVersion;
    settings.mode = engine::EngineMode::SingleInterface;
    settings.master = engine::InterfaceProfile{device.name, device.backend, 30, 0.0};
    settings.slave.reset();
    // The third field is the output channel, 0 for left and 1 for right. Click and guide share
    // channel 0 and are heard together there.
    settings.routing.routes = {
        {engine::RouteSource::Click, 0, 0, 0.0F},
        {engine::RouteSource::Guide, 0, 0, 0.0F},
        {engine::RouteSource::VsMono, 0, 1, 0.0F},
    };
    // The backing track has a single mono route, so its channels are summed into that one output.
    settings.vs_fold = engine::VsFold::Sum;
    settings.sample_rate = engine::kProjectSampleRate;
    settings.preroll_ms = engine::kDefaultPrerollMs;
    settings.fade_ms = engine::kDefaultFadeMs;
    settings.force_full_volume = true;
    return settings;
}

// Turns a plain success or failure into a command's outcome; the error's message reaches the user
// unchanged.
HostOutcome answer(Result<void> r)
{
    if (!r) return std::move(r).error();
    return HostReply{ReplyOk{}};
}

}  // namespace

HostOutcome handle_cmd(HostState&, cmd::ListDevices&)
{
    // The host state isn't touched, so listing works with no engine running.
    engine::DeviceList list = engine::list_output_devices();
    return HostReply{DevicesReply{std::move(list.devices), std::move(list.warnings), true}};
}

HostOutcome handle_cmd(HostState& s, cmd::ApplyEngineSettings& c)
{
    engine::EngineSettings settings = std::move(c.settings);
    // Rebuilds the routes that belong to the mode, replacing those sent with the command. It runs
    // before validation so that the routes checked are the ones stored.
    engine::set_mode(settings, settings.mode);
    std::vector<std::string> problems = engine::validate_settings(settings);
    // The range check lets a NaN offset through; stored, it would make config.json unreadable.
    if (settings.slave && std::isnan(settings.slave->offset_ms)) {
        problems.push_back(fmt::format("o offset da secundária deve ficar entre -200 e 200 ms (veio {} ms)",
                                       engine::shortest_decimal(settings.slave->offset_ms)));
    }
    // All problems are reported in one message, separated by spaces. Returning here leaves the
    // stored settings and the running engine as they were.
    if (!problems.empty()) {
        std::string text;
        for (const std::string& p : problems) text += (text.empty() ? "" : " ") + p;
        return Error{std::move(text)};
    }
    // The settings are stored and saved before the start, so they survive a failed start and the
    // user can correct them.
    s.config.engine = std::move(settings);
    save_host_config(s);
    return answer(start_engine_from_config(s));
}

HostOutcome handle_cmd(HostState& s, cmd::StopEngine&)
{
    drop_engine(s);
    // Clears the error of an earlier failed start. The settings in s.config.engine stay, so the
    // engine can be started again from them.
    s.engine_error.reset();
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::AutoConfigure&) { return answer(auto_configure_output(s)); }

HostOutcome handle_cmd(HostState& s, cmd::UsePcPlaybackOutput&)
{
    const std::optional<engine::OutputDevice> device = choose_default_output();
    if (!device) return Error{std::string(kNoOutput)};
    // start_engine_from_config works from s.config, so the new settings must be in place before
    // the call; the old ones, possibly none, are kept for the way back.
    std::optional<engine::EngineSettings> previous = std::exchange(s.config.engine, pc_playback_settings(*device));
    if (auto started = start_engine_from_config(s); !started) {
        // Back to the previous set-up, in memory only: the file keeps it already.
        s.config.engine = std::move(previous);
        (void)start_engine_from_config(s);
        // The answer is the error of the first start; the result of the attempt to restore the old
        // set-up is dropped. The file is saved only when the new output has started.
        return std::move(started).error();
    }
    save_host_config(s);
    log_host_message(s, "Tocando por \"" + device->name + "\" no padrao do playback: L = clique + guia, R = VS.");
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetOffset& c)
{
    // An infinite offset would reach config.json as null and make the whole file unreadable.
    if (!std::isfinite(c.ms)) {
        return Error{fmt::format("o offset da secundária deve ficar entre -200 e 200 ms (veio {} ms)",
                                 engine::shortest_decimal(c.ms))};
    }
    // Needs a running engine, which the dispatcher's guard ensures before this handler is reached.
    // At 44100 Hz, 12.5 ms gives 551.25, rounded to 551 frames.
    const double frames = std::round(s.engine->sample_rate * c.ms / 1000.0);
    // A finite value can still exceed 64 bits: 1e300 ms is stored as the largest int64, where a
    // plain cast would be undefined.
    s.engine->transport->offset_frames.store(platform::saturate_cast<std::int64_t>(frames));
    // The running transport takes the offset in any case, but the settings have room for it only
    // when there is a second interface.
    if (s.config.engine && s.config.engine->slave) s.config.engine->slave->offset_ms = c.ms;
    save_host_config(s);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::Tone& c)
{
    std::optional<engine::ToneTarget> target;
    // Without a device the target stays empty, which switches the tone off whatever the channel
    // says.
    if (c.device) target = engine::ToneTarget{*c.device, c.channel};
    engine::set_test_tone(*s.engine->transport, target);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::EnvCheck&)
{
    std::vector<EnvOutput> outputs;
    // With no engine the list stays empty and the other checks are still answered.
    if (s.engine) {
        for (const engine::OpenedDevice& d : engine::opened_devices(*s.engine)) {
            // A device rate of 0 means that none is known, so the stream's own rate is shown
            // instead.
            outputs.push_back({d.device_rate != 0 ? d.device_rate : d.sample_rate, d.backend == engine::Backend::Asio,
                               d.buffer_frames, d.device, d.conversion_ms});
        }
    }
    return HostReply{EnvReply{env_check_items(outputs), engine::is_portable(), engine::data_folder().string()}};
}

}  // namespace tavrilen::library
