#include "engine/record.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/testing/device_fixtures.h"
#include "platform/audio/forwarding_host.h"
#include "platform/audio/testing/audio_test_support.h"

namespace tavrilen::engine {
namespace {

using namespace std::chrono_literals;
using audio::ConfigRange;
using audio::SampleFormat;
using testing::engine_device;
using testing::ScopedVirtualHost;
using testing::TempDir;
using testing::wait_until;

constexpr std::uint64_t kUnservable = std::numeric_limits<std::uint64_t>::max();

/** An output latency that stays as given.  */
std::shared_ptr<const std::atomic<std::uint64_t>> latency(std::uint64_t frames)
{
    return std::make_shared<const std::atomic<std::uint64_t>>(frames);
}

struct InputChoice {
    const char* name;
    std::vector<ConfigRange> ranges;
    std::uint64_t needed;
    std::uint16_t channels;  // 0: refused with `message`
    SampleFormat format;
    const char* message;
};

class InputConfigChoice : public ::testing::TestWithParam<InputChoice> {};

TEST_P(InputConfigChoice, FewestChannelsThenTheBetterFormat)
{
    const InputChoice& c = GetParam();
    const auto chosen = choose_input_config(c.ranges, 44100, c.needed);
    if (c.channels == 0) {
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message(), c.message);
        return;
    }
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(chosen->channels, c.channels);
    EXPECT_EQ(chosen->format, c.format);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputConfigChoice,
    ::testing::Values(
        InputChoice{"channelFourNeedsFour", {{2, 44100, 44100, {}, SampleFormat::F32}, {4, 44100, 44100, {}, SampleFormat::I16}}, 4, 4, SampleFormat::I16, ""},
        InputChoice{"floatOverSixteenBits", {{2, 44100, 44100, {}, SampleFormat::I16}, {2, 44100, 44100, {}, SampleFormat::F32}}, 1, 2, SampleFormat::F32, ""},
        InputChoice{"fewestChannels", {{8, 44100, 44100, {}, SampleFormat::F32}, {2, 44100, 96000, {}, SampleFormat::I24}}, 2, 2, SampleFormat::I24, ""},
        InputChoice{"otherRateOnly",
                    {{2, 48000, 48000, {}, SampleFormat::F32}, {4, 48000, 96000, {}, SampleFormat::I16}}, 1, 0, SampleFormat::F32,
                    "a entrada nao aceita 44100 Hz com 1 canal(is) (a mesma taxa do motor). Ela "
                    "oferece: 2ch F32 48000-48000 Hz; 4ch I16 48000-96000 Hz"},
        InputChoice{"unservableIndex", {{2, 44100, 44100, {}, SampleFormat::F32}}, kUnservable, 0, SampleFormat::F32,
                    "a entrada nao aceita 44100 Hz com 18446744073709551615 canal(is) (a mesma taxa "
                    "do motor). Ela oferece: 2ch F32 44100-44100 Hz"},
        InputChoice{"nothing", {}, 1, 0, SampleFormat::F32,
                    "a entrada nao aceita 44100 Hz com 1 canal(is) (a mesma taxa do motor). Ela "
                    "oferece: nada"}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(RecordInput, RefusalsBeforeAnythingOpens)
{
    ScopedVirtualHost host({engine_device("Placa", "placa", 2, 2)});
    const InputDevice input{Backend::WasapiShared, "Placa", "placa", 2};
    auto stamp = std::make_shared<PositionStamp>();
    struct Case {
        InputDevice device;
        std::vector<std::uint64_t> channels;
        const char* message;
    };
    const std::vector<Case> cases{
        {input, {}, "escolha 1 canal (mono) ou 2 (estereo) para gravar"},
        {input, {0, 1, 2}, "escolha 1 canal (mono) ou 2 (estereo) para gravar"},
        {{Backend::Asio, "Sumiu", "sumiu", 2}, {0}, "entrada 'Sumiu' nao encontrada (desconectada?)"},
        // An index as config.json may hold it: refused like any channel the input lacks.
        {input, {0, kUnservable},
         "a entrada nao aceita 44100 Hz com 18446744073709551615 canal(is) (a mesma taxa do "
         "motor). Ela oferece: 2ch F32 44100-44100 Hz; 2ch I32 44100-44100 Hz; 2ch I24 "
         "44100-44100 Hz; 2ch I16 44100-44100 Hz"},
        {input, {kUnservable - 1}, nullptr},
        {input, {2}, nullptr},
    };
    for (const Case& c : cases) {
        auto r = open_record_input(c.device, c.channels, 44100, stamp, latency(1000), 0.0);
        ASSERT_FALSE(r);
        if (c.message != nullptr) {
            EXPECT_EQ(r.error().message(), c.message);
        } else {
            EXPECT_TRUE(r.error().message().starts_with("a entrada nao aceita 44100 Hz com "))
                << r.error().message();
        }
    }
}

/** Publishes a transport that plays at the engine rate from `start`, as the main output does.  */
class FakeTransport {
public:
    explicit FakeTransport(std::shared_ptr<PositionStamp> stamp) : stamp_(std::move(stamp)) {}
    ~FakeTransport() { stop(); }

    void play(std::uint64_t start)
    {
        start_ = start;
        t0_ = monotonic_ns();
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const std::uint64_t now = monotonic_ns();
                stamp_->publish_rt(position_at(now), now, true);
                std::this_thread::sleep_for(2ms);
            }
            stamp_->publish_rt(0, monotonic_ns(), false);
        });
    }
    void stop()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    /** The frame under the play head at `now`.  */
    [[nodiscard]] std::uint64_t position_at(std::uint64_t now) const { return start_ + (now - t0_) * 44100 / 1'000'000'000; }

private:
    std::shared_ptr<PositionStamp> stamp_;
    std::uint64_t start_ = 0;
    std::uint64_t t0_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/** Waits until the input's callback ran `blocks` times more (each raises the peaks).  */
bool wait_for_blocks(Recorder& r, int blocks)
{
    for (int i = 0; i < blocks; ++i) {
        r.shared()->peaks[0].store(0);
        if (!wait_until([&] { return r.shared()->peaks[0].load() != 0; })) return false;
    }
    return true;
}

struct Recording {
    TempDir dir;
    std::unique_ptr<ScopedVirtualHost> host;
    std::shared_ptr<PositionStamp> stamp = std::make_shared<PositionStamp>();

    Recording()
    {
        // Input channel 0 holds 0.25, channel 1 holds 0.5, for ten seconds.
        std::vector<float> input(441000 * 2);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = i % 2 == 0 ? 0.25F : 0.5F;
        testing::write_wav(dir / "in.wav", testing::WavFormat::Float32, 2, 44100, input);
        auto spec = engine_device("Placa", "placa", 2, 2);
        spec.input_file = dir / "in.wav";
        host = std::make_unique<ScopedVirtualHost>(std::vector{spec, engine_device("Muda", "muda", 2, 2)});
    }
};

TEST(RecordInput, TakesTheSelectedChannelsInTheirOrderWhileThePlayRuns)
{
    Recording rec;
    auto recorder = open_record_input({Backend::Asio, "Placa", "placa", 2}, {1, 0}, 44100,
                                      rec.stamp, latency(1000), 10.0);
    ASSERT_TRUE(recorder) << recorder.error().message();
    Recorder& r = **recorder;
    EXPECT_EQ(r.shared()->record_offset_frames.load(), 441);
    EXPECT_TRUE(wait_until([] { return testing::thread_named("gravacao"); }));
    r.arm();
    ASSERT_TRUE(wait_for_blocks(r, 3));
    EXPECT_FALSE(recorder_status(r).capturing) << "armed, but the transport is stopped";

    // The first captured frame sat one device period (512 frames) before its callback, which
    // came within a period of the stamp: around the play head, less the output latency (1000)
    // and the 10 ms offset (441). It never lies past where the play head was once the capture
    // had begun. How far before the transport's start it may lie depends on how late the
    // callbacks run: a busy machine gets more takes until one came on time.
    constexpr double kBefore = 1000 + 441;
    std::unique_ptr<FakeTransport> transport;
    double start_frame = 0.0;
    const bool timely = wait_until([&] {
        if (transport) {
            transport->stop();
            if (!wait_until([&] { return r.shared()->has_take.load(); })) return false;
            r.arm();
        }
        transport = std::make_unique<FakeTransport>(rec.stamp);
        transport->play(100000);
        if (!wait_until([&] { return r.shared()->capturing.load(); })) return false;
        const double head = static_cast<double>(transport->position_at(monotonic_ns()));
        start_frame = static_cast<double>(r.shared()->take_start.load());
        EXPECT_LE(start_frame, head - kBefore + 2);
        return start_frame > 100000 - kBefore - 1200;
    });
    ASSERT_TRUE(timely) << "the take starts at " << start_frame << ", far before the play head";
    // A quarter of a second and more in the take (read without taking the peaks).
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock{r.shared()->take_lock};
        return r.shared()->take.size() >= 2 * 44100 / 4;
    }));
    // The input part of the latency is measured from when the callback ran: a late one only
    // makes it larger, so wait for one on time.
    RecorderStatus playing;
    EXPECT_TRUE(wait_until([&] {
        playing = recorder_status(r);
        return playing.latency_ms < 512.0 / 44.1 + 1000.0 / 44.1 + 15.0;
    })) << playing.latency_ms;
    EXPECT_GT(playing.latency_ms, 512.0 / 44.1 + 1000.0 / 44.1 - 3.0);
    ASSERT_TRUE(wait_for_blocks(r, 2));  // both channels' peaks raised since the last status
    playing = recorder_status(r);
    EXPECT_TRUE(playing.armed);
    ASSERT_TRUE(playing.take_start_s);
    EXPECT_NEAR(*playing.take_start_s * 44100.0, start_frame, 0.5);
    ASSERT_EQ(playing.peaks_db.size(), 2U);
    EXPECT_NEAR(playing.peaks_db[0], 20.0 * std::log10(0.5), 0.01) << "channel 1 comes first";
    EXPECT_NEAR(playing.peaks_db[1], 20.0 * std::log10(0.25), 0.01);
    EXPECT_FALSE(take_recording(r)) << "no take while capturing";

    transport->stop();  // the transport stops playing: the capture ends by itself
    ASSERT_TRUE(wait_until([&] { return r.shared()->has_take.load(); }));
    const RecorderStatus stopped = recorder_status(r);
    EXPECT_FALSE(stopped.armed);
    EXPECT_FALSE(stopped.capturing);
    EXPECT_GT(stopped.take_s, 0.2);
    EXPECT_EQ(stopped.dropped, 0U);

    const auto take = take_recording(r);
    ASSERT_TRUE(take);
    EXPECT_EQ(take->channels, 2U);
    EXPECT_EQ(take->rate, 44100U);
    EXPECT_EQ(take->take_start, r.shared()->take_start.load());
    ASSERT_GE(take->samples.size(), 2U);
    EXPECT_EQ(take->samples[0], 0.5F);
    EXPECT_EQ(take->samples[1], 0.25F);
    EXPECT_TRUE(take_recording(r)) << "the take stays until cleared";
    clear_take(r);
    EXPECT_FALSE(take_recording(r));
    EXPECT_EQ(recorder_status(r).take_s, 0.0);
}

