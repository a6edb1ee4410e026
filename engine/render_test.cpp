// The render step driven block by block on the test thread, with track rings the test fills.
#include "engine/render.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/callback_timing.h"
#include "engine/testing/alloc_counter.h"
#include "engine/testing/slave_simulation.h"

namespace tavrilen::engine {
namespace {

constexpr std::size_t kFade = 882;      // 20 ms at 44,100 Hz
constexpr std::size_t kPreroll = 13230;  // 300 ms
constexpr std::size_t kThreshold = 17640;  // 0.4 s: what every ring must hold to start

/** The value of timeline frame i on every channel: distinct within 500 frames, exact in float,
    far below the soft clip's knee.  */
float signal_at(std::uint64_t i) { return 0.001F * static_cast<float>(i % 500 + 1); }

/** A live song of stereo backing tracks whose rings the test fills.  */
struct TestSong {
    // Tests move this into hand_off_song. The producers and the bus stay behind, so the test can
    // go on playing the part of the track reader.
    std::unique_ptr<LiveSong> live = std::make_unique<LiveSong>();
    std::vector<platform::RingProducer> producers;
    std::shared_ptr<SongBus> bus;
    // Doubles as the timeline frame that feed writes next, which is why it begins at the song's
    // start frame.
    std::vector<std::uint64_t> fed;  // frames pushed per track

    TestSong(std::size_t tracks, std::uint64_t total, std::uint64_t start = 0)
    {
        live->gain_cell = std::make_shared<GainCell>(1.0F);
        live->total_frames = total;
        live->start_frame = start;
        bus = new_song_bus(std::vector<PlanSegment>{{0, total}}, tracks, 44100, kJoinCrossfadeMs);
        live->bus = bus;
        for (std::size_t i = 0; i < tracks; ++i) {
            live->strips.emplace_back(StripKind::Vs, 2, std::make_shared<StripControls>());
            // Room for three seconds of stereo, counted in samples, so tests can queue well over
            // the 0.4 s a start needs.
            auto [producer, consumer] = platform::make_ring(44100 * 2 * 3);
            producers.push_back(std::move(producer));
            live->taps.emplace_back(std::move(consumer), 2, kMaxRenderBlock);
        }
        fed.assign(tracks, start);
    }

    /** Pushes the next `frames` frames of the signal into track i.  */
    void feed(std::size_t i, std::uint64_t frames)
    {
        std::vector<float> block(frames * 2);
        for (std::uint64_t f = 0; f < frames; ++f) block[2 * f] = block[2 * f + 1] = signal_at(fed[i] + f);
        // A partial push would shift every later frame against signal_at and make other checks
        // fail for the wrong reason.
        ASSERT_EQ(producers[i].push(block), block.size());
        fed[i] += frames;
    }
    void feed_all(std::uint64_t frames)
    {
        for (std::size_t i = 0; i < producers.size(); ++i) feed(i, frames);
    }
};

/** A renderer on one stereo device in Monitor routing (backing tracks straight to 1 and 2).  */
struct Rig {
    // Some tests move the renderer into master_callback; after that block() can no longer be used,
    // but t still reaches the shared transport.
    std::unique_ptr<Renderer> r;
    std::shared_ptr<Transport> t;

    explicit Rig(double preroll_ms = 300.0, std::vector<std::unique_ptr<SlaveFeeder>> feeders = {},
                 std::vector<Route> routes = {})
    {
        RendererSettings s;
        s.routes = routes.empty() ? settings_for_master({"a", Backend::Asio, 30, 0}).routing.routes
                                  : std::move(routes);
        // One stereo device for the main output and one per feeder, which is the count
        // build_renderer insists on. It has to be read before the feeders are moved away.
        s.channel_counts.assign(feeders.size() + 1, 2);
        s.preroll_ms = preroll_ms;
        auto parts = build_renderer(std::move(s), std::move(feeders));
        EXPECT_TRUE(parts) << parts.error().message();
        r = std::move(parts->renderer);
        t = std::move(parts->transport);
    }

