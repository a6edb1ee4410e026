// Streams and exclusive clients of the virtual host running on their clocks. Timing checks
// use the speed factor and judge rates by the lower envelope of callback times (a callback can
// come late on a busy machine, never early), and clock offsets by the times each device gives
// its buffers, so that load does not make them fail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/sample_codec.h"
#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/virtual_device.h"
#include "platform/audio/virtual_host.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::audio {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::device_spec;
using testing::staircase;
using testing::wait_until;

// Speed divides wall time: at 20, a 960-frame buffer at 48 kHz lasts 1 ms instead of 20. The
// checks are EXPECT because ASSERT needs a function that returns void.
std::shared_ptr<VirtualHost> make_host(std::vector<VirtualDeviceSpec> specs, double speed)
{
    auto host = VirtualHost::create(std::move(specs));
    EXPECT_TRUE(host) << host.error().message();
    EXPECT_TRUE((*host)->set_speed(speed));
    return *host;
}

/** What a probe callback saw; shared with the test.  */
struct Probe {
    // Both vectors get their full size here, so recording a time in the callback never allocates.
    // Calls past the capacity are still counted but leave no times.
    explicit Probe(std::size_t capacity = 100000) : times(capacity), scheduled(capacity) {}
    std::vector<std::int64_t> times;      // callback_ns of each call, as far as it fits
    std::vector<std::int64_t> scheduled;  // playback_ns of each call, likewise
    // Stored last in fill_rt, so a test that reads n here also sees the times and samples of the
    // first n calls.
    std::atomic<std::size_t> calls{0};
    // Counts interleaved samples, not frames: a stereo buffer of 480 frames adds 960.
    std::atomic<std::uint64_t> samples{0};
    std::atomic<int> underruns{0};
    std::atomic<int> losses{0};
    // Runs on the stream's thread with the zero-based call index, before that call is counted.
    std::function<void(std::size_t call)> on_call;  // set before play
};

/** Fills every buffer with the staircase, continuing from the last sample written.  */
class ProbeOutput final : public OutputCallback {
public:
    explicit ProbeOutput(std::shared_ptr<Probe> p) : p_(std::move(p)) {}

    // Only this callback writes the two counters, so a load at the start and a store at the end
    // are enough. On the second stereo call of 480 frames, first is 960 and the staircase goes on
    // from there with no jump.
    void fill_rt(const OutputBuffer& b, const OutputTime& t) noexcept override
    {
        const std::size_t n = p_->calls.load();
        if (n < p_->times.size()) {
            p_->times[n] = t.callback_ns;
            p_->scheduled[n] = t.playback_ns;
        }
        const std::size_t size = sample_bytes(b.format);
        const std::uint64_t first = p_->samples.load();
        for (std::size_t i = 0; i < b.sample_count(); ++i) {
            const float x = staircase(first + i);
            // Sample i goes alone into its own slot of the buffer, so one loop serves the
            // different sample widths.
            encode_samples(b.format, {&x, 1}, b.bytes.subspan(i * size, size));
        }
        p_->samples.store(first + b.sample_count());
        // Runs before calls is raised: while on_call(4) is running the counter still reads 4, and
        // a test waiting for 5 goes on only once the hook has returned.
        if (p_->on_call) p_->on_call(n);
        p_->calls.store(n + 1);
    }

    // Counts underruns and losses apart; errors of other kinds leave both counters alone.
    void on_error(const StreamError& e) noexcept override
    {
        if (e.kind == StreamErrorKind::BufferUnderrun) ++p_->underruns;
        if (e.kind == StreamErrorKind::DeviceNotAvailable) ++p_->losses;
    }

private:
    std::shared_ptr<Probe> p_;
};

// Returns a stream that is already playing, so on_call must be set before this call. The stream
// takes the callback, while the probe is shared and can still be read after the stream is gone.
std::unique_ptr<AudioStream> start_probe(VirtualHost& host, std::string_view id,
                                         const std::shared_ptr<Probe>& probe, StreamConfig config,
                                         Backend backend = Backend::Asio)
{
    auto s = host.build_output_stream(backend, id, config, std::make_unique<ProbeOutput>(probe));
    EXPECT_TRUE(s) << s.error().message();
    EXPECT_TRUE((*s)->play());
    return std::move(*s);
}

/** Frames per second of wall time: the slope of the lower envelope of (frames, callback time)
    between the least late call of the first third and that of the last third.  */
