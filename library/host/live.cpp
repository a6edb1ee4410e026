/*
 * Changes what a playing song does next: jumps, loops, a new arrangement or another guide
 * language. A timeline entry maps a stretch of song frames (start to end) to the frame where it
 * begins to play (at). A planner builds a LiveTail, the entries to play from a switch frame on;
 * schedule_timeline_switch sends it to the target and then splices it into plan.timeline. No new
 * switch is planned while one is pending. service_live has to be called repeatedly during play,
 * because it adds loop passes and carries out queued jumps.
 */
#include "library/host/live.h"

#include <algorithm>

#include "engine/transport.h"
#include "library/song/arrangement.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr std::string_view kSwitchPending = "ainda ha uma troca em andamento: espere alguns instantes";
constexpr std::string_view kNoActive = "nao ha arranjo ativo";
constexpr std::string_view kNothingPlaying = "nada esta tocando";

std::uint64_t entry_len(const TimelineEntry& e) { return e.end - e.start; }
std::uint64_t entry_stop(const TimelineEntry& e) { return e.at + entry_len(e); }
// Compares song frames, not play frames: two pieces of a split entry continue, while a new loop
// pass jumps back and does not.
bool continues(const TimelineEntry& prev, const TimelineEntry& next) { return prev.end == next.start; }

Error no_section(std::uint32_t id) { return Error{"a secao " + std::to_string(id) + " nao existe"}; }

bool has_section(const SongMap& map, std::uint32_t id)
{
    return std::any_of(map.sections.begin(), map.sections.end(), [&](const Section& s) { return s.id == id; });
}

/** Frames per beat of a grid: sample_rate x 60 / bpm; 0 for an unusable grid.  */
double beat_frames(const BeatGrid& g)
{
    // The negated test also catches a NaN bpm. At 48000 Hz and 120 bpm a beat is 24000 frames.
    if (!(g.bpm > 0.0)) return 0.0;
    return static_cast<double>(g.sample_rate) * 60.0 / g.bpm;
}

/** cue_lead_beats beats of the map's grid, in frames (0 without a grid).  */
std::uint64_t cue_lead_frames(const SongMap& map)
{
    if (!map.grid) return 0;
    return platform::saturate_cast<std::uint64_t>(static_cast<double>(map.cue_lead_beats) * beat_frames(*map.grid));
}

const Arrangement* active_arrangement(const SongMap& map)
{
    if (map.active >= map.arrangements.size()) return nullptr;
    return &map.arrangements[map.active];
}

/** The entries of an arrangement's segments, `at` 0.  */
Result<std::vector<TimelineEntry>> arrangement_entries(const SongMap& map, const Arrangement& arrangement,
                                                       std::uint64_t song_frames)
{
    auto segs = arrangement_segments(map, arrangement, song_frames);
    if (!segs) return std::move(segs).error();
    std::vector<TimelineEntry> out;
    out.reserve(segs->segments.size());
    for (const ArrangedSegment& s : segs->segments) out.push_back({s.start, s.end, 0, s.section, s.hold});
    return out;
}

bool switch_pending(SwitchTarget& target) { return target.pending_switch_point().has_value(); }

std::vector<engine::CueClip> to_engine_cues(const std::vector<PlacedCue>& cues)
{
    std::vector<engine::CueClip> out;
    out.reserve(cues.size());
    for (const PlacedCue& c : cues) out.push_back({c.clip, c.frame});
    return out;
}

}  // namespace

// ---- engine target ------------------------------------------------------------------------------

std::uint64_t EngineSwitchTarget::position() { return engine_.transport->position.load(std::memory_order_acquire); }

std::optional<std::uint64_t> EngineSwitchTarget::pending_switch_point()
{
    return engine::pending_switch_point(*engine_.transport);
}

