/*
 * Checks command dispatch on two levels. The first tests call host_handle_command directly on a
 * bare state, with no thread, so they can set fields before a command and read them after it. The
 * HostThread tests go through spawn_host and call_host, or build a Host on a channel of their own
 * to play a host that is closed or does not answer. Error texts are mostly compared whole, because
 * the caller shows them unchanged.
 */
#include "library/host/dispatch.h"

#include <gtest/gtest.h>

#include <ostream>

#include <thread>

#include "library/host/host.h"
#include "library/host/tick.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;

/** A host state without engine, library or files of its own.  */
struct BareHost {
    // Declared before the state, so it is destroyed after it: the folder outlasts the state whose
    // paths point into it.
    TempDir dir;
    HostState s;
    BareHost() { init_host_state(s, dir / "config.json", dir / "setlists"); }
};

template <std::size_t... I>
std::array<Cmd, sizeof...(I)> every_kind(std::index_sequence<I...>)
{
    return {Cmd{std::in_place_index<I>}...};
}

std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("<ok>") : o.error().message(); }

TEST(HostDispatch, EveryKindAnswersWithoutAnEngine)
{
    // All kinds run in order on this one state, so a later command sees what earlier ones changed.
    // Success and refusal both pass; what is required is that the call returns and that an error
    // has a text.
    BareHost h;
    auto all = every_kind(std::make_index_sequence<kCmdKindCount>{});
    for (Cmd& c : all) {
        HostOutcome o = host_handle_command(h.s, c);
        if (!o.ok()) {
            EXPECT_FALSE(o.error().message().empty()) << "kind " << c.index();
        }
    }
}

