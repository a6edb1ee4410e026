// The program's sound across changes of the JACK server's period (what jack_bufsize does, and
// what PipeWire's JACK does by itself when another program joins the graph).
//
//   BM_PeriodChange/R   the engine plays its test tone on a private dummy server at R Hz
//                       (44100: no conversion; 48000: converted from 44.1 kHz) while a client
//                       records the server's port; the period goes 256 -> 128 -> 1024 -> 256,
//                       1.5 s apart. For each change: gap_ms_N, the longest stretch of the
//                       recording from 0.25 s before the change on where the tone is below half
//                       its level (target: under 100 ms, i.e. no 0.1 s block without the tone
//                       beyond the period around the change); lost = 1 when the engine marked
//                       the interface lost. The recording's own frames (one per server frame)
//                       are the clock, so the figures hold on a busy machine.
#include <benchmark/benchmark.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/song_control.h"
#include "platform/audio/jack_clients.h"
#include "platform/audio/testing/jack_test_server.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::engine;

constexpr float kTone = 0.1F;  // the engine's test tone level
constexpr double kWindowS = 0.005;
constexpr double kSpacingS = 1.5;
constexpr std::uint32_t kPeriods[] = {128, 1024, 256};

/** Longest run, in seconds, of 5 ms windows whose peak is below half the tone's level, in
    recording[from, to).  */
double longest_gap_s(const std::vector<float>& recording, std::size_t from, std::size_t to, double rate)
{
    const auto window = static_cast<std::size_t>(kWindowS * rate);
    std::size_t run = 0;
    std::size_t best = 0;
    for (std::size_t at = from; at + window <= to; at += window) {
        float peak = 0.0F;
        for (std::size_t i = at; i < at + window; ++i) peak = std::max(peak, std::fabs(recording[i]));
        run = peak < kTone / 2 ? run + window : 0;
        best = std::max(best, run);
    }
    return static_cast<double>(best) / rate;
}

bool set_period(const std::string& server, std::uint32_t frames)
{
    auto client = audio::detail::open_jack_client("bench-periodo", server);
    if (!client) return false;
    const bool ok = jack_set_buffer_size(*client, frames) == 0;
    audio::detail::close_jack_client(*client);
    return ok;
}

struct SystemHost {
    SystemHost() { audio::set_process_audio_host(audio::make_system_host()); }
    ~SystemHost()
    {
        audio::set_process_audio_host(nullptr);
        audio::note_server_names({});
    }
};

void BM_PeriodChange(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        audio::testing::JackTestServer server(256, rate);
        if (!server.available()) {
            state.SkipWithError(server.why().c_str());
            return;
        }
        SystemHost host;
        EngineSettings settings = settings_for_master(InterfaceProfile{"JACK (" + server.name() + ")", Backend::Asio, 30, 0.0});
        settings.force_full_volume = false;
        auto engine = start_engine(settings);
        if (!engine) {
            state.SkipWithError(engine.error().message().c_str());
            return;
        }
        set_test_tone(*(*engine)->transport, ToneTarget{0, 0});
        const auto total = static_cast<std::size_t>(rate * (kSpacingS * 4 + 2));
        audio::testing::JackTestClient recorder(server.name(), audio::testing::JackTestClient::Mode::Record, 1, total);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!recorder.connect(recorder.ports_matching("^tavrilen:saida_1$"))) {
            if (std::chrono::steady_clock::now() > until) {
                state.SkipWithError("nao consegui ligar a saida do motor ao gravador");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto wait_recorded = [&](std::size_t frames) {
            while (recorder.frames() < frames && recorder.frames() < total) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        const std::size_t start = recorder.frames();
        wait_recorded(start + static_cast<std::size_t>(rate * kSpacingS));
        std::vector<std::size_t> marks;
        for (const std::uint32_t period : kPeriods) {
            marks.push_back(recorder.frames());
            if (!set_period(server.name(), period)) {
                state.SkipWithError("o servidor recusou o periodo");
                return;
            }
            wait_recorded(marks.back() + static_cast<std::size_t>(rate * kSpacingS));
        }
        const std::size_t end = recorder.frames();
        const bool lost = engine_status(**engine).any_lost;
        engine->reset();

        std::printf("%u Hz:", rate);
        for (std::size_t k = 0; k < marks.size(); ++k) {
            const std::size_t from = marks[k] - static_cast<std::size_t>(0.25 * rate);
            const std::size_t to = k + 1 < marks.size() ? marks[k + 1] : end;
            const double gap_ms = 1000.0 * longest_gap_s(recorder.channel(0), from, to, rate);
            state.counters["gap_ms_" + std::to_string(k + 1)] = gap_ms;
            std::printf("  -> %u frames: gap %.1f ms", kPeriods[k], gap_ms);
        }
        std::printf("%s\n", lost ? "  (interface lost)" : "");
        state.counters["lost"] = lost ? 1.0 : 0.0;
    }
}
BENCHMARK(BM_PeriodChange)->Arg(44100)->Arg(48000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
