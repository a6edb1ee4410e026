/*
 * Turns plans into segment tables and carries a plan change from the control side to the track
 * readers and the render. A request builds the whole new table under the bus lock, then announces
 * it through a generation number that readers can poll without locking. A further request is
 * refused until the render has stored that generation as applied, so the table, the pending switch
 * and the atomics describe one change at a time.
 */
#include "engine/bus.h"

#include <algorithm>

#include <fmt/format.h>

namespace tavrilen::engine {

Result<std::vector<PlanSegment>> validate_plan(std::vector<PlanSegment> plan)
{
    if (plan.empty()) return Error{"o plano de reproducao esta vazio"};
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].start >= plan[i].end) {
            return Error{fmt::format("o segmento {} tem tamanho zero ou negativo ({}..{})", i + 1,
                                     plan[i].start, plan[i].end)};
        }
    }
    return plan;
}

std::vector<SegmentEntry> segment_table(std::span<const PlanSegment> plan)
{
    std::vector<SegmentEntry> table;
    table.reserve(plan.size());
    std::uint64_t out = 0;
    for (const PlanSegment& s : plan) {
        // The lengths are unsigned, so a reversed segment would wrap to a huge value; here it
        // becomes an empty entry. Plans reach this function without having to pass validate_plan
        // first.
        const std::uint64_t len = s.end > s.start ? s.end - s.start : 0;
        table.push_back(SegmentEntry{out, s.start, len});
        out += len;
    }
    return table;
}

std::uint64_t table_length(std::span<const SegmentEntry> table)
{
    std::uint64_t total = 0;
    for (const SegmentEntry& e : table) total += e.length;
    return total;
}

SongBus::SongBus(std::vector<SegmentEntry> table, std::size_t reader_count,
                 std::uint32_t sample_rate, std::uint32_t crossfade_ms)
    : readers_(reader_count),
      acks_(std::make_unique<std::atomic<std::uint64_t>[]>(reader_count)),
      overshoot_(std::make_unique<std::atomic<std::uint64_t>[]>(reader_count)),
      sample_rate_(sample_rate),
      crossfade_ms_(crossfade_ms),
      table_(std::move(table))
{
    timeline_length_ = table_length(table_);
    // Gives the render a valid end of song before any switch has been requested.
    new_length.store(timeline_length_);
    for (std::size_t i = 0; i < readers_; ++i) {
        acks_[i].store(0);
        overshoot_[i].store(0);
    }
}

std::vector<SegmentEntry> SongBus::segment_table() const
{
    const std::lock_guard lock(lock_);
    return table_;
}

std::shared_ptr<SongBus> new_song_bus(std::span<const PlanSegment> plan, std::size_t reader_count,
                                      std::uint32_t sample_rate, std::uint32_t crossfade_ms)
{
    return std::make_shared<SongBus>(engine::segment_table(plan), reader_count, sample_rate,
                                     crossfade_ms);
}

std::shared_ptr<const SwitchPlan> take_plan_switch(const SongBus& bus, std::uint64_t seen)
{
    // Pairs with the release store at the end of request_plan_switch. With nothing new, a reader
    // leaves here without touching the mutex.
    if (bus.requested_generation.load(std::memory_order_acquire) <= seen) return nullptr;
    const std::lock_guard lock(bus.lock_);
    // The switch stays in pending_ after being taken, so each reader can fetch the same one; a
    // reader's own `seen` is what keeps it from getting it twice.
    if (bus.pending_ && bus.pending_->generation > seen) return bus.pending_;
    return nullptr;
}

std::uint64_t bus_timeline_length(const SongBus& bus)
{
    const std::lock_guard lock(bus.lock_);
    return bus.timeline_length_;
}

Result<std::uint64_t> request_plan_switch(SongBus& bus, std::uint64_t at,
                                          std::vector<PlanSegment> plan,
                                          std::optional<std::vector<CueClip>> cues)
{
    const bool bad_plan = plan.empty() || std::any_of(plan.begin(), plan.end(), [](const auto& s) {
                              return s.end <= s.start;
                          });
    if (bad_plan) return Error{"o novo plano esta vazio ou tem um trecho de tamanho zero"};

    const std::lock_guard lock(bus.lock_);
    // Checked under the lock, so two callers cannot both find the bus idle. The render ends the
    // wait by storing applied_generation.
    if (bus.requested_generation.load() != bus.applied_generation.load()) {
        return Error{"ainda ha uma troca de plano em andamento: espere ela terminar"};
    }
    if (at > bus.timeline_length_) {
        return Error{fmt::format("o ponto da troca ({}) passa do fim da musica ({})", at,
                                 bus.timeline_length_)};
    }

    std::vector<SegmentEntry> table;
    table.reserve(bus.table_.size() + plan.size());
    for (const SegmentEntry& e : bus.table_) {
        // Entries that begin at or after the switch point are dropped, and the one that contains
        // it is cut. With entries 0+44100 and 44100+44100 and `at` 50000, the second keeps 5900
        // frames. With `at` 0 nothing is kept.
        if (e.output_start >= at) break;
        table.push_back(SegmentEntry{e.output_start, e.file_start,
                                     std::min(e.length, at - e.output_start)});
    }

    std::uint64_t crossfade = 0;
    if (!table.empty()) {
        const SegmentEntry& last = table.back();
        const std::uint64_t first_new_length = plan.front().end - plan.front().start;
        // If the kept part ends at the very file frame where the new plan begins, the audio runs
        // on unbroken and needs no crossfade.
        if (last.file_start + last.length != plan.front().start) {
            const std::uint64_t by_time =
                std::uint64_t{bus.crossfade_ms_} * bus.sample_rate_ / 1000;
            // The halves keep the fade from using up a short stretch on either side. At 44100 Hz
            // and 8 ms, with 44100 frames kept and 1000 new ones, this is min(352, 22050, 500) =
            // 352.
            crossfade = std::min({by_time, last.length / 2, first_new_length / 2});
        }
    }

    std::uint64_t out = at;
    for (const PlanSegment& s : plan) {
        table.push_back(SegmentEntry{out, s.start, s.end - s.start});
        out += s.end - s.start;
    }
    const std::uint64_t new_length = out;
    const std::uint64_t generation = bus.switch_counter_ + 1;
    bus.switch_counter_ = generation;
    // Cannot go below zero: the fade is at most half of the last kept entry, which itself ends no
    // later than `at`.
    const std::uint64_t frame = at - crossfade;

    auto published = std::make_shared<SwitchPlan>();
    // Copied, because the bus keeps its own table as the base for the next request.
    published->table = table;
    published->cue_clips = std::move(cues);
    published->generation = generation;
    published->switch_frame = frame;
    published->new_length = new_length;

    bus.table_ = std::move(table);
    bus.timeline_length_ = new_length;
    bus.pending_ = std::move(published);
    bus.switch_frame.store(frame, std::memory_order_relaxed);
    bus.new_length.store(new_length, std::memory_order_relaxed);
    // Must stay the last store: whoever acquires this generation also sees the switch frame and
    // length stored before it.
    bus.requested_generation.store(generation, std::memory_order_release);
    return generation;
}

}  // namespace tavrilen::engine