Result<void> EngineSwitchTarget::schedule_plan_switch(std::uint64_t at, std::vector<engine::PlanSegment> plan,
                                                      std::optional<std::vector<engine::CueClip>> cues)
{
    auto r = engine::schedule_plan_switch(*engine_.transport, engine_.sample_rate, at, std::move(plan), std::move(cues));
    if (!r) return std::move(r).error();
    return ok();
}

// ---- tools ----------------------------------------------------------------------------------------

std::uint64_t live_lead_frames(std::uint32_t sample_rate) { return std::uint64_t{sample_rate} * 400 / 1000; }

// A frame on the seam of two entries belongs to the later one, since the stop is exclusive. The
// song's end itself gives none.
std::optional<std::size_t> entry_at(const Timeline& t, std::uint64_t f)
{
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const TimelineEntry& e = t.entries[i];
        if (e.at <= f && f < entry_stop(e)) return i;
    }
    return std::nullopt;
}

// f must lie in entry i, or the unsigned subtraction wraps. The bar is found in song frames and
// mapped back: with start 48000, at 200000, f 210000 and bars at multiples of 96000, ff is 58000,
// the bar 96000 and the result 248000. If the entry ends before the next bar, the result is its
// stop, which lies outside it.
std::uint64_t next_bar_in(const Timeline& t, std::size_t i, std::uint64_t f)
{
    const TimelineEntry& s = t.entries[i];
    const std::uint64_t ff = f - s.at + s.start;
    // The first bar start at or after ff: strictly after ff - 1 (strictly after 0 for ff 0).
    const std::uint64_t bar = std::min(next_bar_start(t.grid, ff > 0 ? ff - 1 : 0), s.end);
    return bar - s.start + s.at;
}

// Splices can leave one occurrence in several entries; this finds them as the range [first,
// after). Entries of one section with song frames 0-1000, 1000-4000 and 0-4000 make two runs,
// because the third starts over.
std::pair<std::size_t, std::size_t> occurrence_run(const Timeline& t, std::size_t i)
{
    const auto& e = t.entries;
    std::size_t first = i;
    while (first > 0 && e[first - 1].section == e[first].section && continues(e[first - 1], e[first])) --first;
    std::size_t after = i + 1;
    while (after < e.size() && e[after].section == e[after - 1].section && continues(e[after - 1], e[after])) ++after;
    return {first, after};
}

// Like occurrence_run, but takes in held neighbours only. Entry i itself is not tested, so callers
// check its hold first. A planned further pass starts over in the song and so is a run of its own.
std::pair<std::size_t, std::size_t> hold_run(const Timeline& t, std::size_t i)
{
    const auto& e = t.entries;
    std::size_t first = i;
    while (first > 0 && e[first - 1].hold && e[first - 1].section == e[first].section &&
           continues(e[first - 1], e[first])) {
        --first;
    }
    std::size_t after = i + 1;
    while (after < e.size() && e[after].hold && e[after].section == e[after - 1].section &&
           continues(e[after - 1], e[after])) {
        ++after;
    }
    return {first, after};
}

// Keeps what is left from play frame f on. An entry with at 1000, start 5000 and end 9000, cut at
// 3000, becomes 7000-9000. One that stops exactly at f is dropped, so no empty segment arises.
std::vector<TimelineEntry> cut_segments(const Timeline& t, std::size_t first, std::size_t after, std::uint64_t f)
{
    std::vector<TimelineEntry> out;
    for (std::size_t k = first; k < after && k < t.entries.size(); ++k) {
        TimelineEntry e = t.entries[k];
        if (entry_stop(e) <= f) continue;
        if (e.at <= f) e.start += f - e.at;
        e.at = 0;
        out.push_back(e);
    }
    return out;
}

// Also writes at into the tail's entries, so it has to run before splice_timeline copies them.
// With switch frame 96000 and lengths 48000 and 24000 they get 96000 and 144000.
std::vector<engine::PlanSegment> finish_plan(LiveTail& tail)
{
    std::vector<engine::PlanSegment> plan;
    plan.reserve(tail.entries.size());
    std::uint64_t at = tail.switch_frame;
    for (TimelineEntry& e : tail.entries) {
        e.at = at;
        at += entry_len(e);
        plan.push_back({e.start, e.end});
    }
    return plan;
}

