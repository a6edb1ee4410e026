// Per-song settings, song map edits and arrangement commands on a host with a running engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/transport.h"
#include "library/host/cmds_library.h"
#include "library/host/dispatch.h"
#include "library/host/library.h"
#include "library/host/testing/host_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::wait_until;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

constexpr std::string_view kLocked = "o mixer esta bloqueado: desbloqueie para alterar";

// Sends the command through the dispatcher, so its guards are tested along with the handler, and
// turns the answer into one string: "ok" or the error text. The command is taken by value because
// handlers receive it by non-const reference and may move its contents out.
std::string run(HostState& s, Cmd c)
{
    auto r = host_handle_command(s, c);
    return r ? std::string("ok") : r.error().message();
}

// Reads the song's document from disk, not from the host's memory. A failed read is recorded as a
// test failure and gives a default config, so the caller's remaining checks still run.
SongConfig stored(const fs::path& folder)
{
    auto cfg = read_song_config(folder);
    EXPECT_TRUE(cfg.ok());
    return cfg ? *cfg : SongConfig{};
}

// Builds an arrangement that plays the given section ids in that order; the items differ only in
// their id. An empty list gives an arrangement without items, which the empty check needs.
Arrangement arrangement(std::string name, std::vector<std::uint32_t> sections)
{
    Arrangement a{std::move(name), {}};
    for (std::uint32_t id : sections) a.items.push_back(Item{id, 1, std::nullopt, false});
    return a;
}

// Waits until the transport is seen running, since Play may be answered before the engine has
// started. The assertions return only from this helper, not from the test that calls it.
void play(HostState& s)
{
    ASSERT_EQ(run(s, cmd::Play{}), "ok");
    ASSERT_TRUE(wait_until([&] { return !transport_stopped(s); }));
}

struct RangeCase {
    const char* name;
    Cmd cmd;
    const char* expected;  // unlocked, no song open
};

// One instance per RangeCase. Each runs its command twice on a host where no row is open, first
// unlocked and then locked.
class SettingRanges : public ::testing::TestWithParam<RangeCase> {};

// The range is checked first, then the lock, then the row.
TEST_P(SettingRanges, RangeBeforeLockBeforeRow)
{
    // start() is not called and no row is opened, so a command without a row that passes its range
    // check must end in the "no open row" error.
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 1.0, three_section_map());
    reload_library(*h.state);
    HostState& s = *h.state;
    const auto& c = GetParam();
    const std::string_view expected = c.expected;
    EXPECT_EQ(run(s, c.cmd), expected);
    s.locked = true;
    // The expected text tells which stage answered. A range error must stay the same under the
    // lock, since the range is checked earlier; a value in range got as far as the row before and
    // must now stop at the lock.
    const bool range_error = expected != "nenhuma musica do setlist esta aberta";
    EXPECT_EQ(run(s, c.cmd), range_error ? expected : kLocked);
}

// Values just outside each limit sit beside values that pass. NaN needs its own case because each
// ordered comparison with it is false, so a plain "below or above" test would let it through.
// 1.2000005 is accepted although it is slightly over 1.2. The names become part of the test names,
// so they have to be alphanumeric and distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingRanges,
    ::testing::Values(
        RangeCase{"tempoLow", cmd::SetTempo{std::nullopt, 0.79}, "o andamento vai de 20% mais lento a 20% mais rapido"},
        RangeCase{"tempoHigh", cmd::SetTempo{std::nullopt, 1.21}, "o andamento vai de 20% mais lento a 20% mais rapido"},
        RangeCase{"tempoNaN", cmd::SetTempo{std::nullopt, std::nan("")}, "o andamento vai de 20% mais lento a 20% mais rapido"},
        RangeCase{"tempoInf", cmd::SetTempo{std::nullopt, std::numeric_limits<double>::infinity()},
                  "o andamento vai de 20% mais lento a 20% mais rapido"},
        RangeCase{"tempoEdge", cmd::SetTempo{std::nullopt, 1.2000005}, "nenhuma musica do setlist esta aberta"},
        RangeCase{"transpose13", cmd::SetTranspose{std::nullopt, 13}, "o tom vai de -12 a 12 meios-tons (uma oitava)"},
        RangeCase{"transposeMinus13", cmd::SetTranspose{std::nullopt, -13}, "o tom vai de -12 a 12 meios-tons (uma oitava)"},
        RangeCase{"transposeEdge", cmd::SetTranspose{std::nullopt, -12}, "nenhuma musica do setlist esta aberta"},
        RangeCase{"sub0", cmd::SetClickSub{std::nullopt, 0}, "a subdivisao do clique vai de 1 (normal) a 4 (semicolcheia)"},
        RangeCase{"sub5", cmd::SetClickSub{std::nullopt, 5}, "a subdivisao do clique vai de 1 (normal) a 4 (semicolcheia)"},
        RangeCase{"sub4", cmd::SetClickSub{std::nullopt, 4}, "nenhuma musica do setlist esta aberta"},
        RangeCase{"countIn", cmd::SetCountIn{std::nullopt, true}, "nenhuma musica do setlist esta aberta"}),
    [](const auto& i) { return std::string{i.param.name}; });

