// Mixer and track commands on a host with a loaded song: strip values made safe, guards in
// order, groups, the explicit save (and its failure), and a role change that reloads the song.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "library/host/dispatch.h"
#include "library/host/testing/host_fixtures.h"
#include "library/host/tick.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::write_song_folder;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Commands go through the dispatcher instead of straight to handle_cmd, because the lock is
// checked there and not in the mixer handlers.
HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }

// Turns an outcome into text, with "ok" for success, so that one EXPECT_EQ covers both results and
// a mismatch prints the message.
std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("ok") : o.error().message(); }

/** A host with song "A" (Click.wav + VS.wav) loaded and stopped.  */
class MixerCommands : public ::testing::Test {
protected:
    // The song folder has to exist before the host starts with "A" in its list. The last check is
    // fatal because strip() and strip_count() dereference the loaded song.
    void SetUp() override
    {
        folder_ = write_song_folder(host_.songs() / "A", 1.0);
        host_.start({"A"});
        ASSERT_TRUE(open_setlist_row(s(), 0).ok());
        sync_song_groups(s());
        ASSERT_TRUE(s().player->loaded);
    }

    HostState& s() { return *host_.state; }
    // Looked up on each call, so it follows a song that was reloaded. An index past the end throws
    // from at() instead of reading stray memory.
    engine::StripControls& strip(std::size_t i) { return *s().player->loaded->strips.at(i); }
    std::size_t strip_count() { return s().player->loaded->strips.size(); }

    HostWithEngine host_;
    fs::path folder_;
};

TEST_F(MixerCommands, SetTrackMakesEveryNumberSafeAndKeepsFieldsNotGiven)
{
    struct Case {
        std::optional<float> volume, pan;
        float want_volume, want_pan;
    };
    // NaN becomes 0 for both values. Infinity is treated differently: as a volume it gives 0,
    // while minus infinity as a pan goes to the left end, -1. Volume 7 passes unchanged, since the
    // limit of 4 belongs to groups and not to tracks.
    const Case cases[] = {
        {-3.0F, 2.5F, 0.0F, 1.0F},  {0.5F, -0.25F, 0.5F, -0.25F}, {kNaN, kNaN, 0.0F, 0.0F},
        {kInf, -kInf, 0.0F, -1.0F}, {7.0F, -9.0F, 7.0F, -1.0F},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run(s(), cmd::SetTrack{0, c.volume, c.pan, std::nullopt, std::nullopt}).ok());
        EXPECT_EQ(strip(0).volume.load(), c.want_volume);
        EXPECT_EQ(strip(0).pan.load(), c.want_pan);
    }
    // The loop above has already marked the mix. Clearing the mark lets the last check prove that
    // a command carrying just a mute sets it again.
    s().mix_dirty_since.reset();
    ASSERT_TRUE(run(s(), cmd::SetTrack{0, std::nullopt, std::nullopt, true, std::nullopt}).ok());
    EXPECT_TRUE(strip(0).mute.load());
    EXPECT_FALSE(strip(0).solo.load());
    // 7 and -1 are left from the last case of the table, which shows that absent fields were not
    // reset.
    EXPECT_EQ(strip(0).volume.load(), 7.0F);
    EXPECT_EQ(strip(0).pan.load(), -1.0F);
    EXPECT_TRUE(s().mix_dirty_since.has_value());
}

TEST_F(MixerCommands, SetTrackRefusesAnIndexPastTheStripsOneBased)
{
    // The strip count is the first index out of range, so this probes the exact boundary: with 2
    // strips, index 2 is refused as "faixa 3".
    const std::uint64_t n = strip_count();
    EXPECT_EQ(error_of(run(s(), cmd::SetTrack{n, 0.5F, {}, {}, {}})), "nao ha faixa " + std::to_string(n + 1));
}

