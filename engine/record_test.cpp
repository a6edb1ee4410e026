#include "engine/record.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/testing/device_fixtures.h"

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

}  // namespace
}  // namespace tavrilen::engine
