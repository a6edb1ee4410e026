#include "library/host/live.h"

#include <gtest/gtest.h>

#include "library/song/arrangement.h"

namespace tavrilen::library {
namespace {

constexpr std::uint32_t kRate = 44100;
// One beat is 44,100 × 60 / 120 = 22,050 frames, and four beats make 88,200. The expected switch
// points below are multiples of this.
constexpr std::uint64_t kBar = 88200;  // 120 bpm, 4/4
constexpr std::uint64_t kLead = 17640;  // 400 ms
constexpr std::uint64_t kMs100 = 4410;

Item it(std::uint32_t section, std::uint32_t repeat = 1, bool hold = false)
{
    return Item{section, repeat, std::nullopt, hold};
}

/** Sections A (bars 0-3), B (4-7), C (8-11); the active arrangement is `items`.  */
ArrangedPlan make_plan(std::vector<Item> items)
{
    ArrangedPlan p;
    p.map.grid = BeatGrid{120.0, 4, 0, kRate, {}};
    // The last two numbers are the first bar and the count of bars: B starts at bar 4, lasts 4 and
    // so ends where C begins.
    p.map.sections = {{1, "A", 0, 4}, {2, "B", 4, 4}, {3, "C", 8, 4}};
    p.map.arrangements = {original_arrangement(p.map), Arrangement{"Ao vivo", std::move(items)}};
    p.map.active = 1;
    p.length = 12 * kBar;
    auto segs = arrangement_segments(p.map, p.map.arrangements[1], p.length);
    EXPECT_TRUE(segs.ok());
    // Play frames are the running sum of the segment lengths. With A, B, C they equal the file
    // frames (0, 4 and 8 bars); with a repeated section they drift apart, as the second pass of B
    // starts again at file bar 4 but at play bar 8.
    std::uint64_t at = 0;
    for (const ArrangedSegment& s : segs->segments) {
        p.timeline.entries.push_back({s.start, s.end, at, s.section, s.hold});
        at += s.end - s.start;
    }
    p.timeline.grid = *p.map.grid;
    p.timeline.loop = true;
    // Copied last, so the prepared timeline carries the same entries, grid and loop flag that a
    // reset must bring back.
    p.base_timeline = p.timeline;
    p.engine_rate = kRate;
    return p;
}

/** Records switches; refuses one less than 400 ms ahead, as the engine does; a scheduled switch
    stays pending until the test lets it happen.  */
struct FakeTarget final : SwitchTarget {
    std::uint64_t pos = 0;
    std::optional<std::uint64_t> pending;
    struct Call {
        std::uint64_t at;
        std::vector<engine::PlanSegment> plan;
        bool with_cues;
    };
    std::vector<Call> calls;

