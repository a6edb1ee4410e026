/*
 * Exercises the transport with no audio device: the tests call the callback's functions
 * themselves, so hand-off, adoption and freeing happen in a known order. Weak pointers to a song's
 * bus reveal when the song has been destroyed. Second threads are used only where contention is
 * the point, for the busy slot and for PositionStamp.
 */
#include "engine/transport.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace tavrilen::engine {
namespace {

// Builds a minimal song with a one-segment plan and no strips. Its bus is held by the song and,
// after a hand-off, by current_bus, so the bus expires once both have let go.
std::unique_ptr<LiveSong> song(std::uint64_t start_frame = 0, std::uint64_t total = 441000)
{
    auto s = std::make_unique<LiveSong>();
    s->total_frames = total;
    s->start_frame = start_frame;
    s->bus = new_song_bus(std::vector<PlanSegment>{{0, total}}, 1, 44100, kJoinCrossfadeMs);
    return s;
}

TEST(Transport, HandOffCountsGenerationsAndSetsTheCommand)
{
    Transport t({2});
    EXPECT_EQ(hand_off_song(t, song(0), false), 1U);
    EXPECT_EQ(t.command.load(), 0) << "stopped at 0";
    EXPECT_EQ(hand_off_song(t, song(44100), false), 2U);
    EXPECT_EQ(t.command.load(), 2) << "waits at its frame under pause";
    EXPECT_EQ(hand_off_song(t, song(0), true), 3U);
    EXPECT_EQ(t.command.load(), 1);
    EXPECT_EQ(hand_off_song(t, song(44100), true), 4U);
    EXPECT_EQ(t.command.load(), 1);
}

TEST(Transport, OnlyTheLastOfTwoHandOffsIsAdoptedAndRetiredSongsAreFreedOnTheControlSide)
{
    Transport t({2});
    auto first = song(0, 100);
    auto second = song(0, 200);
    std::weak_ptr<SongBus> first_bus = first->bus;
    hand_off_song(t, std::move(first), false);
    hand_off_song(t, std::move(second), false);
    // The second hand-off drops both owners: it frees the song left in the slot and replaces
    // current_bus.
    EXPECT_TRUE(first_bus.expired()) << "the superseded song was freed by the second hand-off";

    std::unique_ptr<LiveSong> live;
    std::uint64_t generation = 0;
    ASSERT_TRUE(adopt_pending_song_rt(t, live, generation));
    EXPECT_EQ(live->total_frames, 200U);
    EXPECT_EQ(generation, 2U);
    // The failed call leaves `live` in place, which the next line relies on.
    EXPECT_FALSE(adopt_pending_song_rt(t, live, generation)) << "slot empty";

    std::weak_ptr<SongBus> adopted_bus = live->bus;
    hand_off_song(t, song(0, 300), false);
    ASSERT_TRUE(adopt_pending_song_rt(t, live, generation));
    EXPECT_EQ(t.retired_songs.size(), 1U);
    // current_bus already points at the 300-frame song's bus, so it is the entry in retired_songs
    // that keeps this one alive.
    EXPECT_FALSE(adopted_bus.expired()) << "the callback never frees a song";
    hand_off_song(t, song(0, 400), false);
    EXPECT_TRUE(t.retired_songs.empty());
    // The list is cleared, not swapped away, so its storage remains and the next adoption need not
    // allocate on the audio thread.
    EXPECT_GE(t.retired_songs.capacity(), 1U);
}

TEST(Transport, RetiredSongsCanBeFreedBeforeTheNextHandOff)
{
    Transport t({2});
    std::unique_ptr<LiveSong> live;
    std::uint64_t generation = 0;
    hand_off_song(t, song(0, 100), false);
    ASSERT_TRUE(adopt_pending_song_rt(t, live, generation));
    std::weak_ptr<SongBus> first_bus = live->bus;
    // The first adoption had no previous song to retire.
    EXPECT_FALSE(release_retired_songs(t)) << "nothing retired yet";
    hand_off_song(t, song(0, 200), false);
    ASSERT_TRUE(adopt_pending_song_rt(t, live, generation));
    EXPECT_FALSE(first_bus.expired());
    EXPECT_TRUE(release_retired_songs(t));
    EXPECT_TRUE(first_bus.expired());
    EXPECT_TRUE(t.retired_songs.empty());
    EXPECT_EQ(live->total_frames, 200U) << "the live song stays";
}

TEST(Transport, AdoptionSkipsABusySlot)
{
    Transport t({2});
    hand_off_song(t, song(), false);
    std::unique_ptr<LiveSong> live;
    std::uint64_t generation = 0;
    {
        const std::lock_guard held(t.pending_song_lock);
        // The attempt needs a thread of its own, because try-locking a std::mutex that the same
        // thread already holds is undefined behaviour.
        std::thread rt([&] { EXPECT_FALSE(adopt_pending_song_rt(t, live, generation)); });
        rt.join();
    }
    // The skipped song stayed in the slot, so the same call succeeds once the lock is free.
    EXPECT_TRUE(adopt_pending_song_rt(t, live, generation));
}

TEST(Transport, CommandsAndTestTone)
{
    Transport t({2, 2});
    t.command.store(1);
    pause_playback(t);
    EXPECT_EQ(t.command.load(), 2);
    stop_playback(t);
    EXPECT_EQ(t.command.load(), 0);

    set_test_tone(t, ToneTarget{1, 3});
    EXPECT_EQ(t.test_tone.load(), 260U);
    // Without the limit, channel 256 of device 1 would encode as 256 + 256 + 1 = 513, the same
    // value as device 2, channel 0.
    set_test_tone(t, ToneTarget{1, 256});
    EXPECT_EQ(t.test_tone.load(), 0U);
    set_test_tone(t, ToneTarget{65535, 0});
    EXPECT_EQ(t.test_tone.load(), 0U);
    set_test_tone(t, ToneTarget{0, 0});
    EXPECT_EQ(t.test_tone.load(), 1U);
    set_test_tone(t, std::nullopt);
    EXPECT_EQ(t.test_tone.load(), 0U);
}

TEST(Transport, DeviceMeterTakeReturnsThePeakOnce)
{
    Transport t({2});
    DeviceMeter& m = t.device_meters[0];
    m.raise_rt(1, 0.25F);
    m.raise_rt(1, 0.5F);
    // A lower peak, and then NaN, must not displace the 0.5 already stored.
    m.raise_rt(1, 0.125F);
    m.raise_rt(1, std::nanf(""));
    m.raise_rt(7, 1.0F);  // no such channel
    EXPECT_EQ(m.take(1), 0.5F);
    EXPECT_EQ(m.take(1), 0.0F);
    EXPECT_EQ(m.take(0), 0.0F);
}

TEST(Transport, PlanSwitchQueries)
{
    const double rate = 44100;
    Transport t({2});
    EXPECT_FALSE(timeline_frames(t));
    EXPECT_FALSE(pending_switch_point(t));
    EXPECT_EQ(schedule_plan_switch(t, rate, 50000, {{0, 10}}, std::nullopt).error().message(),
              "nenhuma musica carregada");

    hand_off_song(t, song(0, 441000), false);
    EXPECT_EQ(timeline_frames(t), 441000U);
    EXPECT_EQ(plan_switch_lead_frames(rate), 17640U);

    // With the playhead at 10000 the earliest accepted point is 10000 + 17640 = 27640; the next
    // request falls one frame short of it.
    t.position.store(10000);
    EXPECT_EQ(schedule_plan_switch(t, rate, 10000 + 17639, {{0, 44100}}, std::nullopt)
                  .error()
                  .message(),
              "tarde demais para trocar nesse ponto (400 ms a frente; precisa de pelo menos 400 "
              "ms): escolha um compasso mais adiante");
    // This point lies behind the playhead, where an unguarded unsigned difference would look like
    // a very long lead.
    EXPECT_EQ(schedule_plan_switch(t, rate, 5000, {{0, 44100}}, std::nullopt).error().message(),
              "tarde demais para trocar nesse ponto (0 ms a frente; precisa de pelo menos 400 "
              "ms): escolha um compasso mais adiante");
    auto g = schedule_plan_switch(t, rate, 10000 + 17640, {{0, 44100}}, std::nullopt);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(*g, 1U);
    // The pending point is 352 frames before the requested one, at 27288.
    EXPECT_EQ(pending_switch_point(t), 27640U - 352);
    // The old timeline counts up to the requested frame and the new plan's 44100 frames follow,
    // 71740 in all.
    EXPECT_EQ(timeline_frames(t), 27640U + 44100);
}

TEST(PositionStamp, ReadsAConsistentTripleWhileWritten)
{
    PositionStamp stamp;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Time and playing are both derived from the position, so a read that mixed two
        // publications would show up as a mismatch. The initial zeros satisfy the same relations,
        // so a read before the first write passes too.
        for (std::uint64_t i = 1; i <= 200000; ++i) stamp.publish_rt(i, i * 10, (i & 1) != 0);
        done = true;
    });
    std::uint64_t reads = 0;
    do {  // at least once, however late this thread gets the processor
        const PositionStamp::Value v = stamp.read();
        EXPECT_EQ(v.time_ns, v.position * 10);
        EXPECT_EQ(v.playing, (v.position & 1) != 0 && v.position != 0);
        ++reads;
    } while (!done.load());
    writer.join();
    // Each publication adds 2, so the count is even whenever no write is in progress.
    EXPECT_EQ(stamp.sequence.load() % 2, 0U);
    EXPECT_EQ(stamp.read().position, 200000U);
    EXPECT_GT(reads, 0U);
    const std::uint64_t earlier = monotonic_ns();
    EXPECT_LE(earlier, monotonic_ns());
}

}  // namespace
}  // namespace tavrilen::engine
