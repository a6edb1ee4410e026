#include "platform/audio/jack_clients.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/thread_name.h"

namespace tavrilen::audio::detail {

namespace {

/** How long an open waits for pending closes before it refuses.  */
constexpr auto kPendingCloseWait = std::chrono::seconds(10);
/** How long the closer lets libjack's notification thread of a stopped server's client end.  */
constexpr auto kNotificationEndWait = std::chrono::seconds(5);

void drop_jack_message(const char*) {}

/** Every client libjack holds for the process, closed or not yet, with its server.  */
std::mutex g_registry_mutex;
std::vector<std::pair<jack_client_t*, std::string>> g_open_clients;  // guarded by g_registry_mutex

/** Serialises opens: one at a time, after the closes queued before it.  */
std::mutex g_open_mutex;

void forget_client(jack_client_t* client)
{
    std::lock_guard lock{g_registry_mutex};
    std::erase_if(g_open_clients, [&](const auto& c) { return c.first == client; });
}

/** The one thread that closes clients (see jack_clients.h). Created on first use and never
    destroyed: a close that never ends must not hold the process's exit.  */
class Closer {
public:
    static Closer& instance()
    {
        static Closer* const closer = new Closer();
        return *closer;
    }

    /** Queues a close; answers its ticket.  */
    std::uint64_t enqueue(jack_client_t* client, std::shared_ptr<ClientLink> link)
    {
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock{mutex_};
            ticket = ++queued_;
            jobs_.push_back({client, std::move(link), ticket});
        }
        changed_.notify_all();
        if (!running_) run_queued();  // no thread could be made: close on the caller's thread
        return ticket;
    }

    /** Whether the close of `ticket` was done within `limit`.  */
    bool wait_done(std::uint64_t ticket, std::chrono::milliseconds limit)
    {
        std::unique_lock lock{mutex_};
        return changed_.wait_for(lock, limit, [&] { return done_ >= ticket; });
    }

    /** Whether every queued close was done within `limit`.  */
    bool wait_idle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock{mutex_};
        return changed_.wait_for(lock, limit, [&] { return done_ == queued_; });
    }

private:
    struct Job {
        jack_client_t* client = nullptr;
        std::shared_ptr<ClientLink> link;
        std::uint64_t ticket = 0;
    };

