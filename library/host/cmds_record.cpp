/*
 * Records a new track over the current song: opens an input, captures while the transport plays,
 * and saves the take into the song's folder. The handlers share s.recorder, which exists while an
 * input is open, and its shared flags, through which they follow the capture. The usual order is
 * open, start, stop, save; start and save refuse without a recorder, and open and save refuse
 * while the transport runs. Saving writes the take along the engine's plan segments and then
 * reloads the song so the new track appears.
 */
#include "library/host/cmds_record.h"

#include <cmath>
#include <utility>

#include "engine/reader.h"
#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/engine.h"
#include "library/host/library.h"
#include "library/host/record_take.h"
#include "library/song/arranged.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr double kMaxOffsetMs = 500.0;
// Absorbs floating-point rounding, so a speed that is 1.0 for practical purposes still counts as
// the original.
constexpr double kSpeedTolerance = 0.000001;

HostOutcome answer_ok() { return HostReply{ReplyOk{}}; }

Error playing_refusal(std::string_view reason) { return Error{"pare a musica antes (" + std::string(reason) + ")"}; }

Error no_recorder() { return Error{"abra a entrada de gravacao primeiro"}; }

/** The input named like the main interface, on its backend family.  */
Result<engine::InputDevice> main_interface_input(const engine::Engine& engine)
{
    // Names alone are not enough, as one interface can be listed under several backends. An Asio
    // output needs an Asio input; an output on any other backend looks for its input under
    // WasapiShared. The first match wins.
    const engine::OutputDevice& main = engine.main_device;
    const engine::Backend wanted =
        main.backend == engine::Backend::Asio ? engine::Backend::Asio : engine::Backend::WasapiShared;
    for (const engine::InputDevice& d : engine::list_input_devices().devices) {
        if (d.name == main.name && d.backend == wanted) return d;
    }
    return Error{"a interface '" + main.name + "' nao tem entrada em " +
                 std::string(engine::backend_label(wanted)) + ": escolha a entrada na lista"};
}

}  // namespace

HostOutcome handle_cmd(HostState&, cmd::RecordInputs&)
{
    engine::InputListing listing = engine::list_input_devices();
    return HostReply{InputsReply{std::move(listing.devices), std::move(listing.warnings)}};
}