TEST(RecordInput, DisarmingEndsTheCaptureAndSilenceReadsAsTheFloor)
{
    Recording rec;
    auto recorder = open_record_input({Backend::WasapiShared, "Muda", "muda", 2}, {0}, 44100,
                                      rec.stamp, latency(0), 0.0);
    ASSERT_TRUE(recorder) << recorder.error().message();
    Recorder& r = **recorder;
    r.arm();
    FakeTransport transport(rec.stamp);
    transport.play(0);
    ASSERT_TRUE(wait_until([&] { return r.shared()->capturing.load(); }));
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock{r.shared()->take_lock};
        return !r.shared()->take.empty();
    }));
    EXPECT_EQ(recorder_status(r).peaks_db, (std::vector<float>{-120.0F}));
    r.disarm();
    EXPECT_TRUE(r.shared()->has_take.load());
    EXPECT_FALSE(r.shared()->capturing.load());
    const auto take = take_recording(r);
    ASSERT_TRUE(take);
    EXPECT_EQ(take->channels, 1U);
    // Blocks captured before the disarm may still sit in the ring on a busy machine; once the
    // drain has caught up, the take comes to rest while the device goes on delivering blocks
    // (one every few milliseconds), which a capture that went on would never allow.
    EXPECT_TRUE(wait_until([&] {
        const std::size_t before = take_recording(r)->samples.size();
        std::this_thread::sleep_for(200ms);
        return take_recording(r)->samples.size() == before;
    })) << "nothing after disarming";

    ASSERT_TRUE((*rec.host)->lose_device("muda"));
    EXPECT_TRUE(wait_until([&] { return recorder_status(r).lost; }));
}