double measured_rate(const std::vector<std::int64_t>& times, std::size_t n, std::uint32_t buffer)
{
    // Seconds from the first call to call i, which makes t(0) zero.
    const auto t = [&](std::size_t i) { return static_cast<double>(times[i] - times[0]) * 1e-9; };
    // First guess: n calls span n - 1 buffers. Late calls at either end still distort it, and the
    // passes below reduce that.
    double rate = static_cast<double>((n - 1) * buffer) / t(n - 1);
    // Lateness is measured against a line at the current rate, so a better rate gives a better
    // choice of calls; three passes refine both.
    for (int pass = 0; pass < 3; ++pass) {
        const auto least_late = [&](std::size_t from, std::size_t to) {
            std::size_t best = from;
            double best_v = std::numeric_limits<double>::infinity();
            for (std::size_t i = from; i < to; ++i) {
                // How far call i lies behind the ideal line. At 960000 frames per second and
                // 960-frame buffers, call 10 is due at 10 ms; if it came at 10.3 ms, v is 0.3 ms.
                const double v = t(i) - static_cast<double>(i * buffer) / rate;
                if (v < best_v) {
                    best_v = v;
                    best = i;
                }
            }
            return best;
        };
        // With n at 1500 the two ranges are calls 0 to 499 and 1000 to 1499. The distance between
        // them keeps b - a large, so the small lateness left in either call hardly moves the
        // slope. Neither range may be empty, and n may not exceed the times recorded.
        const std::size_t a = least_late(0, n / 3);
        const std::size_t b = least_late(2 * n / 3, n);
        rate = static_cast<double>((b - a) * buffer) / (t(b) - t(a));
    }
    return rate;
}

TEST(VirtualStream, DeliversTheNominalFramesAtTheSpeedFactor)
{
    constexpr double kSpeed = 20;
    constexpr std::uint32_t kBuffer = 960;  // 1 ms of wall time per buffer
    auto host = make_host({device_spec("A", "a")}, kSpeed);
    auto probe = std::make_shared<Probe>();
    // Taken before the stream exists, so elapsed can only be too long and the upper bound on
    // frames below stays valid.
    const auto before = std::chrono::steady_clock::now();
    auto stream = start_probe(*host, "a", probe, {2, 48000, kBuffer, SampleFormat::F32});
    // 1500 buffers of 1 ms take about 1.5 s; the 60 s limit is slack for a busy machine.
    ASSERT_TRUE(wait_until([&] { return probe->calls.load() >= 1500; }, 60s));
    // Stopping first freezes the counters, so the stream, the device and the probe can be compared
    // exactly.
    stream->stop();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();

    const std::size_t calls = probe->calls.load();
    EXPECT_EQ(stream->stats().frames, calls * kBuffer);
    EXPECT_EQ(host->device_stats("a")->frames_played, calls * kBuffer);
    // Never ahead of its clock by more than the buffer being played...
    EXPECT_LE(static_cast<double>(calls * kBuffer), 48000 * kSpeed * elapsed + kBuffer);
    // ...and paced at the nominal rate.
    EXPECT_NEAR(measured_rate(probe->times, calls, kBuffer) / (48000 * kSpeed), 1.0, 0.002);
}

/** Nanoseconds per buffer of a device's own clock, from the times it gives its buffers: the
    mean step between calls, leaving out the restarts of a schedule that fell far behind (a
    starved stream thread), which wall-clock times of the calls would count.  */
double scheduled_period(const std::vector<std::int64_t>& scheduled, std::size_t n)
{
    std::vector<std::int64_t> steps;
    // Bounded by the vector as well as by n, since calls can pass the capacity of the recorded
    // times.
    for (std::size_t i = 1; i < n && i < scheduled.size(); ++i) steps.push_back(scheduled[i] - scheduled[i - 1]);
    if (steps.empty()) return 0.0;
    std::vector<std::int64_t> sorted = steps;
    // Partly sorts the copy, just enough to put the median in its place; with an even number of
    // steps it is the upper of the two middle ones.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const std::int64_t median = sorted[sorted.size() / 2];
    double sum = 0.0;
    std::size_t count = 0;
    for (const std::int64_t step : steps) {
        // Keeps steps within 1% of the median. For a median of 1000000 ns that is 990000 to
        // 1010000, so a 300 ppm offset, 300 ns, stays well inside while a restart after a long gap
        // falls out.
        if (std::abs(step - median) <= median / 100) {
            sum += static_cast<double>(step);
            ++count;
        }
    }
    // The median itself passes the filter, so for a schedule that moves forward count is at least
    // 1.
    return sum / static_cast<double>(count);
}

