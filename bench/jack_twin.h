// The JACK clients the benchmarks place beside the program under test: a do-nothing control
// client that notes the server's xruns, a recorder that keeps what reaches its port at the
// server's frame time, a stand-in that plays the program's part on a twin server, and that twin
// server with its clients in a process of its own (libjack serves one server per process, so a
// second server's clients opened beside the first one's are refused). Each client says why it
// does not run, so that a benchmark fails with the reason rather than count nothing.
#pragma once

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/piped_child.h"
#include "platform/audio/jack_clients.h"
#include "platform/audio/testing/jack_test_server.h"

namespace tavrilen::bench {

/** A client that does nothing but note the server's xruns, as jack_metro would see them: how
    many, and the server's frame time of each (the first 65 536).  */
class ControlClient {
public:
    explicit ControlClient(const std::string& server) : times_(65536)
    {
        auto opened = audio::detail::open_jack_client("controle", server);
        if (!opened) {
            why_ = "cliente de controle: " + opened.error().message();
            return;
        }
        client_ = *opened;
        jack_set_process_callback(client_, [](jack_nframes_t, void*) { return 0; }, nullptr);
        jack_set_xrun_callback(
            client_,
            [](void* arg) {
                auto* self = static_cast<ControlClient*>(arg);
                const std::uint64_t k = self->xruns_.fetch_add(1);
                if (k < self->times_.size()) self->times_[k] = jack_frame_time(self->client_);
                return 0;
            },
            this);
        if (jack_activate(client_) != 0) why_ = "o cliente de controle nao ativou";
        realtime_ = jack_is_realtime(client_) != 0;
    }
    ~ControlClient() { audio::detail::close_jack_client(client_, nullptr, std::chrono::seconds(60)); }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    void start_counting() { xruns_.store(0); }
    [[nodiscard]] std::uint64_t xruns() const { return xruns_.load(); }
    /** The server's frame time of xrun k (k < xruns()).  */
    [[nodiscard]] jack_nframes_t time(std::uint64_t k) const { return times_[std::min<std::uint64_t>(k, times_.size() - 1)]; }
    [[nodiscard]] bool realtime() const { return realtime_; }
    /** Empty when the client runs; else why it does not.  */
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    jack_client_t* client_ = nullptr;
    std::vector<jack_nframes_t> times_;
    std::atomic<std::uint64_t> xruns_{0};
    bool realtime_ = false;
    std::string why_;
};

/** Records what reaches its one port at the server's frame time: sample i of the recording is
    frame t0 + i of the server, so a cycle the recorder missed stays silent where it was.  */
class FrameCapture {
public:
    FrameCapture(const std::string& server, std::size_t frames) : data_(frames, 0.0F)
    {
        auto opened = audio::detail::open_jack_client("gravador", server);
        if (!opened) {
            why_ = "gravador: " + opened.error().message();
            return;
        }
        client_ = *opened;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(
            client_,
            [](jack_nframes_t n, void* arg) {
                auto* self = static_cast<FrameCapture*>(arg);
                const jack_nframes_t t = jack_last_frame_time(self->client_);
                if (!self->started_.load(std::memory_order_relaxed)) {
                    self->t0_ = t;
                    self->started_.store(true, std::memory_order_release);
                }
                const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, n));
                const std::size_t at = static_cast<jack_nframes_t>(t - self->t0_);
                for (jack_nframes_t f = 0; f < n && at + f < self->data_.size(); ++f) self->data_[at + f] = in[f];
                self->end_.store(std::min(at + n, self->data_.size()), std::memory_order_release);
                return 0;
            },
            this);
        if (port_ == nullptr || jack_activate(client_) != 0) why_ = "o gravador nao ativou";
    }
    ~FrameCapture() { audio::detail::close_jack_client(client_, nullptr, std::chrono::seconds(60)); }
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    bool connect_from(const std::string& port)
    {
        return client_ != nullptr && jack_connect(client_, port.c_str(), jack_port_name(port_)) == 0;
    }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const std::vector<float>& data() const { return data_; }
    [[nodiscard]] std::size_t end() const { return end_.load(std::memory_order_acquire); }
    /** The recording's index of server frame time t.  */
    [[nodiscard]] std::int64_t index_of(jack_nframes_t t) const { return static_cast<std::int32_t>(t - t0_); }

private:
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<float> data_;
    jack_nframes_t t0_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<std::size_t> end_{0};
    std::string why_;
};