    std::uint64_t position() override { return pos; }
    std::optional<std::uint64_t> pending_switch_point() override { return pending; }
    Result<void> schedule_plan_switch(std::uint64_t at, std::vector<engine::PlanSegment> plan,
                                      std::optional<std::vector<engine::CueClip>> cues) override
    {
        // Exactly 400 ms ahead is accepted; one frame less is refused. A planner that picks too
        // early a bar therefore fails its test instead of being recorded.
        if (at < pos + kLead) return Error{"tarde demais para trocar nesse ponto"};
        calls.push_back({at, std::move(plan), cues.has_value()});
        pending = at;
        return ok();
    }
    void switched() { pending.reset(); }
};

// Gives 0 when no entry holds the frame, which cannot be mistaken for a section because the ids
// here start at 1.
std::uint32_t section_at(const ArrangedPlan& p, std::uint64_t f)
{
    const auto i = entry_at(p.timeline, f);
    return i ? p.timeline.entries[*i].section : 0;
}

struct JumpCase {
    const char* name;
    std::uint64_t position;
    std::uint64_t expected_switch;
};

class LiveJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(LiveJump, LandsOnTheFirstBarAtLeast400msAhead)
{
    const JumpCase& c = GetParam();
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    target.pos = c.position;
    ASSERT_TRUE(live_jump(plan, target, 3).ok());
    ASSERT_EQ(target.calls.size(), 1U);
    EXPECT_EQ(target.calls[0].at, c.expected_switch);
    EXPECT_GE(target.calls[0].at, c.position + kLead);
    EXPECT_EQ(target.calls[0].at % kBar, 0U);
    // The file stretch starts at C's first bar even though the switch happens at another play
    // frame: file and play positions part at the jump.
    EXPECT_EQ(target.calls[0].plan.front(), (engine::PlanSegment{8 * kBar, 12 * kBar}));
    EXPECT_EQ(plan.pending_change, c.expected_switch);
    // The frame just before the switch must still belong to the section an untouched plan has
    // there, so the splice changes nothing that plays before the switch point.
    EXPECT_EQ(section_at(plan, c.expected_switch - 1), section_at(make_plan({it(1), it(2), it(3)}), c.expected_switch - 1));
    EXPECT_EQ(section_at(plan, c.expected_switch), 3U);
}

// The lead is added first, then rounded up to a bar. 100 ms before bar 2 is 171,990 + 17,640 =
// 189,630, past 176,400, so bar 3 is taken. At 400 ms before, 158,760 + 17,640 is exactly 176,400
// and bar 2 still counts. On bar 5 itself the lead pushes the jump to bar 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveJump,
    ::testing::Values(JumpCase{"HundredMsBeforeABar", 2 * kBar - kMs100, 3 * kBar},
                      JumpCase{"ExactlyFourHundredMs", 2 * kBar - kLead, 2 * kBar},
                      JumpCase{"HalfASecondBefore", 2 * kBar - 5 * kMs100, 2 * kBar},
                      JumpCase{"OnABar", 5 * kBar, 6 * kBar}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(LiveChanges, RefusedWhileASwitchIsPending)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    target.pending = 3 * kBar;
    const std::string text = "ainda ha uma troca em andamento: espere alguns instantes";
    EXPECT_EQ(live_jump(plan, target, 2).error().message(), text);
    EXPECT_EQ(live_loop_on(plan, target).error().message(), text);
    EXPECT_EQ(live_loop_off(plan, target).error().message(), text);
    EXPECT_EQ(live_switch_map(plan, target, plan.map).error().message(), text);
    EXPECT_TRUE(target.calls.empty());
}

TEST(LiveChanges, JumpErrors)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    EXPECT_EQ(live_jump(plan, target, 9).error().message(), "a secao 9 nao existe");
    target.pos = 12 * kBar - kMs100;  // the song ends before the next bar
    EXPECT_EQ(live_jump(plan, target, 1).error().message(),
              "a musica acaba antes do proximo compasso: nao da para saltar agora");
    // Only two arrangements exist, so index 7 selects none. The position is still too late for a
    // jump, so the message also shows that the arrangement is checked before the position.
    plan.map.active = 7;
    EXPECT_EQ(live_jump(plan, target, 1).error().message(), "nao ha arranjo ativo");
    // None of the refused jumps may leave a trace in the live timeline.
    EXPECT_EQ(plan.timeline.entries, plan.base_timeline.entries);
}

TEST(LiveChanges, QueuedJumpWaitsForTheEndOfTheOccurrence)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    target.pos = kMs100;
    ASSERT_TRUE(live_queue_jump(plan, target, 3).ok());
    EXPECT_TRUE(target.calls.empty()) << "not due four bars ahead";
    EXPECT_EQ(plan.queued_section, 3U);

    // 100,000 frames remain, less than one bar plus 400 ms (88,200 + 17,640 = 105,840), so the
    // jump is due; they are also more than the 17,640 frames of lead, so the exact end can still
    // be reached.
    target.pos = 4 * kBar - 100000;  // within cue lead + one bar + 400 ms of the end of A
    ASSERT_TRUE(service_live(plan, target).ok());
    ASSERT_EQ(target.calls.size(), 1U);
    EXPECT_EQ(target.calls[0].at, 4 * kBar) << "exactly at the end of the occurrence";
    EXPECT_FALSE(plan.queued_section);
    EXPECT_EQ(section_at(plan, 4 * kBar), 3U);
}