TEST(VirtualStream, DevicesRunAtTheirOwnClockOffsets)
{
    constexpr std::uint32_t kBuffer = 960;
    auto slow = device_spec("Slow", "slow");
    auto fast = device_spec("Fast", "fast");
    fast.clock_ppm = 300;
    auto host = make_host({slow, fast}, 20);
    auto p_slow = std::make_shared<Probe>();
    auto p_fast = std::make_shared<Probe>();
    auto s_slow = start_probe(*host, "slow", p_slow, {2, 48000, kBuffer, SampleFormat::F32});
    auto s_fast = start_probe(*host, "fast", p_fast, {2, 48000, kBuffer, SampleFormat::F32});
    // Waits for both, so that each mean covers about 2000 steps.
    ASSERT_TRUE(wait_until([&] { return p_slow->calls.load() >= 2000 && p_fast->calls.load() >= 2000; }, 60s));
    s_slow->stop();
    s_fast->stop();
    // The slow period goes on top because a faster clock has a shorter period: 1 / (1 / 1.0003) is
    // 1.0003, which the next check turns into 300 ppm.
    const double ratio = scheduled_period(p_slow->scheduled, p_slow->calls.load()) /
                         scheduled_period(p_fast->scheduled, p_fast->calls.load());
    EXPECT_NEAR((ratio - 1.0) * 1e6, 300.0, 10.0);
}

// One row of the capture test: how the stream is opened, how the endpoint is set, and the gain the
// file should then show.
struct CaptureCase {
    const char* name;
    Backend backend;
    SampleFormat format;
    float volume;
    bool muted;
    float heard;  // gain expected in the capture
};

class VirtualCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(VirtualCapture, HoldsWhatTheCallbackWroteAtTheVolumeHeard)
{
    const CaptureCase& c = GetParam();
    TempDir dir;
    auto spec = device_spec("A", "a");
    spec.capture = dir / "a.wav";
    auto host = make_host({spec}, 50);
    // Volume and mute are set before the stream starts, so one gain holds from the first captured
    // sample to the last.
    ASSERT_TRUE(host->set_endpoint_volume("a", c.volume));
    ASSERT_TRUE(host->set_endpoint_mute("a", c.muted));
    auto probe = std::make_shared<Probe>();
    auto stream = start_probe(*host, "a", probe, {2, 48000, 480, c.format}, c.backend);
    ASSERT_TRUE(wait_until([&] { return probe->calls.load() >= 40; }));
    // Stopped before the file is read, so the capture and the stream's frame count refer to the
    // same moment.
    stream->stop();

    auto wav = read_wav_file(dir / "a.wav");
    ASSERT_TRUE(wav) << wav.error().message();
    // The capture is float whatever format the stream uses, which lets one comparison serve the
    // four cases.
    EXPECT_EQ(wav->spec, (WavSpec{2, 48000, WavEncoding::Float32}));
    ASSERT_EQ(wav->frames(), stream->stats().frames);
    std::size_t wrong = 0;
    // Compared exactly, so the staircase values must survive I16 and I24 unchanged; gains of 1,
    // 0.5 and 0 add no rounding. A muted negative sample gives -0.0, which still equals 0.0.
    for (std::size_t i = 0; i < wav->samples.size(); ++i) wrong += wav->samples[i] != staircase(i) * c.heard;
    EXPECT_EQ(wrong, 0U);
}

