// Track feeders: the producers that keep every track's ring ahead of playback.
//
// Aims: the audio callback never touches a file. For each track of a prepared song a feeder
// decodes the file ahead of the playhead (up to the read-ahead, 10 s; a file at another rate
// converted to the engine's, engine/rate_matched_reader.h) and writes interleaved
// floats into the track's ring, following the song's plan: consecutive segments may jump
// anywhere in the file, and a join of two segments that are not contiguous in the file is a
// raised-cosine crossfade of up to 8 ms. The first 1.5 s of every segment (and 8 ms before it)
// are decoded in advance (the head cache), so joins and jumps never wait for a seek.
//
// Threads: feeders are created on the preparing thread [host] and then stepped only by the
// song's track-reader thread "leitor-de-faixas" [disk] (track_reader.h), which is the only
// producer of their rings. A plan switch reaches them through the song's SongBus; a feeder
// that takes one cuts what it had queued at the switch frame and reports the excess
// (overshoot) and its ack to the render.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/bus.h"
#include "engine/mixer.h"
#include "engine/rate_matched_reader.h"
#include "engine/reader.h"
#include "platform/mapped_allocator.h"
#include "platform/result.h"

namespace tavrilen::engine {

inline constexpr std::uint64_t kFeederBlockFrames = 4096;
inline constexpr double kReadAheadSeconds = 10.0;
inline constexpr std::uint32_t kHeadMs = 1500;

/** Frames of read-ahead for `seconds` at `rate`: truncated; negative gives 0, beyond the 64-bit
    range saturates.  [any] */
[[nodiscard]] std::uint64_t read_ahead_frames(double seconds, double rate);

/** Samples of a track's ring: channels x the frames it can use, that is its timeline, but at
    least 1024 frames and at most twice the read-ahead.  [any] */
[[nodiscard]] std::uint64_t track_ring_samples(std::uint32_t channels, std::uint64_t timeline,
                                               std::uint64_t read_ahead);

/** What a file track's feeder holds, for a memory estimate before any is made.  */
struct TrackBufferPlan {
    std::uint32_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint64_t file_frames = 0;  // the track's length
    std::uint64_t timeline = 0;     // the song's timeline
    std::uint64_t read_ahead = 0;   // frames
    std::size_t segment_starts = 1; // distinct file starts of the plan's segments (one head each)
};

/** Decoder state of one open reader, counted per reader in the estimate.  */
inline constexpr std::uint64_t kReaderStateBytes = 256 * 1024;

/** Bytes a file track's buffers take: its ring, its segment heads (each at most the track's
    length), its block and two readers.  [any] */
[[nodiscard]] std::uint64_t file_track_bytes(const TrackBufferPlan& plan);

/** What every feeder kind shares: its place in the song's bus, its output position on the
    timeline, the block produced but not yet in the ring, and the ring's producer end.  */
class Feeder {
public:
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    virtual ~Feeder() = default;

    /** One unit of work: applies a pending plan switch, or pushes the pending block, or produces
        the next block of at most 4096 frames. True when anything changed.  [disk] */
    [[nodiscard]] virtual Result<bool> step() = 0;

    /** The feeder does no further work (until a plan switch).  [disk] */
    void mark_finished() { finished_ = true; }

    /** Joins the song's bus as reader `index`, producing from timeline frame `position`.  [host] */
    void attach(std::shared_ptr<SongBus> bus, std::size_t index, std::uint64_t position);

    [[nodiscard]] std::uint64_t output_position() const { return position_; }
    [[nodiscard]] bool is_finished() const { return finished_; }
    [[nodiscard]] std::uint32_t channels() const { return channels_; }

protected:
    Feeder(TrackRingProducer ring, std::uint32_t channels, std::uint64_t read_ahead,
           std::uint64_t total);

    /** Moves as much of the pending block into the ring as fits (whole frames); returns the
        samples moved.  */
    std::size_t push_pending();
    /** Frames of the pending block not yet in the ring.  */
    [[nodiscard]] std::uint64_t pending_frames() const;
    /** The playhead the render last published (0 without a bus).  */
    [[nodiscard]] std::uint64_t consumer_position() const;
    /** Applies `plan` to the shared state (cut, position, total, finished) and returns the
        overshoot; the caller adds its own work, then calls acknowledge().  */
    std::uint64_t take_switch(const SwitchPlan& plan);
    void acknowledge(const SwitchPlan& plan, std::uint64_t overshoot);
    /** The common head of step(): a pending switch, finished, push, end and read-ahead checks.
        Returns the step's result when one of them decides it, none when a block is due.  */
    std::optional<bool> step_prologue();
    virtual void on_switch(const SwitchPlan& plan) = 0;

