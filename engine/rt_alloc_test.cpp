// The audio-side code allocates nothing in steady state: every block below runs under an
// allocation counter on this thread, the device boundary's rate conversion included.
#include <gtest/gtest.h>

#include "engine/block_mix.h"
#include "engine/slave.h"
#include "engine/testing/alloc_counter.h"
#include "engine/testing/slave_simulation.h"
#include "engine/transport.h"
#include "platform/audio/converting_host.h"
#include "platform/audio/forwarding_host.h"
#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/virtual_host.h"

namespace tavrilen::engine {
namespace {

using testing::AllocationCounter;

// Lasts 30 ms at 44100 Hz (1323 / 44100 = 0.03), the step by which the test clock moves per block.
constexpr std::size_t kBlock = 1323;

/** A live song of eight stereo backing tracks, a click and a guide, whose rings the test fills.  */
struct Playing {
    // Moved out when the song is handed to the transport and null from then on; the producers and
    // channel counts stay behind, so refill still reaches the rings.
    std::unique_ptr<LiveSong> song = std::make_unique<LiveSong>();
    std::vector<platform::RingProducer> producers;
    std::vector<std::uint32_t> channels;

    // Track 0 is a mono click, track 1 a mono guide and tracks 2 to 9 are stereo, with pans from
    // -0.5 to 0.4. Strips, taps, producers and channel counts are appended in the same pass, so
    // one index means the same track in all four.
    Playing()
    {
        song->gain_cell = std::make_shared<GainCell>(0.8F);
        song->bus = new_song_bus(std::vector<PlanSegment>{{0, 1000000}}, 10, 44100, 8);
        song->total_frames = 1000000;
        for (int i = 0; i < 10; ++i) {
            const StripKind kind = i == 0 ? StripKind::Click : i == 1 ? StripKind::Guide : StripKind::Vs;
            const std::uint32_t channels = i < 2 ? 1 : 2;
            auto controls = std::make_shared<StripControls>();
            controls->pan = 0.1F * static_cast<float>(i - 5);
            song->strips.emplace_back(kind, channels, controls);
            auto [producer, consumer] = platform::make_ring(44100 * channels);
            producers.push_back(std::move(producer));
            this->channels.push_back(channels);
            song->taps.emplace_back(std::move(consumer), channels, 8192);
        }
    }
    // Offers every ring one block: 1323 samples for a mono track, 2646 for a stereo one, taken
    // from the same constant buffer. That buffer is a fresh vector, so the call has to stay
    // outside a counted section.
    void refill()
    {
        std::vector<float> frames(kBlock * 2, 0.25F);
        for (std::size_t i = 0; i < producers.size(); ++i) {
            producers[i].push(std::span<const float>(frames).first(kBlock * channels[i]));
        }
    }
};

// Shows that a zero from the counter means something: one allocation is the vector object, the
// other its storage for 100 floats.
TEST(RealTime, TheCounterSeesAllocations)
{
    AllocationCounter counter;
    auto p = std::make_unique<std::vector<float>>(100);
    EXPECT_EQ(counter.count(), 2U);
}

TEST(RealTime, MixingRoutingAndTheSecondInterfaceAllocateNothing)
{
    EngineSettings settings = settings_for_master({"a", Backend::Asio, 30, 0});
    // The second profile is in place before set_mode, which keeps it for TwoInterfaces and routes
    // click and guide to device 0 and the two backing sides to device 1.
    settings.slave = InterfaceProfile{"b", Backend::Asio, 30, 0};
    set_mode(settings, EngineMode::TwoInterfaces);
    const std::vector<std::uint32_t> channels{2, 2};
    BlockBuffers buffers = new_block_buffers(channels, 8192);
    Transport transport(channels);
    PositionStamp stamp;

    auto clock = std::make_shared<testing::ManualClock>();
    auto status = std::make_shared<SlaveStatus>();
    SlaveFeederSettings slave_settings;
    slave_settings.latency_target = slave_latency_target(44100, 30, 30);
    auto slave = new_slave_feeder(slave_settings, clock, status);
    ASSERT_TRUE(slave.ok());
    slave->feeder->prefill_silence(slave_settings.latency_target);
    std::vector<float> second_out(kBlock * 2);

    std::vector<Playing> songs(1);
    hand_off_song(transport, std::move(songs[0].song), true);
    std::unique_ptr<LiveSong> live;
    std::uint64_t generation = 0;
    std::size_t adoptions = 0;
    std::size_t allocations = 0;
    for (int block = 0; block < 1000; ++block) {
        // Blocks 50, 150 and so on up to 950 bring ten more songs. Building one allocates, so it
        // happens before the counter starts.
        if (block % 100 == 50) {  // a new song now and then: its adoption is on the audio side
            songs.emplace_back();
            hand_off_song(transport, std::move(songs.back().song), true);
        }
        for (Playing& p : songs) p.refill();
        clock->set(static_cast<double>(block) * kBlock / 44100.0);

        // Made anew in each block after the test's own allocations, so the count covers just the
        // calls between here and the addition to the total.
        AllocationCounter counter;
        // The first song was handed over before the loop, so block 0 has to fill live; the lines
        // below dereference it without a check.
        if (adopt_pending_song_rt(transport, live, generation)) ++adoptions;
        stamp.publish_rt(transport.position.load(), monotonic_ns(), true);
        for (TrackTap& tap : live->taps) {
            std::fill_n(tap.scratch.begin(), kBlock * tap.channels, 0.0F);
            read_tap_chunk_rt(tap, 0, kBlock);
        }
        mix_song_block_rt(*live, settings.routing.routes, channels, buffers, kBlock);
        // Device 1's mix takes the path of the second interface: pushed into the feeder, then
        // pulled out by the callback in the same block, into a vector sized beforehand.
        slave->feeder->push_block(std::span<const float>(buffers.devices[1]).first(kBlock * 2));
        slave->callback->slave_callback(second_out);
        transport.device_meters[0].raise_rt(0, buffers.devices[0][0]);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0U);
    // One song from the start and ten from the loop, so 11, each adopted once.
    EXPECT_EQ(adoptions, songs.size());
    EXPECT_TRUE(slave->feeder->is_primed());
    EXPECT_EQ(status->underruns.load(), 0U);
    EXPECT_NE(buffers.devices[1][0], 0.0F) << "the backing tracks were mixed";
}

using audio::testing::IdleStream;

/** Keeps the callbacks streams are built with, in place of a device thread.  */
class CallbackKeeper final : public audio::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    std::unique_ptr<audio::OutputCallback> output;
    std::unique_ptr<audio::InputCallback> input;
    // Overwritten by both build methods, so it describes the stream built last.
    audio::StreamConfig device;

