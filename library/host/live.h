// Live changes of an arranged song while it plays: jump to a section at the next bar, queue a
// jump for the end of the section now playing, hold the section as a loop and release it,
// continue in a changed arrangement, switch the spoken cues to the other language.
//
// Aims
//   Each change is planned on the host thread as a new tail of the song's live Timeline (a list
//   of file stretches and the play frame where it starts), turned into a playback plan and
//   handed to the engine, which switches to it on a bar boundary at least 400 ms ahead. Only
//   one switch may be pending; a change asked for meanwhile is refused here ("ainda ha uma
//   troca em andamento: espere alguns instantes") or held by the player. service_live, run by
//   the tick while the song plays, carries out a queued jump when it comes due and plans the
//   next pass of a held loop when the last one starts playing.
//
//   Two positions: a file frame lies inside the played files (at the played speed); a play
//   frame counts the frames played through the plan (the engine's transport position).
//   TimelineEntry::start/end are file frames, `at` a play frame; `hold` marks a held-loop pass.
//
//   The planners are pure functions of the plan and a position; the live operations read the
//   position and the pending switch, and schedule switches, through a SwitchTarget (the
//   engine's transport in the program, a fake in tests).
//
// Threads: host thread only [host].
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "library/song/arranged.h"
#include "library/song/song.h"
#include "platform/result.h"

