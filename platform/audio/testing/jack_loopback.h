// A JACK client that stands for an audio interface with a cable from its output to its input:
// what reaches its playback port comes out of its capture port a fixed number of frames later
// (counted by the server's frame time, so cycles it misses lose sound but never move it), and
// its ports report the playback and capture latencies given, as a driver's do.
//
//   JackLoopback loop(server.name(), 700, 500);   // 700 frames of playback, 500 of capture
//   loop.connect_from("tavrilen:saida_1"); loop.connect_to("tavrilen-entrada:entrada_1");
#pragma once

#include <jack/jack.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/audio/jack_clients.h"

namespace tavrilen::audio::testing {

class JackLoopback {
public:
    JackLoopback(const std::string& server, std::uint32_t playback_latency, std::uint32_t capture_latency)
        : playback_(playback_latency), capture_(capture_latency), ring_(kRing, 0.0F)
    {
        auto opened = detail::open_jack_client("teste-interface", server);
        if (!opened) return;
        client_ = *opened;
        in_ = jack_port_register(client_, "reproducao_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "captura_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackLoopback::process, this);
        jack_set_latency_callback(client_, &JackLoopback::latency, this);
        if (jack_activate(client_) != 0) in_ = nullptr;
    }
    ~JackLoopback() { detail::close_jack_client(client_, nullptr, std::chrono::seconds(60)); }
    JackLoopback(const JackLoopback&) = delete;
    JackLoopback& operator=(const JackLoopback&) = delete;

    [[nodiscard]] bool ok() const { return client_ != nullptr && in_ != nullptr && out_ != nullptr; }

    /** Connects `port` (an output) to the playback port.  */
    bool connect_from(const std::string& port)
    {
        const int rc = jack_connect(client_, port.c_str(), jack_port_name(in_));
        return rc == 0 || rc == EEXIST;
    }
    /** Connects the capture port to `port` (an input).  */
    bool connect_to(const std::string& port)
    {
        const int rc = jack_connect(client_, jack_port_name(out_), port.c_str());
        return rc == 0 || rc == EEXIST;
    }

private:
    static constexpr std::size_t kRing = 1U << 18;

    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<JackLoopback*>(arg);
        const jack_nframes_t now = jack_last_frame_time(self->client_);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, n));
        auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, n));
        const std::uint32_t delay = self->playback_ + self->capture_;
        for (jack_nframes_t i = 0; i < n; ++i) {
            self->ring_[(now + i) % kRing] = in[i];
            float& back = self->ring_[(now + i - delay) % kRing];
            out[i] = back;
            back = 0.0F;  // a cycle missed later leaves silence, not an old sound
        }
        return 0;
    }

    static void latency(jack_latency_callback_mode_t mode, void* arg)
    {
        auto* self = static_cast<JackLoopback*>(arg);
        if (mode == JackPlaybackLatency) {
            jack_latency_range_t r{self->playback_, self->playback_};
            jack_port_set_latency_range(self->in_, JackPlaybackLatency, &r);
        } else {
            jack_latency_range_t r{self->capture_, self->capture_};
            jack_port_set_latency_range(self->out_, JackCaptureLatency, &r);
        }
    }

    const std::uint32_t playback_;
    const std::uint32_t capture_;
    std::vector<float> ring_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
};

}  // namespace tavrilen::audio::testing
