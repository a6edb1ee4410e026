/*
 * Fills each track's ring ahead of the playhead, either with file audio laid out by a segment
 * table or with cue clips mixed over silence. Each step first runs a shared prologue that takes a
 * plan switch, drains the pending block or stops at the end or the read-ahead limit; a new block
 * is produced only when the prologue decides nothing. position_ is the end of what has been
 * produced, so the ring has received everything up to position_ minus the pending frames. The
 * song's bus brings in the playhead and plan switches and takes back overshoot and acks.
 */
#include "engine/feeder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/logging.h"
#include "platform/saturate.h"

namespace tavrilen::engine {

namespace {

// Counted in samples, so 131072 frames of stereo. Waiting for this much spent audio avoids moving
// the rest of the window on every block.
constexpr std::size_t kCompactSamples = 262144;
constexpr float kPi = 3.14159265358979F;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b)
{
    // The test subtracts from the maximum because a + b could already have wrapped by the time it
    // was compared.
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b)
{
    // Checking a for zero first keeps the division valid.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

std::size_t ring_capacity(std::uint64_t samples)
{
    // A ring larger than memory cannot exist; an absurd read-ahead is cut to something that can.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 34;
    return static_cast<std::size_t>(std::min(samples, kLimit));
}

void log_feeder_error(const std::string& text) { logger("engine::feeder")->error(text); }

}  // namespace

std::uint64_t read_ahead_frames(double seconds, double rate)
{
    return platform::saturate_cast<std::uint64_t>(seconds * rate);
}

std::uint64_t track_ring_samples(std::uint32_t channels, std::uint64_t timeline,
                                 std::uint64_t read_ahead)
{
    // A ring longer than the timeline never fills past it; a short song keeps all of it ahead.
    const std::uint64_t most = std::max<std::uint64_t>(1024, mul_sat(2, read_ahead));
    // most is never below 1024, which std::clamp needs for its bounds to be in order. With 441000
    // frames of read-ahead, a timeline of 7938000 frames is cut to 882000, while one of 220500 is
    // kept whole.
    const std::uint64_t frames = std::clamp<std::uint64_t>(timeline, 1024, most);
    return ring_capacity(mul_sat(channels, frames));
}

std::uint64_t file_track_bytes(const TrackBufferPlan& p)
{
    constexpr std::uint64_t kSample = sizeof(float);
    const std::uint64_t ring = track_ring_samples(p.channels, p.timeline, p.read_ahead);
    // A head cannot hold more than the file does, hence the minimum. The extra frame covers the
    // division's rounding: at 44100 Hz with an 8 ms join, 66502.8 becomes 66502 + 1.
    const std::uint64_t head_frames =
        std::min<std::uint64_t>(p.file_frames,
                                std::uint64_t{p.rate} * (kJoinCrossfadeMs + kHeadMs) / 1000 + 1);
    const std::uint64_t heads = mul_sat(mul_sat(head_frames, p.channels), p.segment_starts);
    const std::uint64_t block =
        std::min<std::uint64_t>(kFeederBlockFrames, std::max<std::uint64_t>(p.timeline, 1)) *
        p.channels;
    return mul_sat(ring + heads + block, kSample) + 2 * kReaderStateBytes;
}

// ---- Feeder ----

Feeder::Feeder(TrackRingProducer ring, std::uint32_t channels, std::uint64_t read_ahead,
               std::uint64_t total)
    : ring_(std::move(ring)), channels_(channels), read_ahead_(read_ahead), total_(total)
{
    // Room for one full block, or for the whole timeline when that is shorter, so filling a block
    // normally needs no reallocation.
    pending_.reserve(std::min<std::uint64_t>(kFeederBlockFrames, std::max<std::uint64_t>(total, 1)) *
                     channels_);
}

// The index selects this feeder's slot in the bus's overshoot and ack arrays.
void Feeder::attach(std::shared_ptr<SongBus> bus, std::size_t index, std::uint64_t position)
{
    bus_ = std::move(bus);
    index_ = index;
    position_ = position;
}

std::size_t Feeder::push_pending()
{
    const std::size_t left = pending_.size() - cursor_;
    if (left == 0) return 0;
    // Rounds the free space down to whole frames: 7 free samples of stereo take 6. A split frame
    // would leave cursor_ inside a frame and make pending_frames() inexact.
    const std::size_t room = ring_.free_space() / channels_ * channels_;
    const std::size_t moved =
        ring_.push(std::span<const float>(pending_.data() + cursor_, std::min(room, left)));
    cursor_ += moved;
    // clear() keeps the vector's capacity, so the next block reuses the same storage.
    if (cursor_ == pending_.size()) {
        pending_.clear();
        cursor_ = 0;
    }
    // What the render has read stays resident while the song plays: giving it back as it went
    // changed the process's page tables about once a second per track (every thread of the
    // process waits on that, the callback's too) and faulted every page in again on the next
    // lap, to save memory the song's estimate counts anyway (the ring's whole capacity). The
    // storage goes back to the system with the song.
    return moved;
}

std::uint64_t Feeder::pending_frames() const { return (pending_.size() - cursor_) / channels_; }

std::uint64_t Feeder::consumer_position() const
{
    // Without a bus the read-ahead limit is measured from frame 0 and does not move.
    return bus_ ? bus_->consumer_position.load(std::memory_order_acquire) : 0;
}

// Here p is the end of the produced frames, q the first frame not yet in the ring and c the switch
// frame. With p = 10000 and 3000 frames pending, q is 7000. A switch at 8000 keeps 1000 pending
// frames and has no overshoot; a switch at 5000 drops them all and reports 2000 frames that are
// already in the ring. When c is at or past p nothing is cut.
std::uint64_t Feeder::take_switch(const SwitchPlan& plan)
{
    const std::uint64_t p = position_;
    const std::uint64_t c = plan.switch_frame;
    const std::uint64_t q = p - pending_frames();
    std::uint64_t overshoot = 0;
    if (c < p) {
        const std::uint64_t keep = std::max(c, q) - q;
        // The samples before cursor_ were already pushed but still sit at the front of the vector,
        // so the new size has to count them.
        pending_.resize(cursor_ + keep * channels_);
        if (keep == 0) {
            pending_.clear();
            cursor_ = 0;
        }
        position_ = c;
        overshoot = q > c ? q - c : 0;
    }
    total_ = table_length(plan.table);
    // Recomputed, not just left set, so that a feeder that had finished starts working again when
    // the new plan leaves it frames to produce.
    finished_ = pending_frames() == 0 && position_ >= total_;
    return overshoot;
}

void Feeder::acknowledge(const SwitchPlan& plan, std::uint64_t overshoot)
{
    seen_generation_ = plan.generation;
    if (bus_ && index_ < bus_->reader_count()) {
        // The overshoot is stored before the ack's release store, so a thread that reads the new
        // ack with acquire also sees the overshoot that belongs to it.
        bus_->overshoot()[index_].store(overshoot, std::memory_order_relaxed);
        bus_->acks()[index_].store(plan.generation, std::memory_order_release);
    }
}

// The order matters: the switch check comes before the finished check, because a finished feeder
// must still take a new plan.
std::optional<bool> Feeder::step_prologue()
{
    if (bus_) {
        if (auto plan = take_plan_switch(*bus_, seen_generation_)) {
            // The ack goes last, after on_switch has updated the feeder's own table or clips, so
            // the render never sees an ack for a plan that is only half applied.
            const std::uint64_t overshoot = take_switch(*plan);
            on_switch(*plan);
            acknowledge(*plan, overshoot);
            return true;
        }
    }
    if (finished_) return false;
    const std::size_t moved = push_pending();
    // The ring is full while frames are still pending. False here means that not even one frame
    // could be moved.
    if (pending_frames() > 0) return moved > 0;
    // Finishing waits until the pending block has drained, so the last frames reach the ring
    // before the flag is set.
    if (position_ >= total_) {
        finished_ = true;
        return true;
    }
    // The saturating sum turns a huge read-ahead into no limit; a wrapped sum would stop
    // production early.
    if (position_ >= add_sat(consumer_position(), read_ahead_)) return moved > 0;
    return std::nullopt;
}

// ---- FileFeeder ----

FileFeeder::FileFeeder(RateMatchedReader main, RateMatchedReader head, std::vector<SegmentEntry> table,
                       TrackRingProducer ring, std::uint64_t read_ahead, std::uint32_t join_ms,
                       std::uint32_t head_ms)
    : Feeder(std::move(ring), main.channels(), read_ahead, table_length(table)),
      main_(std::move(main)),
      head_reader_(std::move(head)),
      rate_(main_.sample_rate()),
      table_(std::move(table)),
      join_ms_(join_ms),
      head_ms_(head_ms)
{
}

Result<void> FileFeeder::load_segment_heads()
{
    // At 44100 Hz with an 8 ms join and a 1500 ms head, pre is 352 and post 66150. A segment
    // starting at file frame 100000 then gets a head of 66502 frames from frame 99648.
    const std::uint64_t pre = std::uint64_t{rate_} * join_ms_ / 1000;
    const std::uint64_t post = std::uint64_t{rate_} * head_ms_ / 1000;
    std::vector<float> chunk;
    for (const SegmentEntry& e : table_) {
        const std::uint64_t s = e.file_start;
        // Heads are keyed by file start alone, so segments that repeat a start share one, and
        // heads from an earlier plan are reused after a switch.
        if (heads_.contains(s)) continue;
        SegmentHead head;
        head.first = s > pre ? s - pre : 0;
        // A failed seek is not an error: the empty head marked as ended makes read_track_frames
        // give silence for this segment.
        if (!head_reader_.seek(head.first).ok()) {
            head.ended = true;
            heads_.emplace(s, std::move(head));
            continue;
        }
        const std::uint64_t want = s + post - head.first;
        chunk.clear();
        while (chunk.size() / channels_ < want) {
            auto got = head_reader_.read(chunk);
            if (!got.ok()) return std::move(got).error();
            if (*got == 0) {
                head.ended = true;
                break;
            }
        }
        // The last read may go past the wanted length, so the surplus is trimmed before it is
        // stored.
        const std::size_t kept = std::min<std::size_t>(chunk.size(), want * channels_);
        head.samples.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(kept));
        heads_.emplace(s, std::move(head));
    }
    return ok();
}

