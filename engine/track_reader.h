// The track-reader thread "leitor-de-faixas": one per prepared song, the only producer of the
// song's track rings. It steps every feeder in turn (file tracks in track order, then the
// dynamic guide) and sleeps 5 ms only after a pass in which no feeder made progress. A feeder
// whose step fails is logged ("leitor: {:#}", target engine::feeder) and finished; the others
// go on, and the failed track's ring simply runs dry.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/feeder.h"
#include "platform/result.h"

namespace tavrilen::engine {

inline constexpr const char* kTrackReaderThreadName = "leitor-de-faixas";

/** Owns a running track-reader thread; dropping it stops and joins the thread (at most one pass
    plus 5 ms later).  */
class TrackReaderHandle {
public:
    TrackReaderHandle() = default;
    TrackReaderHandle(TrackReaderHandle&& other) noexcept;
    TrackReaderHandle& operator=(TrackReaderHandle&& other) noexcept;
    TrackReaderHandle(const TrackReaderHandle&) = delete;
    TrackReaderHandle& operator=(const TrackReaderHandle&) = delete;
    ~TrackReaderHandle();

    /** Stops and joins the thread; does nothing when it is not running.  [host] */
    void stop();
    /** True while the thread runs.  [host] */
    [[nodiscard]] bool running() const { return thread_.joinable(); }
    /** The errors of the feeders that failed so far.  [host] */
    [[nodiscard]] std::vector<Error> errors() const;

    struct Shared {
        std::atomic<bool> stop{false};
        mutable std::mutex lock;
        std::vector<Error> errors;  // guarded by lock
    };

private:
    friend Result<TrackReaderHandle> start_track_reader(std::vector<std::unique_ptr<Feeder>>);
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

/** Starts "leitor-de-faixas" over the feeders (which it owns from now on). Fails only when the
    system refuses to create the thread.  [host] */
[[nodiscard]] Result<TrackReaderHandle> start_track_reader(
    std::vector<std::unique_ptr<Feeder>> feeders);

/** The thread's body: passes over the feeders until `shared.stop` is set; returns the errors.
    [disk] */
std::vector<Error> run_track_reader(std::vector<std::unique_ptr<Feeder>>& feeders,
                                    TrackReaderHandle::Shared& shared);

}  // namespace tavrilen::engine
