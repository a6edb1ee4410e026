/*
 * Checks the status line's text and how the maintenance thread re-opens an ended song and frees a
 * replaced one, all without audio devices. The tests act as the audio callback themselves: they
 * raise the reload request or adopt the songs handed over, then poll until the thread has reacted.
 * For the re-opening race, a gate given to the thread as its preparing_reopen hook parks it just
 * before the preparation, so that host commands fall at a known point. A started thread ends by
 * its stop flag and a join, and a closed gate must be opened before that join or it would never
 * return.
 */
#include "engine/maintenance.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/song_control.h"
#include "engine/testing/device_fixtures.h"

namespace tavrilen::engine {
namespace {

using testing::TempDir;
using testing::wait_until;

std::shared_ptr<DeviceCounters> counters(std::uint64_t frames, std::uint64_t underruns,
                                         std::uint64_t errors, bool lost)
{
    auto c = std::make_shared<DeviceCounters>();
    c->frames = frames;
    c->underruns = underruns;
    c->errors = errors;
    c->lost = lost;
    return c;
}

TEST(MaintenanceStatusLine, DevicesTrackUnderrunsAndTheSecondInterface)
{
    // The first device is lost and gets the ", PERDIDO" suffix; the null slave leaves out the part
    // about the second interface.
    const std::vector<MaintainedDevice> devices{{"Principal", counters(441000, 2, 1, true)},
                                                {"Casa", counters(440990, 0, 0, false)}};
    EXPECT_EQ(maintenance_status_line(devices, 7, nullptr),
              "estado: Principal: 441000 frames, 2 underruns, 1 erros, PERDIDO | Casa: 440990 "
              "frames, 0 underruns, 0 erros | faixas atrasadas: 7");
    SlaveStatus slave;
    // The format keeps the sign and one decimal, so 12.34 reads +12.3.
    slave.correction_ppm = 12.34;
    slave.underruns = 4;
    slave.priming_offset = -500;
    EXPECT_EQ(maintenance_status_line({devices[1]}, 0, &slave),
              "estado: Casa: 440990 frames, 0 underruns, 0 erros | faixas atrasadas: 0; drift da "
              "secundária: correcao +12.3 ppm, underruns 4, ajuste inicial -500 frames");
}

TEST(Maintenance, ReopensOnlyTheSongThatIsStillInstalled)
{
    TempDir dir;
    const auto folder = testing::write_song(dir / "song", 44100);
    auto transport = std::make_shared<Transport>(std::vector<std::uint32_t>{2});
    auto state = std::make_shared<EngineState>(transport, 44100);
    {
        PrepareRequest request;
        request.tracks = {{folder / "VS.wav", StripKind::Vs}};
        auto prepared = build_prepared_song(std::move(request));
        ASSERT_TRUE(prepared) << prepared.error().message();
        // The block ends before generation() is called, because that takes the same lock.
        const std::lock_guard lock{state->lock};
        install_into_state(*state, ReadySong{std::move(*prepared), std::nullopt, std::nullopt}, false);
    }
    const auto generation = [&] {
        const std::lock_guard lock{state->lock};
        return state->installed_generation;
    };
    ASSERT_EQ(generation(), 1U);

    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The empty volume targets switch the volume guard off, so the thread only handles re-opening,
    // retired songs and the status line.
    auto thread = spawn_maintenance({state, transport, 44100.0, stop, nullptr, {}, {}});
    ASSERT_TRUE(thread);
    // Linux keeps 15 characters of a thread name, so "manutencao-do-motor" is looked up as
    // "manutencao-do-m".
    EXPECT_TRUE(wait_until([] { return testing::thread_named("manutencao-do-m"); }));

    // The generation is stored before the flag, because the thread takes the flag first and then
    // reads the generation; the other way round it could pair the request with an old number.
    transport->reload_generation = 7;  // a song that was replaced meanwhile
    transport->reload_requested = true;
    ASSERT_TRUE(wait_until([&] { return !transport->reload_requested.load(); }));
    // The thread clears the flag before it compares generations, so a cleared flag does not mean
    // the request is dealt with. The pause leaves time for a wrong re-opening to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(generation(), 1U);

    transport->reload_generation = 1;
    transport->reload_requested = true;
    EXPECT_TRUE(wait_until([&] { return generation() == 2; }));
    {
        const std::lock_guard lock{state->lock};
        EXPECT_FALSE(state->reopen_error);
        // No play was pressed, so play_count still equals plays_at_stop and the song is installed
        // without starting.
        EXPECT_EQ(transport->command.load(), 0) << "installed stopped";
    }

    stop->store(true);
    thread->join();
}

TEST(Maintenance, FreesASongTheCallbackRetiredWithoutWaitingForTheNext)
{
    auto transport = std::make_shared<Transport>(std::vector<std::uint32_t>{2});
    auto state = std::make_shared<EngineState>(transport, 44100);
    const auto bare_song = [] {
        auto s = std::make_unique<LiveSong>();
        s->total_frames = 44100;
        s->bus = new_song_bus(std::vector<PlanSegment>{{0, 44100}}, 1, 44100, kJoinCrossfadeMs);
        return s;
    };
    // The test holds the callback's side, the live song and its generation, and passes both to
    // each adoption.
    std::unique_ptr<LiveSong> live;  // the callback's song
    std::uint64_t generation = 0;
    hand_off_song(*transport, bare_song(), false);
    ASSERT_TRUE(adopt_pending_song_rt(*transport, live, generation));
    // A weak pointer watches the first song's bus without keeping it alive.
    const std::weak_ptr<SongBus> replaced = live->bus;

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_maintenance({state, transport, 44100.0, stop, nullptr, {}, {}});
    ASSERT_TRUE(thread);
    hand_off_song(*transport, bare_song(), false);
    while (!adopt_pending_song_rt(*transport, live, generation)) std::this_thread::yield();
    // No third song is handed over, so only the thread's own release on a tick can free the first
    // one.
    EXPECT_TRUE(wait_until([&] { return replaced.expired(); })) << "the retired song is freed";
    EXPECT_TRUE(live && live->bus);

    stop->store(true);
    thread->join();
}

/** Holds the re-opening of a song at the start of its preparation until it is opened. Its
    state is shared with the hook, so the gate may go before the thread that waits in it.  */
class Gate {
public:
    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    [[nodiscard]] std::function<void()> hook() const
    {
        return [s = state_] {
            std::unique_lock lock{s->m};
            // The wait below releases the mutex, so entered() can be polled while the thread is
            // parked here.
            s->entered = true;
            s->cv.notify_all();
            // The condition is tested before sleeping, so a gate opened early lets the thread
            // straight through.
            s->cv.wait(lock, [&] { return s->open; });
        };
    }
    [[nodiscard]] bool entered() const
    {
        const std::lock_guard lock{state_->m};
        return state_->entered;
    }
    void open()
    {
        {
            // Setting the flag under the mutex keeps the notification from falling between the
            // waiter's test and its sleep, where it would be lost.
            const std::lock_guard lock{state_->m};
            state_->open = true;
        }
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/** Opens a gate as it goes: declared after the engine, before the engine's thread is joined.  */
struct LetGoFirst {
    Gate& gate;
    ~LetGoFirst() { gate.open(); }
};

/** An engine without devices: its state, its transport and its maintenance thread, with nothing
    taking the songs handed to the callback.  */
std::unique_ptr<Engine> deviceless_engine(const Gate& gate)
{
    auto e = std::make_unique<Engine>();
    e->transport = std::make_shared<Transport>(std::vector<std::uint32_t>{2});
    e->state = std::make_shared<EngineState>(e->transport, 44100);
    e->stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto thread =
        spawn_maintenance({e->state, e->transport, 44100.0, e->stop_flag, nullptr, {}, {}, gate.hook()});
    // If the thread could not be created, maintenance stays empty and the joinable check in the
    // test reports it.
    if (thread) e->maintenance = std::move(*thread);
    return e;
}

bool control_lock_free(Engine& e)
{
    const std::unique_lock lock{e.state->lock, std::try_to_lock};
    return lock.owns_lock();
}

TEST(Maintenance, TheHostIsAnsweredWhileASongIsReopenedAndWhatItDidMeanwhileWins)
{
    constexpr auto kPlay = static_cast<std::uint8_t>(TransportCommand::Play);
    constexpr auto kStop = static_cast<std::uint8_t>(TransportCommand::Stop);
    TempDir dir;
    const auto other = testing::write_song(dir / "other", 44100) / "VS.wav";
    // A failed ASSERT_TRUE leaves only this lambda, not the test, which goes on with its later
    // checks.
    const auto play = [](Engine& e) { ASSERT_TRUE(start_playback(e)); };
    const auto select_other = [&](Engine& e) {
        auto ready = prepare_song(e, {{other, StripKind::Vs}}, std::nullopt, std::nullopt);
        ASSERT_TRUE(ready) << ready.error().message();
        (void)install_song(e, std::move(*ready));
    };
    struct Case {
        const char* name;
        std::function<void(Engine&)> meanwhile;  // while the song is prepared again
        std::uint8_t command;  // the last command once the re-opening is done
        bool reopened;         // else the song installed meanwhile stays
        // Nothing here acts as the callback, so a play pressed at this point is not among the
        // plays it had taken and counts as pressed since the stop.
        std::function<void(Engine&)> before = {};  // after the song stopped, before the re-opening
    };
    // The re-opened song starts only if play_count has moved and the last command is still Play. A
    // play followed by a stop meets the first condition but not the second, so the song comes back
    // stopped.
    const std::vector<Case> cases{
        {"nothing", [](Engine&) {}, kStop, true},
        {"a play", play, kPlay, true},
        {"a play, then a stop",
         [&](Engine& e) {
             play(e);
             stop_playback(*e.transport);
         },
         kStop, true},
        {"another song", select_other, kStop, false},
        {"another song, then a play",
         [&](Engine& e) {
             // This installs generation 2, so the prepared result for generation 1 is dropped,
             // while the play stays the last command for the new song.
             select_other(e);
             play(e);
         },
         kPlay, false},
        {"a play right after the stop", [](Engine&) {}, kPlay, true, play},
        {"a play right after the stop, then a stop", [](Engine& e) { stop_playback(*e.transport); }, kStop,
         true, play},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = testing::write_song(dir / c.name, 44100);
        testing::write_wav(folder / "Click.wav", testing::WavFormat::Pcm16, 1, 44100,
                           std::vector<float>(44100, 0.1F));
        Gate gate;
        auto engine = deviceless_engine(gate);
        const LetGoFirst let_go{gate};  // a check that ends the case early leaves no thread waiting
        Engine& e = *engine;
        ASSERT_TRUE(e.maintenance.joinable());
        // Two tracks here against one in the other song let the track count tell which song is
        // installed at the end.
        auto ready = prepare_song(
            e, {{folder / "VS.wav", StripKind::Vs}, {folder / "Click.wav", StripKind::Click}},
            std::nullopt, std::nullopt);
        ASSERT_TRUE(ready) << ready.error().message();
        (void)install_song(e, std::move(*ready));
        ASSERT_EQ(e.state->installed_generation, 1U);

        if (c.before) c.before(e);
        e.transport->reload_generation = 1;  // the song ended
        e.transport->reload_requested = true;
        ASSERT_TRUE(wait_until([&] { return gate.entered(); })) << "the song is being prepared again";
        ASSERT_TRUE(control_lock_free(e)) << "the control lock is held while the song is prepared";
        // The ended song stays installed during the preparation, so the host still sees its two
        // tracks and its length, 44100 frames at 44100 Hz or 1.0 s.
        EXPECT_EQ(track_list(e).size(), 2U);
        EXPECT_DOUBLE_EQ(song_duration_s(e), 1.0);
        c.meanwhile(e);

        gate.open();
        // The loop tests the stop flag only between passes, so a re-opening already under way runs
        // to its end and the checks below see the final state.
        e.stop_flag->store(true);
        e.maintenance.join();  // it finishes the re-opening first
        const auto tracks = track_list(e);
        // Both outcomes end at 2: either the re-opening raised the number from 1, or the other
        // song did and the re-opening was dropped. A 3 would mean that both were installed.
        EXPECT_EQ(e.state->installed_generation, 2U);
        EXPECT_EQ(e.transport->command.load(), c.command);
        if (c.reopened) {
            ASSERT_EQ(tracks.size(), 2U);
            EXPECT_EQ(tracks[0].track.path, folder / "VS.wav");
        } else {
            ASSERT_EQ(tracks.size(), 1U);
            EXPECT_EQ(tracks[0].track.path, other);
        }
        // A dropped result returns before any error is recorded, so this holds for the cases with
        // another song as well.
        EXPECT_FALSE(e.state->reopen_error);
    }
}

}  // namespace
}  // namespace tavrilen::engine
