/*
 * Holds the remote control's settings and runs the one HTTP server they call for. remote_init
 * loads the saved settings, fills in a missing or invalid PIN or token, and starts the server if
 * either switch was on. Later changes go through remote_apply, which updates the settings, starts
 * or stops the server to match, and saves the result, all under settings_mutex. The server runs on
 * its own accept thread, which passes each request to remote_handle_request.
 */
#include "app/remote/remote_state.h"

#include <utility>

#include <spdlog/logger.h>

#include "app/remote/router.h"
#include "app/remote/settings_file.h"
#include "engine/logging.h"
#include "platform/thread_name.h"

namespace tavrilen::app {

namespace {

/** Stops the server, waits for its accept thread and frees the port.  [settings held] */
void stop_server(RemoteSettings& s)
{
    if (!s.server) return;
    RunningServer running = std::move(*s.server);
    // Emptied so that the next remote_apply with a switch on starts a new server.
    s.server.reset();
    running.server->stop();
    // The join comes before close so that the accept thread is done with the server by then. The
    // settings lock is held meanwhile, so nothing the accept thread must finish before it ends may
    // wait for that lock. The thread is absent when it could not be started.
    if (running.accept_thread && running.accept_thread->joinable()) running.accept_thread->join();
    running.server->close();
}

/** Probes the ten ports and starts the accept thread.  [settings held] */
void start_server(const std::shared_ptr<RemoteState>& state)
{
    RemoteSettings& s = state->settings;
    s.last_error.reset();
    const std::uint16_t first = state->options.first_port;
    const auto last = static_cast<std::uint16_t>(first + kRemotePortCount - 1);
    std::string failure;
    std::shared_ptr<HttpServer> server;
    HttpServerOptions options = state->options.server;
    if (!options.report_failure) {
        options.report_failure = [](const std::string& what) { engine::logger(kRemoteLogTarget)->warn("{}", what); };
    }
    // The counter is wider than a port number so that it can pass the last one: from 65526 with
    // ten ports, last is 65535, and a 16-bit counter would wrap to 0 and never end the loop.
    for (std::uint32_t port = first; port <= last; ++port) {
        auto listening = HttpServer::listen(static_cast<std::uint16_t>(port), options);
        if (listening) {
            server = std::move(*listening);
            break;
        }
        // Overwritten at each attempt, so the message below gives the reason of the last port
        // tried.
        failure = listening.error().message();
    }
    if (!server) {
        s.last_error = "nao consegui abrir as portas " + std::to_string(first) + " a " + std::to_string(last) + ": " +
                       failure;
        engine::logger(kRemoteLogTarget)->warn("{}", *s.last_error);
        // s.server stays empty and the switches stay as they are, so the next remote_apply with a
        // switch on probes the ports again.
        return;
    }
    RunningServer running;
    running.server = server;
    running.port = server->port();
    try {
        // The thread owns a share of the state and of the server, so both outlive the callers'
        // pointers until serve returns.
        running.accept_thread.emplace([state, server] {
            platform::set_current_thread_name("controle-remoto");
            remote_accept_loop(state, server);
        });
    } catch (const std::exception&) {
        running.accept_thread.reset();  // the server listens but serves nothing until stopped
    }
    engine::logger(kRemoteLogTarget)->info("controle remoto ligado na porta {}", running.port);
    s.server = std::move(running);
}

}  // namespace

// failures takes its clock from the member options, since options_ has been moved from by then;
// options must therefore be declared before failures in the class.
RemoteState::RemoteState(std::shared_ptr<library::Host> host_, RemoteAssetLookup assets_, RemoteOptions options_)
    : host(std::move(host_)), assets(std::move(assets_)), options(std::move(options_)), failures(options.clock)
{
}

std::shared_ptr<RemoteState> remote_init(std::shared_ptr<library::Host> host, RemoteAssetLookup assets,
                                         RemoteOptions options)
{
    auto state = std::make_shared<RemoteState>(std::move(host), std::move(assets), std::move(options));
    const std::optional<RemoteSaved> saved = read_remote_saved(state->options.settings_file);
    {
        std::lock_guard lock(state->settings_mutex);
        RemoteSettings& s = state->settings;
        if (saved) {
            s.on = saved->on;
            s.lyrics = saved->lyrics;
            s.pin = is_remote_pin(saved->pin) ? saved->pin : new_remote_pin();
            s.token = is_remote_token(saved->token) ? saved->token : new_remote_token();
        } else {
            s.pin = new_remote_pin();
            s.token = new_remote_token();
        }
    }
    // Outside the block above because remote_apply locks settings_mutex itself.
    if (saved && (saved->on || saved->lyrics)) (void)remote_apply(state, std::nullopt, std::nullopt, false);
    return state;
}

RemoteStatus remote_apply(const std::shared_ptr<RemoteState>& state, std::optional<bool> on,
                          std::optional<bool> lyrics, bool regenerate)
{
    {
        std::lock_guard lock(state->settings_mutex);
        RemoteSettings& s = state->settings;
        if (regenerate) {
            s.pin = new_remote_pin();
            s.token = new_remote_token();
        }
        if (on) s.on = *on;
        if (lyrics) s.lyrics = *lyrics;
        // One server serves both switches: turning on off while lyrics is still on leaves it
        // running, and a new PIN or token does not restart it either.
        if (!s.on && !s.lyrics) {
            s.last_error.reset();
            stop_server(s);
        } else if (!s.server) {
            start_server(state);
        }
        (void)write_remote_saved(state->options.settings_file, {s.on, s.lyrics, s.pin, s.token});
    }
    return build_remote_status(*state);
}

void remote_accept_loop(std::shared_ptr<RemoteState> state, std::shared_ptr<HttpServer> server)
{
    server->serve([state](HttpRequest& request) { return remote_handle_request(request, *state); });
}

}  // namespace tavrilen::app