void splice_timeline(Timeline& t, const LiveTail& tail)
{
    std::vector<TimelineEntry> out;
    out.reserve(t.entries.size() + tail.entries.size());
    for (const TimelineEntry& e : t.entries) {
        if (e.at >= tail.switch_frame) continue;
        TimelineEntry kept = e;
        // The entry playing at the switch is shortened: at 0, start 4000, end 8000 and switch 3000
        // leave 4000-7000.
        if (entry_stop(kept) > tail.switch_frame) kept.end = kept.start + (tail.switch_frame - kept.at);
        out.push_back(kept);
    }
    out.insert(out.end(), tail.entries.begin(), tail.entries.end());
    t.entries = std::move(out);
}

// ---- planners -------------------------------------------------------------------------------------------

Result<std::vector<Item>> items_from_section(const SongMap& map, const Arrangement& arrangement, std::uint32_t section)
{
    if (!has_section(map, section)) return no_section(section);
    const auto uses = [&](const Item& it) { return it.section == section; };
    auto first = std::find_if(arrangement.items.begin(), arrangement.items.end(), uses);
    if (first != arrangement.items.end()) return std::vector<Item>(first, arrangement.items.end());
    // A section that the arrangement leaves out can still be jumped to; play then follows the
    // original arrangement from there to its end.
    const Arrangement original = original_arrangement(map);
    auto from = std::find_if(original.items.begin(), original.items.end(), uses);
    return std::vector<Item>(from, original.items.end());
}

Result<LiveTail> jump_plan_next_bar(const ArrangedPlan& plan, std::uint64_t position, std::uint64_t lead,
                                    const std::vector<Item>& items)
{
    // Searching from position + lead keeps the switch at least the lead ahead of the playhead,
    // 19200 frames at 48000 Hz.
    const auto k = entry_at(plan.timeline, position + lead);
    if (!k) return Error{"a musica acaba antes do proximo compasso: nao da para saltar agora"};
    return jump_plan_at(plan, next_bar_in(plan.timeline, *k, position + lead), items);
}

Result<LiveTail> jump_plan_at(const ArrangedPlan& plan, std::uint64_t frame, const std::vector<Item>& items)
{
    auto entries = arrangement_entries(plan.map, Arrangement{"salto", items}, plan.length);
    if (!entries) return std::move(entries).error();
    return LiveTail{std::move(*entries), frame, std::nullopt};
}

// Plans one loop pass ahead. For a held entry with song frames 96000-192000 and at 96000, position
// 100000, lead 19200 and bars of 96000, m is 192000: nothing of the current pass is left to cut,
// and a whole pass follows at 192000. Later calls find that pass and add nothing until it plays.
std::optional<LiveTail> loop_extend_plan(const ArrangedPlan& plan, std::uint64_t position, std::uint64_t lead)
{
    const Timeline& t = plan.timeline;
    if (!t.loop) return std::nullopt;
    const auto i = entry_at(t, position);
    if (!i || !t.entries[*i].hold) return std::nullopt;
    const auto [first, end] = hold_run(t, *i);
    if (end < t.entries.size() && t.entries[end].hold && t.entries[end].section == t.entries[*i].section) {
        return std::nullopt;  // the next pass is planned already
    }
    const auto k = entry_at(t, position + lead);
    if (!k) return std::nullopt;
    const std::uint64_t m = next_bar_in(t, *k, position + lead);
    // If the pass ends before m, the switch would come after the loop was already left. A pass
    // ending exactly at m is still in time.
    if (entry_stop(t.entries[end - 1]) < m) return std::nullopt;

    LiveTail tail;
    tail.switch_frame = m;
    tail.entries = cut_segments(t, *i, end, m);
    tail.entries.push_back({t.entries[first].start, t.entries[end - 1].end, 0, t.entries[*i].section, true});
    auto rest = cut_segments(t, end, t.entries.size(), m);
    tail.entries.insert(tail.entries.end(), rest.begin(), rest.end());
    return tail;
}