    /** Renders n frames; returns channel 0 of the main output.  */
    std::vector<float> block(std::size_t n)
    {
        // Filled with -1 so that a sample the renderer fails to write does not pass for silence.
        std::vector<float> out(n * 2, -1.0F);
        render_block(*r, out, n);
        std::vector<float> left(n);
        for (std::size_t j = 0; j < n; ++j) left[j] = out[2 * j];
        return left;
    }

    // The tests below compare this with 0 for stopped, 1 for playing and 2 for paused.
    std::uint8_t state() const { return t->state.load(); }
};

/** A renderer on two stereo devices in TwoInterfaces routing; the second interface's feeder
    runs on a clock the test sets and its callback is drained by the test.  */
struct TwoRig {
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<SlaveStatus> status = std::make_shared<SlaveStatus>();
    // Borrowed: the feeder itself moves into the renderer, so this pointer is good only as long as
    // that renderer lives.
    SlaveFeeder* feeder = nullptr;
    std::unique_ptr<SlaveCallback> second;
    std::unique_ptr<Rig> rig;

    TwoRig()
    {
        SlaveFeederSettings fs;
        fs.latency_target = slave_latency_target(44100, 30, 30);
        auto slave = new_slave_feeder(fs, clock, status);
        EXPECT_TRUE(slave);
        // Silence worth the whole latency target is queued up front. The feeder still counts as
        // unprimed at this point, which is what the pre-roll test depends on.
        slave->feeder->prefill_silence(fs.latency_target);
        feeder = slave->feeder.get();
        second = std::move(slave->callback);
        std::vector<std::unique_ptr<SlaveFeeder>> feeders;
        feeders.push_back(std::move(slave->feeder));
        EngineSettings two = settings_for_master({"a", Backend::Asio, 30, 0});
        two.slave = InterfaceProfile{"b", Backend::Asio, 30, 0};
        set_mode(two, EngineMode::TwoInterfaces);
        rig = std::make_unique<Rig>(300.0, std::move(feeders), two.routing.routes);
    }
};

// Checks the ring wait at its exact limit: both rings must hold 17,640 frames, and 17,639 in one
// of them keeps the whole song silent at position 0.
TEST(RenderStep, PlayRightAfterInstallWaitsForTheRingsThenFadesIn)
{
    Rig rig;
    TestSong song(2, 441000);
    hand_off_song(*rig.t, std::move(song.live), true);
    const auto waiting = rig.block(512);
    EXPECT_EQ(rig.state(), 1) << "playing as soon as play is taken";
    EXPECT_EQ(waiting, std::vector<float>(512, 0.0F));
    song.feed(0, kThreshold);
    song.feed(1, kThreshold - 1);  // one ring short of 0.4 s: still waiting
    EXPECT_EQ(rig.block(512), std::vector<float>(512, 0.0F));
    EXPECT_EQ(rig.t->position.load(), 0U);
    song.feed(1, 1);
    const auto first = rig.block(1024);
    // Two tracks: every frame carries the signal twice.
    EXPECT_FLOAT_EQ(first[0], 2 * signal_at(0) * (1.0F / kFade)) << "no pre-roll without a second interface";
    // Compared with a tolerance because the gain is a sum of 882 rounded steps; ten frames later
    // it is clamped to exactly 1 and an exact comparison works.
    EXPECT_NEAR(first[kFade - 1], 2 * signal_at(kFade - 1), 1e-5);
    EXPECT_EQ(first[kFade + 10], 2 * signal_at(kFade + 10));
    EXPECT_EQ(rig.t->position.load(), 1024U);
    EXPECT_EQ(rig.t->track_underruns.load(), 0U);
}

// The budget is 33,075 frames. After 33 blocks 75 frames are left, the 34th block uses them up,
// and the 35th moves the position although the ring is empty. That one short read of a single
// track gives the one underrun.
TEST(RenderStep, AnEmptyRingStartsAfterTheWaitBudget)
{
    Rig rig;
    TestSong song(1, 441000);
    hand_off_song(*rig.t, std::move(song.live), true);
    std::size_t silent = 0;
    // The limit on silent frames ends the loop should the song not start at all.
    while (rig.t->position.load() == 0 && silent < 44100) {
        rig.block(1000);
        silent += 1000;
    }
    EXPECT_EQ(silent, 35000U) << "34 waiting blocks spend the 750 ms (33,075 frames), then the song runs";
    EXPECT_EQ(rig.t->track_underruns.load(), 1U);
}

TEST(RenderStep, PauseFadesOutBeforeReportingPausedAndPlayRampsBackUp)
{
    Rig rig;
    TestSong song(1, 441000);
    song.feed_all(44100);
    hand_off_song(*rig.t, std::move(song.live), true);
    // Longer than the 882-frame fade, so the pause starts from full gain.
    rig.block(2048);
    pause_playback(*rig.t);
    const auto fading = rig.block(512);
    EXPECT_EQ(rig.state(), 1) << "still playing while the fade runs";
    // After 512 of 882 steps the gain is about 0.42.
    EXPECT_NEAR(fading[511], signal_at(2048 + 511) * (1.0F - 512.0F / kFade), 1e-5);
    // Writes the play command straight into the transport in the middle of the fade. The 512 steps
    // of the next block are more than enough to climb from 0.42 back to 1.
    rig.t->command.store(1);
    rig.block(512);
    EXPECT_EQ(rig.r->fade_gain, 1.0F) << "ramps back up without a reload";
    EXPECT_EQ(rig.state(), 1);
    EXPECT_FALSE(rig.t->reload_requested.load());

    pause_playback(*rig.t);
    // One block covers only 512 of the 882 fade frames; the second reaches zero, and settle_block
    // then reports the pause.
    rig.block(512);
    rig.block(512);
    EXPECT_EQ(rig.state(), 2);
    const std::uint64_t paused_at = rig.t->position.load();
    // The pause command is still in place, but a paused renderer reads no tracks, so the position
    // must not move.
    EXPECT_EQ(rig.block(512), std::vector<float>(512, 0.0F));
    EXPECT_EQ(rig.t->position.load(), paused_at);

    stop_playback(*rig.t);  // stopping while paused away from 0 resets at once
    rig.block(64);
    EXPECT_EQ(rig.t->position.load(), 0U);
    EXPECT_EQ(rig.state(), 0);
    EXPECT_TRUE(rig.t->reload_requested.load());
    // The reload request names the song it is about, here the first one handed off.
    EXPECT_EQ(rig.t->reload_generation.load(), 1U);
}

// Handed off without play, the song rests at frame 0, where there is nothing to reset; a reload
// request here would re-open a song that is already in place.
TEST(RenderStep, StopAtTheStartDoesNothing)
{
    Rig rig;
    TestSong song(1, 441000);
    hand_off_song(*rig.t, std::move(song.live), false);
    rig.block(512);
    rig.block(512);
    EXPECT_FALSE(rig.t->reload_requested.load());
    EXPECT_EQ(rig.state(), 0);
}

TEST(RenderStep, TheEndFadesOutFinishesAndAsksForAReload)
{
    Rig rig;
    // Shorter than the usual 17,640-frame threshold. The threshold drops to the song's length, so
    // full rings start it without a wait.
    constexpr std::uint64_t kTotal = 3000;
    TestSong song(1, kTotal);
    song.feed_all(kTotal);
    hand_off_song(*rig.t, std::move(song.live), true);
    const auto a = rig.block(2048);
    const auto b = rig.block(2048);
    const std::uint64_t last = kTotal - 1;  // its end factor is 1/882
    // Frame 2999 sits at index 951 of the second block and has one frame left, itself.
    EXPECT_FLOAT_EQ(b[last - 2048], signal_at(last) * (1.0F / kFade));
    // Frame 2559 has 441 frames left, so the end fade is at exactly one half.
    EXPECT_FLOAT_EQ(b[last - 2048 - 440], signal_at(last - 440) * (441.0F / kFade));
    // Index 952 would be frame 3000, the first one outside the song.
    EXPECT_EQ(b[kTotal - 2048], 0.0F) << "silence after the end";
    EXPECT_TRUE(rig.t->finished.load());
    EXPECT_EQ(rig.t->completed_songs.load(), 1U);
    EXPECT_TRUE(rig.t->reload_requested.load());
    EXPECT_EQ(rig.t->position.load(), 0U);
    rig.t->command.store(1);
    // The finished song's rings have been emptied, so play has to wait for a new hand-off;
    // needs_reload makes apply_command return early.
    rig.block(512);
    EXPECT_EQ(rig.state(), 0) << "play is ignored until the song is installed again";
    (void)a;
}

// Follows one track through an underrun: the missing frames play as silence, and when they turn up
// late they are dropped instead of delaying the rest of the track.
TEST(RenderStep, AShortRingIsSilentThenSkipsTheLateFrames)
{
    Rig rig;
    TestSong song(1, 441000);
    song.feed_all(kThreshold);
    hand_off_song(*rig.t, std::move(song.live), true);
    rig.block(8192);
    rig.block(8192);  // leaves 1256 frames in the ring
    const std::uint64_t p = rig.t->position.load();
    // Asks for 100 frames more than the 1256 left, so indexes 0 to 1255 carry signal and the rest
    // is silent.
    const auto short_block = rig.block(1356);
    EXPECT_EQ(rig.t->track_underruns.load(), 1U);
    EXPECT_EQ(short_block[1255], signal_at(p + 1255));
    EXPECT_EQ(short_block[1256], 0.0F);
    song.feed_all(1000);  // the 100 late frames arrive with the next ones
    const auto next = rig.block(512);
    // The position went on past the gap. Of the 1000 new frames the first 100 are skipped, and the
    // block begins with the frame that belongs there.
    EXPECT_EQ(next[0], signal_at(p + 1356)) << "the track stays on the timeline";
    EXPECT_EQ(rig.t->track_underruns.load(), 1U);
}

// Plays the track reader's side of a plan switch by hand: first it leaves the switch
// unacknowledged and the timeline must hold, then it acknowledges and the new plan must start at
// its first frame.
TEST(RenderStep, APlanSwitchCutsAtItsFrameOnceEveryReaderAcknowledged)
{
    Rig rig;
    TestSong song(1, 441000);
    song.feed_all(30000);
    auto bus = song.bus;
    hand_off_song(*rig.t, std::move(song.live), true);
    rig.block(4096);
    // Switch at 20000 to a stretch of the file that starts again at frame 0 (crossfade 352).
    auto g = request_plan_switch(*bus, 20000, {{0, 44100}}, std::nullopt);
    ASSERT_TRUE(g);
    const std::uint64_t s = bus->switch_frame.load();
    // The switch begins one crossfade before the requested frame, at 19648.
    ASSERT_EQ(s, 20000U - 352U);
    while (rig.t->position.load() + 4096 < s) rig.block(4096);
    // The loop stops at 16384, because another full block would reach 20480 and cross the switch.
    // The next block therefore plays 3264 frames and is silent from index 3264 on.
    const std::uint64_t before = rig.t->position.load();
    const auto held = rig.block(4096);
    EXPECT_EQ(rig.t->position.load(), s) << "the timeline holds at the switch";
    EXPECT_FLOAT_EQ(held[s - before - 1], signal_at(s - 1));
    EXPECT_EQ(held[s - before], 0.0F);
    EXPECT_EQ(bus->applied_generation.load(), 0U);

    // The reader takes the switch: it had queued 30000 - s frames past the switch frame.
    bus->overshoot()[0].store(30000 - s);
    bus->acks()[0].store(*g);
    // The new plan starts again at frame 0 of the file, so the signal restarts as well, although
    // the timeline is at 19648.
    song.fed[0] = 0;
    song.feed_all(8192);
    const auto after = rig.block(512);
    EXPECT_EQ(bus->applied_generation.load(), *g);
    EXPECT_FLOAT_EQ(after[0], signal_at(0)) << "the first frame of the new plan";
    // The new plan's 44,100 frames count from the requested frame 20000, not from the start of the
    // crossfade.
    EXPECT_EQ(rig.r->end_frame, 20000U + 44100U);
}

// The rings are full enough from the start, so the silence measured here is the pre-roll alone and
// not the ring wait.
TEST(RenderStep, ThePrerollPlaysOnlyWhileASecondInterfaceIsUnprimed)
{
    TwoRig two;
    Rig& rig = *two.rig;
    EXPECT_EQ(rig.r->master_delay, 3646U) << "the main output waits for the second interface";

    TestSong song(1, 441000);
    song.feed_all(44100);
    hand_off_song(*rig.t, std::move(song.live), true);
    std::size_t frames = 0;
    while (rig.t->position.load() == 0) {
        // 1323 frames divide the pre-roll evenly: ten blocks use up 13,230 frames and the eleventh
        // moves the position. The 882-frame fade already ends inside the first block.
        rig.block(1323);
        frames += 1323;
    }
    EXPECT_EQ(frames, 11U * 1323U) << "ten blocks of pre-roll (13,230 frames), then the song";
    EXPECT_EQ(rig.t->position.load(), 1323U);
    EXPECT_EQ(rig.r->fade_gain, 1.0F) << "the fade-in was over before the first song frame";
}

// Moves the offset from negative to positive to far out of range. Each step must start again from
// the base values, so the second one has to bring the main delay back to 3646 as well as raise the
// target.
TEST(RenderStep, OffsetsMoveTheMainDelayOrTheSecondInterfacesTarget)
{
    TwoRig two;
    Rig& rig = *two.rig;
    SlaveFeeder* feeder = two.feeder;
    const double base_target = feeder->latency_target();

    rig.t->offset_frames.store(-2205);
    // An offset takes effect in the next rendered block, hence a short block after each change.
    rig.block(64);
    EXPECT_EQ(rig.r->master_delay, 3646U + 2205U);
    EXPECT_EQ(feeder->latency_target(), base_target);
    rig.t->offset_frames.store(2205);
    rig.block(64);
    EXPECT_EQ(rig.r->master_delay, 3646U);
    EXPECT_EQ(feeder->latency_target(), base_target + 2205.0);
    rig.t->offset_frames.store(-100000);
    rig.block(64);
    // 44,100 ring frames allow a delay of at most 44,099.
    EXPECT_EQ(rig.r->master_delay, 44099U) << "bounded by the one-second ring";
}

TEST(RenderStep, TheInterfaceThatConvertsLessWaitsForTheOther)
{
    struct Case {
        double main;
        double second;
        std::uint64_t master_delay;
        // Frames expected on top of the feeder's original latency target.
        double target_added;
    };
    // 44 frames: about what a conversion at the device boundary holds back.
    for (const Case c : {Case{44.0, 0.0, 3646, 44.0}, Case{0.0, 44.0, 3690, 0.0}, Case{44.0, 44.0, 3646, 0.0}}) {
        SCOPED_TRACE(c.main - c.second);
        TwoRig two;
        const double base_target = two.feeder->latency_target();
        align_device_delays(*two.rig->r, c.main, c.second);
        // With the user offset still at 0 this block must leave the alignment as it was set.
        two.rig->block(64);
        EXPECT_EQ(two.rig->r->master_delay, c.master_delay);
        EXPECT_EQ(two.feeder->latency_target(), base_target + c.target_added);
        // The user's offset still moves one side or the other from there.
        two.rig->t->offset_frames.store(-100);
        // An offset of -100 lengthens the main delay by 100, on top of the aligned base rather
        // than in its place.
        two.rig->block(64);
        EXPECT_EQ(two.rig->r->master_delay, c.master_delay + 100);
        two.rig->t->offset_frames.store(100);
        two.rig->block(64);
        EXPECT_EQ(two.feeder->latency_target(), base_target + c.target_added + 100.0);
    }
}

TEST(RenderStep, TestToneAndTheMainOutputDelay)
{
    Rig rig;
    // Set directly, as a rig without a second interface has no delay of its own. The offset stays
    // 0, so apply_offset does not overwrite it.
    rig.r->master_delay = 100;
    set_test_tone(*rig.t, ToneTarget{0, 1});
    std::vector<float> out(512 * 2);
    render_block(*rig.r, out, 512);
    // The delay ring starts out zeroed, so the first 100 frames of output are silent.
    for (std::size_t j = 0; j < 100; ++j) ASSERT_EQ(out[2 * j + 1], 0.0F);
    EXPECT_EQ(out[2 * 100 + 1], 0.0F) << "sin(0): the tone's first sample, 100 frames late";
    EXPECT_NEAR(out[2 * 101 + 1], 0.1F * std::sin(6283.1855F / 44100.0F), 1e-6);
    float left = 0.0F;
    float peak = 0.0F;
    for (std::size_t j = 0; j < 512; ++j) {
        left = std::max(left, std::fabs(out[2 * j]));
        peak = std::max(peak, std::fabs(out[2 * j + 1]));
    }
    EXPECT_EQ(left, 0.0F);
    // At 44,100 Hz a cycle is about 44 samples, so the 412 tone frames in this block come close to
    // the full level several times.
    EXPECT_NEAR(peak, 0.1F, 0.001F);
    EXPECT_NEAR(rig.t->device_meters[0].take(1), 0.1F, 0.001F) << "meters see the undelayed buffer";

    set_test_tone(*rig.t, ToneTarget{1, 0});  // no second device: nothing is added
    // The first block still plays the last 100 tone frames out of the delay ring; only the second
    // can be compared with pure silence.
    render_block(*rig.r, out, 512);
    render_block(*rig.r, out, 512);
    EXPECT_EQ(out, std::vector<float>(512 * 2, 0.0F));
}

// On a device that converts, a period is the device's: what the conversion took counts with
// the render, against the device's period, once per device period however many blocks the
// render was asked for in it.
TEST(RenderStep, ADeviceThatConvertsCountsItsWholePeriod)
{
    Rig rig;
    auto timer = std::make_shared<CallbackTimer>();
    RenderBox master = master_callback(std::move(rig.r), std::make_shared<PositionStamp>(), timer);
    // 117 stereo frames at 44,100 Hz last about as long as 128 frames at 48,000 Hz, as they would
    // across a rate conversion.
    std::vector<float> block(2 * 117);
    master->render_rt(block);
    EXPECT_EQ(timer->read().periods, 1U) << "a device that never reports: the render's blocks";
    EXPECT_EQ(timer->read().period_ns, 117ULL * 1'000'000'000 / 44100);
    master->device_period_rt(1'000'000, 128, 48000);
    EXPECT_EQ(timer->read().periods, 1U) << "its first report only switches the counting over";
    for (int i = 0; i < 3; ++i) {
        master->render_rt(block);
        // Two samples make one stereo frame: a second render call within the same device period,
        // which must not be counted as a period of its own.
        master->render_rt(std::span<float>(block).first(2));
        master->device_period_rt(2'000'000 + i, 128, 48000);
    }
    // One period from the render before the first report, then one for each of the three reports
    // in the loop.
    const CallbackTimes t = timer->read();
    EXPECT_EQ(t.periods, 4U);
    // 128 frames at 48,000 Hz, rounded down to whole nanoseconds.
    EXPECT_EQ(t.period_ns, 2'666'666U);
    EXPECT_EQ(t.max_ns, 2'000'002U);
    // 2 ms out of 2.67 ms is about 75 percent, so each of the three reports is over half of its
    // period.
    EXPECT_EQ(t.over_half, 3U);
}

// Runs 600 blocks with 24 tracks, a second interface, a test tone and song changes, and counts
// allocations around the render call alone.
TEST(RenderStep, SteadyStateAllocatesNothing)
{
    constexpr std::size_t kTracks = 24;
    constexpr std::size_t kBlock = 1323;
    TwoRig two;
    Rig& rig = *two.rig;
    auto stamp = std::make_shared<PositionStamp>();
    // The renderer now belongs to the callback; from here on the test sees it only through the
    // transport.
    RenderBox master = master_callback(std::move(rig.r), stamp);
    std::vector<float> second_out(kBlock * 2);

    std::vector<std::unique_ptr<TestSong>> songs;
    // About 4.3 billion frames, so the song cannot end during the test.
    songs.push_back(std::make_unique<TestSong>(kTracks, 1ULL << 32));
    songs.back()->feed_all(kThreshold);
    hand_off_song(*rig.t, std::move(songs.back()->live), true);
    set_test_tone(*rig.t, ToneTarget{0, 0});
    std::vector<float> out(kBlock * 2);
    std::size_t allocations = 0;
    for (int block = 0; block < 600; ++block) {
        // True at blocks 75, 225, 375 and 525: four new songs after the first, which gives
        // generation 5 at the end.
        if (block % 150 == 75) {  // a new song now and then: adopted on the audio side
            songs.push_back(std::make_unique<TestSong>(kTracks, 1ULL << 32));
            songs.back()->feed_all(kThreshold);
            hand_off_song(*rig.t, std::move(songs.back()->live), true);
        }
        for (auto& s : songs) {
            for (std::size_t i = 0; i < kTracks; ++i) {
                // The rings of replaced songs fill up because the renderer no longer reads them;
                // without this check the push inside feed would come up short and fail its
                // assertion.
                if (s->producers[i].free_space() >= kBlock * 2) s->feed(i, kBlock);
            }
        }
        // The second interface's clock advances 30 ms per block, the same as the audio rendered.
        two.clock->set(static_cast<double>(block) * kBlock / 44100.0);
        // Created after the feeding and read before the second callback, so what the test itself
        // allocates is not counted.
        testing::AllocationCounter counter;
        master->render_rt(out);
        allocations += counter.count();
        // Takes out the frames the feeder was given, as the second device would.
        two.second->slave_callback(second_out);
    }
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(rig.t->song_generation.load(), 5U);
    EXPECT_EQ(rig.t->state.load(), 1);
    EXPECT_GT(rig.t->position.load(), 0U);
    EXPECT_EQ(rig.t->track_underruns.load(), 0U);
}

TEST(RenderStep, BuildRefusesBadRoutingAndMissingFeeders)
{
    RendererSettings s;
    // Channel 3 counts from zero, so the message calls it output 4.
    s.routes = {Route{RouteSource::Click, 0, 3, 0.0F}};
    s.channel_counts = {2};
    // The settings are passed by value, so s can be changed and used again below.
    auto bad_route = build_renderer(s, {});
    ASSERT_FALSE(bad_route);
    EXPECT_EQ(bad_route.error().message(),
              "roteamento invalido: clique vai para a saida 4 do dispositivo 1, que so tem 2 "
              "saida(s).");
    // These routes fit two stereo devices, so the routing check passes and the feeder count is
    // what gets refused.
    s.routes = {Route{RouteSource::Click, 0, 0, 0.0F}, Route{RouteSource::VsL, 1, 0, 0.0F}};
    s.channel_counts = {2, 2};
    auto no_feeder = build_renderer(s, {});
    ASSERT_FALSE(no_feeder);
    EXPECT_EQ(no_feeder.error().message(),
              "ha 2 dispositivo(s) mas 0 alimentador(es) de escrava (precisa de um por dispositivo "
              "alem do mestre)");
}

}  // namespace
}  // namespace tavrilen::engine
