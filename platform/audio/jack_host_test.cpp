/*
 * Runs the JACK host against a real test server and checks listing, naming, refusals, audio in
 * both directions, server loss and late callbacks. Tests that need a server start their own and
 * are skipped when it is not available. Hosts that use one are limited to the names given, so
 * other servers on the machine do not affect the results. Separate JACK clients record or generate
 * the audio, and results from other threads come back through atomics that the tests poll.
 */
#include "platform/audio/jack_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/testing/jack_test_server.h"

namespace tavrilen::audio {
namespace {

using testing::JackTestClient;
using testing::JackTestServer;
using testing::wait_until;
using namespace std::chrono_literals;

// Declares the server in the scope of the test, so it cannot be wrapped in a block of its own.
// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body. Used
// first, it makes the server outlive the host and streams declared after it.
#define START_JACK(server)                                         \
    JackTestServer server;                                         \
    if (!server.available()) GTEST_SKIP() << server.why()

/** Error events of a stream, counted by kind.  */
struct Events {
    // Atomic because the stream's watcher thread counts while the test thread reads. Callbacks
    // hold a reference to the struct, so it must be declared before the stream.
    std::atomic<int> lost{0};
    std::atomic<int> underruns{0};
    std::atomic<int> invalidated{0};
    void count(const StreamError& e)
    {
        switch (e.kind) {
        case StreamErrorKind::DeviceNotAvailable: ++lost; break;
        case StreamErrorKind::BufferUnderrun: ++underruns; break;
        case StreamErrorKind::StreamInvalidated: ++invalidated; break;
        case StreamErrorKind::Other: break;
        }
    }
};

/** An output stream that writes `levels[c]` on channel c.  */
Result<std::unique_ptr<AudioStream>> constant_output(JackHost& host, const std::string& id,
                                                     std::vector<float> levels, Events& events,
                                                     std::optional<std::uint32_t> frames = {})
{
    // One level per channel: two levels open a two-channel stream.
    const auto channels = static_cast<std::uint16_t>(levels.size());
    return host.build_output_stream(
        Backend::Asio, id, StreamConfig{channels, 44100, frames, SampleFormat::F32},
        make_output_callback(
            [levels](const OutputBuffer& b, const OutputTime&) {
                auto s = b.samples<float>();
                // Samples are interleaved, so the remainder gives the channel: with 2 channels,
                // sample 5 belongs to channel 1.
                for (std::size_t i = 0; i < s.size(); ++i) s[i] = levels[i % b.channels];
            },
            [&events](const StreamError& e) { events.count(e); }));
}

TEST(JackHost, ListsEachReachableServerWithItsPortsRateAndBuffer)
{
    START_JACK(server);
    // The second name has no server behind it and must be left out without making the listing
    // fail.
    JackHost host({server.name(), "tavrilen-servidor-inexistente"}, true);

    auto outputs = host.output_devices(Backend::Asio);
    ASSERT_TRUE(outputs) << outputs.error().message();
    ASSERT_EQ(outputs->size(), 1U);
    EXPECT_EQ(outputs->front(), (DeviceInfo{"JACK (" + server.name() + ")", server.id(), 2, 2}));
    auto inputs = host.input_devices(Backend::Asio);
    ASSERT_TRUE(inputs);
    // Holds because each entry carries both port counts whichever direction is listed.
    EXPECT_EQ(*inputs, *outputs);
    EXPECT_EQ(host.default_output_device(Backend::Asio), outputs->front());

    // The test server runs at 44100 Hz with 256 frames, so each range collapses to one value.
    const ConfigRange fixed{2, 44100, 44100, BufferSizeRange{256, 256}, SampleFormat::F32};
    EXPECT_EQ(host.supported_output_configs(Backend::Asio, server.id()).value(),
              std::vector<ConfigRange>{fixed});
    EXPECT_EQ(host.supported_input_configs(Backend::Asio, server.id()).value(),
              std::vector<ConfigRange>{fixed});

    EXPECT_FALSE(host.serves(Backend::WasapiShared));
    // An unserved backend is an error, not an empty list.
    EXPECT_FALSE(host.output_devices(Backend::WasapiExclusive));
    EXPECT_EQ(host.activate_exclusive(server.id()).hr, E_NOTFOUND);
    // This server was never probed with success, so no remembered figures can hide the opening
    // error.
    EXPECT_EQ(host.supported_output_configs(Backend::Asio, "jack:tavrilen-servidor-inexistente")
                  .error()
                  .message(),
              "servidor JACK 'tavrilen-servidor-inexistente' nao esta rodando");
}

TEST(JackHost, ServerNamesComeFromDefaultEnvironmentAndSettingsOnce)
{
    ::setenv("JACK_DEFAULT_SERVER", "palco", 1);
    // "palco" also comes from the environment and "default" is built in, so only "ensaio" is new
    // here.
    note_server_names({"JACK (ensaio)", "palco", "default"});
    const JackHost host({"extra"});
    // Names are read when server_names is called, not when the host is built, so the settings and
    // the variable must stay in place until this check is done.
    EXPECT_EQ(host.server_names(), (std::vector<std::string>{"default", "palco", "ensaio", "extra"}));
    note_server_names({});
    ::unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(jack_server_from_text("JACK (x y)"), "x y");
    EXPECT_EQ(jack_server_from_text("Focusrite"), "Focusrite");
    EXPECT_EQ(jack_server_of("jack:a"), "a");
    // An id with another prefix belongs to no JACK server.
    EXPECT_EQ(jack_server_of("hw:0"), std::nullopt);
}

TEST(JackHost, OutputPortsFollowThePhysicalOrderAndCarryEachChannel)
{
    START_JACK(server);
    JackHost host({server.name()}, true);
    Events events;
    auto stream = constant_output(host, server.id(), {0.25F, -0.5F}, events, 256U);
    ASSERT_TRUE(stream) << stream.error().message();
    EXPECT_EQ((*stream)->config().buffer_frames, 256U);
    // The first play activates the client and connects its ports, so the wiring can be checked
    // only after it.
    ASSERT_TRUE((*stream)->play());

    JackTestClient recorder(server.name(), JackTestClient::Mode::Record, 2);
    ASSERT_TRUE(recorder.ok());
    const auto ours = recorder.ports_matching(":saida_[0-9]+$");
    ASSERT_EQ(ours.size(), 2U);
    EXPECT_EQ(recorder.connections("system:playback_1"), std::vector<std::string>{ours[0]});
    EXPECT_EQ(recorder.connections("system:playback_2"), std::vector<std::string>{ours[1]});
    ASSERT_TRUE(recorder.connect(ours));

    // Over 4096 frames is more than 16 periods of 256. Only the last frame is compared, as earlier
    // ones may predate the recorder's connection and hold silence.
    ASSERT_TRUE(wait_until([&] { return recorder.frames() > 4096; }));
    const std::size_t last = recorder.frames() - 1;
    EXPECT_EQ(recorder.channel(0)[last], 0.25F);
    EXPECT_EQ(recorder.channel(1)[last], -0.5F);
    EXPECT_GT((*stream)->stats().frames, 4096U);
    EXPECT_FALSE((*stream)->stats().lost);

    (*stream)->stop();
    // stop waits for a delivery in progress, so this count is final. The 50 ms that follow cover
    // about 8 periods of 5.8 ms, in which a further callback would show.
    const auto frames = (*stream)->stats().frames;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ((*stream)->stats().frames, frames);  // stopped means no more callbacks
}

TEST(JackHost, RefusesWhatTheServerDoesNotRun)
{
    START_JACK(server);
    JackHost host({server.name()}, true);
    const std::string s = server.name();
    struct Case {
        StreamConfig config;
        std::string error;
    };
    // Each case has one wrong field, so its message can come from one check only. Channels and
    // format are checked before connecting, rate and buffer after.
    const std::vector<Case> cases{
        {{2, 48000, std::nullopt, SampleFormat::F32},
         "taxa 48000 Hz nao suportada (o servidor JACK '" + s + "' roda a 44100 Hz)"},
        {{2, 44100, 512U, SampleFormat::F32}, "o servidor JACK '" + s + "' usa buffer de 256 frames"},
        {{2, 44100, std::nullopt, SampleFormat::I16}, "formato I16 nao suportado (o JACK usa F32)"},
        {{0, 44100, std::nullopt, SampleFormat::F32}, "0 canais pedidos; o JACK aceita de 1 a 256"},
    };
    for (const Case& c : cases) {
        // The callbacks can be empty because a refused stream never plays.
        auto built = host.build_output_stream(Backend::Asio, server.id(), c.config,
                                              make_output_callback([](auto&, auto&) {}, [](auto&) {}));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(), c.error);
    }
    auto gone = host.build_output_stream(Backend::Asio, "jack:tavrilen-servidor-inexistente",
                                         {2, 44100, std::nullopt, SampleFormat::F32},
                                         make_output_callback([](auto&, auto&) {}, [](auto&) {}));
    EXPECT_EQ(gone.error().message(), "servidor JACK 'tavrilen-servidor-inexistente' nao esta rodando");
    // The driver's own size is the server's.
    Events events;
    // No buffer size is given, so the stream takes the server's and reports it in its
    // configuration.
    auto stream = constant_output(host, server.id(), {0.0F, 0.0F}, events);
    ASSERT_TRUE(stream);
    EXPECT_EQ((*stream)->config().buffer_frames, 256U);
}

TEST(JackHost, InputTakesWhatReachesItsPorts)
{
    START_JACK(server);
    JackHost host({server.name()}, true);
    std::atomic<float> first{0.0F};
    std::atomic<float> second{0.0F};
    std::atomic<std::uint64_t> frames{0};
    auto stream = host.build_input_stream(
        Backend::Asio, server.id(), {2, 44100, std::nullopt, SampleFormat::F32},
        make_input_callback(
            [&](const InputBuffer& b, const InputTime& t) {
                auto s = b.samples<const float>();
                // The last frame of the interleaved block: with 256 frames of 2 channels, samples
                // 510 and 511.
                first.store(s[s.size() - 2]);
                second.store(s[s.size() - 1]);
                // Frames count only when their capture is dated before the callback, so the final
                // check on this total also tests the times.
                if (t.capture_ns < t.callback_ns) frames += b.frames;
            },
            [](const StreamError&) {}));
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE((*stream)->play());

    JackTestClient generator(server.name(), JackTestClient::Mode::Play, 2);
    // Both levels are exact in binary floating point, so they can be compared for equality after
    // passing through JACK.
    generator.set_level(0, 0.75F);
    generator.set_level(1, -0.125F);
    ASSERT_TRUE(generator.connect(generator.ports_matching(":entrada_[0-9]+$")));
    EXPECT_EQ(generator.connections("system:capture_1").size(), 1U);  // wired to the hardware too
    // JACK sums whatever is connected to an input port, so the exact levels also require the
    // hardware port to add silence.
    EXPECT_TRUE(wait_until([&] { return first.load() == 0.75F && second.load() == -0.125F; }));
    EXPECT_GT(frames.load(), 0U);
}

TEST(JackHost, StoppedServerIsALostDeviceReportedOnce)
{
    // Held by pointer instead of through the macro, so that the server can be destroyed in the
    // middle of the test.
    auto server = std::make_unique<JackTestServer>();
    if (!server->available()) GTEST_SKIP() << server->why();
    // Copied now because the id is still needed after the server object is gone.
    const std::string id = server->id();
    JackHost host({server->name()}, true);
    Events events;
    auto stream = constant_output(host, id, {0.1F, 0.1F}, events);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    // Four periods of 256 make 1024 frames, so the server is stopped under a stream that is really
    // delivering.
    ASSERT_TRUE(wait_until([&] { return (*stream)->stats().frames > 1024; }));

    server.reset();  // the server stops under the stream
    ASSERT_TRUE(wait_until([&] { return events.lost.load() == 1; }));
    EXPECT_TRUE((*stream)->stats().lost);
    // With the server gone, listing still succeeds and gives an empty list.
    EXPECT_TRUE(host.output_devices(Backend::Asio)->empty());
    // A lost stream does not recover: play refuses once the end has been recorded.
    EXPECT_FALSE((*stream)->play());
    // Leaves time for a second report to arrive, as the count of 1 was reached by polling.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.lost.load(), 1);
    stream->reset();  // closing on a dead server returns
}

TEST(JackHost, LateCallbackIsAnUnderrunAndStopFromTheCallbackOnlyAsks)
{
    START_JACK(server);
    JackHost host({server.name()}, true);
    Events events;
    std::atomic<int> calls{0};
    // The callback needs the stream that is built from it. The pointer is set before play, so no
    // callback sees it null.
    AudioStream* self = nullptr;
    auto stream = host.build_output_stream(
        Backend::Asio, server.id(), {2, 44100, std::nullopt, SampleFormat::F32},
        make_output_callback(
            [&](const OutputBuffer&, const OutputTime&) {
                const int n = ++calls;
                // 60 ms is about 10 periods of 5.8 ms. It comes at call 20 because xruns before
                // the second cycle after wiring are not counted.
                if (n == 20) std::this_thread::sleep_for(60ms);  // many periods late
                // Here stop only clears the running flag and returns; waiting for the delivery
                // would mean waiting for itself.
                if (n == 400) self->stop();
            },
            [&](const StreamError& e) { events.count(e); }));
    ASSERT_TRUE(stream);
    self = stream->get();
    ASSERT_TRUE((*stream)->play());
    EXPECT_TRUE(wait_until([&] { return events.underruns.load() >= 1; }));
    EXPECT_GE((*stream)->stats().underruns, 1U);
    ASSERT_TRUE(wait_until([&] { return calls.load() >= 400; }));
    std::this_thread::sleep_for(50ms);
    // The call that stops the stream is the last one: the next cycle finds the flag cleared and
    // writes silence.
    EXPECT_EQ(calls.load(), 400);
    // Running late is an underrun only and must not count as a lost device.
    EXPECT_EQ(events.lost.load(), 0);
}

}  // namespace
}  // namespace tavrilen::audio
