// The maintenance thread "manutencao-do-motor": the slow work the audio callback must never do.
//
// Every 20 ms it checks four things: whether the system volume of the used outputs must be
// raised again to 100 % (only with force_full_volume: at start, after every play request and
// every 2 s while playing), whether the main interface is lost (its render then runs no more,
// and stop and pause act on the transport's state themselves: mark_render_gone), whether the
// song that stopped or ended must be prepared again from its start so that it can play again
// (prepared without the control lock, installed under it, and only when that song is still the
// installed one; a play pressed since it stopped starts it), and whether 10 s have passed since
// the last status line in the log.
// start_engine starts it; dropping the engine sets the stop flag and joins it, which it notices
// within one tick (plus a re-opening in progress).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/host_lookup.h"
#include "engine/output.h"
#include "engine/slave.h"
#include "engine/transport.h"
#include "platform/result.h"

namespace tavrilen::engine {

inline constexpr const char* kMaintenanceThreadName = "manutencao-do-motor";

/** One opened stream as the status line shows it.  */
struct MaintainedDevice {
    std::string name;
    std::shared_ptr<DeviceCounters> counters;
};

/** Everything the thread holds; moved into it.  */
struct MaintenanceInputs {
    std::shared_ptr<EngineState> state;
    std::shared_ptr<Transport> transport;
    double rate = 44100.0;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<SlaveStatus> slave_status;  // null without a second interface
    std::vector<MaintainedDevice> devices;      // streams order
    std::vector<OutputDevice> volume_targets;   // empty without force_full_volume
    /** Called, without the lock, as the re-opening of an ended song begins its preparation
        (tests hold the re-opening there); none in the program.  */
    std::function<void()> preparing_reopen;
};

/** Starts the thread; fails with "nao consegui criar a thread de manutencao: {}".  [host] */
[[nodiscard]] Result<std::thread> spawn_maintenance(MaintenanceInputs inputs);

/** The thread's body, until the stop flag is set.  [maintenance] */
void maintenance_loop(MaintenanceInputs& in);

/** Runs the volume guard on `targets` and logs its changes ("volume do sistema ({reason}):
    {change}", info) and failures (warn) on engine::engine.  [maintenance] */
void report_volume(const std::vector<OutputDevice>& targets, std::string_view reason);

/** "estado: {devices} | faixas atrasadas: {n}{second interface}", the periodic status line.
    [any] */
[[nodiscard]] std::string maintenance_status_line(const std::vector<MaintainedDevice>& devices,
                                                  std::uint64_t track_underruns,
                                                  const SlaveStatus* slave);

}  // namespace tavrilen::engine
