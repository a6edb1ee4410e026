// The JACK clients of the process: opening, closing, and the link between libjack's callbacks
// and a stream. Internal to the audio layer.
//
// libjack keeps process-wide state for one server and has two ways to hang a caller for good:
//   - jack_client_close cancels the client's notification thread asynchronously; cancelled in
//     the middle of a notification (a client of the server coming or going, which the server
//     also sends while it shuts down) it leaves libjack's process-wide synchro lock taken, and
//     every later close, and every open after it, waits on that lock forever;
//   - jack_client_open and jack_client_close share one process-wide lock, so a close that never
//     ends holds every open too.
// So no caller of this layer closes a client itself: one closer thread ("jack-fechamento") does
// every close, in order, while callers wait for it at most a bounded time. For a client of a
// server that stopped, the closer first lets libjack's notification thread of that client end
// on its own (it ends when the server has closed its side, after its last notification), so
// that libjack never cancels it inside a notification. An open waits (bounded) until pending
// closes are done and refuses, with an error, rather than wait on a close that never ends.
//
// Threads: [any] for everything here; the ClientLink callbacks run on libjack's process thread
// ([rt]) and notification thread.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrilen::audio::detail {

/** Keeps libjack's own messages off the terminal (it prints one for every server it cannot
    reach); they go nowhere.  [any] */
void quiet_jack_messages();

/** Whether a JACK server of that name answers on its socket (no client is opened; never
    waits on the server).  [any] */
[[nodiscard]] bool jack_server_answers(const std::string& server);

/** What libjack's callbacks of one stream reach.  */
class ClientCallbacks {
public:
    virtual void process_rt(jack_nframes_t frames) noexcept = 0;
    virtual void xrun() noexcept = 0;
    virtual void buffer_size(jack_nframes_t frames) noexcept = 0;
    /** The server's graph changed (connections, and with them the ports' latencies).  */
    virtual void graph_changed() noexcept = 0;
    virtual void stopped(const char* reason) noexcept = 0;

protected:
    ~ClientCallbacks() = default;
};

/** The argument of every libjack callback of a stream's client, in place of the stream: it
    forwards to the stream while attached, outputs silence on `silent_ports` once detached, and
    tells the closer about libjack's notification thread. Shared by the stream and the closer,
    so that it outlives a stream whose client has not been closed yet.  */
class ClientLink {
public:
    ClientLink(ClientCallbacks& target, std::vector<jack_port_t*> silent_ports);
    ClientLink(const ClientLink&) = delete;
    ClientLink& operator=(const ClientLink&) = delete;

    /** Sets the process, xrun, buffer size, graph order and shutdown callbacks of `client`;
        false when libjack refuses one.  [any] */
    [[nodiscard]] bool install(jack_client_t* client);

    /** After it returns no callback reaches the target; waits for the one in progress.  [any] */
    void detach();

    /** The server of the client has stopped (seen by the shutdown callback or by the caller).  */
    void mark_stopped() { stopped_.store(true, std::memory_order_release); }
    [[nodiscard]] bool server_stopped() const { return stopped_.load(std::memory_order_acquire); }

    /** Whether libjack's notification thread of the client is known to have ended.  [any] */
    [[nodiscard]] bool notification_thread_ended() const;

    /** Whether the calling thread is the client's process thread.  [any] */
    [[nodiscard]] bool on_process_thread() const;

private:
    static int process(jack_nframes_t frames, void* arg) noexcept;
    static int xrun(void* arg) noexcept;
    static int buffer_size(jack_nframes_t frames, void* arg) noexcept;
    static int graph_order(void* arg) noexcept;
    static void shutdown(jack_status_t code, const char* reason, void* arg) noexcept;

    /** The target, counted as in use until leave(); null once detached.  */
    ClientCallbacks* enter() noexcept;
    void leave() noexcept { busy_.fetch_sub(1, std::memory_order_seq_cst); }
    void note_notification_thread() noexcept;

    std::atomic<ClientCallbacks*> target_;
    std::atomic<int> busy_{0};
    std::mutex detach_mutex_;
    bool detached_ = false;  // guarded by detach_mutex_
    const std::vector<jack_port_t*> silent_ports_;
    std::atomic<pid_t> process_tid_{0};
    std::atomic<pid_t> notify_tid_{0};
    std::atomic<bool> stopped_{false};
};

/** Opens a client of `server` without starting one (see the file comment). Besides libjack's
    own refusals:
    - a client is opened only on a server whose socket answers (a failed open makes libjack
      tear down every client of the process at the next open);
    - while clients of one server are open, no client of another server is opened (libjack
      would unmap the first server's memory under them): the error says so;
    - it waits (at most 10 s) until pending closes are done, and fails when one never ends.
      [any] */
[[nodiscard]] Result<jack_client_t*> open_jack_client(const char* client_name, const std::string& server);

/** Hands `client` (with its link, for a stream's client) to the closer and waits at most
    `wait` for the close to be done; whether it was.  [any] */
bool close_jack_client(jack_client_t* client, std::shared_ptr<ClientLink> link = nullptr,
                       std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace tavrilen::audio::detail