    TrackRingProducer ring_;
    std::uint32_t channels_;
    std::uint64_t read_ahead_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    std::vector<float> pending_;
    std::size_t cursor_ = 0;
    bool finished_ = false;
    std::shared_ptr<SongBus> bus_;
    std::size_t index_ = 0;
    std::uint64_t seen_generation_ = 0;
};

/** The first 8 ms before and 1.5 s after a segment's start, decoded in advance.  */
struct SegmentHead {
    platform::MappedVector<float> samples;  // interleaved; freed without the heap (mapped_allocator.h)
    std::uint64_t first = 0;     // file frame of the first sample
    bool ended = false;          // the file ended inside the head
};

/** A track file's feeder.  */
class FileFeeder final : public Feeder {
public:
    [[nodiscard]] Result<bool> step() override;

    /** Decodes the heads of the table's segments that the cache lacks.  [disk] */
    [[nodiscard]] Result<void> load_segment_heads();

    /** Appends n frames of the segment whose file start is s, from file frame f, to `out`: from
        the segment's head when it holds them, else from the main reader's decode window
        (seeking when f lies outside it; a failed seek gives silence); frames past the end of the
        file are silence.  [disk] */
    [[nodiscard]] Result<void> read_track_frames(std::uint64_t s, std::uint64_t f, std::uint64_t n,
                                                 std::vector<float>& out);

    [[nodiscard]] const std::map<std::uint64_t, SegmentHead>& heads() const { return heads_; }

    /** Use create_file_feeder.  */
    FileFeeder(RateMatchedReader main, RateMatchedReader head, std::vector<SegmentEntry> table,
               TrackRingProducer ring, std::uint64_t read_ahead, std::uint32_t join_ms,
               std::uint32_t head_ms);

private:
    void on_switch(const SwitchPlan& plan) override;
    [[nodiscard]] Result<void> produce_block();

    RateMatchedReader main_;
    RateMatchedReader head_reader_;
    std::uint32_t rate_;
    std::vector<SegmentEntry> table_;
    std::vector<float> window_;          // decode window of the main reader
    std::uint64_t window_first_ = 0;     // file frame of its first sample
    bool window_eof_ = false;
    std::map<std::uint64_t, SegmentHead> heads_;  // by segment file start
    std::uint32_t join_ms_;
    std::uint32_t head_ms_;
    std::vector<float> outgoing_;        // scratch of a join zone
};

/** The dynamic guide's feeder: silence with the cue clips added at their frames.  */
class GuideFeeder final : public Feeder {
public:
    [[nodiscard]] Result<bool> step() override;

    /** The clips' start frames, in order (for tests).  */
    [[nodiscard]] std::vector<std::uint64_t> clip_starts() const;

    /** Use create_guide_feeder.  */
    GuideFeeder(std::vector<CueClip> clips, TrackRingProducer ring, std::uint64_t total,
                std::uint64_t read_ahead);

private:
    void on_switch(const SwitchPlan& plan) override;

    std::vector<CueClip> clips_;  // sorted by start
};

template <class F>
struct FeederAndRing {
    std::unique_ptr<F> feeder;
    TrackRingConsumer ring;
};

/** A feeder for the track read by `main` along `plan`, and the consumer end of its ring
    (track_ring_samples of the plan's timeline). The track is read at `rate` Hz (converted when
    the file has another rate; 0: the file's own), and the plan, the ring and the read-ahead count
    frames at that rate. Opens a second reader on the same file for the heads and decodes every
    segment's head before returning. Errors: the plan's ("o plano de reproducao esta vazio", "o
    segmento {} tem tamanho zero ou negativo ({}..{})"), and the reader's.  [host] */
[[nodiscard]] Result<FeederAndRing<FileFeeder>> create_file_feeder(
    AudioReader main, const std::vector<PlanSegment>& plan, double read_ahead_seconds,
    std::uint32_t join_ms, std::uint32_t head_ms, std::uint32_t rate = 0);

/** A feeder for the dynamic guide (mono) over a timeline of `total` frames, and the consumer end
    of its ring (track_ring_samples of the timeline).  [host] */
[[nodiscard]] FeederAndRing<GuideFeeder> create_guide_feeder(std::vector<CueClip> clips,
                                                             std::uint64_t total,
                                                             std::uint64_t read_ahead);

}  // namespace tavrilen::engine