// On success out grows by exactly n frames, whichever mix of head, decode window and silence
// supplies them; produce_block relies on this when it indexes the result.
Result<void> FileFeeder::read_track_frames(std::uint64_t s, std::uint64_t f, std::uint64_t n,
                                           std::vector<float>& out)
{
    const std::size_t ch = channels_;
    if (const auto it = heads_.find(s); it != heads_.end()) {
        const SegmentHead& h = it->second;
        const std::uint64_t head_end = h.first + h.samples.size() / ch;
        // A request may straddle the head's end. With a head covering frames 99648 to 166150, 4096
        // frames from 166000 take 150 here and leave 3946 for the window.
        if (f >= h.first && f < head_end) {
            const std::uint64_t take = std::min(n, head_end - f);
            const auto from = h.samples.begin() + static_cast<std::ptrdiff_t>((f - h.first) * ch);
            out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take * ch));
            f += take;
            n -= take;
            if (n == 0) return ok();
        }
        // The file ended inside the head, so nothing lies beyond it and the main reader need not
        // be moved.
        if (h.ended && f >= head_end) {
            out.insert(out.end(), n * ch, 0.0F);
            return ok();
        }
    }

    const std::uint64_t window_end = window_first_ + window_.size() / ch;
    // f equal to window_end is allowed: the reader already stands there, so continuous playback
    // extends the window without a seek. A short jump back into frames still held also needs none.
    if (f < window_first_ || f > window_end) {
        window_.clear();
        window_first_ = f;
        // A failed seek is treated as end of file, which leaves the window empty and the request
        // filled with silence.
        window_eof_ = !main_.seek(f).ok();
    }
    while (!window_eof_ && window_first_ + window_.size() / ch < f + n) {
        auto got = main_.read(window_);
        if (!got.ok()) return std::move(got).error();
        if (*got == 0) window_eof_ = true;
    }
    const std::uint64_t held_end = window_first_ + window_.size() / ch;
    const std::uint64_t copied = held_end > f ? std::min(n, held_end - f) : 0;
    const auto from = window_.begin() + static_cast<std::ptrdiff_t>((f - window_first_) * ch);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(copied * ch));
    const std::uint64_t read_point = f + copied;
    const std::size_t before = (read_point - window_first_) * ch;
    // window_first_ must move together with the erased samples, or every later frame would map to
    // the wrong place in the window.
    if (before > kCompactSamples) {
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(before));
        window_first_ = read_point;
    }
    out.insert(out.end(), (n - copied) * ch, 0.0F);
    return ok();
}