// Rows 0 and 2 hold the same song and row 1, with song B, is the open one. That layout shows that
// a change made through one row reaches the other row, the library and the file, and that only the
// open song is closed to changes while it plays.
TEST(SongSettings, KeyAndTempoGoToTheSongAndEveryRowOfIt)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 3.0);
    write_song_folder(h.songs() / "B", 3.0);
    h.start({"A", "B", "A"});
    HostState& s = *h.state;
    const fs::path a = h.songs() / "A";
    ASSERT_TRUE(open_setlist_row(s, 1).ok());
    // Cleared so that the EXPECT_TRUE below can only be met by the tempo change setting it again.
    s.prep_check = false;

    // Within the tolerance above 1.2 and stored as exactly 1.2, which is why the checks below
    // compare doubles for equality.
    EXPECT_EQ(run(s, cmd::SetTempo{0, 1.2000005}), "ok");
    EXPECT_EQ(stored(a).speed, 1.2);
    EXPECT_EQ(s.player->entries[0].speed, 1.2);
    EXPECT_EQ(s.player->entries[2].speed, 1.2) << "both rows of the song";
    EXPECT_EQ(find_song(*s.library, "A")->speed, 1.2);
    EXPECT_EQ(s.prepared_songs, std::vector<fs::path>{a}) << "the tempo copies are still to be made";
    EXPECT_TRUE(s.prep_check);

    // With the file gone, any write would bring it back, so its absence after the next command
    // proves that an equal value is not written.
    fs::remove(a / "song.json");
    EXPECT_EQ(run(s, cmd::SetTempo{2, 1.2}), "ok");
    EXPECT_FALSE(fs::exists(a / "song.json")) << "an unchanged value writes nothing";
    // The file was deleted, so the speed of 1.2 found in it afterwards must have come from the
    // host's own copy of the song and been written along with the transposition.
    EXPECT_EQ(run(s, cmd::SetTranspose{2, -3}), "ok");
    EXPECT_EQ(stored(a).transpose, -3);
    EXPECT_EQ(stored(a).speed, 1.2) << "written together";
    // Rows count from 0 in commands and from 1 in messages: row 7 is reported as position 8.
    EXPECT_EQ(run(s, cmd::SetTranspose{7, 1}), "nao ha musica na posicao 8 do setlist");

    // The current song (row 1) cannot change while it plays; with no row, the open one is meant.
    play(s);
    EXPECT_EQ(run(s, cmd::SetTranspose{std::nullopt, 2}), "pare a musica para mudar o tom dela");
    EXPECT_EQ(run(s, cmd::SetTempo{1, 0.9}), "pare a musica para mudar o andamento dela");
    EXPECT_EQ(run(s, cmd::SetClickSub{1, 2}), "pare a musica para mudar a subdivisao do clique");
    // Row 0 is song A while B plays, so the refusal depends on which song is current and not on
    // the transport alone.
    EXPECT_EQ(run(s, cmd::SetTranspose{0, 2}), "ok") << "another song may change";
    ASSERT_EQ(run(s, cmd::Stop{}), "ok");
    // Stop may be answered before the engine is at rest; without the wait the next command could
    // still be refused as playing.
    ASSERT_TRUE(wait_until([&] { return transport_stopped(s); }));
    EXPECT_EQ(run(s, cmd::SetTranspose{std::nullopt, 2}), "ok");
    EXPECT_EQ(stored(h.songs() / "B").transpose, 2);
    EXPECT_EQ(current_entry(*s.player)->transpose, 2) << "the open song is reloaded";
}

