#include "engine/maintenance.h"

#include <gtest/gtest.h>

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
    const std::vector<MaintainedDevice> devices{{"Principal", counters(441000, 2, 1, true)},
                                                {"Casa", counters(440990, 0, 0, false)}};
    EXPECT_EQ(maintenance_status_line(devices, 7, nullptr),
              "estado: Principal: 441000 frames, 2 underruns, 1 erros, PERDIDO | Casa: 440990 "
              "frames, 0 underruns, 0 erros | faixas atrasadas: 7");
    SlaveStatus slave;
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
        const std::lock_guard lock{state->lock};
        install_into_state(*state, ReadySong{std::move(*prepared), std::nullopt, std::nullopt}, false);
    }
    const auto generation = [&] {
        const std::lock_guard lock{state->lock};
        return state->installed_generation;
    };
    ASSERT_EQ(generation(), 1U);

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_maintenance({state, transport, 44100.0, stop, nullptr, {}, {}});
    ASSERT_TRUE(thread);
    EXPECT_TRUE(wait_until([] { return testing::thread_named("manutencao-do-m"); }));

    transport->reload_generation = 7;  // a song that was replaced meanwhile
    transport->reload_requested = true;
    ASSERT_TRUE(wait_until([&] { return !transport->reload_requested.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(generation(), 1U);

    transport->reload_generation = 1;
    transport->reload_requested = true;
    EXPECT_TRUE(wait_until([&] { return generation() == 2; }));
    {
        const std::lock_guard lock{state->lock};
        EXPECT_FALSE(state->reopen_error);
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
    std::unique_ptr<LiveSong> live;  // the callback's song
    std::uint64_t generation = 0;
    hand_off_song(*transport, bare_song(), false);
    ASSERT_TRUE(adopt_pending_song_rt(*transport, live, generation));
    const std::weak_ptr<SongBus> replaced = live->bus;

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_maintenance({state, transport, 44100.0, stop, nullptr, {}, {}});
    ASSERT_TRUE(thread);
    hand_off_song(*transport, bare_song(), false);
    while (!adopt_pending_song_rt(*transport, live, generation)) std::this_thread::yield();
    EXPECT_TRUE(wait_until([&] { return replaced.expired(); })) << "the retired song is freed";
    EXPECT_TRUE(live && live->bus);

    stop->store(true);
    thread->join();
}

}  // namespace
}  // namespace tavrilen::engine