// Clears pending_ first, so it may run only after the previous block has gone entirely into the
// ring, which step_prologue ensures. One block can span several segments and join zones.
Result<void> FileFeeder::produce_block()
{
    pending_.clear();
    cursor_ = 0;
    const std::size_t ch = channels_;
    std::uint64_t produced = 0;
    while (produced < kFeederBlockFrames && position_ < total_) {
        // Finds the first segment that starts after position_; the one before it is the candidate.
        // With starts 0, 1000 and 3000, position 1000 finds 3000 and steps back to 1000.
        auto it = std::upper_bound(
            table_.begin(), table_.end(), position_,
            [](std::uint64_t pos, const SegmentEntry& e) { return pos < e.output_start; });
        if (it == table_.begin()) {
            position_ = total_;
            break;
        }
        --it;
        const SegmentEntry& seg = *it;
        const std::uint64_t seg_end = seg.output_start + seg.length;
        // A position that no segment covers ends the track: jumping to total_ makes a later step
        // finish, after the frames already produced are pushed.
        if (position_ >= seg_end) {
            position_ = total_;
            break;
        }
        const SegmentEntry* next = (it + 1 != table_.end()) ? &*(it + 1) : nullptr;
        std::uint64_t d = 0;
        // Segments contiguous in the file need no fade. Otherwise the zone is at most half of
        // either segment, so the zones at a segment's two ends cannot overlap: 352 frames shrink
        // to 300 when the next segment has 600.
        if (next != nullptr && next->file_start != seg.file_start + seg.length) {
            d = std::min({std::uint64_t{rate_} * join_ms_ / 1000, seg.length / 2,
                          next->length / 2});
        }
        // With d at 0 the zone is empty and the crossfade branch is not reached. Inside that
        // branch next is therefore not null and the division by d is valid.
        const std::uint64_t zone_start = seg_end - d;
        const std::uint64_t remaining = kFeederBlockFrames - produced;
        const std::uint64_t file_frame = position_ - seg.output_start + seg.file_start;
        std::uint64_t k = 0;
        if (position_ < zone_start) {
            k = std::min(remaining, zone_start - position_);
            if (auto r = read_track_frames(seg.file_start, file_frame, k, pending_); !r.ok()) {
                return r;
            }
        } else {
            k = std::min(remaining, seg_end - position_);
            outgoing_.clear();
            if (auto r = read_track_frames(seg.file_start, file_frame, k, outgoing_); !r.ok()) {
                return r;
            }
            // The incoming side comes only from the head cache, which holds the frames before the
            // segment's start because d never exceeds the join length the head was decoded with.
            // Without a head it fades in silence.
            const auto head_it = heads_.find(next->file_start);
            const SegmentHead* head = head_it != heads_.end() ? &head_it->second : nullptr;
            const std::int64_t head_first = head ? static_cast<std::int64_t>(head->first) : 0;
            const std::int64_t head_frames =
                head ? static_cast<std::int64_t>(head->samples.size() / ch) : 0;
            for (std::uint64_t j = 0; j < k; ++j) {
                const std::uint64_t z = position_ - zone_start + j;
                // The half-frame offset makes the curve symmetric, so it mirrors itself around the
                // middle. For d = 4 the weights are about 0.04, 0.31, 0.69 and 0.96.
                const float w = 0.5F - 0.5F * std::cos(kPi * (static_cast<float>(z) + 0.5F) /
                                                       static_cast<float>(d));
                // The fade plays the d frames that precede the next segment's file start, so that
                // segment begins at full level and the timeline keeps its length. The arithmetic
                // is signed because the start may be smaller than d: start 100 with d = 352 begins
                // at -252, which counts as silence.
                const std::int64_t g = static_cast<std::int64_t>(next->file_start) -
                                       static_cast<std::int64_t>(d) + static_cast<std::int64_t>(z);
                const bool inside = head != nullptr && g >= head_first && g < head_first + head_frames;
                for (std::size_t c = 0; c < ch; ++c) {
                    const float in =
                        inside ? head->samples[static_cast<std::size_t>(g - head_first) * ch + c]
                               : 0.0F;
                    const float out = outgoing_[j * ch + c];
                    pending_.push_back(out * (1.0F - w) + in * w);
                }
            }
        }
        position_ += k;
        produced += k;
    }
    return ok();
}