struct GuardCase {
    const char* name;
    Cmd cmd;
    bool locked;
    const char* expected;
    // Found by the test library through the argument's type; a failing case then prints its name
    // instead of the raw bytes of the struct.
    friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

class HostGuards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(HostGuards, AnswerTheFirstFailingGuard)
{
    const GuardCase& c = GetParam();
    BareHost h;
    h.s.locked = c.locked;
    // The parameter is const and the handler may change its command, so each run works on a copy.
    Cmd cmd = c.cmd;
    EXPECT_EQ(error_of(host_handle_command(h.s, cmd)), c.expected);
}

// Both texts begin alike, but the whole comparison tells the engine guard from the player check.
const char* kNoEngine = "o motor de audio nao esta rodando (configure as interfaces no Setup)";
const char* kNoPlayer = "o motor de audio nao esta rodando";

// Play and Seek are stopped by table guards, while Next has none and gets its text from the
// handler. The two SetTrack cases differ only in the lock: locked, the guard answers; unlocked,
// the handler finds no song. DetectBeats passes the stopped check on a bare state and fails at the
// song guard. SaveAdjustments has no lock guard, so a locked mixer still leads to the song text.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostGuards,
    ::testing::Values(
        GuardCase{"PlayNeedsTheEngine", cmd::Play{}, false, kNoEngine},
        GuardCase{"PauseNeedsTheEngine", cmd::Pause{}, false, kNoEngine},
        GuardCase{"NextNeedsThePlayer", cmd::Next{}, false, kNoPlayer},
        GuardCase{"SeekNeedsThePlayer", cmd::Seek{-3.0}, false, kNoPlayer},
        GuardCase{"JumpNeedsThePlayer", cmd::JumpToSection{2}, false, kNoPlayer},
        GuardCase{"ExitLoopNeedsThePlayer", cmd::ExitLoop{}, false, kNoPlayer},
        GuardCase{"LockedMixer", cmd::SetTrack{0, 0.5F, std::nullopt, std::nullopt, std::nullopt}, true,
                  "o mixer esta bloqueado: desbloqueie para alterar"},
        GuardCase{"UnlockedMixerNeedsASong", cmd::SetTrack{0, 0.5F, std::nullopt, std::nullopt, std::nullopt},
                  false, "nenhuma musica carregada"},
        GuardCase{"AnalysisNeedsASong", cmd::DetectBeats{}, false, "nenhuma musica carregada"},
        GuardCase{"SaveAdjustmentsIgnoresTheLock", cmd::SaveAdjustments{}, true, "nenhuma musica carregada"}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(HostDispatch, NextDropsALoopBetweenSongsEvenWithoutAnEngine)
{
    BareHost h;
    h.s.loop_playback = PlayingLoop{"x.wav", "/tmp/x.wav"};
    Cmd next = cmd::Next{};
    EXPECT_EQ(error_of(host_handle_command(h.s, next)), kNoPlayer);
    // The command was refused, yet the loop is gone. That is why this row has no guard in the
    // table: a guard would return before the handler could clear the loop.
    EXPECT_FALSE(h.s.loop_playback);
}

TEST(HostDispatch, SwitchesAndViews)
{
    BareHost h;
    Cmd lock = cmd::SetLocked{true};
    ASSERT_TRUE(host_handle_command(h.s, lock).ok());
    EXPECT_TRUE(h.s.locked);
    Cmd advance = cmd::SetAutoAdvance{false};
    ASSERT_TRUE(host_handle_command(h.s, advance).ok());
    EXPECT_FALSE(h.s.auto_advance);

    Cmd wave = cmd::WaveSource{};
    auto reply = host_handle_command(h.s, wave);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(std::get<WaveSourceReply>(*reply), WaveSourceReply{});

    // Logs m0 to m30, one more than the log holds, so m0 is pushed out and 30 messages remain.
    for (int i = 0; i < 31; ++i) log_host_message(h.s, "m" + std::to_string(i));
    ASSERT_EQ(h.s.messages.size(), kMessageLogSize);
    EXPECT_EQ(h.s.messages.front(), "m1");
    EXPECT_EQ(h.s.messages.back(), "m30");
    Cmd clear = cmd::ClearMessages{};
    ASSERT_TRUE(host_handle_command(h.s, clear).ok());
    EXPECT_TRUE(h.s.messages.empty());
}

TEST(HostDispatch, SnapshotAnswersHotWhileTheColdPartIsUnchanged)
{
    BareHost h;
    Cmd first = cmd::Snapshot{};
    auto full = host_handle_command(h.s, first);
    ASSERT_TRUE(full.ok());
    const std::uint64_t rev = std::get<Snapshot>(*full).cold_rev;
    EXPECT_NE(rev, 0U);

    // The caller names the cold revision it already holds; as it is still current, the answer
    // leaves out cold values such as "library".
    Cmd again = cmd::Snapshot{rev};
    auto hot = host_handle_command(h.s, again);
    ASSERT_TRUE(hot.ok());
    ASSERT_TRUE(std::holds_alternative<SnapshotHot>(*hot));
    EXPECT_FALSE(std::get<SnapshotHot>(*hot).value().contains("library"));

    // The field is changed directly, with no command to announce it, and the next snapshot must
    // still notice.
    h.s.setlist.name = "Ensaio";  // a cold change
    Cmd stale = cmd::Snapshot{rev};
    auto changed = host_handle_command(h.s, stale);
    ASSERT_TRUE(std::holds_alternative<Snapshot>(*changed));
    EXPECT_NE(std::get<Snapshot>(*changed).cold_rev, rev);
}

TEST(HostDispatch, FlushExemptKinds)
{
    for (std::size_t k = 0; k < kCmdKindCount; ++k) {
        const std::string_view name = kCmdKindNames[k];
        // Written out here instead of being read from the table, so a flag changed there by
        // mistake shows up as a failure.
        const bool exempt = name == "snapshot" || name == "lyrics" || name == "set_track" ||
                            name == "set_vs_master" || name == "set_group" || name == "save_adjustments";
        EXPECT_EQ(flushes_first(k), !exempt) << name;
    }
}

TEST(HostDispatch, VanishedJobReportsItsKindsText)
{
    BareHost h;
    auto job = start_job<SeparationReport>(kSeparationJob.thread_name, "Nova", std::nullopt,
                                           [](JobProgressCell&) -> Result<SeparationReport> {
                                               // The job throws instead of returning an error. The
                                               // message reports a sudden stop and does not carry
                                               // the exception's own text.
                                               throw std::runtime_error("falhou");
                                           });
    ASSERT_TRUE(job.ok());
    h.s.separation_job = std::move(*job);
    // No host loop runs here, so the test calls collect_jobs itself until the job is gone. The
    // 30-second limit turns a job that never ends into a failed check instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (h.s.separation_job && std::chrono::steady_clock::now() < until) {
        collect_jobs(h.s);
        if (h.s.separation_job) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(h.s.separation_job);
    ASSERT_FALSE(h.s.messages.empty());
    EXPECT_EQ(h.s.messages.back(), "Nao consegui separar 'Nova': a separacao parou de repente");
}

// ---- the host thread ----------------------------------------------------------------------------------

TEST(HostThread, AnswersCommandsAndEndsWithItsLastHandle)
{
    TempDir dir;
    HostOptions options;
    options.config_path = dir / "config.json";
    options.setlists_dir = dir / "setlists";
    options.start_engine = false;
    {
        // The only handle lives in this block, so leaving the block ends the host while the
        // temporary folder still exists.
        auto host = spawn_host(options);
        ASSERT_TRUE(host.ok());
        auto reply = call_host(*host, cmd::Snapshot{});
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        EXPECT_EQ(reply_kind_name(*reply), "snapshot");
        auto play = call_host(*host, cmd::Play{});
        ASSERT_FALSE(play.ok());
        EXPECT_EQ(play.error().message(), kNoEngine);
    }  // the last handle joins the thread
}

TEST(HostThread, ClosedOrSilentHostAnswersAtOnce)
{
    {
        auto [tx, rx] = platform::channel<HostRequest>();
        { auto closed = std::move(rx); }
        Host gone{std::make_shared<Host::Shared>(std::move(tx))};
        EXPECT_EQ(call_host(gone, cmd::Play{}).error().message(), "o motor foi encerrado");
    }
    auto [tx, rx] = platform::channel<HostRequest>();
    std::thread dropper([r = std::move(rx)]() mutable {
        // The request is destroyed with this lambda's locals, without a reply, so the caller must
        // notice that no answer can come any more.
        auto got = r.recv_for(std::chrono::seconds(30));  // take the request and drop it unanswered
    });
    Host silent{std::make_shared<Host::Shared>(std::move(tx))};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call_host(silent, cmd::Play{}).error().message(), "o motor nao respondeu a tempo");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    // Joined before the end of scope, because destroying a thread that is still joinable
    // terminates the program.
    dropper.join();
}

TEST(HostThread, UnusableConfigurationIsSetAsideWithOneMessage)
{
    TempDir dir;
    // The object is never closed, so the text cannot be parsed as JSON.
    testing::write_text(dir / "config.json", "{ nao e json");
    HostOptions options;
    options.config_path = dir / "config.json";
    options.setlists_dir = dir / "setlists";
    options.start_engine = false;
    auto host = spawn_host(options);
    ASSERT_TRUE(host.ok());
    auto reply = call_host(*host, cmd::Snapshot{});
    ASSERT_TRUE(reply.ok());
    const Snapshot& snap = std::get<Snapshot>(*reply);
    // Exactly one message: falling back to the defaults must not be reported twice.
    ASSERT_EQ(snap.messages.size(), 1U);
    EXPECT_NE(snap.messages[0].find("Usando a configuracao padrao"), std::string::npos);
    // The unusable file is kept under a new name, so its contents are not lost.
    EXPECT_TRUE(std::filesystem::exists(dir / "config.json.bad"));
}

}  // namespace
}  // namespace tavrilen::library
