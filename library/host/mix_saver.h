// The mix saver: writes a song's mixer settings into its song.json off the host thread.
//
// Aims
//   The host hands over a PendingMix whenever it flushes the loaded song's mixer changes; the
//   write (read, merge, write under the process-wide song-document lock) must not make the host
//   wait for the disk. One worker thread drains the saves in the order they were handed over,
//   so an older mix can never land after a newer one. A caller may wait for its own save and
//   learn its outcome (the explicit "save adjustments"), and the host waits for every queued
//   save, within a bound, when it shuts down, so no fader move is lost. A queued save that fails
//   has nobody waiting for it: the first failure of a song's saves is kept for the host to take
//   (take_failures) and tell the user, once, until a save of that song succeeds again.
//
// Threads
//   [host] queues saves and waits; the worker thread (unnamed) writes. An exception inside a
//   write is caught on the worker and becomes that save's error: it never ends the worker.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/song/song_config.h"
#include "platform/result.h"

namespace tavrilen::library {

/** What one save writes into the song's document.  */
struct PendingMix {
    std::filesystem::path folder;
    float vs_master = 1.0F;
    std::vector<GroupCfg> groups;
    std::map<std::string, TrackCfg> tracks;  // by file name
};

/** The save itself: under the song-document lock, read song.json (defaults when missing),
    merge the tracks (volume, pan, mute, solo from the mix; a stored role stays, else the mix's
    role), set vs_master, replace the groups, write. Non-finite numbers are written as 0. Logs
    "mix gravada em {}" (info) or "nao consegui gravar a mix em {}: {}" (warn) with target
    library::host, and returns the failure's error.  [any] */
[[nodiscard]] Result<void> save_pending_mix(const PendingMix& mix);

/** A queued save that failed: the song's folder and the failure's text.  */
struct MixSaveFailure {
    std::filesystem::path folder;
    std::string reason;
    friend bool operator==(const MixSaveFailure&, const MixSaveFailure&) = default;
};

class MixSaver {
public:
    MixSaver();
    /** Waits up to 10 s for the queued saves, then lets the worker go.  */
    ~MixSaver();
    MixSaver(const MixSaver&) = delete;
    MixSaver& operator=(const MixSaver&) = delete;

    /** Queues a save and returns at once.  [host] */
    void save(PendingMix mix);

    /** Queues a save and waits until it has been written; its outcome.  [host] */
    [[nodiscard]] Result<void> save_and_wait(PendingMix mix);

    /** Waits until every queued save is written, at most `bound`; true when all are.  [host] */
    bool wait_idle(std::chrono::milliseconds bound);

    /** The failures of queued saves (save(), not save_and_wait()) since the last call, oldest
        first: only the first of each folder's run of failures, a run ending when a save of the
        folder succeeds.  [host] */
    [[nodiscard]] std::vector<MixSaveFailure> take_failures();

    struct State;

private:
    /** Starts the worker on first use; false when the thread cannot be created.  */
    bool ensure_worker();
    std::shared_ptr<State> state_;
    std::unique_ptr<std::thread> worker_;
};

}  // namespace tavrilen::library
