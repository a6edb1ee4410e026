/*
 * Checks plan validation, table building and the switch protocol on a bus that has no render or
 * reader threads. The tests play those parts themselves, by calling take_plan_switch with a chosen
 * generation and by storing applied_generation by hand. Most start from the same two-segment bus,
 * so expected frames can be worked out from its numbers.
 */
#include "engine/bus.h"

#include <gtest/gtest.h>

namespace tavrilen::engine {
namespace {

TEST(PlanValidation, RefusesEmptyAndZeroLengthSegments)
{
    EXPECT_EQ(validate_plan({}).error().message(), "o plano de reproducao esta vazio");
    EXPECT_EQ(validate_plan({{0, 100}, {50, 50}}).error().message(),
              "o segmento 2 tem tamanho zero ou negativo (50..50)");
    EXPECT_EQ(validate_plan({{100, 0}}).error().message(),
              "o segmento 1 tem tamanho zero ou negativo (100..0)");
    // Repeated and backward stretches are legal; only the length of each segment counts.
    const std::vector<PlanSegment> repeats{{0, 100}, {0, 100}, {50, 60}};
    EXPECT_EQ(*validate_plan(repeats), repeats);
}

// Plays file frames 0..44100 and then 88200..132300, which makes a timeline of 88200 frames with a
// jump in the file at timeline frame 44100.
std::shared_ptr<SongBus> two_segment_bus()
{
    const std::vector<PlanSegment> plan{{0, 44100}, {88200, 88200 + 44100}};
    return new_song_bus(plan, 2, 44100, kJoinCrossfadeMs);
}

TEST(SongBus, TableFromPlan)
{
    auto bus = two_segment_bus();
    EXPECT_EQ(bus->segment_table(),
              (std::vector<SegmentEntry>{{0, 0, 44100}, {44100, 88200, 44100}}));
    EXPECT_EQ(bus_timeline_length(*bus), 88200U);
    EXPECT_EQ(bus->new_length.load(), 88200U);
    EXPECT_EQ(bus->acks().size(), 2U);
    EXPECT_FALSE(bus->switch_pending());
}

TEST(SongBus, DiscontinuousSwitchCrossfadesAndWaitsForTheRender)
{
    auto bus = two_segment_bus();
    auto g = request_plan_switch(*bus, 44100, {{0, 1000}}, std::nullopt);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(*g, 1U);
    EXPECT_EQ(bus->switch_frame.load(), 43748U) << "min(352, 22050, 500) = 352 before 44100";
    // The new plan starts at 44100, not at the earlier switch frame: 44100 + 1000 = 45100. The
    // crossfade does not shorten the timeline.
    EXPECT_EQ(bus->new_length.load(), 45100U);
    EXPECT_EQ(bus_timeline_length(*bus), 45100U);
    EXPECT_EQ(bus->segment_table(),
              (std::vector<SegmentEntry>{{0, 0, 44100}, {44100, 0, 1000}}));
    EXPECT_TRUE(bus->switch_pending());

    auto plan = take_plan_switch(*bus, 0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->generation, 1U);
    EXPECT_EQ(plan->switch_frame, 43748U);
    EXPECT_EQ(plan->table, bus->segment_table());
    EXPECT_FALSE(take_plan_switch(*bus, 1)) << "nothing newer than what was seen";

    // The point and the plan are both valid here, so only the unfinished first switch can cause
    // the refusal.
    auto second = request_plan_switch(*bus, 100, {{0, 10}}, std::nullopt);
    EXPECT_EQ(second.error().message(),
              "ainda ha uma troca de plano em andamento: espere ela terminar");
    EXPECT_EQ(bus_timeline_length(*bus), 45100U) << "a failed request changes nothing";

    // Stands in for the render finishing the first switch, which frees the bus for the next
    // request.
    bus->applied_generation.store(1);
    auto third = request_plan_switch(*bus, 100, {{0, 10}}, std::nullopt);
    ASSERT_TRUE(third.ok());
    // Generation 2, not 3: the refused request did not use up a number.
    EXPECT_EQ(*third, 2U);
}

TEST(SongBus, ContinuousJoinAndSwitchAtFrameZeroHaveNoCrossfade)
{
    auto bus = two_segment_bus();
    // The first entry ends at file frame 44100 and the new plan continues from there.
    ASSERT_TRUE(request_plan_switch(*bus, 44100, {{44100, 50000}}, std::nullopt).ok());
    EXPECT_EQ(bus->switch_frame.load(), 44100U);

    auto other = two_segment_bus();
    // At frame 0 no old entry is kept, so there is nothing to fade from and the switch frame stays
    // at 0.
    ASSERT_TRUE(request_plan_switch(*other, 0, {{500, 600}}, std::nullopt).ok());
    EXPECT_EQ(other->switch_frame.load(), 0U);
    EXPECT_EQ(other->segment_table(), (std::vector<SegmentEntry>{{0, 500, 100}}));
    EXPECT_EQ(other->new_length.load(), 100U);
}

TEST(SongBus, CutsTheEntryThatContainsTheSwitchPoint)
{
    auto bus = two_segment_bus();
    ASSERT_TRUE(request_plan_switch(*bus, 50000, {{10, 2010}}, std::nullopt).ok());
    // The second entry began at 44100, so cutting it at 50000 leaves 5900 frames.
    EXPECT_EQ(bus->segment_table(),
              (std::vector<SegmentEntry>{{0, 0, 44100}, {44100, 88200, 5900}, {50000, 10, 2000}}));
    // The cut entry ends at file frame 94100 and the new plan starts at 10, so the join needs a
    // fade of min(352, 2950, 1000) = 352.
    EXPECT_EQ(bus->switch_frame.load(), 50000U - 352);
}

TEST(SongBus, RequestErrors)
{
    auto bus = two_segment_bus();
    EXPECT_EQ(request_plan_switch(*bus, 0, {}, std::nullopt).error().message(),
              "o novo plano esta vazio ou tem um trecho de tamanho zero");
    EXPECT_EQ(request_plan_switch(*bus, 0, {{5, 5}}, std::nullopt).error().message(),
              "o novo plano esta vazio ou tem um trecho de tamanho zero");
    // One frame past the 88200-frame timeline, the smallest point that is refused.
    EXPECT_EQ(request_plan_switch(*bus, 88201, {{0, 5}}, std::nullopt).error().message(),
              "o ponto da troca (88201) passa do fim da musica (88200)");
    // Switching at the very end drops nothing and appends the new plan to the whole old table.
    EXPECT_TRUE(request_plan_switch(*bus, 88200, {{0, 5}}, std::nullopt).ok())
        << "the end itself is accepted";
    EXPECT_EQ(bus->requested_generation.load(), 1U) << "failed requests used no generation";
}

TEST(SongBus, SwitchCarriesCueClips)
{
    auto bus = two_segment_bus();
    auto clip = std::make_shared<const std::vector<float>>(10, 0.5F);
    // The clip's start frame has to come through unchanged, as the request only moves the clips
    // into the published switch.
    ASSERT_TRUE(request_plan_switch(*bus, 0, {{0, 100}}, std::vector<CueClip>{{clip, 7}}).ok());
    auto plan = take_plan_switch(*bus, 0);
    ASSERT_TRUE(plan && plan->cue_clips);
    ASSERT_EQ(plan->cue_clips->size(), 1U);
    EXPECT_EQ((*plan->cue_clips)[0].start, 7U);
}

}  // namespace
}  // namespace tavrilen::engine
