// A take recorded through a JACK server, from the engine's output back into its recording input
// through a client that stands for an interface with a cable between its jacks: its ports report
// latencies beyond one period, which the take's placement counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/engine.h"
#include "engine/record.h"
#include "engine/song_control.h"
#include "engine/testing/device_fixtures.h"
#include "platform/audio/testing/jack_loopback.h"
#include "platform/audio/testing/jack_test_server.h"

namespace tavrilen::engine {
namespace {

using audio::testing::JackLoopback;
using audio::testing::JackTestServer;

constexpr std::uint64_t kBeat = 22050;  // a click every half second at 44.1 kHz
constexpr std::uint32_t kPlayback = 700;
constexpr std::uint32_t kCapture = 500;

struct SystemHost {
    SystemHost() { audio::set_process_audio_host(audio::make_system_host()); }
    ~SystemHost()
    {
        audio::set_process_audio_host(nullptr);
        audio::note_server_names({});
    }
};

/** How far each click of the take lies from the nearest beat, in frames.  */
std::vector<std::int64_t> click_offsets(const Take& take)
{
    std::vector<std::int64_t> out;
    bool above = false;
    for (std::size_t i = 0; i < take.samples.size(); ++i) {
        const bool now = take.samples[i] > 0.4F;
        if (now && !above) {
            const std::int64_t at = take.take_start + static_cast<std::int64_t>(i);
            const std::int64_t beat = (at + static_cast<std::int64_t>(kBeat) / 2) / static_cast<std::int64_t>(kBeat);
            out.push_back(at - beat * static_cast<std::int64_t>(kBeat));
        }
        above = now;
    }
    return out;
}

TEST(JackRecord, ATakeThroughALoopbackCountsTheLatenciesTheServerReports)
{
    JackTestServer server(256, 44100);
    if (!server.available()) GTEST_SKIP() << server.why();
    SystemHost host;
    testing::TempDir dir;
    const std::uint64_t frames = 44100 * 30;
    std::vector<float> clicks(frames, 0.0F);
    for (std::uint64_t at = kBeat; at + 8 < frames; at += kBeat) {
        std::fill_n(clicks.begin() + static_cast<std::ptrdiff_t>(at), 8, 0.8F);
    }
    const auto folder = dir / "song";
    std::filesystem::create_directories(folder);
    testing::write_wav(folder / "Click.wav", testing::WavFormat::Float32, 1, 44100, clicks);

    EngineSettings settings = testing::monitor_settings("JACK (" + server.name() + ")");
    settings.force_full_volume = false;
    settings.routing.routes = {{RouteSource::Click, 0, 0, 0.0F}};
    auto started = start_engine(settings);
    ASSERT_TRUE(started) << started.error().message();
    Engine& e = **started;
    ASSERT_TRUE(load_song(e, {{folder / "Click.wav", StripKind::Click}}, std::nullopt));

    JackLoopback loop(server.name(), kPlayback, kCapture);
    ASSERT_TRUE(loop.ok());
    auto recorder = open_record_input({Backend::Asio, "JACK (" + server.name() + ")", server.id(), 2}, {0}, 44100,
                                      e.position_stamp, e.output_latency, 0.0);
    ASSERT_TRUE(recorder) << recorder.error().message();
    Recorder& r = **recorder;
    ASSERT_TRUE(testing::wait_until(
        [&] { return loop.connect_from("tavrilen:saida_1") && loop.connect_to("tavrilen-entrada:entrada_1"); }));
    // The output counts the interface's playback latency, larger than the server's own two
    // periods; the input its capture latency, larger than one period.
    EXPECT_TRUE(testing::wait_until([&] { return e.output_latency->load() == kPlayback; })) << e.output_latency->load();
    EXPECT_TRUE(testing::wait_until([&] {
        return recorder_status(r).latency_ms >= (kPlayback + kCapture) / 44.1 - 0.05;
    })) << recorder_status(r).latency_ms;

    // The take is placed by the times the server dates its cycles with, less both latencies:
    // its first click lands on the beat. A cycle the busy server runs late around the start of
    // a take moves it by a period, so the take is recorded again until one starts on time.
    std::vector<std::int64_t> firsts;
    const bool on_the_beat = testing::wait_until(
        [&] {
            r.arm();
            if (!start_playback(e)) return false;
            if (!testing::wait_until([&] { return e.transport->position.load() > kBeat * 2 + kBeat / 2; },
                                     std::chrono::seconds(30))) {
                return false;
            }
            stop_playback(*e.transport);
            if (!testing::wait_until([&] { return r.shared()->has_take.load(); })) return false;
            const auto take = take_recording(r);
            if (!take) return false;
            const auto offsets = click_offsets(*take);
            if (offsets.empty()) return false;
            firsts.push_back(offsets.front());
            // The stopped song is opened again from its start before the next play.
            if (!testing::wait_until([&] { return e.transport->position.load() == 0; })) return false;
            return std::abs(offsets.front()) <= 2;
        },
        std::chrono::seconds(120));
    std::string seen;
    for (const std::int64_t f : firsts) seen += std::to_string(f) + " ";
    EXPECT_TRUE(on_the_beat) << "first clicks at " << seen << "frames from the beat";
}

}  // namespace
}  // namespace tavrilen::engine
