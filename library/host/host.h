// The engine host: the one thread that owns the library state and carries out every command.
//
// Aims
//   The host thread "host-do-motor" alone holds the configuration, the setlist, the song library,
//   the audio engine, the player, the recorder, the jobs, the loaded song's mixer groups and the
//   message log (HostState, state.h). Every other thread (the front end's command bodies,
//   the phone remote's request threads, the waveform command) reaches that state only by sending
//   a Cmd over the host's channel and waiting for the answer (call_host). Commands are carried
//   out one at a time, in arrival order, to completion.
//
// Threads
//   [any]  call_host: sends the command with a one-shot reply channel and waits at most 60 s.
//   [host] the loop: waits at most 50 ms for a command; before every command but snapshot,
//          lyrics, set_track, set_vs_master, set_group and save_adjustments it saves the loaded
//          song's pending mix; it runs the command (dispatch.h), pushes the song's group
//          gains into the engine, sends the reply; and whenever 50 ms have passed since the last
//          tick (after a command or a time-out alike) it runs the tick (tick.h). No timer
//          thread: under a stream of commands the tick still runs every 50 ms. A `select`,
//          `next` or `prev` whose song is not ready is the one reply sent later: its song is
//          prepared on a job thread while the loop goes on, and the reply goes once the tick
//          has installed it.
//   Jobs and the mix saver run on threads of their own and touch files only (jobs.h,
//   mix_saver.h); the engine owns its devices and threads.
//
// Lifecycle
//   spawn_host starts the thread, which loads config.json (an unusable one is set aside and the
//   warning becomes the first message), scans the library and starts the engine (from the stored
//   settings, or on the computer's default output when none are stored). Failures never stop it:
//   they become messages, library_error or engine_error. When every Host copy is gone the thread
//   saves the pending mix, drops the player, stops the engine and ends; queued mix saves are
//   waited for (within a bound), running jobs are not. After that every call_host answers "o
//   motor foi encerrado".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "library/host/cmd.h"
#include "library/host/reply.h"
#include "library/host/state.h"
#include "platform/channel.h"
#include "platform/result.h"

namespace tavrilen::library {

inline constexpr const char* kHostThreadName = "host-do-motor";
inline constexpr auto kHostReceiveWait = std::chrono::milliseconds(50);
inline constexpr auto kHostTickInterval = std::chrono::milliseconds(50);
inline constexpr auto kHostReplyWait = std::chrono::seconds(60);

/** One command on the host's channel with the one-shot sender of its outcome.  */
struct HostRequest {
    Cmd cmd;
    platform::OneshotSender<Result<HostReply>> reply;
};

/** How the host starts.  */
struct HostOptions {
    std::filesystem::path config_path;
    std::filesystem::path setlists_dir;
    bool auto_setup = true;    // with no stored engine settings, start on the default output
    bool start_engine = true;  // false: no engine at start-up (headless drivers)
    /** Runs on the host thread after start-up, before the first command (tests and drivers that
        prepare a state the commands of this version cannot build).  */
    std::function<void(HostState&)> after_start;
};

/** The shared handle of the host thread; copies share it. The thread ends when the last copy is
    gone (the destructor of the last one waits for it).  [any] */
class Host {
public:
    /** The command channel's sender and the thread; the last copy's destruction drops the
        sender (the host sees every sender gone) and waits for the thread.  */
    struct Shared {
        platform::Sender<HostRequest> sender;
        std::thread thread;

        explicit Shared(platform::Sender<HostRequest> s) : sender(std::move(s)) {}
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared();
    };

    explicit Host(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    /** The command channel's sender.  [any] */
    [[nodiscard]] platform::Sender<HostRequest>& sender() const;

private:
    std::shared_ptr<Shared> shared_;
};

/** Starts "host-do-motor"; "thread do host" when the thread cannot be created.  [any] */
[[nodiscard]] Result<Host> spawn_host(HostOptions options);

/** Sends one command and waits for its outcome: the reply, or the host's error text; "o motor
    foi encerrado" when the host has ended, "o motor nao respondeu a tempo" after 60 s or when
    the host dropped the request.  [any, never the window thread] */
[[nodiscard]] Result<HostReply> call_host(const Host& host, Cmd cmd);

/** Runs the host's start-up and receive loop on the calling thread until every sender of
    `commands` is gone, then shuts down.  [host] */
void run_host(HostOptions options, platform::Receiver<HostRequest> commands);

/** One received request: the flush, the dispatch, the group sync and the reply; the reply of a
    `select` whose song is not ready is held (answer_held_selects).  [host] */
void handle_request(HostState& s, HostRequest request);

/** Answers the held `select`s whose outcome the player has: ok once the song is installed (its
    load warnings logged as "{}: {}"), or the error; "o motor de audio nao esta rodando" when
    the player is gone. Outcomes nobody waits for are dropped.  [host] */
void answer_held_selects(HostState& s);

}  // namespace tavrilen::library