// Uses three songs: one whose first beat comes after the start, one that begins on it, and one
// without a click file. Both settings are refused where the song has nothing they could act on.
TEST(SongSettings, ClickSubdivisionAndCountIn)
{
    HostWithEngine h;
    SongMap late = three_section_map();
    // Moving the first beat away from the start is what gives this song a count-in to switch off.
    late.grid->first_beat = 22050;
    write_song_folder(h.songs() / "Late", 4.0, late);
    write_song_folder(h.songs() / "Early", 4.0, three_section_map());
    write_song_folder(h.songs() / "NoClick", 2.0);
    // Removed before start(), so the host never sees a click track for this song.
    fs::remove(h.songs() / "NoClick" / "Click.wav");
    h.start({"Late", "Early", "NoClick"});
    HostState& s = *h.state;

    EXPECT_EQ(run(s, cmd::SetClickSub{0, 2}), "ok");
    EXPECT_EQ(stored(h.songs() / "Late").click_sub, 2);
    EXPECT_EQ(s.messages.back(), "Clique: Colcheia (x2).");
    EXPECT_EQ(run(s, cmd::SetClickSub{2, 3}), "esta musica nao tem faixa de clique");
    // The same song refused 3 just above. Asking for the value it already has is answered before
    // the click track is looked for.
    EXPECT_EQ(run(s, cmd::SetClickSub{2, 1}), "ok") << "already the song's value: nothing to check";

    EXPECT_EQ(run(s, cmd::SetCountIn{1, true}), "esta musica nao tem contagem de entrada (ela ja comeca no primeiro tempo)");
    EXPECT_EQ(run(s, cmd::SetCountIn{2, true}), "esta musica nao tem contagem de entrada (ela ja comeca no primeiro tempo)");
    // The stored flag is the inverse of the command: count-in false is kept as no_count_in true,
    // both in the file and in the player's entry.
    EXPECT_EQ(run(s, cmd::SetCountIn{0, false}), "ok");
    EXPECT_TRUE(stored(h.songs() / "Late").map.no_count_in);
    EXPECT_TRUE(s.player->entries[0].map.no_count_in);
    EXPECT_EQ(run(s, cmd::SetCountIn{0, true}), "ok");
    EXPECT_FALSE(stored(h.songs() / "Late").map.no_count_in);
}

// Follows one song through the stages of SetMap: nothing loaded, playing, paused, and stopped with
// a bad and then a good map. While the transport is not stopped, a map is accepted only if its
// sections and tempo stay as they are.
TEST(SongMapEdits, PlayingAcceptsOnlyTheSameTimeline)
{
    HostWithEngine h;
    SongMap map = three_section_map();
    map.arrangements.push_back(arrangement("Curto", {1, 3}));
    write_song_folder(h.songs() / "A", 12.0, map);
    h.start({"A"});
    HostState& s = *h.state;
    // The song is in the setlist but no row has been opened, so the map has no song to go to.
    EXPECT_EQ(run(s, cmd::SetMap{map}), "nenhuma musica carregada");
    ASSERT_TRUE(open_setlist_row(s, 0).ok());

    const std::string before = stored(h.songs() / "A").map.sections[1].name;
    play(s);
    // Same sections and grid as the stored map, with only a flag changed. The command answers ok,
    // yet the flag must not appear in the file.
    SongMap flags = three_section_map();
    flags.made_by_app = true;
    EXPECT_EQ(run(s, cmd::SetMap{flags}), "ok");
    EXPECT_FALSE(stored(h.songs() / "A").map.made_by_app) << "nothing written while playing";
    // A paused transport still counts as playing here: the changed sections below are refused
    // until Stop.
    ASSERT_EQ(run(s, cmd::Pause{}), "ok");
    SongMap moved = three_section_map();
    // Section 2 now starts at bar 3 and lasts one bar, a different timeline from the one the
    // engine is playing.
    moved.sections[1].start_bar = 3;
    moved.sections[1].bars = 1;
    EXPECT_EQ(run(s, cmd::SetMap{moved}),
              "com a musica tocando da para mudar so o arranjo (loop, repetir, ordem). Para mudar as secoes ou o "
              "andamento, pare a musica e salve");
    ASSERT_EQ(run(s, cmd::Stop{}), "ok");
    ASSERT_TRUE(wait_until([&] { return transport_stopped(s); }));

    SongMap bad = three_section_map();
    // Two faults in one map, to show that they are gathered into a single answer, joined by a
    // semicolon, rather than stopping at the first.
    bad.grid->bpm = std::nan("");
    bad.sections[2].bars = 0;
    EXPECT_EQ(run(s, cmd::SetMap{bad}), "o andamento deve ficar entre 20 e 400 bpm (veio NaN); a secao 'C' tem zero compassos")
        << "a non-number tempo never reaches the file";

    // Stopped: saved with the song's own arrangements, Original rebuilt from the new sections.
    moved.arrangements = {arrangement("Outro", {1})};
    // The map sent carries the arrangement "Outro", but the saved one must hold "Original" and
    // "Curto": SetMap takes the sections and flags from the command and the named arrangements
    // from the song.
    moved.made_by_app = true;
    ASSERT_EQ(run(s, cmd::SetMap{moved}), "ok");
    const SongMap saved = stored(h.songs() / "A").map;
    EXPECT_TRUE(saved.made_by_app);
    EXPECT_EQ(saved.sections[1].start_bar, 3U);
    ASSERT_EQ(saved.arrangements.size(), 2U);
    EXPECT_EQ(saved.arrangements[0].name, "Original");
    EXPECT_EQ(saved.arrangements[1].name, "Curto");
    EXPECT_EQ(before, "B");
    EXPECT_TRUE(s.player->loaded) << "the song is opened again";
}