TEST(MixerGuards, LockComesFirstThenNoSong)
{
    // A bare state, with no player and no engine, so each handler has to stop at its own guard
    // before dereferencing either.
    HostState s;
    EXPECT_EQ(error_of(run(s, cmd::SetTrack{0, 1.0F, {}, {}, {}})), "nenhuma musica carregada");
    EXPECT_EQ(error_of(run(s, cmd::SetGroups{})), "nenhuma musica carregada");
    EXPECT_EQ(error_of(run(s, cmd::SaveAdjustments{})), "nenhuma musica carregada");
    EXPECT_EQ(error_of(run(s, cmd::SetTrackRole{"Click.wav", TrackRole::click()})), "nenhuma musica carregada");
    // SetGroup looks at the group list and not at the song, hence a different message from the
    // four above.
    EXPECT_EQ(error_of(run(s, cmd::SetGroup{0, 1.0F, {}})), "nao ha grupo 1");
    // Without a song the master gain is only kept: nothing is marked for saving.
    EXPECT_TRUE(run(s, cmd::SetVsMaster{kNaN}).ok());
    EXPECT_EQ(s.vs_master, 0.0F);
    EXPECT_FALSE(s.mix_dirty_since);

    // The same commands again, now locked. Getting the lock message in place of the earlier ones
    // shows that the lock is tested before the song or group check.
    s.locked = true;
    const std::string locked = "o mixer esta bloqueado: desbloqueie para alterar";
    EXPECT_EQ(error_of(run(s, cmd::SetTrack{0, 1.0F, {}, {}, {}})), locked);
    EXPECT_EQ(error_of(run(s, cmd::SetVsMaster{0.5F})), locked);
    EXPECT_EQ(error_of(run(s, cmd::SetGroups{})), locked);
    EXPECT_EQ(error_of(run(s, cmd::SetGroup{0, 1.0F, {}})), locked);
    EXPECT_EQ(error_of(run(s, cmd::SetTrackRole{"Click.wav", TrackRole::click()})), locked);
    // Saving is not held back by the lock, so this command reaches its handler and fails there for
    // want of a song.
    EXPECT_EQ(error_of(run(s, cmd::SaveAdjustments{})), "nenhuma musica carregada");
    // Unlocking has to pass while locked, or the mixer could never be opened again.
    EXPECT_TRUE(run(s, cmd::SetLocked{false}).ok());
    EXPECT_FALSE(s.locked);
}

TEST_F(MixerCommands, SetVsMasterReachesTheEngineAndMarksTheMix)
{
    // Drops any mark left by the setup, so the one found at the end comes from these commands.
    s().mix_dirty_since.reset();
    ASSERT_TRUE(run(s(), cmd::SetVsMaster{-2.0F}).ok());
    EXPECT_EQ(s().vs_master, 0.0F);
    ASSERT_TRUE(run(s(), cmd::SetVsMaster{0.75F}).ok());
    EXPECT_EQ(s().vs_master, 0.75F);
    EXPECT_TRUE(s().mix_dirty_since.has_value());
}

TEST_F(MixerCommands, SetGroupsKeepsAFileInItsFirstGroupClampsAndSaves)
{
    cmd::SetGroups c;
    // Click.wav is claimed by the first group and so leaves the second. The repeated Pad.wav
    // stays, because files are compared with earlier groups and not within their own. Volume 9
    // becomes 4 and NaN becomes 0.
    c.groups = {{"  Banda ", {"VS.wav", "Click.wav"}, 9.0F, false},
                {"Outros", {"Click.wav", "Pad.wav", "Pad.wav"}, kNaN, true}};
    ASSERT_TRUE(run(s(), c).ok());
    const std::vector<GroupCfg> want{{"Banda", {"VS.wav", "Click.wav"}, 4.0F, false},
                                     {"Outros", {"Pad.wav", "Pad.wav"}, 0.0F, true}};
    EXPECT_EQ(s().groups, want);
    auto doc = read_song_config(folder_);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->groups, want);

    // The first group is valid and the second has a name of spaces. A handler that stored groups
    // as it went would have let "Nova" through, so both memory and file are compared with the
    // earlier list.
    cmd::SetGroups blank;
    blank.groups = {{"Nova", {"VS.wav"}, 1.0F, false}, {"   ", {}, 1.0F, false}};
    EXPECT_EQ(error_of(run(s(), blank)), "de um nome ao grupo");
    EXPECT_EQ(s().groups, want);
    EXPECT_EQ(read_song_config(folder_)->groups, want);
}