// The Asio row at half volume expects full gain while the shared row expects half: endpoint volume
// is heard in shared mode but not through Asio. The names become part of the test names, so they
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualCapture,
    ::testing::Values(CaptureCase{"AsioIgnoresVolume", Backend::Asio, SampleFormat::F32, 0.5F, false, 1.0F},
                      CaptureCase{"AsioI24", Backend::Asio, SampleFormat::I24, 1.0F, false, 1.0F},
                      CaptureCase{"SharedAtHalf", Backend::WasapiShared, SampleFormat::I16, 0.5F, false, 0.5F},
                      CaptureCase{"SharedMuted", Backend::WasapiShared, SampleFormat::F32, 1.0F, true, 0.0F}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(VirtualStream, InputFilePlaysIntoTheInputsThenSilence)
{
    TempDir dir;
    // Not a multiple of the 256-frame buffer: 11 buffers end at 2816, so the file runs out 184
    // frames into the twelfth and the change to silence falls inside a buffer.
    constexpr std::size_t kFileFrames = 3000;
    std::vector<float> mono(kFileFrames);
    for (std::size_t i = 0; i < kFileFrames; ++i) mono[i] = staircase(i * 7);
    ASSERT_TRUE(write_wav_file(dir / "in.wav", {1, 48000, WavEncoding::Float32}, mono));
    auto spec = device_spec("Mic", "mic", 0, 2);
    spec.input_file = dir / "in.wav";
    auto host = make_host({spec}, 50);

    constexpr std::size_t kWanted = kFileFrames + 1024;
    // Two samples per frame, plus 8192 spare frames for what arrives between reaching kWanted and
    // the stop. Declared before the stream, as are the counters, because its callback holds
    // references to them.
    std::vector<float> got(2 * (kWanted + 8192));
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> timely{true};
    auto stream = host->build_input_stream(
        Backend::WasapiShared, "mic", {2, 48000, 256, SampleFormat::I16},
        make_input_callback(
            [&](const InputBuffer& b, const InputTime& t) {
                const std::size_t at = frames.load();
                // The vector is never resized in the callback; frames that no longer fit are
                // counted but not kept.
                if (2 * (at + b.frames) <= got.size()) {
                    decode_samples(b.format, b.bytes, std::span{got}.subspan(2 * at, b.sample_count()));
                }
                // The first frame of a buffer must have been captured before the callback that
                // delivers it, so equal times count as wrong too.
                if (t.capture_ns >= t.callback_ns) timely = false;
                // Stored after the samples are decoded, so once the test sees the count it can
                // read the data.
                frames.store(at + b.frames);
            },
            [](const StreamError&) {}));
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(wait_until([&] { return frames.load() >= kWanted; }));
    (*stream)->stop();

    std::size_t wrong = 0;
    for (std::size_t f = 0; f < kWanted; ++f) {
        const float expected = f < kFileFrames ? mono[f] : 0.0F;
        // The mono file is expected in the first channel, with the second silent throughout, not
        // copied to both.
        wrong += got[2 * f] != expected || got[2 * f + 1] != 0.0F;  // the file has one channel
    }
    EXPECT_EQ(wrong, 0U);
    EXPECT_TRUE(timely.load());
    EXPECT_EQ((*stream)->stats().frames, frames.load());
}

TEST(VirtualStream, LosesTheDeviceAtAFrameAndWorksAgainAfterReplug)
{
    auto host = make_host({device_spec("A", "a")}, 20);
    // Set before the stream plays, so the loss cannot come too late for the frame asked for.
    ASSERT_TRUE(host->lose_device_at_frame("a", 5000));
    auto probe = std::make_shared<Probe>();
    auto stream = start_probe(*host, "a", probe, {2, 48000, 512, SampleFormat::F32});
    ASSERT_TRUE(wait_until([&] { return probe->losses.load() == 1; }));

    // Nine blocks of 512 end at 4608, short of 5000; the tenth ends at 5120.
    EXPECT_EQ(stream->stats().frames, 5120U);  // the first block boundary at or after 5000
    EXPECT_TRUE(stream->stats().lost);
    EXPECT_TRUE(host->output_devices(Backend::Asio)->empty());
    const std::size_t calls = probe->calls.load();
    // At speed 20 this covers 400 ms of audio, about 37 blocks, so a stream that kept going would
    // show.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe->calls.load(), calls);  // nothing more after the loss

    ASSERT_TRUE(host->replug_device("a"));
    EXPECT_EQ(host->output_devices(Backend::Asio)->size(), 1U);
    stream.reset();  // gives the output back
    // A new probe, so the loss counted on the old one cannot mix with the checks on the new
    // stream.
    auto again = std::make_shared<Probe>();
    auto fresh = start_probe(*host, "a", again, {2, 48000, 512, SampleFormat::F32});
    ASSERT_TRUE(wait_until([&] { return again->calls.load() >= 10; }));
    EXPECT_FALSE(fresh->stats().lost);
    EXPECT_EQ(again->losses.load(), 0);
}

TEST(VirtualStream, AStalledDeviceCountsAGlitch)
{
    // At speed 1 a buffer lasts 10 ms, so the 100 ms stall below spans ten of them.
    auto host = make_host({device_spec("A", "a")}, 1);
    auto probe = std::make_shared<Probe>();
    auto stream = start_probe(*host, "a", probe, {2, 48000, 480, SampleFormat::F32});
    // Waits until the stream is really running, so the stall hits a device in play.
    ASSERT_TRUE(wait_until([&] { return probe->calls.load() >= 3; }));
    ASSERT_TRUE(host->stall_device("a", 100ms));
    ASSERT_TRUE(wait_until([&] { return probe->underruns.load() >= 1; }));
    // A lower bound, since a busy machine can add glitches of its own.
    EXPECT_GE(stream->stats().underruns, 1U);
    EXPECT_GE(host->device_stats("a")->underruns, 1U);
}

TEST(VirtualStream, StopWaitsForTheRunningCallbackOnlyAndCallsNoMore)
{
    auto host = make_host({device_spec("A", "a")}, 1);
    auto probe = std::make_shared<Probe>();
    std::atomic<bool> inside{false};
    // The hook needs the device's lock while stop() waits for the hook, so a stop() that held that
    // lock while waiting would deadlock here.
    probe->on_call = [&](std::size_t call) {
        (void)host->sessions("a");  // takes the device's lock from the stream thread
        if (call == 2) {
            inside = true;
            std::this_thread::sleep_for(300ms);
        }
    };
    auto stream = start_probe(*host, "a", probe, {2, 48000, 4800, SampleFormat::F32});
    // Makes sure the stop below lands in the middle of the third call, during its 300 ms sleep.
    ASSERT_TRUE(wait_until([&] { return inside.load(); }));
    // Changing the volume must also get through while the callback is running.
    ASSERT_TRUE(host->set_endpoint_volume("a", 0.5F));
    const auto t0 = std::chrono::steady_clock::now();
    stream->stop();
    // Room for the rest of the 300 ms sleep with plenty to spare, yet short enough to catch a stop
    // that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    const std::size_t calls = probe->calls.load();
    // Calls 0, 1 and 2: the one that was running has finished and been counted by the time stop()
    // returns.
    EXPECT_EQ(calls, 3U);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe->calls.load(), calls);
    EXPECT_FALSE(stream->play());  // a stopped stream stays stopped
}

