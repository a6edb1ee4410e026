// The host's side of the key and tempo preparation: a song is not pruned while its own job
// renders (its temporary files would go), and a preparation that failed is not started again on
// every tick, only after its key or tempo changes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "library/host/dispatch.h"
#include "library/host/library.h"
#include "library/host/preparation.h"
#include "library/host/testing/host_fixtures.h"
#include "library/host/tick.h"
#include "library/song/prepared.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::write_song_folder;

std::string run(HostState& s, Cmd c)
{
    auto r = host_handle_command(s, c);
    return r ? std::string("ok") : r.error().message();
}

/** Ticks the jobs until the preparation slot is empty (or 10 s pass).  */
void settle(HostState& s)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        collect_jobs(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while ((s.prep_job || s.prep_check) && std::chrono::steady_clock::now() < until);
    collect_jobs(s);
}

std::size_t messages_starting(const HostState& s, const std::string& start)
{
    std::size_t n = 0;
    for (const auto& m : s.messages) n += m.starts_with(start) ? 1 : 0;
    return n;
}

TEST(HostPreparation, NoPruningWhileTheSongsJobRuns)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 1.0);
    h.start({"A"});
    HostState& s = *h.state;
    ASSERT_EQ(run(s, cmd::SetTranspose{0, 2}), "ok");
    settle(s);
    EXPECT_EQ(messages_starting(s, "'A' pronta em +1 tom (1 faixas preparadas)."), 1U);
    const Song a = *find_song(*s.library, "A");
    const fs::path copy = *needed_copy(a.tracks[1].role.is_vs() ? a.tracks[1] : a.tracks[0], a);
    ASSERT_TRUE(fs::exists(copy));

    // A job of this song is still running (it waits for a signal) when the key goes back.
    std::promise<void> release;
    auto released = release.get_future().share();
    auto job = start_job<std::uint32_t>(kPrepJob.thread_name, "A", a.folder, [released](JobProgressCell&) {
        released.wait();
        return Result<std::uint32_t>(0U);
    });
    ASSERT_TRUE(job.ok());
    s.prep_job = std::move(*job);
    ASSERT_EQ(run(s, cmd::SetTranspose{0, 0}), "ok");
    EXPECT_TRUE(fs::exists(copy)) << "the running job's files stay";
    release.set_value();
    settle(s);
    EXPECT_FALSE(fs::exists(copy)) << "pruned once the job ended";
}

TEST(HostPreparation, AFailedPreparationWaitsForAChange)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "B", 1.0);
    std::ofstream(h.songs() / "B" / "Teclado.wav", std::ios::binary) << "RIFF????WAVEnao e audio";
    h.start({"B"});
    HostState& s = *h.state;
    ASSERT_EQ(run(s, cmd::SetTempo{0, 1.1}), "ok");
    settle(s);
    for (int i = 0; i < 20; ++i) {
        host_tick(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle(s);
    EXPECT_EQ(messages_starting(s, "Nao consegui preparar 'B': faixa 'Teclado.wav'"), 1U);
    EXPECT_EQ(s.prepared_songs, std::vector<fs::path>{h.songs() / "B"}) << "the song still waits";
    EXPECT_FALSE(s.prep_job);

    ASSERT_EQ(run(s, cmd::SetTempo{0, 1.2}), "ok");
    settle(s);
    EXPECT_EQ(messages_starting(s, "Nao consegui preparar 'B': faixa 'Teclado.wav'"), 2U) << "a new tempo tries again";
    reload_library(s);
    settle(s);
    EXPECT_EQ(messages_starting(s, "Nao consegui preparar 'B': faixa 'Teclado.wav'"), 3U) << "so does a reload";
}

}  // namespace
}  // namespace tavrilen::library
