// The running audio engine.
//
// Aims
//   start_engine turns validated EngineSettings into an Engine: it finds the main interface (and,
//   in two-interface mode, the second one) among the listed outputs, negotiates their formats,
//   builds the second interface's drift-corrected feeder and the Renderer with its Transport,
//   opens the devices (second first, main last, plan B for a failed exclusive device), creates
//   the EngineState behind the control lock and starts the maintenance thread. Songs are
//   prepared, installed and played through song_control.h; stop, pause and the test tone write
//   the Transport directly (transport.h).
//
// Threads
//   [host]  the owner: start_engine, the song operations, the status queries (lock-free).
//   [rt]    the main device's callback (or its "wasapi-excl-{}" thread) runs the render step
//           (render.h); the second device's callback drains the feeder's ring (slave.h).
//   [disk]  one "leitor-de-faixas" per prepared song fills the track rings.
//   [maintenance] "manutencao-do-motor": volume guard, re-opening of ended songs, status line.
//
// Lifecycle
//   A failed start releases everything it built. Dropping the Engine sets the stop flag, joins
//   the maintenance thread, closes the main stream (releasing the Renderer and the live song)
//   and then the second one, and frees the shared parts last.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/callback_timing.h"
#include "engine/engine_state.h"
#include "engine/host_lookup.h"
#include "engine/output.h"
#include "engine/settings.h"
#include "engine/slave.h"
#include "engine/status.h"
#include "engine/transport.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** A running engine, owned by the engine host. Not copyable; dropping it stops it.  */
struct Engine {
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    std::vector<OpenOutput> streams;    // main interface first, then the second one
    std::vector<std::string> warnings;  // listing warnings, then the notes of the opened devices
    OutputDevice main_device;
    std::shared_ptr<Transport> transport;
    double sample_rate = 44100.0;
    std::shared_ptr<EngineState> state;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<PositionStamp> position_stamp;  // for the recording input
    std::shared_ptr<SlaveStatus> slave_status;      // null without a second interface
    std::shared_ptr<CallbackTimer> callback_timer;  // the main device callback's own times
    std::thread maintenance;
    /** Frames of the engine's rate between a block of the main interface and its sound, as
        the interface reports them (kept up to date while it runs), for the recorder.  */
    std::shared_ptr<const std::atomic<std::uint64_t>> output_latency;
};

/** Starts the engine (see the file comment). Errors: "configuracao invalida: {}" (the problems
    joined by one space), "roteamento invalido: {}", and the texts of device lookup, format
    negotiation, feeder creation and device opening, unchanged.  [host] */
[[nodiscard]] Result<std::unique_ptr<Engine>> start_engine(const EngineSettings& settings);

/** The report of every stream, main interface first. Takes no lock.  [host] */
[[nodiscard]] std::vector<OpenedDevice> opened_devices(const Engine& engine);

/** Device counters, track underruns and the second interface's drift. Takes no lock.  [host] */
[[nodiscard]] EngineStatus engine_status(const Engine& engine);

/** The main device callback's times so far (callback_timing.h). Takes no lock.  [any] */
[[nodiscard]] CallbackTimes engine_callback_times(const Engine& engine);

}  // namespace tavrilen::engine
