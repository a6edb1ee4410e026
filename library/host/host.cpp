/*
 * Runs the host's receive loop and both ends of its command channel. call_host sends a command
 * with a one-shot reply sender and blocks; run_host takes requests one at a time and gives each to
 * handle_request, which dispatches it and either replies or parks the reply in held_selects.
 * Parked replies are settled by answer_held_selects, after a tick or after a later request.
 * HostState is a local of run_host, so these steps share it without locks. The loop ends once the
 * last sender is gone, which is how dropping the last Host stops the thread.
 */
#include "library/host/host.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "engine/logging.h"
#include "library/host/dispatch.h"
#include "library/host/engine.h"
#include "library/host/library.h"
#include "library/host/tick.h"
#include "platform/thread_name.h"

namespace tavrilen::library {

namespace {

using Clock = platform::Clock;

/** The time since `last`, a clock that went backwards counting as none.  */
Clock::duration since(Clock::time_point last, Clock::time_point now)
{
    return now < last ? Clock::duration::zero() : now - last;
}

void log_fault(const char* where, const char* what)
{
    engine::logger("library::host")->error("falha inesperada {}: {}", where, what);
}

}  // namespace

// The sender must go before the join: the loop ends only on a disconnected channel, so joining
// first would wait forever. Moving it into a scoped local destroys it now, whereas the member
// would outlive this body. The thread is not joinable when spawn_host failed to create it.
Host::Shared::~Shared()
{
    { platform::Sender<HostRequest> last = std::move(sender); }  // the host sees every sender gone
    if (thread.joinable()) thread.join();
}

platform::Sender<HostRequest>& Host::sender() const { return shared_->sender; }

void handle_request(HostState& s, HostRequest request)
{
    // The flush result is dropped, so a failed save does not stop the command.
    if (flushes_first(request.cmd.index())) (void)flush_mix(s, MixWait::no);
    s.select_replies_wait = true;
    // Cleared before the dispatch so that a number left by an earlier command cannot hold this
    // reply.
    s.select_to_hold.reset();
    Result<HostReply> outcome = outcome_for_caller(host_handle_command(s, request.cmd));
    s.select_replies_wait = false;
    sync_song_groups(s);
    sync_song_chart(s);
    // The exchange empties the number in either case, but the reply is held only when the outcome
    // is ok; an error is answered at once.
    if (const auto number = std::exchange(s.select_to_hold, std::nullopt); number && outcome) {
        s.held_selects.push_back(HeldSelect{*number, std::move(request.reply)});
        // Run at once, since the outcome may already be in selects_done.
        answer_held_selects(s);
        return;
    }
    (void)std::move(request.reply).send(std::move(outcome));  // a caller that left is no error
    // A load of another song drops a waiting `select`: its caller hears now.
    if (!s.held_selects.empty()) answer_held_selects(s);
}

void answer_held_selects(HostState& s)
{
    if (s.held_selects.empty()) {
        // Nobody is waiting, so old outcomes are dropped instead of piling up.
        if (s.player) s.player->selects_done.clear();
        return;
    }
    std::vector<SelectDone> done;
    // Taking the whole list means that each outcome is used once. Without a player the list stays
    // empty and every held request ends in the error branch below.
    if (s.player) done = std::exchange(s.player->selects_done, {});
    std::vector<HeldSelect> still;
    for (HeldSelect& held : s.held_selects) {
        const auto found = std::find_if(done.begin(), done.end(), [&](const SelectDone& d) { return d.number == held.number; });
        if (found != done.end()) {
            if (!found->warnings) {
                (void)std::move(held.reply).send(outcome_for_caller(found->warnings.error()));
                continue;
            }
            // The index may no longer fit the entries; the warnings are then not logged, but the
            // caller still gets ok.
            if (s.player && found->index < s.player->entries.size()) {
                const std::string name = s.player->entries[found->index].name;
                for (const std::string& w : *found->warnings) log_host_message(s, name + ": " + w);
            }
            (void)std::move(held.reply).send(HostReply{ReplyOk{}});
            continue;
        }
        // A number still listed in the current selection has no outcome yet, so its request is
        // kept for a later pass.
        const bool waiting = s.player && s.player->selecting &&
                             std::find(s.player->selecting->waiting.begin(), s.player->selecting->waiting.end(),
                                       held.number) != s.player->selecting->waiting.end();
        if (waiting) {
            still.push_back(std::move(held));
        } else {
            (void)std::move(held.reply).send(Error{"o motor de audio nao esta rodando"});
        }
    }
    s.held_selects = std::move(still);
}

void run_host(HostOptions options, platform::Receiver<HostRequest> commands)
{
    platform::set_current_thread_name(kHostThreadName);
    HostState s;
    // An exception skips the remaining start-up steps, but the loop below still runs and answers
    // commands.
    try {
        init_host_state(s, options.config_path, options.setlists_dir);
        reload_library(s);
        if (options.start_engine) start_engine_at_startup(s, options.auto_setup);
        if (options.after_start) options.after_start(s);
    } catch (const std::exception& e) {
        log_fault("na partida", e.what());
    }

    Clock::time_point last_tick = Clock::now();
    for (;;) {
        auto got = commands.recv_until(platform::deadline_after(kHostReceiveWait));
        if (got.status == platform::RecvStatus::value) {
            try {
                handle_request(s, std::move(*got.value));
            } catch (const std::exception& e) {
                // The request's reply sender is gone with it: the caller hears at once.
                log_fault("num comando", e.what());
            }
        } else if (got.status == platform::RecvStatus::disconnected) {
            break;
        }
        if (since(last_tick, Clock::now()) >= kHostTickInterval) {
            // Set before the tick, so the interval counts from its start and a tick that throws is
            // not repeated at once. After a tick of 20 ms the next is due in 30 ms, though an idle
            // receive wait can stretch that to 50.
            last_tick = Clock::now();
            try {
                host_tick(s);
                // Follows the tick directly, so a song it has just installed is answered in the
                // same pass.
                answer_held_selects(s);
            } catch (const std::exception& e) {
                log_fault("no tick", e.what());
            }
        }
    }
    shutdown_host_state(s);
    // The receiving side goes before the rest of the state, so late callers hear at once.
    { platform::Receiver<HostRequest> closed = std::move(commands); }
}

Result<Host> spawn_host(HostOptions options)
{
    auto [sender, receiver] = platform::channel<HostRequest>();
    auto shared = std::make_shared<Host::Shared>(std::move(sender));
    try {
        shared->thread = std::thread(run_host, std::move(options), std::move(receiver));
    } catch (const std::system_error&) {
        return Error{"thread do host"};
    }
    return Host{std::move(shared)};
}

Result<HostReply> call_host(const Host& host, Cmd cmd)
{
    auto [reply_tx, reply_rx] = platform::oneshot<Result<HostReply>>();
    if (!host.sender().send(HostRequest{std::move(cmd), std::move(reply_tx)})) {
        return Error{"o motor foi encerrado"};
    }
    // A time-out does not withdraw the command: the host may still carry it out, and its late
    // reply is ignored.
    auto got = reply_rx.recv_until(platform::deadline_after(kHostReplyWait));
    if (!got.has_value()) return Error{"o motor nao respondeu a tempo"};
    return std::move(*got.value);
}

}  // namespace tavrilen::library