/** Stands in for the program on the twin server: a client with 8 outputs wired to the
    server's playback ports that writes a constant and does nothing else, so that the twin
    runs the same graph (this, a recorder, a control client) without our work in it.  */
class StandIn {
public:
    explicit StandIn(const std::string& server)
    {
        auto opened = audio::detail::open_jack_client("suplente", server);
        if (!opened) {
            why_ = "suplente: " + opened.error().message();
            return;
        }
        client_ = *opened;
        for (int i = 0; i < 8; ++i) {
            ports_.push_back(jack_port_register(client_, ("saida_" + std::to_string(i + 1)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        jack_set_process_callback(
            client_,
            [](jack_nframes_t n, void* arg) {
                for (jack_port_t* p : static_cast<StandIn*>(arg)->ports_) {
                    std::fill_n(static_cast<float*>(jack_port_get_buffer(p, n)), n, 0.1F);
                }
                return 0;
            },
            this);
        if (jack_activate(client_) != 0) {
            why_ = "o suplente nao ativou";
            return;
        }
        for (int i = 0; i < 8; ++i) {
            if (ports_[i] == nullptr ||
                jack_connect(client_, jack_port_name(ports_[i]), ("system:playback_" + std::to_string(i + 1)).c_str()) != 0) {
                why_ = "o suplente nao ligou a saida " + std::to_string(i + 1);
            }
        }
    }
    ~StandIn() { audio::detail::close_jack_client(client_, nullptr, std::chrono::seconds(60)); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::string why_;
};

inline constexpr const char* kTwinFlag = "--servidor-gemeo";

/** The body of the twin's process: the twin server at `rate` with periods of `period` frames, the stand-in wired to its
    playback ports, a recorder on the stand-in's first output and the control client. Prints
    "pronto rt" (or "pronto normal") once all run, or "falhou <reason>"; then, for each line it
    reads, "contando" after "zerar" (the count starts again) and the xrun count after anything
    else; ends with its input.  */
inline int run_twin_process(std::uint32_t period, std::uint32_t rate, bool realtime)
{
    audio::testing::JackTestServer twin(period, rate, realtime, 8);
    if (!twin.available()) {
        std::printf("falhou %s\n", twin.why().c_str());
        return 1;
    }
    ControlClient beside(twin.name());
    StandIn stand_in(twin.name());
    FrameCapture twin_capture(twin.name(), rate);
    std::string why = beside.why().empty() ? stand_in.why() : beside.why();
    if (why.empty()) why = twin_capture.why();
    if (why.empty() && !twin_capture.connect_from("suplente:saida_1")) why = "o gravador do gemeo nao ligou";
    if (!why.empty()) {
        std::printf("falhou %s\n", why.c_str());
        return 1;
    }
    std::printf("pronto %s\n", beside.realtime() ? "rt" : "normal");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "zerar", 5) == 0) {
            beside.start_counting();
            std::printf("contando\n");
        } else {
            std::printf("%llu\n", static_cast<unsigned long long>(beside.xruns()));
        }
        std::fflush(stdout);
    }
    return 0;
}

/** The twin server and its clients in a child process started from this program's own file
    (named `program`), whose main hands kTwinFlag and its three arguments to run_twin_process.  */
class TwinProcess {
public:
    TwinProcess(const char* program, std::uint32_t period, std::uint32_t rate, bool realtime)
        : child_([&] {
              const std::string p = std::to_string(period);
              const std::string r = std::to_string(rate);
              ::execl("/proc/self/exe", program, kTwinFlag, p.c_str(), r.c_str(), realtime ? "1" : "0",
                      static_cast<char*>(nullptr));
          })
    {
        if (!child_.running()) {
            why_ = "o processo do servidor gemeo nao comecou";
            return;
        }
        const std::string first = child_.line();
        if (first.rfind("pronto ", 0) == 0) {
            ready_ = true;
        } else {
            why_ = first.empty() ? "o processo do servidor gemeo nao respondeu" : "servidor gemeo: " + first;
        }
    }
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    void start_counting()
    {
        child_.send("zerar");
        (void)child_.line();
    }
    [[nodiscard]] std::uint64_t xruns()
    {
        return child_.ask_count("?");
    }

private:
    PipedChild child_;
    bool ready_ = false;
    std::string why_;
};

}  // namespace tavrilen::bench
