#include "engine/maintenance.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "engine/logging.h"
#include "engine/volume_guard.h"
#include "platform/thread_name.h"

namespace tavrilen::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kVolumeRecheck = std::chrono::seconds(2);
constexpr auto kStatusInterval = std::chrono::seconds(10);

bool whole_seconds_passed(Clock::time_point since, Clock::time_point now, std::chrono::seconds s)
{
    return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= s;
}

bool is_play(const Transport& t)
{
    return t.command.load(std::memory_order_acquire) ==
           static_cast<std::uint8_t>(TransportCommand::Play);
}

/** Prepares the song that stopped or ended again from its start and installs it, when it is still
    the installed song. The lock is taken only to read what to prepare and to install: the
    preparation itself (opening the tracks, filling their buffers) takes long enough to hold up
    every command that needs the lock, so it runs without it. Whatever the host did meanwhile
    wins: a song installed meanwhile (another song, a seek, the play that re-opened after a failed
    re-opening) drops the result, and a play pressed since the song stopped (the callback tells
    which plays it had taken), still the last transport command, starts the re-opened song
    (until then the callback ignores it: its song has no way back to its start).  */
void reopen_if_requested(MaintenanceInputs& in)
{
    if (!in.transport->reload_requested.exchange(false, std::memory_order_acq_rel)) return;
    const std::uint64_t generation = in.transport->reload_generation.load(std::memory_order_acquire);
    EngineState& s = *in.state;
    const Transport& t = *in.transport;
    std::optional<PrepareRequest> request;
    const std::uint64_t plays = t.plays_at_stop.load(std::memory_order_acquire);
    {
        const std::lock_guard lock{s.lock};
        if (s.installed_generation != generation) return;  // a newer song was installed meanwhile
        request = request_at_frame(s, 0);
    }
    if (!request) return;
    if (in.preparing_reopen) in.preparing_reopen();
    // Declared before the lock: a result that is not installed is released (its reader thread
    // joined) after the lock is let go.
    Result<ReadySong> ready = prepare_request(std::move(*request));
    std::optional<std::string> failure;
    {
        const std::lock_guard lock{s.lock};
        if (s.installed_generation != generation) return;
        if (!ready) {
            failure = ready.error().message();
            s.reopen_error = failure;
        } else {
            const bool play =
                t.play_count.load(std::memory_order_acquire) != plays && is_play(t);
            install_reopened(s, std::move(*ready), play);
        }
    }
    if (failure) logger("engine::engine")->error("nao consegui recarregar a musica: {}", *failure);
}

}  // namespace

std::string maintenance_status_line(const std::vector<MaintainedDevice>& devices,
                                    std::uint64_t track_underruns, const SlaveStatus* slave)
{
    std::string device_texts;
    for (const MaintainedDevice& d : devices) {
        if (!device_texts.empty()) device_texts += " | ";
        const DeviceCounters& c = *d.counters;
        device_texts += fmt::format("{}: {} frames, {} underruns, {} erros{}", d.name,
                                    c.frames.load(), c.underruns.load(), c.errors.load(),
                                    c.lost.load() ? ", PERDIDO" : "");
    }
    std::string second;
    if (slave != nullptr) {
        second = fmt::format(
            "; drift da secundária: correcao {:+.1f} ppm, underruns {}, ajuste inicial {} frames",
            slave->correction_ppm.load(), slave->underruns.load(), slave->priming_offset.load());
    }
    return fmt::format("estado: {} | faixas atrasadas: {}{}", device_texts, track_underruns, second);
}

void report_volume(const std::vector<OutputDevice>& targets, std::string_view reason)
{
    const VolumeGuardReport report = guard_windows_volume(targets);
    const auto log = logger("engine::engine");
    for (const std::string& change : report.changes) {
        log->info("volume do sistema ({}): {}", reason, change);
    }
    for (const std::string& failure : report.failures) log->warn("{}", failure);
}

void maintenance_loop(MaintenanceInputs& in)
{
    const bool guard = !in.volume_targets.empty();
    if (guard) report_volume(in.volume_targets, "abertura");
    Clock::time_point last_volume = Clock::now();
    Clock::time_point last_status = last_volume;
    std::optional<std::uint64_t> last_play;
    while (!in.stop_flag->load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kTick);
        if (guard) {
            const std::uint64_t plays = in.transport->play_count.load(std::memory_order_acquire);
            const Clock::time_point now = Clock::now();
            if (!last_play || *last_play != plays) {
                last_play = plays;
                last_volume = now;
                report_volume(in.volume_targets, "play");
            } else if (in.transport->state.load(std::memory_order_acquire) ==
                           static_cast<std::uint8_t>(TransportState::Playing) &&
                       whole_seconds_passed(last_volume, now, kVolumeRecheck)) {
                last_volume = now;
                report_volume(in.volume_targets, "tocando");
            }
        }
        // A lost main interface never calls its render again: stop and pause must act here.
        if (!in.devices.empty() && in.devices.front().counters->lost.load(std::memory_order_acquire) &&
            !in.transport->render_gone.load(std::memory_order_acquire)) {
            mark_render_gone(*in.transport);
        }
        reopen_if_requested(in);
        // A replaced song's buffers go: its segments' heads straight back to the system, from
        // mappings of their own, the rest (decode windows, reader state) to the heap, where the
        // next song takes them. No trim of the heap follows: it would hold the heap's lock while
        // it walks every free block, and every thread that allocates would wait (platform/heap.h).
        (void)release_retired_songs(*in.transport);
        if (const Clock::time_point now = Clock::now();
            whole_seconds_passed(last_status, now, kStatusInterval)) {
            last_status = now;
            logger("engine::engine")->info(
                "{}", maintenance_status_line(in.devices, in.transport->track_underruns.load(),
                                              in.slave_status.get()));
        }
    }
}

Result<std::thread> spawn_maintenance(MaintenanceInputs inputs)
{
    try {
        return std::thread([in = std::move(inputs)]() mutable {
            platform::set_current_thread_name(kMaintenanceThreadName);
            maintenance_loop(in);
        });
    } catch (const std::system_error& e) {
        return Error{fmt::format("nao consegui criar a thread de manutencao: {}", e.what())};
    }
}

}  // namespace tavrilen::engine