Result<bool> FileFeeder::step()
{
    if (auto decided = step_prologue()) return *decided;
    if (auto r = produce_block(); !r.ok()) return std::move(r).error();
    // Whatever does not fit stays pending and is pushed by the prologue of later steps.
    push_pending();
    return true;
}

void FileFeeder::on_switch(const SwitchPlan& plan)
{
    // The table is replaced first because load_segment_heads reads it. A decoding error is only
    // logged and the switch still goes through; segments left without a head are read through the
    // main reader.
    table_ = plan.table;
    if (auto r = load_segment_heads(); !r.ok()) {
        log_feeder_error("troca de plano: " + r.error().message());
    }
}

Result<FeederAndRing<FileFeeder>> create_file_feeder(AudioReader main,
                                                     const std::vector<PlanSegment>& plan,
                                                     double read_ahead_seconds,
                                                     std::uint32_t join_ms, std::uint32_t head_ms,
                                                     std::uint32_t rate)
{
    auto checked = validate_plan(plan);
    if (!checked.ok()) return std::move(checked).error();
    // The path is read, and a rate of 0 resolved, before main is moved into the track reader.
    // Heads use a separate reader so that decoding them does not disturb the main reader's
    // position.
    auto opened = open_reader(main.path());
    if (!opened.ok()) return std::move(opened).error();
    if (rate == 0) rate = main.sample_rate();
    RateMatchedReader track = RateMatchedReader::open(std::move(main), rate);
    RateMatchedReader head = RateMatchedReader::open(std::move(*opened), rate);
    const std::uint64_t ch = track.channels();
    const std::uint64_t ahead = read_ahead_frames(read_ahead_seconds, track.sample_rate());
    auto table = segment_table(*checked);
    const std::uint64_t capacity =
        track_ring_samples(static_cast<std::uint32_t>(ch), table_length(table), ahead);
    auto [producer, consumer] = platform::make_ring(static_cast<std::size_t>(capacity));
    auto feeder = std::make_unique<FileFeeder>(std::move(track), std::move(head),
                                               std::move(table), std::move(producer),
                                               ahead, join_ms, head_ms);
    // Nothing has stepped the feeder yet, so a failure here simply discards it and its ring.
    if (auto r = feeder->load_segment_heads(); !r.ok()) return std::move(r).error();
    return FeederAndRing<FileFeeder>{std::move(feeder), std::move(consumer)};
}