HostOutcome handle_cmd(HostState& s, cmd::RecordOpen& c)
{
    if (!transport_stopped(s)) return playing_refusal("abrir a entrada pode reiniciar o driver da interface");
    auto eng = require_engine(s);
    if (!eng) return std::move(eng).error();
    engine::Engine& engine = **eng;
    // The old input is closed before the new one is sought. From here on a failure leaves no
    // recorder at all, whereas the two refusals above leave the open one in place.
    s.recorder.reset();
    engine::InputDevice device;
    if (c.input) {
        device = *c.input;
    } else {
        auto found = main_interface_input(engine);
        if (!found) return std::move(found).error();
        device = std::move(*found);
    }
    auto opened = engine::open_record_input(device, c.channels, engine::engine_sample_rate(engine),
                                            engine.position_stamp, engine.output_latency,
                                            s.config.record.offset_ms);
    if (!opened) {
        // The text is copied before the error is moved out by the return; the other way round
        // would read a moved-from error.
        s.recorder_error = opened.error().message();
        return std::move(opened).error();
    }
    s.recorder = std::move(*opened);
    s.recorder_error.reset();
    // Stored only after a successful open, so a device that failed never replaces the saved one.
    // An input found by the interface's name is saved as if it had been chosen.
    s.config.record.input = device;
    s.config.record.channels = c.channels;
    save_host_config(s);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::RecordClose&)
{
    // Closing is refused only while capture is under way. With no input open the command still
    // succeeds and clears the last error.
    if (s.recorder && s.recorder->shared()->capturing.load(std::memory_order_acquire)) {
        return Error{"pare a gravacao antes"};
    }
    s.recorder.reset();
    s.recorder_error.reset();
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::RecordStart&)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    if (!s.recorder) return no_recorder();
    if (s.recorder->shared()->lost.load(std::memory_order_acquire)) {
        return Error{"a entrada de gravacao caiu: feche e abra de novo"};
    }
    if (s.loop_playback) return Error{"saia do loop antes de gravar"};
    const Song* song = s.player ? current_entry(*s.player) : nullptr;
    if (!song) return Error{"escolha a musica para gravar por cima"};
    // The speed in force wins over the song's stored one when there is such a value, because it
    // decides how the take lines up with the file.
    const double speed = song->speed_in_force.value_or(song->speed);
    if (std::abs(speed - 1.0) > kSpeedTolerance) {
        return Error{"volte o andamento desta musica para o original antes de gravar (a faixa e gravada no tempo do "
                     "arquivo)"};
    }
    auto eng = require_engine(s);
    if (!eng) return std::move(eng).error();
    engine::Engine& engine = **eng;
    // Only the first track's rate is compared with the engine's. A song without tracks skips the
    // check.
    if (!song->tracks.empty()) {
        auto reader = engine::open_reader(song->tracks.front().path);
        if (!reader) return std::move(reader).error();
        const std::uint32_t file_rate = reader->sample_rate();
        const std::uint32_t engine_rate = engine::engine_sample_rate(engine);
        if (file_rate != engine_rate) {
            return Error{"a musica esta em " + std::to_string(file_rate) + " Hz e o motor em " +
                         std::to_string(engine_rate) + " Hz: use a mesma taxa no Setup para gravar"};
        }
    }
    // The old take and the dropped count are cleared before arming, and arming comes before Play,
    // so the recorder is ready when the transport starts to move.
    engine::clear_take(*s.recorder);
    s.recorder->shared()->dropped.store(0, std::memory_order_release);
    s.recorder->arm();
    // If the song is already playing, the transport is left alone and recording joins in.
    // Otherwise the count goes up before the command is stored with release order, so a thread
    // that acquires this Play also sees the new count.
    if (!transport_is_playing(engine)) {
        engine::Transport& t = *engine.transport;
        t.play_count.fetch_add(1, std::memory_order_acq_rel);
        t.command.store(static_cast<std::uint8_t>(engine::TransportCommand::Play), std::memory_order_release);
    }
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::RecordStop&)
{
    if (s.recorder) {
        engine::RecorderShared& shared = *s.recorder->shared();
        // Disarming comes first, then the exchange ends the capture and tells whether one was
        // running. A recorder armed but stopped before capturing therefore gets no has_take mark.
        // This happens before the engine check, so the take is marked even if the engine is gone.
        s.recorder->disarm();
        if (shared.capturing.exchange(false, std::memory_order_acq_rel)) {
            shared.has_take.store(true, std::memory_order_release);
        }
    }
    auto eng = require_engine(s);
    if (!eng) return std::move(eng).error();
    engine::stop_playback(*(*eng)->transport);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::RecordDiscard&)
{
    if (s.recorder) engine::clear_take(*s.recorder);
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::RecordOffset& c)
{
    // The finite test is needed for NaN, which would slip through the range test because any
    // comparison with it is false. Exactly -500 and 500 are accepted.
    if (!std::isfinite(c.ms) || std::abs(c.ms) > kMaxOffsetMs) return Error{"o ajuste fino vai de -500 a +500 ms"};
    s.config.record.offset_ms = c.ms;
    save_host_config(s);
    // The setting is saved in any case and is passed in at the next open; an input already open
    // gets it now, in frames. At 44100 Hz, 10 ms is 441 frames.
    if (s.recorder && s.engine) {
        const double frames = c.ms * static_cast<double>(engine::engine_sample_rate(*s.engine)) / 1000.0;
        s.recorder->shared()->record_offset_frames.store(platform::saturate_round<std::int64_t>(frames),
                                                         std::memory_order_release);
    }
    return answer_ok();
}

HostOutcome handle_cmd(HostState& s, cmd::RecordSave& c)
{
    if (auto unlocked = require_unlocked(s); !unlocked) return std::move(unlocked).error();
    if (!transport_stopped(s)) return playing_refusal("a musica vai ser recarregada com a faixa nova");
    if (!s.recorder) return no_recorder();
    std::optional<engine::Take> take = engine::take_recording(*s.recorder);
    if (!take) return Error{"nenhum take para salvar: grave primeiro"};
    auto eng = require_engine(s);
    if (!eng) return std::move(eng).error();
    std::optional<std::vector<engine::PlanSegment>> segments = engine::plan_segments(**eng);
    const Song* song = s.player ? current_entry(*s.player) : nullptr;
    if (!segments || !song) return Error{"nenhuma musica carregada"};

    // The take is cleared only after both the track and the mix are written, so an error in either
    // returns before clear_take. The mix has to be stored because the reload below builds the
    // strips anew.
    auto written = save_take(song->folder, c.name, *take, *segments, song_frames(*song), c.overwrite);
    if (!written) return std::move(written).error();
    if (auto mixed = save_current_mix(*s.player, s.vs_master); !mixed) return std::move(mixed).error();
    engine::clear_take(*s.recorder);
    // Remembered before the lists are rebuilt, so that the same setlist row can be reopened with
    // the new track in it.
    const std::optional<std::size_t> row = current_song_row(s);
    reload_library(s);
    rebuild_player_list(s);
    if (row) {
        if (auto opened = open_setlist_row(s, *row); !opened) return std::move(opened).error();
    }
    log_host_message(s, "faixa '" + written->filename().string() + "' gravada na musica");
    return answer_ok();
}

}  // namespace tavrilen::library
