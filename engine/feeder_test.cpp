/*
 * Checks, frame by frame, the samples that feeders push into their rings for a plan of song
 * segments, and how they react to a plan switch. Rig writes a staircase track whose value at each
 * frame is known, builds a feeder over it and attaches it to a bus before the first step. The
 * tests act as the render: they store consumer_position and drain the ring. A switch requested on
 * the bus takes effect at the feeder's next step(). Only the last test steps feeders on another
 * thread.
 */
#include "engine/feeder.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "engine/track_reader.h"

namespace tavrilen::engine {
namespace {

using testing::staircase_value;
using testing::TempDir;

/** A mono staircase track of `frames` frames, its feeder along `plan` and the plan's bus.  */
struct Rig {
    // Declared first so that it is destroyed last, after the feeder whose reader was opened on a
    // file inside it.
    TempDir dir;
    std::shared_ptr<SongBus> bus;
    std::unique_ptr<FileFeeder> feeder;
    std::optional<TrackRingConsumer> ring;

    Rig(std::uint64_t frames, const std::vector<PlanSegment>& plan, double read_ahead_s = 10.0,
        std::uint32_t channels = 1)
    {
        testing::write_wav(dir / "t.wav", testing::WavFormat::Pcm16, channels, 44100,
                           testing::staircase(frames, channels));
        auto reader = open_reader(dir / "t.wav");
        // EXPECT rather than ASSERT, here and in run_to_end(): gtest's ASSERT macros need a
        // function that returns void.
        EXPECT_TRUE(reader.ok());
        auto made = create_file_feeder(std::move(*reader), plan, read_ahead_s, kJoinCrossfadeMs,
                                       kHeadMs);
        EXPECT_TRUE(made.ok()) << made.error().message();
        feeder = std::move(made->feeder);
        ring.emplace(std::move(made->ring));
        bus = new_song_bus(plan, 1, 44100, kJoinCrossfadeMs);
        feeder->attach(bus, 0, 0);
    }

    /** Steps until the feeder finishes (the ring must hold everything), then drains the ring.  */
    std::vector<float> run_to_end()
    {
        std::vector<float> out;
        // The bound turns a feeder that never finishes into a failed check instead of a hang.
        // Draining after each step makes room for pending samples, so 3000 frames get through even
        // a 1024-sample ring.
        for (int i = 0; i < 100000 && !feeder->is_finished(); ++i) {
            auto r = feeder->step();
            EXPECT_TRUE(r.ok());
            drain(out);
            // Pretends the render has played everything produced so far, so the read-ahead limit
            // never stops the loop.
            bus->consumer_position.store(feeder->output_position());
        }
        drain(out);
        return out;
    }