    Closer()
    {
        try {
            std::thread([this] { run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
            running_ = false;
        }
    }

    void run()
    {
        platform::set_current_thread_name("jack-fechamento");
        while (true) {
            Job job;
            {
                std::unique_lock lock{mutex_};
                changed_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            finish(job);
        }
    }

    void run_queued()
    {
        while (true) {
            Job job;
            {
                std::lock_guard lock{mutex_};
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            finish(job);
        }
    }

    void finish(Job& job)
    {
        close_now(job);
        forget_client(job.client);
        job.link.reset();
        {
            std::lock_guard lock{mutex_};
            done_ = job.ticket;
        }
        changed_.notify_all();
    }

    static void close_now(const Job& job)
    {
        if (job.link) {
            job.link->detach();
            if (job.link->server_stopped()) {
                // libjack cancels the notification thread when it closes the client: let it end on
                // its own first, after the stopped server's last notification.
                const auto until = std::chrono::steady_clock::now() + kNotificationEndWait;
                while (!job.link->notification_thread_ended() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        }
        jack_client_close(job.client);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;        // guarded by mutex_
    std::uint64_t queued_ = 0;    // guarded by mutex_
    std::uint64_t done_ = 0;      // guarded by mutex_
    bool running_ = false;        // set once, before any enqueue
};

pid_t current_tid() noexcept { return static_cast<pid_t>(::gettid()); }

}  // namespace

// ---- Server socket ------------------------------------------------------------------------------

bool jack_server_answers(const std::string& server)
{
    // PipeWire's libjack has no server socket of its own and none of the state above.
    static const bool pipewire = std::string_view{jack_get_version_string()}.find("PipeWire") !=
                                 std::string_view::npos;
    if (pipewire) return true;
    std::string name = server;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr
                                 ? fmt::format("/dev/shm/jack_{}_0", name)
                                 : fmt::format("/dev/shm/jack_{}_{}_0", name, ::getuid());
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking: a server that is alive but not taking connections answers with EAGAIN.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ||
                         errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answers;
}

void quiet_jack_messages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(&drop_jack_message);
        jack_set_info_function(&drop_jack_message);
    });
}

// ---- ClientLink ---------------------------------------------------------------------------------

ClientLink::ClientLink(ClientCallbacks& target, std::vector<jack_port_t*> silent_ports)
    : target_(&target), silent_ports_(std::move(silent_ports))
{
}

bool ClientLink::install(jack_client_t* client)
{
    if (jack_set_process_callback(client, &ClientLink::process, this) != 0 ||
        jack_set_xrun_callback(client, &ClientLink::xrun, this) != 0 ||
        jack_set_buffer_size_callback(client, &ClientLink::buffer_size, this) != 0 ||
        jack_set_graph_order_callback(client, &ClientLink::graph_order, this) != 0) {
        return false;
    }
    jack_on_info_shutdown(client, &ClientLink::shutdown, this);
    return true;
}

ClientCallbacks* ClientLink::enter() noexcept
{
    if (target_.load(std::memory_order_relaxed) == nullptr) return nullptr;
    busy_.fetch_add(1, std::memory_order_seq_cst);
    ClientCallbacks* target = target_.load(std::memory_order_seq_cst);
    if (target == nullptr) busy_.fetch_sub(1, std::memory_order_seq_cst);
    return target;
}

void ClientLink::detach()
{
    std::lock_guard lock{detach_mutex_};
    if (detached_) return;
    target_.store(nullptr, std::memory_order_seq_cst);
    while (busy_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    detached_ = true;
}

bool ClientLink::notification_thread_ended() const
{
    const pid_t tid = notify_tid_.load(std::memory_order_acquire);
    if (tid == 0) return false;
    const std::string task = fmt::format("/proc/self/task/{}", tid);
    return ::access(task.c_str(), F_OK) != 0;
}

bool ClientLink::on_process_thread() const
{
    const pid_t tid = process_tid_.load(std::memory_order_acquire);
    return tid != 0 && tid == current_tid();
}

void ClientLink::note_notification_thread() noexcept
{
    if (notify_tid_.load(std::memory_order_relaxed) != 0) return;
    pid_t none = 0;
    notify_tid_.compare_exchange_strong(none, current_tid(), std::memory_order_acq_rel);
}

int ClientLink::process(jack_nframes_t frames, void* arg) noexcept
{
    auto* self = static_cast<ClientLink*>(arg);
    if (self->process_tid_.load(std::memory_order_relaxed) == 0) {
        self->process_tid_.store(current_tid(), std::memory_order_release);
    }
    if (ClientCallbacks* target = self->enter()) {
        target->process_rt(frames);
        self->leave();
        return 0;
    }
    for (jack_port_t* port : self->silent_ports_) {
        std::memset(jack_port_get_buffer(port, frames), 0, sizeof(float) * frames);
    }
    return 0;
}

int ClientLink::xrun(void* arg) noexcept
{
    auto* self = static_cast<ClientLink*>(arg);
    self->note_notification_thread();
    if (ClientCallbacks* target = self->enter()) {
        target->xrun();
        self->leave();
    }
    return 0;
}

int ClientLink::buffer_size(jack_nframes_t frames, void* arg) noexcept
{
    // Also called once on the process thread as it starts: it does not tell the threads apart.
    auto* self = static_cast<ClientLink*>(arg);
    if (ClientCallbacks* target = self->enter()) {
        target->buffer_size(frames);
        self->leave();
    }
    return 0;
}

int ClientLink::graph_order(void* arg) noexcept
{
    auto* self = static_cast<ClientLink*>(arg);
    self->note_notification_thread();
    if (ClientCallbacks* target = self->enter()) {
        target->graph_changed();
        self->leave();
    }
    return 0;
}

void ClientLink::shutdown(jack_status_t, const char* reason, void* arg) noexcept
{
    // From the notification thread (the server said so, or its socket closed), or from the
    // process thread when its wait for the server failed.
    auto* self = static_cast<ClientLink*>(arg);
    self->mark_stopped();
    if (!self->on_process_thread()) self->note_notification_thread();
    if (ClientCallbacks* target = self->enter()) {
        target->stopped(reason);
        self->leave();
    }
}

// ---- Opening and closing ------------------------------------------------------------------------

Result<jack_client_t*> open_jack_client(const char* client_name, const std::string& server)
{
    quiet_jack_messages();
    std::lock_guard open_lock{g_open_mutex};
    if (!Closer::instance().wait_idle(kPendingCloseWait)) {
        return Error{fmt::format("servidor JACK '{}': o JACK ainda nao fechou um cliente anterior; tente de "
                                 "novo (se continuar, reinicie o programa)",
                                 server)};
    }
    {
        std::lock_guard lock{g_registry_mutex};
        for (const auto& [client, other] : g_open_clients) {
            if (other != server) {
                return Error{fmt::format("servidor JACK '{}' nao pode ser usado junto com o '{}'", server, other)};
            }
        }
    }
    // A server that has just started, or one on a busy machine, answers on its socket a moment
    // before it takes clients: try again for up to 2 s while the socket answers.
    jack_client_t* client = nullptr;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int attempt = 0; client == nullptr && (attempt == 0 || std::chrono::steady_clock::now() < give_up);
         ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!jack_server_answers(server)) break;
        jack_status_t status{};
        client = jack_client_open(client_name, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, server.c_str());
    }
    if (client == nullptr) return Error{fmt::format("servidor JACK '{}' nao esta rodando", server)};
    std::lock_guard lock{g_registry_mutex};
    g_open_clients.emplace_back(client, server);
    return client;
}

bool close_jack_client(jack_client_t* client, std::shared_ptr<ClientLink> link, std::chrono::milliseconds wait)
{
    if (client == nullptr) return true;
    Closer& closer = Closer::instance();
    const std::uint64_t ticket = closer.enqueue(client, std::move(link));
    return closer.wait_done(ticket, wait);
}

}  // namespace tavrilen::audio::detail
