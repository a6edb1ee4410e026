// Loop commands on a host state: a loop played between songs and stopped again, imports,
// loop rows in the setlist (playable on both routes, unplayable once the file is gone).
#include <gtest/gtest.h>

#include "engine/song_control.h"
#include "library/host/cmds_loops.h"
#include "library/host/dispatch.h"
#include "library/host/library.h"
#include "library/host/loop_rows.h"
#include "library/host/testing/host_fixtures.h"
#include "library/loops/loop_playback.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::wait_until;
using testing::HostWithEngine;
using testing::write_song_folder;

// Turns a command's outcome into text, "ok" or the error's message, so that each expectation below
// can name the exact refusal it wants.
std::string run(HostState& s, Cmd c)
{
    auto r = host_handle_command(s, c);
    return r ? std::string("ok") : r.error().message();
}

constexpr const char* kLoopRef = "Loop 120 bpm - Pad.wav";

class LoopCmds : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_song_folder(h.songs() / "Louvor", 2.0);
        fs::create_directories(h.songs() / "LOOPS");
        // The loop is 22050 frames at 44100 Hz, half a second or one beat at 120 bpm. The repeat
        // counts expected further down are worked out from these two numbers, so change them
        // together.
        engine::testing::write_wav(h.songs() / "LOOPS" / kLoopRef, engine::testing::WavFormat::Pcm16, 2, 44100,
                                   engine::testing::sine(22050, 2, 44100, 330.0, 0.3F));
    }
    // The state reference on the next line is bound from this member, so the host has to be
    // declared first. The engine is not running until a test calls h.start.
    HostWithEngine h;
    HostState& s = *h.state;
};

TEST(LoopRepeats, ThreeHoursClamped)
{
    // Ten seconds fit 1080 times into three hours (10800 s).
    EXPECT_EQ(loop_repeats(480000, 48000), 1080U);
    // Half a second would need 21600 repeats, so the upper limit of 20000 takes over.
    EXPECT_EQ(loop_repeats(24000, 48000), 20000U);
    // A loop of 20000 s is longer than three hours and still plays once; the empty loop on the
    // next line also gives 1.
    EXPECT_EQ(loop_repeats(48000ULL * 20000, 48000), 1U);
    EXPECT_EQ(loop_repeats(0, 48000), 1U);
}

TEST_F(LoopCmds, PlayStopAndBackToTheSong)
{
    // Run before h.start on purpose: a missing file is reported even with no engine, and a loop
    // that exists gets as far as the engine check.
    EXPECT_EQ(run(s, cmd::LoopPlay{"missing.wav"}), "nao achei o loop 'missing.wav'");
    EXPECT_EQ(run(s, cmd::LoopPlay{kLoopRef}), "o motor de audio nao esta rodando (configure as interfaces no Setup)");
    h.start({"Louvor"});
    EXPECT_EQ(run(s, cmd::LoopStop{}), "ok");  // nothing playing: nothing changes
    ASSERT_EQ(run(s, cmd::Select{0, std::nullopt}), "ok");
    // The song is already playing when the loop starts, so LoopPlay has to replace it without a
    // stop in between.
    ASSERT_EQ(run(s, cmd::Play{}), "ok");
    ASSERT_EQ(run(s, cmd::LoopPlay{kLoopRef}), "ok");
    ASSERT_TRUE(s.loop_playback);
    EXPECT_EQ(s.loop_playback->file, kLoopRef);
    // The engine now holds the loop's own pair of tracks, a click first and the loop file second,
    // in place of the song's tracks.
    auto tracks = engine::track_list(*s.engine);
    ASSERT_EQ(tracks.size(), 2U);
    EXPECT_EQ(tracks[0].track.kind, engine::StripKind::Click);
    EXPECT_EQ(tracks[1].track.kind, engine::StripKind::Vs);
    EXPECT_EQ(tracks[0].track.path.filename(), kLoopClickFile);
    auto plan = engine::plan_segments(*s.engine);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size(), loop_repeats(22050, 44100));
    // Playback is polled because the transport may change state only after the command has
    // answered.
    EXPECT_TRUE(wait_until([&] { return transport_is_playing(*s.engine); }));

    ASSERT_EQ(run(s, cmd::LoopStop{}), "ok");
    EXPECT_FALSE(s.loop_playback);
    tracks = engine::track_list(*s.engine);
    ASSERT_FALSE(tracks.empty());
    // Stopping brings the song chosen earlier back into the engine but leaves it stopped, although
    // it was playing before the loop.
    EXPECT_EQ(tracks[0].track.path.parent_path().filename(), "Louvor");
    EXPECT_TRUE(wait_until([&] { return !transport_is_playing(*s.engine); }));
}