/** The host's devices, but an input stream that never runs: the test calls its callback
    itself, with the capture times a server gives when it misses cycles or runs late.  */
class HandDrivenInput final : public audio::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;

    [[nodiscard]] Result<std::unique_ptr<audio::AudioStream>> build_input_stream(
        Backend, std::string_view, const audio::StreamConfig& config,
        std::unique_ptr<audio::InputCallback> cb) override
    {
        callback = std::move(cb);
        return std::unique_ptr<audio::AudioStream>(std::make_unique<audio::testing::IdleStream>(config));
    }

    std::unique_ptr<audio::InputCallback> callback;

};

TEST(RecordInput, CyclesMissedOrRunLateKeepEveryClickOfTheTakeOnTheGrid)
{
    constexpr std::uint64_t kBlock = 256;
    constexpr std::uint64_t kBeat = 2205;
    ScopedVirtualHost virt({engine_device("Placa", "placa", 2, 2)});
    auto hand = std::make_shared<HandDrivenInput>(virt.shared());
    audio::set_process_audio_host(hand);
    auto stamp = std::make_shared<PositionStamp>();
    auto recorder = open_record_input({Backend::Asio, "Placa", "placa", 2}, {0}, 44100, stamp, latency(0), 0.0);
    ASSERT_TRUE(recorder) << recorder.error().message();
    ASSERT_TRUE(hand->callback);
    Recorder& r = **recorder;
    r.arm();

    // Both clocks: the stamp's (monotonic_ns) and the stream's (steady_clock).
    const std::int64_t origin = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count() -
                                static_cast<std::int64_t>(monotonic_ns());
    // Every cycle lies in the past, as a device's capture times do.
    constexpr std::uint64_t kCycles = 121;
    const std::uint64_t span = kCycles * kBlock * 1'000'000'000ULL / 44100;
    ASSERT_TRUE(wait_until([&] { return monotonic_ns() > 2 * span; }));
    const std::uint64_t t0 = monotonic_ns() - span;
    const auto cycle_ns = [&](std::uint64_t cycle) { return t0 + cycle * kBlock * 1'000'000'000ULL / 44100; };
    std::vector<float> block(kBlock * 2);
    // Cycle by cycle: the output plays position `played` (it holds still in the cycles the
    // whole server misses); the input hears, with no latency either way, what the output plays.
    std::uint64_t played = 0;
    const auto deliver = [&](std::uint64_t cycle, std::uint64_t position, std::uint64_t dated) {
        for (std::uint64_t f = 0; f < kBlock; ++f) {
            block[f * 2] = (position + f) % kBeat == 0 ? 1.0F : 0.0F;
            block[f * 2 + 1] = 0.0F;
        }
        (void)cycle;
        const auto capture = static_cast<std::int64_t>(cycle_ns(dated)) + origin;
        hand->callback->receive_rt({std::as_bytes(std::span<const float>(block)), audio::SampleFormat::F32, 2,
                                    static_cast<std::uint32_t>(kBlock)},
                                   audio::InputTime{capture, capture});
    };
    std::uint64_t late_position = 0;
    for (std::uint64_t cycle = 0; cycle + 1 < kCycles; ++cycle) {
        const bool server_missed = cycle == 60 || cycle == 61;  // the whole graph: no output either
        if (server_missed) continue;
        stamp->publish_rt(played, cycle_ns(cycle), true);
        const bool input_missed = cycle == 20 || cycle == 21 || cycle == 90;
        if (cycle == 40) {
            late_position = played;  // runs late, in the next cycle, with the next cycle's time
        } else if (cycle == 41) {
            deliver(40, late_position, 41);
            deliver(41, played, 41);
        } else if (!input_missed) {
            deliver(cycle, played, cycle);
        }
        played += kBlock;
    }
    stamp->publish_rt(played, cycle_ns(kCycles - 1), false);
    deliver(kCycles - 1, played, kCycles - 1);  // the transport stopped: the take ends
    ASSERT_TRUE(r.shared()->has_take.load());
    const auto take = take_recording(r);
    ASSERT_TRUE(take);

    std::size_t clicks = 0;
    for (std::size_t i = 0; i < take->samples.size(); ++i) {
        if (take->samples[i] != 1.0F) continue;
        ++clicks;
        const std::int64_t at = take->take_start + static_cast<std::int64_t>(i);
        const std::int64_t off = at - (at + static_cast<std::int64_t>(kBeat) / 2) / static_cast<std::int64_t>(kBeat) *
                                          static_cast<std::int64_t>(kBeat);
        EXPECT_LE(std::abs(off), 32) << "click at take frame " << i;
    }
    EXPECT_GE(clicks, 10U);
    EXPECT_EQ(recorder_status(r).dropped, 3 * kBlock) << "the input's own missed cycles, filled with silence";
    recorder->reset();
    hand->callback.reset();
    audio::set_process_audio_host(virt.shared());
}

}  // namespace
}  // namespace tavrilen::engine