// ---- GuideFeeder ----

GuideFeeder::GuideFeeder(std::vector<CueClip> clips, TrackRingProducer ring, std::uint64_t total,
                         std::uint64_t read_ahead)
    : Feeder(std::move(ring), 1, read_ahead, total), clips_(std::move(clips))
{
    std::stable_sort(clips_.begin(), clips_.end(),
                     [](const CueClip& a, const CueClip& b) { return a.start < b.start; });
}

std::vector<std::uint64_t> GuideFeeder::clip_starts() const
{
    std::vector<std::uint64_t> starts;
    for (const CueClip& c : clips_) starts.push_back(c.start);
    return starts;
}

Result<bool> GuideFeeder::step()
{
    if (auto decided = step_prologue()) return *decided;
    // The prologue asks for a block only while position_ is below total_, so the subtraction
    // cannot wrap and n is at least 1.
    const std::uint64_t n = std::min(kFeederBlockFrames, total_ - position_);
    pending_.assign(n, 0.0F);
    cursor_ = 0;
    const std::uint64_t block_end = position_ + n;
    for (const CueClip& clip : clips_) {
        if (!clip.samples) continue;
        const std::uint64_t len = clip.samples->size();
        // Skips clips wholly outside the block. A clip of 1000 frames starting at 4000 adds 96
        // frames to the block 0..4096 and its other 904 to the next one.
        if (clip.start >= block_end || clip.start + len <= position_) continue;
        const std::uint64_t from = std::max(clip.start, position_);
        const std::uint64_t to = std::min(clip.start + len, block_end);
        for (std::uint64_t f = from; f < to; ++f) {
            // Overlapping clips are summed, with no limiting at this point.
            pending_[f - position_] += (*clip.samples)[f - clip.start];
        }
    }
    position_ = block_end;
    push_pending();
    return true;
}

void GuideFeeder::on_switch(const SwitchPlan& plan)
{
    // Clips that began before the switch frame stay and play to their end across it; later ones
    // give way to the plan's. A plan without cue clips only removes.
    std::erase_if(clips_, [&](const CueClip& c) { return c.start >= plan.switch_frame; });
    if (plan.cue_clips) {
        clips_.insert(clips_.end(), plan.cue_clips->begin(), plan.cue_clips->end());
        std::stable_sort(clips_.begin(), clips_.end(),
                         [](const CueClip& a, const CueClip& b) { return a.start < b.start; });
    }
}

FeederAndRing<GuideFeeder> create_guide_feeder(std::vector<CueClip> clips, std::uint64_t total,
                                               std::uint64_t read_ahead)
{
    // The guide is mono, so samples and frames are the same number here.
    const std::uint64_t capacity = track_ring_samples(1, total, read_ahead);
    auto [producer, consumer] = platform::make_ring(static_cast<std::size_t>(capacity));
    auto feeder =
        std::make_unique<GuideFeeder>(std::move(clips), std::move(producer), total, read_ahead);
    return FeederAndRing<GuideFeeder>{std::move(feeder), std::move(consumer)};
}

}  // namespace tavrilen::engine
