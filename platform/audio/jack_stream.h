// Streams of the JACK host (jack_host.h); internal to the audio layer.
#pragma once

#include <memory>
#include <string>

#include <jack/jack.h>

#include "platform/audio/audio_stream.h"
#include "platform/audio/jack_host.h"
#include "platform/result.h"

namespace tavrilen::audio::detail {

/** Keeps libjack's own messages off the terminal (it prints one for every server it cannot
    reach); they go to the debug log instead.  [any] */
void quiet_jack_messages();

/** Opens a client of `server` without starting one. Every client of the process opens and
    closes through these two, because libjack keeps process-wide state for one server:
    - a client is opened only on a server whose socket answers (a failed open makes libjack
      tear down every client of the process at the next open);
    - while clients of one server are open, no client of another server is opened (libjack
      would unmap the first server's memory under them): the error says so;
    - opens wait (at most 2 s) until clients of a stopped server are closed.  [any] */
[[nodiscard]] Result<jack_client_t*> open_jack_client(const char* client_name, const std::string& server);
void close_jack_client(jack_client_t* client);

/** Whether a JACK server of that name answers on its socket (no client is opened).  [any] */
[[nodiscard]] bool jack_server_answers(const std::string& server);

/** A stopped output stream on `server` as JackHost::build_output_stream describes.  [any] */
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_jack_output(
    const std::string& server, const StreamConfig& config, std::unique_ptr<OutputCallback> callback);

/** A stopped input stream on `server`.  [any] */
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_jack_input(
    const std::string& server, const StreamConfig& config, std::unique_ptr<InputCallback> callback);

}  // namespace tavrilen::audio::detail