Result<std::optional<LiveTail>> loop_exit_plan(ArrangedPlan& plan, std::uint64_t position, std::uint64_t lead)
{
    Timeline& t = plan.timeline;
    t.loop = false;  // always first: no new pass is added, even when nothing is cut
    const auto i = entry_at(t, position);
    if (!i || !t.entries[*i].hold) return std::optional<LiveTail>{};
    const std::uint32_t section = t.entries[*i].section;
    const auto [first, end] = hold_run(t, *i);
    // Steps over the further passes already planned. They are left out of the tail, while the pass
    // now playing is finished; with none planned there is nothing to cut.
    std::size_t j = end;
    while (j < t.entries.size() && t.entries[j].hold && t.entries[j].section == section) ++j;
    if (j == end) return std::optional<LiveTail>{};
    const auto k = entry_at(t, position + lead);
    if (!k) return Error{"a musica acaba antes do proximo compasso"};
    const std::uint64_t h = next_bar_in(t, *k, position + lead);
    if (entry_stop(t.entries[end - 1]) < h) return std::optional<LiveTail>{};

    LiveTail tail;
    tail.switch_frame = h;
    tail.entries = cut_segments(t, *i, end, h);
    for (TimelineEntry& e : tail.entries) e.hold = false;  // the rest of this pass plays once
    auto rest = cut_segments(t, j, t.entries.size(), h);
    tail.entries.insert(tail.entries.end(), rest.begin(), rest.end());
    (void)first;
    return std::optional<LiveTail>{std::move(tail)};
}

// Finds the section u that plays at the next bar and which occurrence of it that is, then goes on
// from the same occurrence in the new arrangement. With 1, 2, 1, 2 and the last 2 playing at e, v
// is 2; in a new 2, 3, 2, 4 the second 2 is chosen and 4 follows.
Result<LiveTail> switch_map_plan(const ArrangedPlan& plan, std::uint64_t position, std::uint64_t lead,
                                 const Arrangement& arrangement, const SongMap& map)
{
    const Timeline& t = plan.timeline;
    const auto here = entry_at(t, position);
    if (!here) return Error{std::string(kNothingPlaying)};
    constexpr std::string_view kEnding = "a musica esta acabando: nao da mais para mudar";
    const auto k = entry_at(t, position + lead);
    if (!k) return Error{std::string(kEnding)};
    const std::uint64_t e = next_bar_in(t, *k, position + lead);
    const auto p = entry_at(t, e);
    if (!p) return Error{std::string(kEnding)};
    const std::uint32_t u = t.entries[*p].section;

    // Which occurrence of u plays at P (a new pass of a held loop is not a new occurrence).
    std::size_t v = t.entries[0].section == u ? 1 : 0;
    for (std::size_t i = 1; i <= *p; ++i) {
        const TimelineEntry& prev = t.entries[i - 1];
        const TimelineEntry& cur = t.entries[i];
        if (cur.section != u) continue;
        // A new pass starts at or before the previous piece. Without this test each loop pass
        // would raise v and a too late occurrence could be chosen.
        const bool new_pass_of_loop = prev.hold && cur.hold && cur.start <= prev.start;
        if (prev.section != u || (!continues(prev, cur) && !new_pass_of_loop)) ++v;
    }

    struct Pass {
        const Item* item;
    };
    std::vector<Pass> passes;
    for (const Item& it : arrangement.items) {
        // Repeats are written out because v counts passes; a repeat of 0 counts as 1.
        const std::uint32_t n = std::max<std::uint32_t>(it.repeat, 1);
        for (std::uint32_t r = 0; r < n; ++r) passes.push_back({&it});
    }
    std::vector<std::size_t> of_u;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        if (passes[i].item->section == u) of_u.push_back(i);
    }
    if (of_u.empty()) return Error{"a secao que esta tocando nao esta mais no arranjo: salte para outra secao"};
    // If the new arrangement has fewer passes of u, the last is taken: v 3 with two passes gives
    // of_u[1].
    const std::size_t chosen = v == 0 ? of_u.front() : of_u[std::min(v, of_u.size()) - 1];
    const bool m = passes[chosen].item->hold;

    const auto [occ_first, occ_after] = occurrence_run(t, *p);
    LiveTail tail;
    tail.switch_frame = e;
    tail.entries = cut_segments(t, *p, occ_after, e);
    for (TimelineEntry& x : tail.entries) x.hold = m;
    if (m) tail.entries.push_back({t.entries[occ_first].start, t.entries[occ_after - 1].end, 0, u, true});
    std::vector<Item> following;
    for (std::size_t i = chosen + 1; i < passes.size(); ++i) {
        Item it = *passes[i].item;
        // passes already holds one element per repeat, so keeping the count would play them
        // several times over.
        it.repeat = 1;
        following.push_back(it);
    }
    if (!following.empty()) {
        auto rest = arrangement_entries(map, Arrangement{"ao vivo", std::move(following)}, plan.length);
        if (!rest) return std::move(rest).error();
        tail.entries.insert(tail.entries.end(), rest->begin(), rest->end());
    }
    if (tail.entries.empty()) return Error{"nada para tocar depois deste ponto"};
    // Set only when the entry playing now belongs to the occurrence at e, so that live_switch_map
    // can mark the part before the switch too.
    if (*here >= occ_first && *here < occ_after) tail.hold = m;
    return tail;
}