    void drain(std::vector<float>& out)
    {
        std::vector<float> buf(ring->available_rt());
        ring->pop_rt(buf);
        out.insert(out.end(), buf.begin(), buf.end());
    }
};

// Weight of the incoming segment at frame z (0 to d - 1) of a join of d frames; the outgoing one
// gets 1 - w. The half-frame offset makes the curve symmetric: with d = 352 it starts at about
// 0.000005 and ends as far below 1. Callers compare for exact equality, so the float type and the
// order of operations matter.
float crossfade_weight(std::uint64_t z, std::uint64_t d)
{
    return 0.5F - 0.5F * std::cos(3.14159265358979F * (static_cast<float>(z) + 0.5F) /
                                  static_cast<float>(d));
}

TEST(FileFeeder, ContiguousSegmentsPlayWithoutCrossfade)
{
    Rig rig(20000, {{0, 1000}, {1000, 9000}, {9000, 20000}});
    const auto out = rig.run_to_end();
    ASSERT_EQ(out.size(), 20000U);
    for (std::uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], staircase_value(i, 0)) << i;
}

TEST(FileFeeder, AJumpIsARaisedCosineJoinAndTheLastSegmentNeverFades)
{
    Rig rig(30000, {{0, 5000}, {20000, 25000}});
    const auto out = rig.run_to_end();
    ASSERT_EQ(out.size(), 10000U);
    // 8 ms at 44100 Hz is 352.8 frames, cut to 352. The join mixes source frames 19648 to 19999
    // into the last 352 frames of the first segment, so the output stays 5000 + 5000 frames long.
    const std::uint64_t d = 352;
    for (std::uint64_t i = 0; i < 5000 - d; ++i) ASSERT_EQ(out[i], staircase_value(i, 0)) << i;
    for (std::uint64_t z = 0; z < d; ++z) {
        const float w = crossfade_weight(z, d);
        const float expected = staircase_value(5000 - d + z, 0) * (1.0F - w) +
                               staircase_value(20000 - d + z, 0) * w;
        ASSERT_EQ(out[5000 - d + z], expected) << z;
    }
    for (std::uint64_t i = 5000; i < 10000; ++i) {
        ASSERT_EQ(out[i], staircase_value(20000 + i - 5000, 0)) << i;
    }
}

TEST(FileFeeder, AShortSegmentGetsAShortJoin)
{
    Rig rig(30000, {{100, 400}, {10000, 12000}});
    const auto out = rig.run_to_end();
    ASSERT_EQ(out.size(), 2300U);
    // Half of the 300-frame outgoing segment, less than the usual 352. The zone covers output
    // frames 150 to 299, so frame 149 is still plain source frame 249.
    const std::uint64_t d = 150;
    EXPECT_EQ(out[149], staircase_value(249, 0)) << "before the zone";
    for (std::uint64_t z = 0; z < d; ++z) {
        const float w = crossfade_weight(z, d);
        ASSERT_EQ(out[150 + z], staircase_value(250 + z, 0) * (1.0F - w) +
                                    staircase_value(10000 - d + z, 0) * w);
    }
}

TEST(FileFeeder, JumpBeyondTheFileFadesToSilenceAndALongPlanEndsInSilence)
{
    // With two channels, output frame n sits at samples 2n and 2n + 1. The second segment lies
    // wholly past the 10000-frame file; the third reaches its end at output frame 4000 + 2000 +
    // 1000 = 7000.
    Rig rig(10000, {{0, 4000}, {50000, 52000}, {9000, 12000}}, 10.0, 2);
    const auto out = rig.run_to_end();
    ASSERT_EQ(out.size(), 2U * 9000);
    const std::uint64_t d = 352;
    for (std::uint64_t z = 0; z < d; ++z) {
        const float w = crossfade_weight(z, d);
        const std::size_t at = (4000 - d + z) * 2;
        ASSERT_EQ(out[at], staircase_value(4000 - d + z, 0) * (1.0F - w));
        ASSERT_EQ(out[at + 1], staircase_value(4000 - d + z, 1) * (1.0F - w));
    }
    // Stops 352 frames short of 6000 because the join into the third segment already fades its
    // audio in there.
    for (std::size_t i = 4000 * 2; i < (6000 - d) * 2; ++i) ASSERT_EQ(out[i], 0.0F) << i;
    // Past 10000 the file has ended: the last 2000 frames are silence, not an error.
    EXPECT_EQ(out[(6000 + 500) * 2], staircase_value(9500, 0));
    for (std::size_t i = 7000 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0F) << i;
}

TEST(FileFeeder, HeadsCoverEightMsBeforeAndOneAndAHalfSecondsAfterEachSegment)
{
    Rig rig(200000, {{0, 1000}, {50000, 60000}, {0, 500}});
    const auto& heads = rig.feeder->heads();
    ASSERT_EQ(heads.size(), 2U) << "one head per distinct segment start";
    EXPECT_EQ(heads.at(0).first, 0U);
    // Frame 0 has nothing before it, so this head has no lead-in: 1.5 s at 44100 Hz is 66150
    // samples. The head at 50000 adds 352 in front.
    EXPECT_EQ(heads.at(0).samples.size(), 66150U);
    EXPECT_EQ(heads.at(50000).first, 50000U - 352);
    EXPECT_EQ(heads.at(50000).samples.size(), 352U + 66150);
    EXPECT_EQ(heads.at(50000).samples[0], staircase_value(50000 - 352, 0));
    EXPECT_FALSE(heads.at(50000).ended);
}

TEST(FileFeeder, HeadsStayOutOfTheHeap)
{
    // What malloc holds, in the heap and in its own mappings.
    const auto held = [] {
        const struct mallinfo2 m = ::mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const std::size_t before = held();
    std::vector<PlanSegment> plan;
    // Each stereo head takes about 66150 * 2 * 4 = 529200 bytes, so 20 of them come to just over
    // the 10 MiB asserted below.
    for (std::uint64_t s = 0; s < 20; ++s) plan.push_back({s * 100000, s * 100000 + 1000});
    Rig rig(2100000, plan, 10.0, 2);
    std::size_t head_bytes = 0;
    for (const auto& [start, head] : rig.feeder->heads()) head_bytes += head.samples.size() * sizeof(float);
    ASSERT_GT(head_bytes, std::size_t{10} << 20);
    // A trim of the heap walks what it holds under the heap's lock; the heads go back to the
    // system on their own when the song goes.
    EXPECT_LT(held() - std::min(held(), before), head_bytes / 4) << "the heads were taken from the heap";
}

TEST(FileFeeder, StopsAtTheReadAheadOfAStalledRender)
{
    Rig rig(200000, {{0, 200000}}, 1.0);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(rig.feeder->step().ok());
    // The limit is 1 s, or 44100 frames, ahead of the consumer. Blocks are produced whole, so the
    // position may pass it by less than one block: 11 * 4096 = 45056.
    EXPECT_GE(rig.feeder->output_position(), 44100U);
    EXPECT_LT(rig.feeder->output_position(), 44100U + kFeederBlockFrames);
    EXPECT_FALSE(*rig.feeder->step()) << "no progress while the render stalls";
    rig.bus->consumer_position.store(10000);
    EXPECT_TRUE(*rig.feeder->step());
}

TEST(FileFeeder, CreationRefusesBadPlans)
{
    TempDir dir;
    testing::write_wav(dir / "t.wav", testing::WavFormat::Pcm16, 1, 44100,
                       testing::staircase(100, 1));
    auto reader = open_reader(dir / "t.wav");
    ASSERT_TRUE(reader.ok());
    auto made = create_file_feeder(std::move(*reader), {{0, 10}, {7, 7}}, 10.0, 8, 1500);
    EXPECT_EQ(made.error().message(), "o segmento 2 tem tamanho zero ou negativo (7..7)");
}

/** A small ring (1024 samples) so that most of a 4096-frame block stays pending.  */
struct SwitchRig : Rig {
    SwitchRig() : Rig(100000, {{0, 100000}}, 0.01) {}
};

TEST(FileFeeder, SwitchInsideThePendingBlockCutsItThereWithoutOvershoot)
{
    SwitchRig rig;
    ASSERT_TRUE(rig.feeder->step().ok());
    EXPECT_EQ(rig.feeder->output_position(), 4096U);  // ring holds 0..1023, 1024..4095 pending
    // Frame 2000 lies past the 1024 frames in the ring, so the cut only drops pending frames 2000
    // to 4095 and nothing already handed over is wrong.
    ASSERT_TRUE(request_plan_switch(*rig.bus, 2000, {{2000, 3000}}, std::nullopt).ok());
    EXPECT_EQ(rig.bus->switch_frame.load(), 2000U) << "contiguous: no crossfade";
    ASSERT_TRUE(*rig.feeder->step());
    EXPECT_EQ(rig.bus->acks()[0].load(), 1U);
    EXPECT_EQ(rig.bus->overshoot()[0].load(), 0U);
    EXPECT_EQ(rig.feeder->output_position(), 2000U);
    const auto out = rig.run_to_end();
    ASSERT_EQ(out.size(), 3000U);
    for (std::uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], staircase_value(i, 0)) << i;
}

TEST(FileFeeder, SwitchBeforeFramesInTheRingReportsThemAsOvershoot)
{
    SwitchRig rig;
    ASSERT_TRUE(rig.feeder->step().ok());
    ASSERT_TRUE(request_plan_switch(*rig.bus, 1000, {{70000, 71000}}, std::nullopt).ok());
    const std::uint64_t c = 1000 - 352;  // the join crossfade starts before the point
    EXPECT_EQ(rig.bus->switch_frame.load(), c);
    ASSERT_TRUE(*rig.feeder->step());
    // Old frames 648 to 1023 are already in the ring and cannot be taken back, so 1024 - 648 = 376
    // frames are reported as overshoot.
    EXPECT_EQ(rig.bus->overshoot()[0].load(), 1024U - c);
    EXPECT_EQ(rig.feeder->output_position(), c);
    std::vector<float> out;
    rig.drain(out);
    ASSERT_EQ(out.size(), 1024U) << "the old plan's frames already in the ring";
    rig.bus->consumer_position.store(1024);
    ASSERT_TRUE(rig.feeder->step().ok());
    rig.drain(out);
    ASSERT_GT(out.size(), 1024U);
    // The new table continues at the switch frame, inside the join towards 70000.
    const float w = crossfade_weight(0, 352);
    // Ring order and song position part here: the sample after the 1024 old ones is song frame 648
    // again, not 1024.
    EXPECT_EQ(out[1024], staircase_value(c, 0) * (1.0F - w) + staircase_value(70000 - 352, 0) * w);
}

TEST(FileFeeder, AFinishedFeederStillTakesSwitches)
{
    Rig rig(5000, {{0, 1000}});
    rig.run_to_end();
    ASSERT_TRUE(rig.feeder->is_finished());
    ASSERT_TRUE(request_plan_switch(*rig.bus, 1000, {{3000, 3500}}, std::nullopt).ok());
    // A finished feeder must still look at the bus in step(); otherwise a switch requested after
    // its last frame would never be picked up.
    EXPECT_TRUE(*rig.feeder->step());
    EXPECT_FALSE(rig.feeder->is_finished());
    EXPECT_EQ(rig.feeder->heads().count(3000), 1U) << "the new plan's heads were loaded";
}

std::shared_ptr<const std::vector<float>> clip(std::size_t n, float v)
{
    return std::make_shared<const std::vector<float>>(n, v);
}

TEST(GuideFeeder, PlacesClipsAndSumsOverlaps)
{
    // Clips are given out of order, and two overlap in frames 5050 to 5099, where 0.25 + 0.125
    // gives 0.375. These values add without rounding, so exact comparison works.
    auto made = create_guide_feeder({{clip(100, 0.25F), 5000}, {clip(10, 0.5F), 10},
                                     {clip(100, 0.125F), 5050}},
                                    6000, 44100);
    auto bus = new_song_bus(std::vector<PlanSegment>{{0, 6000}}, 1, 44100, kJoinCrossfadeMs);
    made.feeder->attach(bus, 0, 0);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(made.feeder->step().ok());
    EXPECT_TRUE(made.feeder->is_finished());
    std::vector<float> out(made.ring.available_rt());
    made.ring.pop_rt(out);
    ASSERT_EQ(out.size(), 6000U);
    EXPECT_EQ(out[9], 0.0F);
    EXPECT_EQ(out[10], 0.5F);
    EXPECT_EQ(out[19], 0.5F);
    EXPECT_EQ(out[20], 0.0F);
    EXPECT_EQ(out[5049], 0.25F);
    EXPECT_EQ(out[5050], 0.375F);
    EXPECT_EQ(out[5100], 0.125F);
    EXPECT_EQ(out[5150], 0.0F);
}

TEST(GuideFeeder, SwitchKeepsEarlierClipsAndAddsTheNewOnes)
{
    auto made = create_guide_feeder({{clip(10, 1), 100}, {clip(10, 1), 30000}}, 60000, 1000);
    auto bus = new_song_bus(std::vector<PlanSegment>{{0, 60000}}, 1, 44100, kJoinCrossfadeMs);
    made.feeder->attach(bus, 0, 0);
    // No clips come with this switch: the one at 100 stays because it lies before frame 20000, and
    // the one at 30000 is dropped.
    ASSERT_TRUE(request_plan_switch(*bus, 20000, {{20000, 50000}}, std::nullopt).ok());
    ASSERT_TRUE(made.feeder->step().ok());
    EXPECT_EQ(made.feeder->clip_starts(), std::vector<std::uint64_t>{100});

    bus->applied_generation.store(1);
    ASSERT_TRUE(request_plan_switch(*bus, 25000, {{25000, 40000}},
                                    std::vector<CueClip>{{clip(5, 1), 26000}, {clip(5, 1), 25500}})
                    .ok());
    ASSERT_TRUE(made.feeder->step().ok());
    EXPECT_EQ(made.feeder->clip_starts(), (std::vector<std::uint64_t>{100, 25500, 26000}));
}

/** A feeder that fails on its first step.  */
class FailingFeeder final : public Feeder {
public:
    explicit FailingFeeder(TrackRingProducer ring) : Feeder(std::move(ring), 1, 100, 100) {}
    Result<bool> step() override
    {
        if (is_finished()) return false;
        return Error{"erro ao ler x: quebrou"};
    }

private:
    void on_switch(const SwitchPlan&) override {}
};

TEST(TrackReader, StepsFeedersOnItsThreadAndKeepsGoingAfterAFailure)
{
    TempDir dir;
    testing::write_wav(dir / "t.wav", testing::WavFormat::Pcm16, 1, 44100,
                       testing::staircase(20000, 1));
    auto reader = open_reader(dir / "t.wav");
    ASSERT_TRUE(reader.ok());
    auto made = create_file_feeder(std::move(*reader), {{0, 20000}}, 10.0, 8, 1500);
    ASSERT_TRUE(made.ok());
    auto [bad_producer, bad_consumer] = platform::make_ring(1024);
    std::vector<std::unique_ptr<Feeder>> feeders;
    // The failing feeder goes first, so the file feeder only gets its turn if the thread goes on
    // after the error.
    feeders.push_back(std::make_unique<FailingFeeder>(std::move(bad_producer)));
    feeders.push_back(std::move(made->feeder));
    auto handle = start_track_reader(std::move(feeders));
    ASSERT_TRUE(handle.ok());
    EXPECT_TRUE(handle->running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Nothing pops the ring: 20000 frames fit inside the 10 s read-ahead of 441000. The deadline
    // keeps a stuck thread from hanging the test.
    while (made->ring.available_rt() < 20000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(made->ring.available_rt(), 20000U);
    const auto errors = handle->errors();
    // FailingFeeder's step() never marks itself finished and would fail again on each call, so a
    // single entry shows that it was not stepped into the same error twice.
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].message(), "erro ao ler x: quebrou");
    handle->stop();
    EXPECT_FALSE(handle->running());
}

}  // namespace
}  // namespace tavrilen::engine