TEST(LiveChanges, QueuedJumpTooCloseToTheEndGoesToTheNextBar)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    // Only 4,410 frames of A remain, less than the lead. 348,390 + 17,640 = 366,030 lies past bar
    // 4 (352,800), so the jump lands on bar 5 and one bar of B is heard first.
    target.pos = 4 * kBar - kMs100;
    ASSERT_TRUE(live_queue_jump(plan, target, 1).ok());
    ASSERT_EQ(target.calls.size(), 1U);
    EXPECT_EQ(target.calls[0].at, 5 * kBar);
    EXPECT_EQ(target.calls[0].plan.front(), (engine::PlanSegment{0, 4 * kBar}));
}

TEST(LiveChanges, QueuedJumpInTheLastSectionIsDropped)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    target.pos = 11 * kBar;
    // Being dropped is not an error: the call succeeds, schedules nothing and leaves no section
    // queued. An unknown section is still refused from the same position.
    ASSERT_TRUE(live_queue_jump(plan, target, 1).ok());
    EXPECT_TRUE(target.calls.empty());
    EXPECT_FALSE(plan.queued_section);
    EXPECT_EQ(live_queue_jump(plan, target, 8).error().message(), "a secao 8 nao existe");
}

TEST(LiveChanges, HeldLoopPlansOnePassAheadAndReleasesAtTheNextBar)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    target.pos = 5 * kBar;  // inside B
    ASSERT_TRUE(live_loop_on(plan, target).ok());
    ASSERT_EQ(target.calls.size(), 1U) << "the second pass is planned at once";
    EXPECT_EQ(target.calls[0].at, 6 * kBar);
    // Without this the pending switch alone would keep service_live quiet, and the next check
    // would prove nothing about the planned passes.
    target.switched();

    // While the first pass plays, the second one is already there: nothing more.
    target.pos = 7 * kBar;
    ASSERT_TRUE(service_live(plan, target).ok());
    EXPECT_EQ(target.calls.size(), 1U);

    // The second pass starts at 8 bars (it follows the first); the third is planned then.
    target.pos = 8 * kBar + kMs100;
    ASSERT_TRUE(service_live(plan, target).ok());
    ASSERT_EQ(target.calls.size(), 2U);
    target.switched();
    const std::uint64_t third_pass_starts = 12 * kBar;
    EXPECT_EQ(section_at(plan, third_pass_starts), 2U);

    // Leaving during the second pass cuts the third at the next bar; C follows.
    target.pos = 9 * kBar + kMs100;
    auto cut = live_loop_off(plan, target);
    ASSERT_TRUE(cut.ok());
    EXPECT_TRUE(*cut);
    ASSERT_EQ(target.calls.size(), 3U);
    EXPECT_EQ(target.calls[2].at, 10 * kBar);
    EXPECT_EQ(target.calls[2].plan.back(), (engine::PlanSegment{8 * kBar, 12 * kBar}));
    EXPECT_EQ(section_at(plan, third_pass_starts), 3U);
    // Releasing the loop clears this flag, which make_plan sets and a reset restores.
    EXPECT_FALSE(plan.timeline.loop);
}