// The music stays the same; scheduling this tail makes the guide cues be placed again from the
// switch on.
std::optional<LiveTail> replan_from_next_bar(const ArrangedPlan& plan, std::uint64_t position, std::uint64_t lead)
{
    const Timeline& t = plan.timeline;
    const auto k = entry_at(t, position + lead);
    if (!k) return std::nullopt;
    const std::uint64_t d = next_bar_in(t, *k, position + lead);
    return LiveTail{cut_segments(t, 0, t.entries.size(), d), d, std::nullopt};
}

// ---- live operations --------------------------------------------------------------------------------------

Result<void> schedule_timeline_switch(ArrangedPlan& plan, SwitchTarget& target, LiveTail tail)
{
    std::vector<engine::PlanSegment> segments = finish_plan(tail);
    std::optional<std::vector<engine::CueClip>> cues;
    if (plan.dynamic_guide) {
        // Cues are placed on a spliced copy, because plan.timeline must stay as it is if the
        // target refuses the switch.
        Timeline copy = plan.timeline;
        splice_timeline(copy, tail);
        const std::uint64_t margin = plan.engine_rate / 125;  // about 8 ms
        const std::uint64_t floor = tail.switch_frame > margin ? tail.switch_frame - margin : 0;
        const auto leads = cue_leads(plan.map, plan.language);
        cues = to_engine_cues(place_guide_cues(copy.entries, tail.switch_frame, cue_lead_frames(plan.map), floor,
                                               plan.cue_audio, leads));
    }
    if (auto r = target.schedule_plan_switch(tail.switch_frame, std::move(segments), std::move(cues)); !r) return r;
    plan.pending_change = tail.switch_frame;
    splice_timeline(plan.timeline, tail);
    return ok();
}

Result<void> live_jump(ArrangedPlan& plan, SwitchTarget& target, std::uint32_t section)
{
    if (switch_pending(target)) return Error{std::string(kSwitchPending)};
    const Arrangement* active = active_arrangement(plan.map);
    if (active == nullptr) return Error{std::string(kNoActive)};
    auto items = items_from_section(plan.map, *active, section);
    if (!items) return std::move(items).error();
    auto tail = jump_plan_next_bar(plan, target.position(), live_lead_frames(plan.engine_rate), *items);
    if (!tail) return std::move(tail).error();
    // A direct jump replaces a waiting one. loop is set again because live_loop_off may have
    // cleared it, and held items after the jump would then not repeat.
    plan.queued_section.reset();
    plan.timeline.loop = true;
    return schedule_timeline_switch(plan, target, std::move(*tail));
}