TEST_F(LoopCmds, ImportListsAndLogs)
{
    reload_library(s);
    ASSERT_EQ(s.loops.size(), 1U);
    // Plain text under an .mp3 name is enough here, since the import does not decode the file.
    testing::write_text(h.songs() / "pad.mp3", "bytes");
    // The spaces around the path and the meter are trimmed. A 6/8 meter puts the file in its own
    // subfolder, written "6.8" in the folder name and "6_8" in the file name.
    EXPECT_EQ(run(s, cmd::LoopImport{" " + (h.songs() / "pad.mp3").string() + " ", std::nullopt, 72.0, " 6/8 "}), "ok");
    ASSERT_EQ(s.loops.size(), 2U);
    EXPECT_EQ(s.loops[0].file, "Loops 6.8/Loop 72 bpm - 6_8 - pad.mp3");
    EXPECT_EQ(s.messages.back(), "loop salvo: Loops 6.8/Loop 72 bpm - 6_8 - pad.mp3");
    // "6-8" is not taken as a meter: the import still succeeds, but the file goes to the top
    // folder with no meter in its name.
    EXPECT_EQ(run(s, cmd::LoopImport{(h.songs() / "pad.mp3").string(), std::nullopt, 72.0, "6-8"}), "ok");
    EXPECT_EQ(s.messages.back(), "loop salvo: Loop 72 bpm - pad.mp3");
    // A copy, to show that a refused import adds no message.
    const auto before = s.messages;
    EXPECT_EQ(run(s, cmd::LoopImport{"x.ogg", std::nullopt, 72.0, ""}), "escolha um arquivo MP3 ou WAV");
    EXPECT_EQ(s.messages, before);
    s.config.root.reset();
    // Neither x.ogg nor x.wav exists, so these two answers also show that the extension and the
    // root folder are checked before the file is looked for.
    EXPECT_EQ(run(s, cmd::LoopImport{"x.wav", std::nullopt, 72.0, ""}), "escolha a pasta das musicas no Setup antes");
}

TEST_F(LoopCmds, LoopRowsPlayOnBothRoutesAndGoIntoSetlists)
{
    s.config.rules.click = {"metronomo"};  // the configuration's click words do not matter
    h.start({"Louvor"});
    EXPECT_EQ(run(s, cmd::LoopToSetlist{"Outro", kLoopRef, std::nullopt}), "nao achei o setlist 'Outro'");
    EXPECT_EQ(run(s, cmd::LoopToSetlist{s.setlist.name, "nope.wav", std::nullopt}), "esse loop nao esta na pasta LOOPS");
    // Position 0 puts the loop ahead of "Louvor"; the row is stored as "Loop: " plus the file
    // reference.
    ASSERT_EQ(run(s, cmd::LoopToSetlist{s.setlist.name, kLoopRef, 0}), "ok");
    EXPECT_EQ(s.setlist.songs.front(), std::string("Loop: ") + kLoopRef);
    EXPECT_EQ(load_setlist(s.setlists_dir / setlist_file_name(s.setlist)).ok(), true);
    ASSERT_EQ(s.player->entries.size(), 2U);
    // Refers into the player's list, so it is read here, before later commands change that list.
    const Song& loop = s.player->entries[0];
    EXPECT_TRUE(loop.is_loop);
    EXPECT_EQ(loop.name, "\u27F3 Pad (120 BPM)");
    ASSERT_EQ(loop.tracks.size(), 2U);
    EXPECT_TRUE(loop.tracks[0].role.is_click());
    EXPECT_TRUE(loop.tracks[1].role.is_vs());
    EXPECT_EQ(row_display_titles(s, s.setlist.songs).front(), "\u27F3 Pad (120 BPM)");

    ASSERT_EQ(run(s, cmd::Select{0, std::nullopt}), "ok");
    // The setlist route must give the same number of segments as LoopPlay gives for this file.
    auto plan = engine::plan_segments(*s.engine);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->size(), loop_repeats(22050, 44100));

    // Appended past the end; another saved setlist changes only in its file.
    ASSERT_EQ(run(s, cmd::LoopToSetlist{s.setlist.name, kLoopRef, 99}), "ok");
    EXPECT_EQ(s.setlist.songs.size(), 3U);
    Setlist other = new_setlist("Outro");
    other.songs = {"Louvor"};
    ASSERT_TRUE(save_setlist(other, s.setlists_dir).ok());
    // With no position the loop goes to the end. "Outro" is not the open setlist, so its file
    // changes while the open one keeps its three rows.
    ASSERT_EQ(run(s, cmd::LoopToSetlist{"Outro", kLoopRef, std::nullopt}), "ok");
    auto saved = load_setlist(s.setlists_dir / setlist_file_name(other));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->songs, (std::vector<std::string>{"Louvor", std::string("Loop: ") + kLoopRef}));
    EXPECT_EQ(s.setlist.songs.size(), 3U);
    EXPECT_EQ(s.messages.back(), "loop colocado no setlist 'Outro'");

    // A deleted loop file makes its rows unplayable until it returns.
    fs::rename(h.songs() / "LOOPS" / kLoopRef, h.songs() / "elsewhere.wav");
    reload_library(s);
    rebuild_player_list(s);
    // Only "Louvor" can be played now. The two loop rows stay in the setlist, which is why three
    // entries come back below without adding anything.
    EXPECT_EQ(s.player->entries.size(), 1U);
    fs::rename(h.songs() / "elsewhere.wav", h.songs() / "LOOPS" / kLoopRef);
    reload_library(s);
    rebuild_player_list(s);
    EXPECT_EQ(s.player->entries.size(), 3U);
}

TEST_F(LoopCmds, UnnamedSetlistChangesInMemoryOnly)
{
    h.start({"Louvor"});
    // A blank name is accepted and leaves the new setlist unnamed and empty, so the loop is its
    // only row. The next command reaches it with an empty name.
    ASSERT_EQ(run(s, cmd::SetlistNew{"  "}), "ok");
    ASSERT_EQ(run(s, cmd::LoopToSetlist{"", kLoopRef, std::nullopt}), "ok");
    EXPECT_EQ(s.setlist.songs.size(), 1U);
    std::error_code ec;
    // The folder may not have been created at all; testing for it first keeps is_empty from
    // throwing on a missing path.
    EXPECT_TRUE(!fs::exists(s.setlists_dir, ec) || fs::is_empty(s.setlists_dir));
}

}  // namespace
}  // namespace tavrilen::library