namespace tavrilen::library {

/** What live changes need of the engine.  */
class SwitchTarget {
public:
    virtual ~SwitchTarget() = default;
    /** The play frame being played now.  */
    [[nodiscard]] virtual std::uint64_t position() = 0;
    /** The play frame of a scheduled switch that has not happened yet.  */
    [[nodiscard]] virtual std::optional<std::uint64_t> pending_switch_point() = 0;
    /** Leaves the current plan at play frame `at` for `plan`, playing `cues` (none: no dynamic
        guide). Refuses a frame less than 400 ms ahead.  */
    [[nodiscard]] virtual Result<void> schedule_plan_switch(std::uint64_t at, std::vector<engine::PlanSegment> plan,
                                                            std::optional<std::vector<engine::CueClip>> cues) = 0;
};

/** The running engine's transport as a SwitchTarget.  */
class EngineSwitchTarget final : public SwitchTarget {
public:
    explicit EngineSwitchTarget(engine::Engine& engine) : engine_(engine) {}
    [[nodiscard]] std::uint64_t position() override;
    [[nodiscard]] std::optional<std::uint64_t> pending_switch_point() override;
    [[nodiscard]] Result<void> schedule_plan_switch(std::uint64_t at, std::vector<engine::PlanSegment> plan,
                                                    std::optional<std::vector<engine::CueClip>> cues) override;

private:
    engine::Engine& engine_;
};

/** A planned new tail of the timeline.  */
struct LiveTail {
    std::vector<TimelineEntry> entries;  // `at` numbered from switch_frame by finish_plan
    std::uint64_t switch_frame = 0;
    std::optional<bool> hold;            // a map switch's hold value for the occurrence playing
};

// ---- tools --------------------------------------------------------------------------------------

/** 400 ms in frames, truncated.  [any] */
[[nodiscard]] std::uint64_t live_lead_frames(std::uint32_t sample_rate);

/** The index of the entry that holds play frame f.  [any] */
[[nodiscard]] std::optional<std::size_t> entry_at(const Timeline& t, std::uint64_t f);

/** The play frame of the first bar start at or after play frame f, inside entry i (limited to
    its end).  [any] */
[[nodiscard]] std::uint64_t next_bar_in(const Timeline& t, std::size_t i, std::uint64_t f);

/** [first, after) of the section occurrence around entry i: neighbours of the same section that
    continue each other in the file.  [any] */
[[nodiscard]] std::pair<std::size_t, std::size_t> occurrence_run(const Timeline& t, std::size_t i);

/** The same, every entry of the run held.  [any] */
[[nodiscard]] std::pair<std::size_t, std::size_t> hold_run(const Timeline& t, std::size_t i);

/** The entries of [first, after) that end after play frame f, the one holding f cut to start
    there, `at` set to 0.  [any] */
[[nodiscard]] std::vector<TimelineEntry> cut_segments(const Timeline& t, std::size_t first, std::size_t after,
                                                      std::uint64_t f);

/** Numbers the tail's `at` from its switch frame; returns the engine plan.  [any] */
[[nodiscard]] std::vector<engine::PlanSegment> finish_plan(LiveTail& tail);

/** The live timeline up to the switch frame (the entry across it cut), then the tail.  [any] */
void splice_timeline(Timeline& t, const LiveTail& tail);

// ---- planners (pure) --------------------------------------------------------------------------------

/** The items from the first one using `section`, else "Original" from that section on; "a secao
    {} nao existe".  [any] */
[[nodiscard]] Result<std::vector<Item>> items_from_section(const SongMap& map, const Arrangement& arrangement,
                                                          std::uint32_t section);

/** The "salto" arrangement of `items` from the next bar at least `lead` after `position`.  [any] */
[[nodiscard]] Result<LiveTail> jump_plan_next_bar(const ArrangedPlan& plan, std::uint64_t position,
                                                  std::uint64_t lead, const std::vector<Item>& items);

/** The "salto" arrangement of `items` from exactly play frame `frame`.  [any] */
[[nodiscard]] Result<LiveTail> jump_plan_at(const ArrangedPlan& plan, std::uint64_t frame,
                                            const std::vector<Item>& items);

/** The next pass of the held loop playing at `position`, once the last planned pass plays.  [any] */
[[nodiscard]] std::optional<LiveTail> loop_extend_plan(const ArrangedPlan& plan, std::uint64_t position,
                                                       std::uint64_t lead);

/** Clears the hold, then the cut of the planned passes at the next bar, if any.  [any] */
[[nodiscard]] Result<std::optional<LiveTail>> loop_exit_plan(ArrangedPlan& plan, std::uint64_t position,
                                                             std::uint64_t lead);

/** The continuation in `arrangement` (of the scaled `map`) from the next bar.  [any] */
[[nodiscard]] Result<LiveTail> switch_map_plan(const ArrangedPlan& plan, std::uint64_t position,
                                               std::uint64_t lead, const Arrangement& arrangement,
                                               const SongMap& map);

/** Every entry from the next bar on, unchanged.  [any] */
[[nodiscard]] std::optional<LiveTail> replan_from_next_bar(const ArrangedPlan& plan, std::uint64_t position,
                                                           std::uint64_t lead);

// ---- live operations ----------------------------------------------------------------------------------

/** Hands a tail to the engine (with the cues of a dynamic guide placed on the spliced copy),
    then splices it into the live timeline.  [host] */
[[nodiscard]] Result<void> schedule_timeline_switch(ArrangedPlan& plan, SwitchTarget& target, LiveTail tail);

[[nodiscard]] Result<void> live_jump(ArrangedPlan& plan, SwitchTarget& target, std::uint32_t section);
[[nodiscard]] Result<void> live_queue_jump(ArrangedPlan& plan, SwitchTarget& target,
                                           std::optional<std::uint32_t> section);
[[nodiscard]] Result<void> live_loop_on(ArrangedPlan& plan, SwitchTarget& target);
/** ok(true) when a cut of the planned passes was scheduled.  */
[[nodiscard]] Result<bool> live_loop_off(ArrangedPlan& plan, SwitchTarget& target);
[[nodiscard]] Result<void> live_switch_map(ArrangedPlan& plan, SwitchTarget& target, const SongMap& map);
[[nodiscard]] Result<void> live_guide_switch(ArrangedPlan& plan, SwitchTarget& target, const Song& entry, Lang lang);

/** A due queued jump, else the next pass of a held loop; nothing while a switch is pending.  [host] */
[[nodiscard]] Result<void> service_live(ArrangedPlan& plan, SwitchTarget& target);

/** No queued jump, no switch point, the live timeline back to the prepared one, hold on.  [host] */
void reset_live_timeline(ArrangedPlan& plan);

}  // namespace tavrilen::library
