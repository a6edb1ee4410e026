// Playback plan and switch mailbox.
//
// A song plays its file along a plan: an ordered list of file stretches (PlanSegment) that may
// repeat, overlap or go backwards. Its timeline is the concatenation of the stretches. The
// SongBus is the per-song mailbox through which every track reader [disk] and the render [rt]
// change plan at the same timeline frame without a lock the audio thread could wait on:
//
//   control side   request_plan_switch()  -> builds the new table under the bus lock, publishes a
//                                            SwitchPlan, stores requested_generation last (release)
//   track readers  take_plan_switch()     -> compare generations without the lock; lock only when
//                                            a newer switch exists; then write overshoot and ack
//   render         reads the atomics only -> at switch_frame, once every reader acked, moves on
//                                            and stores applied_generation
//
// Only one switch can be pending: requested_generation != applied_generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/result.h"

namespace tavrilen::engine {

/** File frames start up to but not including end.  */
struct PlanSegment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const PlanSegment&, const PlanSegment&) = default;
};

/** One entry of a segment table: where on the timeline it begins, where in the file.  */
struct SegmentEntry {
    std::uint64_t output_start = 0;
    std::uint64_t file_start = 0;
    std::uint64_t length = 0;
    friend bool operator==(const SegmentEntry&, const SegmentEntry&) = default;
};

/** One spoken cue clip of the dynamic guide: mono samples at the engine rate and the timeline
    frame where they start.  */
struct CueClip {
    std::shared_ptr<const std::vector<float>> samples;
    std::uint64_t start = 0;
};

/** A requested plan switch; immutable once published.  */
struct SwitchPlan {
    std::vector<SegmentEntry> table;
    std::optional<std::vector<CueClip>> cue_clips;
    std::uint64_t generation = 0;
    std::uint64_t switch_frame = 0;
    std::uint64_t new_length = 0;
};

inline constexpr std::uint32_t kJoinCrossfadeMs = 8;

/** The plan unchanged, or "o plano de reproducao esta vazio" / "o segmento {} tem tamanho zero ou
    negativo ({}..{})" for the first bad segment (counted from 1).  [any] */
[[nodiscard]] Result<std::vector<PlanSegment>> validate_plan(std::vector<PlanSegment> plan);

/** The segment table of a plan: each entry starts on the timeline where the previous ends.  [any] */
[[nodiscard]] std::vector<SegmentEntry> segment_table(std::span<const PlanSegment> plan);

/** Sum of the entries' lengths.  [any] */
[[nodiscard]] std::uint64_t table_length(std::span<const SegmentEntry> table);

class SongBus {
public:
    /** Use new_song_bus.  */
    SongBus(std::vector<SegmentEntry> table, std::size_t reader_count, std::uint32_t sample_rate,
            std::uint32_t crossfade_ms);
    SongBus(const SongBus&) = delete;
    SongBus& operator=(const SongBus&) = delete;

    // Written by the control side under the bus lock (requested_generation stored last, release).
    std::atomic<std::uint64_t> requested_generation{0};
    std::atomic<std::uint64_t> switch_frame{0};
    std::atomic<std::uint64_t> new_length{0};
    // Written by the render.
    std::atomic<std::uint64_t> applied_generation{0};
    std::atomic<std::uint64_t> consumer_position{0};

    /** Per reader: the switch generation it has taken, and the frames of the old plan it had
        already queued past the switch frame. Each reader writes only its own slot.  */
    [[nodiscard]] std::span<std::atomic<std::uint64_t>> acks() { return {acks_.get(), readers_}; }
    [[nodiscard]] std::span<std::atomic<std::uint64_t>> overshoot()
    {
        return {overshoot_.get(), readers_};
    }
    [[nodiscard]] std::size_t reader_count() const { return readers_; }
    [[nodiscard]] std::uint32_t sample_rate() const { return sample_rate_; }
    [[nodiscard]] std::uint32_t crossfade_ms() const { return crossfade_ms_; }

    /** True while a requested switch has not been carried out by the render.  [any] */
    [[nodiscard]] bool switch_pending() const
    {
        const std::uint64_t g = requested_generation.load(std::memory_order_acquire);
        return g != 0 && g != applied_generation.load(std::memory_order_acquire);
    }

    /** A copy of the current segment table, under the bus lock.  [host] */
    [[nodiscard]] std::vector<SegmentEntry> segment_table() const;

private:
    friend std::shared_ptr<const SwitchPlan> take_plan_switch(const SongBus& bus,
                                                              std::uint64_t seen);
    friend std::uint64_t bus_timeline_length(const SongBus& bus);
    friend Result<std::uint64_t> request_plan_switch(SongBus& bus, std::uint64_t at,
                                                     std::vector<PlanSegment> plan,
                                                     std::optional<std::vector<CueClip>> cues);

    std::size_t readers_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> acks_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> overshoot_;
    std::uint32_t sample_rate_;
    std::uint32_t crossfade_ms_;

    mutable std::mutex lock_;  // guards the four fields below
    std::vector<SegmentEntry> table_;
    std::uint64_t switch_counter_ = 0;
    std::uint64_t timeline_length_ = 0;
    std::shared_ptr<const SwitchPlan> pending_;
};

/** A bus for the plan with one ack and overshoot slot per reader (tracks, plus the dynamic guide
    when the song has cue clips). The consumer position starts at 0.  [host] */
[[nodiscard]] std::shared_ptr<SongBus> new_song_bus(std::span<const PlanSegment> plan,
                                                    std::size_t reader_count,
                                                    std::uint32_t sample_rate,
                                                    std::uint32_t crossfade_ms);

/** The pending switch when its generation is newer than `seen`, else null. Takes the bus lock
    only when requested_generation is newer.  [disk] */
[[nodiscard]] std::shared_ptr<const SwitchPlan> take_plan_switch(const SongBus& bus,
                                                                 std::uint64_t seen);

/** The timeline length of the current table, under the bus lock.  [host] */
[[nodiscard]] std::uint64_t bus_timeline_length(const SongBus& bus);

/** Switches the song to `plan` from timeline frame `at` (the caller has checked the lead):
    keeps the table before `at`, crossfades a discontinuous join over up to 8 ms, publishes the
    switch and returns its generation. Fails, changing nothing, with "o novo plano esta vazio ou
    tem um trecho de tamanho zero", "ainda ha uma troca de plano em andamento: espere ela
    terminar" or "o ponto da troca ({}) passa do fim da musica ({})".  [host] */
[[nodiscard]] Result<std::uint64_t> request_plan_switch(
    SongBus& bus, std::uint64_t at, std::vector<PlanSegment> plan,
    std::optional<std::vector<CueClip>> cues);

}  // namespace tavrilen::engine