Result<void> live_queue_jump(ArrangedPlan& plan, SwitchTarget& target, std::optional<std::uint32_t> section)
{
    if (!section) {
        plan.queued_section.reset();
        return service_live(plan, target);
    }
    if (!has_section(plan.map, *section)) return no_section(*section);
    if (!entry_at(plan.timeline, target.position())) return Error{std::string(kNothingPlaying)};
    // A later request replaces the waiting one. service_live runs at once because the jump may
    // already be due.
    plan.queued_section = *section;
    return service_live(plan, target);
}

// A waiting jump comes before loop passes: until it is due, this returns without extending the
// loop, so a held section is left at the end of its pass.
Result<void> service_live(ArrangedPlan& plan, SwitchTarget& target)
{
    if (switch_pending(target)) return ok();
    const std::uint64_t position = target.position();
    const std::uint64_t lead = live_lead_frames(plan.engine_rate);
    const Timeline& t = plan.timeline;
    const auto c = entry_at(t, position);
    if (plan.queued_section && c) {
        // Where the occurrence now playing ends.
        const TimelineEntry& cur = t.entries[*c];
        std::uint64_t end = entry_stop(cur);
        if (!cur.hold) {
            for (std::size_t j = *c + 1; j < t.entries.size(); ++j) {
                const TimelineEntry& next = t.entries[j];
                if (next.hold || next.section != cur.section || !continues(t.entries[j - 1], next)) break;
                end = entry_stop(next);
            }
        }
        const double bar = static_cast<double>(t.grid.beats_per_bar) * beat_frames(t.grid);
        // The jump is due once no more than cue lead, one bar and lead remain. At 48000 Hz, 120
        // bpm, 4 beats a bar and a cue lead of 4 beats that is 96000 + 96000 + 19200 = 211200
        // frames. Doubles keep a saturated cue lead from wrapping the sum.
        const double due_before = static_cast<double>(position) + static_cast<double>(cue_lead_frames(plan.map)) +
                                  bar + static_cast<double>(lead);
        if (due_before < static_cast<double>(end)) return ok();  // not due yet

        const std::uint32_t queued = *plan.queued_section;
        // Cleared before the steps that can fail, so a failing jump is reported once and not tried
        // again on each call.
        plan.queued_section.reset();
        if (t.entries.empty() || end >= entry_stop(t.entries.back())) return ok();  // the song ends here
        const Arrangement* active = active_arrangement(plan.map);
        if (active == nullptr) return Error{std::string(kNoActive)};
        auto items = items_from_section(plan.map, *active, queued);
        if (!items) return std::move(items).error();
        // If the end is nearer than the lead, the jump moves to the next bar that can still be
        // reached; otherwise the section plays to its end.
        auto tail = end < position + lead ? jump_plan_next_bar(plan, position, lead, *items)
                                          : jump_plan_at(plan, end, *items);
        if (!tail) return std::move(tail).error();
        plan.timeline.loop = true;
        return schedule_timeline_switch(plan, target, std::move(*tail));
    }
    if (auto tail = loop_extend_plan(plan, position, lead)) return schedule_timeline_switch(plan, target, std::move(*tail));
    return ok();
}

Result<void> live_loop_on(ArrangedPlan& plan, SwitchTarget& target)
{
    if (switch_pending(target)) return Error{std::string(kSwitchPending)};
    const auto i = entry_at(plan.timeline, target.position());
    if (!i) return Error{std::string(kNothingPlaying)};
    // Pieces already played are marked too: loop_extend_plan starts the new pass at the first held
    // piece, so marking just the current one would repeat only part of the section.
    const auto [first, after] = occurrence_run(plan.timeline, *i);
    for (std::size_t k = first; k < after; ++k) plan.timeline.entries[k].hold = true;
    plan.timeline.loop = true;
    return service_live(plan, target);
}