TEST(VirtualStream, ACallbackMayStopItsOwnStream)
{
    auto host = make_host({device_spec("A", "a")}, 20);
    auto probe = std::make_shared<Probe>();
    // The callback is built before the stream it has to stop, so it gets the pointer through this
    // variable. It is filled in before play(), which is why start_probe, which plays at once, is
    // not used here.
    AudioStream* self = nullptr;
    probe->on_call = [&](std::size_t call) {
        // The fifth call stops the stream from its own thread, where waiting for the running
        // callback to end would mean waiting for itself.
        if (call == 4) self->stop();
    };
    auto stream = host->build_output_stream(Backend::Asio, "a", {2, 48000, 480, SampleFormat::F32},
                                            std::make_unique<ProbeOutput>(probe));
    ASSERT_TRUE(stream);
    self = stream->get();
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(wait_until([&] { return probe->calls.load() >= 5; }));
    // Time for 40 more buffers of 10 ms at speed 20, none of which may arrive.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe->calls.load(), 5U);
}

// ---- Exclusive clients --------------------------------------------------------------------------

/** Packed 24-bit bytes of the staircase from sample `first` on.  */
void pack24(std::uint64_t first, std::span<std::byte> out)
{
    for (std::size_t i = 0; i < out.size() / 3; ++i) {
        // Scales by 2^23: 0.5 becomes 4194304, or 0x400000, written low byte first as 00 00 40.
        // Values must stay below 1.0, which would become 0x800000 and read back as -1.0.
        const auto v = static_cast<std::int32_t>(std::lround(staircase(first + i) * 8388608.0));
        for (int k = 0; k < 3; ++k) out[i * 3 + k] = static_cast<std::byte>((v >> (8 * k)) & 0xFF);
    }
}