TEST_F(MixerCommands, SetGroupClampsAndReplacesTheGroupsValues)
{
    // Set directly in memory, which gives a known single group without going through SetGroups and
    // its write.
    s().groups = {{"Banda", {"VS.wav"}, 1.0F, false}};
    EXPECT_EQ(error_of(run(s(), cmd::SetGroup{1, 1.0F, {}})), "nao ha grupo 2");
    ASSERT_TRUE(run(s(), cmd::SetGroup{0, 9.0F, true}).ok());
    EXPECT_EQ(s().groups[0].volume, 4.0F);
    EXPECT_TRUE(s().groups[0].mute);
    // Carries a volume but no mute, so the mute set by the previous command must survive.
    ASSERT_TRUE(run(s(), cmd::SetGroup{0, kNaN, std::nullopt}).ok());
    EXPECT_EQ(s().groups[0].volume, 0.0F);
    EXPECT_TRUE(s().groups[0].mute);
    EXPECT_TRUE(s().mix_dirty_since.has_value());
}

TEST_F(MixerCommands, SaveAdjustmentsWritesAtOnceEvenWhenLocked)
{
    ASSERT_TRUE(run(s(), cmd::SetTrack{0, 0.25F, {}, {}, {}}).ok());
    // Locked after the change: SetTrack would be refused otherwise, and the save has to work in
    // spite of the lock.
    s().locked = true;
    ASSERT_TRUE(run(s(), cmd::SaveAdjustments{}).ok());
    // A completed save leaves nothing pending, so the deferred save has no reason to write again.
    EXPECT_FALSE(s().mix_dirty_since);
    auto doc = read_song_config(folder_);
    ASSERT_TRUE(doc.ok());
    bool found = false;
    for (const auto& [file, cfg] : doc->tracks) found = found || cfg.volume == 0.25F;
    EXPECT_TRUE(found);
    EXPECT_EQ(s().messages.back(), "mix desta musica salva");
}

TEST_F(MixerCommands, SaveAdjustmentsAnswersAFailedWriteAndDoesNotClaimTheSave)
{
    // A folder in place of song.json: the saver can neither read nor replace it.
    fs::remove(folder_ / "song.json");
    fs::create_directory(folder_ / "song.json");
    ASSERT_TRUE(run(s(), cmd::SetTrack{0, 0.25F, {}, {}, {}}).ok());
    const auto outcome = run(s(), cmd::SaveAdjustments{});
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().message().starts_with("nao consegui gravar a mix em " + folder_.string() + ": "))
        << outcome.error().message();
    // The whole log is searched, since a false claim of success could sit before other messages.
    for (const std::string& m : s().messages) EXPECT_NE(m, "mix desta musica salva");
}