Result<bool> live_loop_off(ArrangedPlan& plan, SwitchTarget& target)
{
    if (switch_pending(target)) return Error{std::string(kSwitchPending)};
    auto tail = loop_exit_plan(plan, target.position(), live_lead_frames(plan.engine_rate));
    if (!tail) return std::move(tail).error();
    // No switch was needed, but looping is off all the same, since loop_exit_plan has cleared
    // timeline.loop.
    if (!*tail) return false;
    if (auto r = schedule_timeline_switch(plan, target, std::move(**tail)); !r) return std::move(r).error();
    return true;
}

Result<void> live_switch_map(ArrangedPlan& plan, SwitchTarget& target, const SongMap& map)
{
    if (switch_pending(target)) return Error{std::string(kSwitchPending)};
    // The timeline counts engine frames at the plan's speed, so the new map needs the same scale
    // before its frames join it.
    SongMap scaled = map_at_rate(scale_map(map, plan.speed), plan.engine_rate);
    const Arrangement* active = active_arrangement(scaled);
    if (active == nullptr) return Error{std::string(kNoActive)};
    const std::uint64_t position = target.position();
    auto tail = switch_map_plan(plan, position, live_lead_frames(plan.engine_rate), Arrangement(*active), scaled);
    if (!tail) return std::move(tail).error();
    const std::optional<bool> hold = tail->hold;
    // Replaced before scheduling, because schedule_timeline_switch places the cues by plan.map.
    // active points into scaled and must not be used after this move.
    plan.map = std::move(scaled);
    if (auto r = schedule_timeline_switch(plan, target, std::move(*tail)); !r) return r;
    if (hold) {
        if (const auto i = entry_at(plan.timeline, position)) {
            // The piece before the switch and the rest after it form one run, so both get the new
            // hold. loop_extend_plan tests the entry playing now and would otherwise act on the
            // old mark until the switch.
            const auto [first, after] = occurrence_run(plan.timeline, *i);
            for (std::size_t k = first; k < after; ++k) plan.timeline.entries[k].hold = *hold;
        }
    }
    plan.timeline.loop = true;
    plan.changed_live = true;
    return ok();
}

Result<void> live_guide_switch(ArrangedPlan& plan, SwitchTarget& target, const Song& entry, Lang lang)
{
    plan.language = lang;
    if (!plan.dynamic_guide) return ok();
    if (switch_pending(target)) return Error{std::string(kSwitchPending)};
    std::vector<std::string> ignored;
    auto clips = guide_cue_clips(entry, plan.map, plan.speed, lang, ignored);
    // Tested before cue_audio is replaced, so the old clips stay when there are none for the new
    // language.
    if (clips.empty()) {
        return Error{"nao ha avisos de voz em " + std::string(lang_label(lang)) + " para este arranjo"};
    }
    plan.cue_audio = std::move(clips);
    plan.cue_leads = cue_leads(plan.map, lang);
    auto tail = replan_from_next_bar(plan, target.position(), live_lead_frames(plan.engine_rate));
    // The song ends within the lead: the new clips are stored, but the running plan is left alone.
    if (!tail) return ok();
    return schedule_timeline_switch(plan, target, std::move(*tail));
}

void reset_live_timeline(ArrangedPlan& plan)
{
    plan.queued_section.reset();
    plan.pending_change.reset();
    // Takes back cuts and added passes in the plan only; the engine is not told here. The map,
    // language and changed_live keep their values.
    if (plan.timeline.entries != plan.base_timeline.entries) plan.timeline.entries = plan.base_timeline.entries;
    plan.timeline.loop = true;
}

}  // namespace tavrilen::library