TEST(LiveChanges, SwitchMapContinuesAtTheLastAppearance)
{
    // A, B twice, C: the second B plays when the arrangement loses a B.
    ArrangedPlan plan = make_plan({it(1), it(2, 2), it(3)});
    FakeTarget target;
    target.pos = 8 * kBar + kMs100;  // second pass of B (timeline bars 8..11)
    SongMap changed = plan.map;
    changed.arrangements[1].items = {it(1), it(2), it(3)};
    ASSERT_TRUE(live_switch_map(plan, target, changed).ok());
    ASSERT_EQ(target.calls.size(), 1U);
    // Play bar 9 is one bar into the second pass of B. B starts at file bar 4, so the new tail
    // goes on from file bar 5 to the end of B and then into C, without repeating the bar already
    // heard.
    EXPECT_EQ(target.calls[0].at, 9 * kBar);
    ASSERT_EQ(target.calls[0].plan.size(), 2U);
    EXPECT_EQ(target.calls[0].plan[0], (engine::PlanSegment{5 * kBar, 8 * kBar}));
    EXPECT_EQ(target.calls[0].plan[1], (engine::PlanSegment{8 * kBar, 12 * kBar}));
    EXPECT_TRUE(plan.changed_live);

    // With the switch still pending, the next call would be refused for that reason and not for
    // the missing section.
    target.switched();
    SongMap without_b = plan.map;
    without_b.arrangements[1].items = {it(1), it(3)};
    EXPECT_EQ(live_switch_map(plan, target, without_b).error().message(),
              "a secao que esta tocando nao esta mais no arranjo: salte para outra secao");
}

TEST(LiveChanges, ResetBringsBackThePreparedTimeline)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    FakeTarget target;
    target.pos = kBar;
    ASSERT_TRUE(live_jump(plan, target, 3).ok());
    // Set by hand so that the reset has both a queued jump and a scheduled switch to clear.
    plan.queued_section = 2;
    // Makes sure the jump really altered the timeline; otherwise the equality after the reset
    // would hold even if the reset did nothing.
    ASSERT_NE(plan.timeline.entries, plan.base_timeline.entries);
    reset_live_timeline(plan);
    EXPECT_EQ(plan.timeline.entries, plan.base_timeline.entries);
    EXPECT_FALSE(plan.queued_section);
    EXPECT_FALSE(plan.pending_change);
    EXPECT_TRUE(plan.timeline.loop);
}

TEST(LivePlanners, ItemsFromSection)
{
    ArrangedPlan plan = make_plan({it(3), it(1)});
    auto used = items_from_section(plan.map, plan.map.arrangements[1], 1);
    // Section 1 is the second item, so the item for C before it is left out. Section 2 is not in
    // this arrangement, so the items come from the original order starting at B. Section 4 is in
    // neither.
    ASSERT_TRUE(used.ok());
    EXPECT_EQ(*used, (std::vector<Item>{it(1)}));
    auto from_original = items_from_section(plan.map, plan.map.arrangements[1], 2);
    ASSERT_TRUE(from_original.ok());
    EXPECT_EQ(*from_original, (std::vector<Item>{it(2), it(3)}));
    EXPECT_EQ(items_from_section(plan.map, plan.map.arrangements[1], 4).error().message(), "a secao 4 nao existe");
}

TEST(LivePlanners, SplitSectionIsOneOccurrence)
{
    ArrangedPlan plan = make_plan({it(1), it(2), it(3)});
    // B split in two pieces that continue each other in the file.
    auto& e = plan.timeline.entries;
    // Copied before the first piece is shortened, so the second piece keeps B's end at bar 8. Its
    // play frame equals its file frame because nothing before it is repeated.
    TimelineEntry second = e[1];
    e[1].end = 6 * kBar;
    second.start = 6 * kBar;
    second.at = 6 * kBar;
    e.insert(e.begin() + 2, second);
    EXPECT_EQ(occurrence_run(plan.timeline, 1), (std::pair<std::size_t, std::size_t>{1, 3}));
    EXPECT_EQ(occurrence_run(plan.timeline, 2), (std::pair<std::size_t, std::size_t>{1, 3}));
    FakeTarget target;
    // The first piece ends in 4,410 frames, too near for a switch. Taking that as the end of the
    // occurrence would send the jump to bar 7; the end of the second piece gives bar 8.
    target.pos = 6 * kBar - kMs100;  // in the first piece, the occurrence ends with the second
    ASSERT_TRUE(live_queue_jump(plan, target, 1).ok());
    ASSERT_EQ(target.calls.size(), 1U);
    EXPECT_EQ(target.calls[0].at, 8 * kBar);
}

}  // namespace
}  // namespace tavrilen::library