// Takes one row arrangement through its whole life: refused, applied, saved with the setlist,
// saved into the song, cleared, and finally locked.
TEST(Arrangements, RowArrangementIsCheckedAppliedAndSavedWithTheSetlist)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 12.0, three_section_map());
    h.start({"A"});
    HostState& s = *h.state;
    // Gives the setlist a file of its own, which the check on Culto.json below needs in order to
    // see the arrangement saved again.
    ASSERT_EQ(run(s, cmd::SetlistSave{}), "ok");  // "Culto", bound to its file
    EXPECT_EQ(run(s, cmd::SetRowArrangement{std::nullopt, arrangement("x", {1})}), "nenhuma musica do setlist esta aberta");
    EXPECT_EQ(run(s, cmd::SetRowArrangement{0, arrangement("x", {1, 7})}), "a secao 7 nao existe nesta musica");
    EXPECT_EQ(run(s, cmd::SetRowArrangement{0, arrangement("x", {})}), "o arranjo ficou vazio: deixe pelo menos uma secao");
    // The three refusals above must have left the row without an arrangement of its own.
    EXPECT_FALSE(s.setlist.arrangements[0]);

    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    // Section 3 before 1, so the arrangement differs from the song's own order.
    ASSERT_EQ(run(s, cmd::SetRowArrangement{std::nullopt, arrangement("x", {3, 1})}), "ok");
    ASSERT_TRUE(s.setlist.arrangements[0]);
    EXPECT_TRUE(current_entry(*s.player)->saved_active) << "the row's arrangement plays";
    auto file = load_setlist(s.setlists_dir / "Culto.json");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->arrangements[0], s.setlist.arrangements[0]) << "a saved setlist is saved again";

    // Saved into the song under a trimmed name; a second save replaces it.
    for (const char* reserved : {"Original", "Neste setlist", "   "}) {
        // The last of these names is only blanks and becomes empty when trimmed, so it gets the
        // same answer as the two reserved ones.
        EXPECT_EQ(run(s, cmd::SaveRowArrangement{reserved}), "escolha outro nome para o arranjo");
    }
    EXPECT_EQ(run(s, cmd::SaveRowArrangement{"  Meu "}), "ok");
    EXPECT_EQ(s.messages.back(), "arranjo 'Meu' guardado na musica");
    EXPECT_EQ(run(s, cmd::SaveRowArrangement{"Meu"}), "ok");
    EXPECT_EQ(s.messages.back(), "arranjo 'Meu' atualizado na musica");
    EXPECT_EQ(run(s, cmd::SaveRowArrangement{"original"}), "ok") << "reserved names are compared exactly";
    // "Original", "Meu" and "original". The second save of "Meu" replaced the first; had it been
    // appended there would be four. The library in memory must agree with the file.
    EXPECT_EQ(stored(h.songs() / "A").map.arrangements.size(), 3U);
    EXPECT_EQ(find_song(*s.library, "A")->map.arrangements.size(), 3U);

    // Clearing the row makes it fall back to the song's arrangement, which leaves
    // SaveRowArrangement nothing to copy.
    ASSERT_EQ(run(s, cmd::SetRowArrangement{0, std::nullopt}), "ok");
    EXPECT_FALSE(s.setlist.arrangements[0]);
    EXPECT_FALSE(current_entry(*s.player)->saved_active);
    EXPECT_EQ(run(s, cmd::SaveRowArrangement{"Meu"}),
              "esta musica usa o arranjo da propria musica neste setlist: nao ha o que guardar");
    s.locked = true;
    for (Cmd c : std::vector<Cmd>{cmd::SetRowArrangement{0, std::nullopt}, cmd::SaveRowArrangement{"x"},
                                  cmd::DeleteSongArrangement{"Meu"}}) {
        // The lock must answer first. Unlocked, saving "x" would be refused for another reason, as
        // the row has no arrangement of its own now.
        EXPECT_EQ(run(s, c), kLocked);
    }
}