    Result<std::unique_ptr<audio::AudioStream>> build_output_stream(Backend, std::string_view, const audio::StreamConfig& c,
                                                                    std::unique_ptr<audio::OutputCallback> cb) override
    {
        output = std::move(cb);
        device = c;
        return std::unique_ptr<audio::AudioStream>(std::make_unique<IdleStream>(c));
    }
    Result<std::unique_ptr<audio::AudioStream>> build_input_stream(Backend, std::string_view, const audio::StreamConfig& c,
                                                                   std::unique_ptr<audio::InputCallback> cb) override
    {
        input = std::move(cb);
        device = c;
        return std::unique_ptr<audio::AudioStream>(std::make_unique<IdleStream>(c));
    }
};

TEST(RealTime, RateConversionAtTheDeviceAllocatesNothing)
{
    // A device at 48 kHz in 16-bit integers, so that encoding and decoding run too.
    auto spec = audio::testing::device_spec("Placa", "placa", 2, 2, 48000);
    spec.formats = {audio::SampleFormat::I16};
    auto device = audio::VirtualHost::create({spec});
    ASSERT_TRUE(device);
    // Placed under the converting host, the keeper sees streams in the device's terms and holds
    // the converter's callbacks, which the test then calls as a device would.
    auto keeper = std::make_shared<CallbackKeeper>(*device);
    auto host = audio::make_converting_host(keeper);

    std::atomic<std::uint64_t> engine_frames{0};
    auto out = host->build_output_stream(
        Backend::Asio, "placa", {2, 44100, 256U, audio::SampleFormat::F32, 48000},
        audio::make_output_callback(
            [&](const audio::OutputBuffer& b, const audio::OutputTime&) {
                for (float& x : b.samples<float>()) x = 0.25F;
                engine_frames += b.frames;
            },
            [](const audio::StreamError&) {}));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_TRUE(keeper->output);
    EXPECT_EQ(keeper->device, (audio::StreamConfig{2, 48000, 256U, audio::SampleFormat::I16}));

    std::vector<std::byte> device_block(256 * 2 * sizeof(std::int16_t));
    const audio::OutputBuffer buffer{device_block, audio::SampleFormat::I16, 2, 256};
    std::size_t allocations = 0;
    for (int block = 0; block < 1000; ++block) {
        AllocationCounter counter;
        keeper->output->fill_rt(buffer, audio::OutputTime{0, 0});
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0U);
    // 1000 blocks of 256 device frames are 256000, which at 44100 / 48000 come to 235200 engine
    // frames; the test allows 2 frames either way.
    EXPECT_NEAR(static_cast<double>(engine_frames.load()), 256000 * 44100.0 / 48000, 2.0);

    std::atomic<std::uint64_t> received{0};
    auto in = host->build_input_stream(
        Backend::Asio, "placa", {2, 44100, std::nullopt, audio::SampleFormat::F32, 48000},
        audio::make_input_callback([&](const audio::InputBuffer& b, const audio::InputTime&) { received += b.frames; },
                                   [](const audio::StreamError&) {}));
    ASSERT_TRUE(in) << in.error().message();
    ASSERT_TRUE(keeper->input);
    // Reuses the bytes the last output block left behind; here only frame counts and allocations
    // are checked, not sample values.
    const audio::InputBuffer captured{device_block, audio::SampleFormat::I16, 2, 256};
    for (int block = 0; block < 1000; ++block) {
        AllocationCounter counter;
        keeper->input->receive_rt(captured, audio::InputTime{0, 0});
        allocations += counter.count();
    }
    // The total carries on from the output half, so it is still zero only if both directions
    // stayed free of allocations.
    EXPECT_EQ(allocations, 0U);
    EXPECT_NEAR(static_cast<double>(received.load()), 256000 * 44100.0 / 48000, 2.0);
}

}  // namespace
}  // namespace tavrilen::engine