TEST_F(MixerCommands, AMixThatWasNotStoredIsToldOnceAndStaysInTheMixer)
{
    // Three ways to make song.json unusable: text that doesn't parse, a directory, and a named
    // pipe, which could block a plain open for reading while it has no writer.
    enum class Break { corrupt, folder, fifo };
    struct Case {
        const char* what;
        Break how;
        std::string reason;  // what the message says after the song's name
    };
    const fs::path doc = folder_ / "song.json";
    const std::string shown = platform::path_text(doc);
    const Case cases[] = {
        {"a document the reader refuses", Break::corrupt, ""},
        {"a folder in place of song.json", Break::folder, "nao consegui ler " + shown + ": Is a directory"},
        {"a pipe in place of song.json", Break::fifo, shown + " nao e um arquivo comum: deixei o arquivo como esta"},
    };
    // The deferred save, as the tick runs it once the mix has rested, and what it left to tell.
    const auto rest_and_tick = [&] {
        // Backdating the stamp by the full delay makes the save due at once, without sleeping. The
        // first tick starts the save, wait_idle lets the saver finish, and the second tick picks
        // up its result. A fatal check inside a lambda leaves just the lambda, not the test.
        s().mix_dirty_since = HostClock::now() - kDeferredMixSave;
        host_tick(s());
        ASSERT_TRUE(s().mix_saver.wait_idle(std::chrono::seconds(10)));
        host_tick(s());
    };
    const std::string head = "nao consegui gravar a mix de 'A': ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(doc);
        switch (c.how) {
        case Break::corrupt: std::ofstream(doc) << "{ quebrado"; break;
        case Break::folder: fs::create_directory(doc); break;
        case Break::fifo: ASSERT_EQ(::mkfifo(doc.c_str(), 0644), 0); break;
        }
        s().messages.clear();
        // Two saves fail in a row for the same cause, yet one message is expected. The strip must
        // still take each new volume even though it can't be stored.
        for (const float volume : {0.25F, 0.5F}) {
            ASSERT_TRUE(run(s(), cmd::SetTrack{0, volume, {}, {}, {}}).ok());
            rest_and_tick();
            EXPECT_EQ(strip(0).volume.load(), volume) << "the mix stays live";
        }
        ASSERT_EQ(s().messages.size(), 1u) << "told once";
        EXPECT_TRUE(s().messages[0].starts_with(head)) << s().messages[0];
        // The corrupt case gives no reason text, so there only the start of the message is
        // checked.
        if (!c.reason.empty()) EXPECT_EQ(s().messages[0], head + c.reason);

        // A save that succeeds ends the run: the next case's failure is told again.
        fs::remove_all(doc);
        ASSERT_TRUE(run(s(), cmd::SetTrack{0, 0.75F, {}, {}, {}}).ok());
        rest_and_tick();
        // Strip 0 belongs to Click.wav. The document was removed just before, so finding 0.75 here
        // proves the save created it afresh.
        EXPECT_FLOAT_EQ(read_song_config(folder_)->tracks["Click.wav"].volume, 0.75F);
        // Still the one message from the failures: a deferred save that succeeds says nothing.
        EXPECT_EQ(s().messages.size(), 1u);
    }
}

TEST_F(MixerCommands, SetTrackRoleCreatesTheEntryAndReloadsTheSong)
{
    // Left unsaved on purpose: the role change reloads the song, so this value survives only if
    // the handler stores the live mix first.
    ASSERT_TRUE(run(s(), cmd::SetTrack{0, 0.5F, {}, {}, {}}).ok());
    // Extra.wav is not one of the song's two files, so the document has no entry for it and one
    // must be created, with volume 1 and pan 0 as its defaults.
    ASSERT_TRUE(run(s(), cmd::SetTrackRole{"Extra.wav", TrackRole::guide(Lang::En)}).ok());
    auto doc = read_song_config(folder_);
    ASSERT_TRUE(doc.ok());
    ASSERT_TRUE(doc->tracks.contains("Extra.wav"));
    const TrackCfg& extra = doc->tracks.at("Extra.wav");
    EXPECT_EQ(extra.volume, 1.0F);
    EXPECT_EQ(extra.pan, 0.0F);
    EXPECT_EQ(extra.role, TrackRole::guide(Lang::En));
    // The live mix was saved before the document was changed.
    bool kept = false;
    for (const auto& [file, cfg] : doc->tracks) kept = kept || cfg.volume == 0.5F;
    EXPECT_TRUE(kept);
    ASSERT_TRUE(s().player && s().player->loaded);
    // The log line comes after the song has been reopened, so as the last message it also shows
    // that the handler ran to its end.
    EXPECT_EQ(s().messages.back(), "papel de 'Extra.wav' alterado; a musica foi recarregada");
}

}  // namespace
}  // namespace tavrilen::library