// Shows that a command refused for want of a running engine leaves the row as it was.
TEST(Arrangements, PlayerFailureLeavesThePreviousRowArrangement)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 2.0, three_section_map());
    reload_library(*h.state);
    HostState& s = *h.state;
    // The row is set up by hand because start() is not called. setlist_fit_rows has to run before
    // arrangements[0] is assigned, so that the slot exists.
    s.setlist.songs = {"A"};
    setlist_fit_rows(s.setlist);
    const auto before = arrangement("antes", {2});
    s.setlist.arrangements[0] = before;
    EXPECT_EQ(run(s, cmd::SetRowArrangement{0, arrangement("depois", {1})}), "o motor de audio nao esta rodando");
    EXPECT_EQ(s.setlist.arrangements[0], before);
}

// Deletes from the end of [Original, Um, Dois] with active 2. Removing "Dois" leaves active at 1,
// and removing "Um" then leaves 0, so the index always names an arrangement that is still there.
TEST(Arrangements, DeleteKeepsTheActiveArrangement)
{
    HostWithEngine h;
    SongMap map = three_section_map();
    map.arrangements.push_back(arrangement("Um", {1}));
    map.arrangements.push_back(arrangement("Dois", {2}));
    map.active = 2;
    write_song_folder(h.songs() / "A", 12.0, map);
    h.start({"A"});
    HostState& s = *h.state;
    // The song is in the setlist but not open; the command works on the current entry, so there is
    // nothing to delete from.
    EXPECT_EQ(run(s, cmd::DeleteSongArrangement{"Um"}), "nenhuma musica carregada");
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    EXPECT_EQ(run(s, cmd::DeleteSongArrangement{"Original"}), "o Original nao pode ser apagado");
    play(s);
    EXPECT_EQ(run(s, cmd::DeleteSongArrangement{"Um"}), "pare a musica para apagar um arranjo guardado");
    ASSERT_EQ(run(s, cmd::Stop{}), "ok");
    ASSERT_TRUE(wait_until([&] { return transport_stopped(s); }));

    // An unknown name is an error and must not disturb the list: the next deletion still finds
    // "Dois" in third place.
    EXPECT_EQ(run(s, cmd::DeleteSongArrangement{"Tres"}), "a musica nao tem o arranjo 'Tres'");
    EXPECT_EQ(run(s, cmd::DeleteSongArrangement{"Dois"}), "ok");
    SongMap saved = stored(h.songs() / "A").map;
    ASSERT_EQ(saved.arrangements.size(), 2U);
    EXPECT_EQ(saved.active, 1U) << "the one before the removed active one";
    EXPECT_EQ(run(s, cmd::DeleteSongArrangement{"Um"}), "ok");
    saved = stored(h.songs() / "A").map;
    EXPECT_EQ(saved.active, 0U);
    EXPECT_TRUE(s.player->loaded) << "the song is opened again";
}

}  // namespace
}  // namespace tavrilen::library