TEST(VirtualExclusive, PlaysEveryBufferWrittenAfterEachEvent)
{
    TempDir dir;
    auto spec = device_spec("Excl", "excl", 2, 0);
    spec.capture = dir / "excl.wav";
    auto host = make_host({spec}, 10);
    auto client = std::move(host->activate_exclusive("excl").value);
    const WaveFormat format{2, 48000, 24, 24, WaveSubformat::Pcm, 0x3};
    // The duration is in units of 100 ns: 100000 is 10 ms, which at 48 kHz is 480 frames.
    ASSERT_EQ(client->initialize(100000, format), S_OK);  // 480 frames
    const std::uint32_t frames = client->buffer_size().value;
    ASSERT_EQ(frames, 480U);
    std::vector<std::byte> bytes(frames * format.block_align());
    std::uint64_t written = 0;
    // Writes one full buffer and moves on only if the write succeeded. The sample index is twice
    // the frame count, because the staircase runs through both channels.
    auto write_one = [&] {
        pack24(written * 2, bytes);
        ASSERT_EQ(client->write_frames(bytes, frames), S_OK);
        written += frames;
    };
    write_one();  // pre-fill
    EXPECT_EQ(client->available_frames().value, 0U);
    // The pre-fill took the whole buffer, so even one more frame is refused.
    EXPECT_EQ(client->write_frames(bytes, 1), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(client->start(), S_OK);
    for (int turn = 0; turn < 100; ++turn) {
        ASSERT_EQ(client->wait_event(30s), WaitResult::Signalled);
        const auto room = client->available_frames();
        ASSERT_TRUE(room.ok());
        // Writes only when the whole buffer is free. A turn without that room writes nothing, and
        // the staircase goes on unbroken at the next one.
        if (room.value == frames) write_one();
    }
    ASSERT_EQ(client->stop(), S_OK);

    const StreamStats stats = client->stats();
    EXPECT_GE(stats.frames + frames, written);  // at most the last buffer still waits
    auto wav = read_wav_file(dir / "excl.wav");
    ASSERT_TRUE(wav) << wav.error().message();
    ASSERT_EQ(wav->frames(), stats.frames);
    std::size_t wrong = 0;
    // A buffer dropped, repeated or out of order would shift the staircase from that point on and
    // show up here.
    for (std::size_t i = 0; i < wav->samples.size(); ++i) wrong += wav->samples[i] != staircase(i);
    EXPECT_EQ(wrong, 0U);
}

TEST(VirtualExclusive, LossWakesTheWriterAndInvalidatesEveryCall)
{
    auto host = make_host({device_spec("Excl", "excl", 2, 0)}, 1);
    auto client = std::move(host->activate_exclusive("excl").value);
    const WaveFormat format{2, 48000, 32, 32, WaveSubformat::IeeeFloat, 0x3};
    ASSERT_EQ(client->initialize(100000, format), S_OK);
    // Started without writing anything: this test needs the events, not the sound.
    ASSERT_EQ(client->start(), S_OK);
    ASSERT_EQ(client->wait_event(30s), WaitResult::Signalled);
    ASSERT_TRUE(host->lose_device("excl"));
    // Signalled at the next period at the latest, with the loss to read.
    ASSERT_TRUE(wait_until([&] { return client->stats().lost; }));
    // A writer blocked on the event must wake rather than sit out its timeout, and it then learns
    // of the loss from its next call.
    EXPECT_EQ(client->wait_event(30s), WaitResult::Signalled);
    EXPECT_EQ(client->available_frames().hr, AUDCLNT_E_DEVICE_INVALIDATED);
    // Even a write of no frames reports the loss.
    EXPECT_EQ(client->write_frames({}, 0), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(client->is_format_supported(format), AUDCLNT_E_DEVICE_INVALIDATED);
    // Stopping still succeeds after the loss, so a client can shut down the usual way.
    EXPECT_EQ(client->stop(), S_OK);
}

TEST(VirtualExclusive, AStalledDeviceSendsNoEvents)
{
    auto host = make_host({device_spec("Excl", "excl", 2, 0)}, 1);
    auto client = std::move(host->activate_exclusive("excl").value);
    const WaveFormat format{2, 48000, 16, 16, WaveSubformat::Pcm, 0x3};
    ASSERT_EQ(client->initialize(100000, format), S_OK);
    ASSERT_EQ(client->start(), S_OK);
    // The first event shows that the device's clock is running before it is stalled.
    ASSERT_EQ(client->wait_event(30s), WaitResult::Signalled);
    // Long enough that the quiet wait below falls inside it on a busy machine too.
    ASSERT_TRUE(host->stall_device("excl", 5s));
    // Drain the event of the period that may end before the stall begins.
    (void)client->wait_event(100ms);
    // 300 ms would hold 30 periods of 10 ms, so a device that still signalled would be noticed.
    EXPECT_EQ(client->wait_event(300ms), WaitResult::TimedOut);
    // The limit outlasts what is left of the 5 s stall, so this event shows that the device
    // resumes by itself.
    EXPECT_EQ(client->wait_event(30s), WaitResult::Signalled);
    EXPECT_GE(client->stats().underruns, 1U);  // nothing was written: every period glitched
}

}  // namespace
}  // namespace tavrilen::audio
