// The songs folder, role words and setlist commands on a host state, the row check against
// another device's change, and automatic saves that never overwrite an unrelated saved setlist.
#include <algorithm>

#include <gtest/gtest.h>

#include "library/host/cmds_library.h"
#include "library/host/dispatch.h"
#include "library/host/library.h"
#include "library/host/testing/host_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

// Answered when the row text a command carries differs from the text now at that position. The
// tests compare it whole, so this copy and the host's wording have to change together.
constexpr std::string_view kConflict = "o setlist mudou (outro aparelho mexeu nele): confira e tente de novo";

/** "ok", or the error text.  */
std::string run(HostState& s, Cmd c)
{
    // host_handle_command takes a non-const reference, so the command arrives here by value and
    // callers can pass temporaries. The reply itself is dropped; tests look at the state for the
    // effect.
    auto r = host_handle_command(s, c);
    return r ? std::string("ok") : r.error().message();
}

// A failure comes back as one "err: ..." row, so success and failure compare as the same type. A
// one-row answer can thus be a one-song setlist or an error, and only its text tells which.
std::vector<std::string> peek(HostState& s, std::string name)
{
    Cmd c = cmd::SetlistPeek{std::move(name)};
    auto r = host_handle_command(s, c);
    if (!r) return {"err: " + r.error().message()};
    // std::get throws when the reply is of another kind, so a wrong reply type fails the test as
    // well.
    return std::get<SongsReply>(*r).songs;
}

// Reads the file from disk instead of s.setlist, so it shows what a save really wrote. A file that
// cannot be loaded gives one "err: " row, so an empty vector means a readable setlist without
// rows.
std::vector<std::string> saved_rows(const HostState& s, const std::string& file)
{
    auto loaded = load_setlist(s.setlists_dir / file);
    return loaded ? loaded->songs : std::vector<std::string>{"err: " + loaded.error().message()};
}

/** A host with songs "Ave Maria" and "Louvor" scanned, no engine.  */
class SetlistCmds : public ::testing::Test {
protected:
    // The folders are written before reload_library, because a scan can find only what is already
    // on disk.
    void SetUp() override
    {
        write_song_folder(h.songs() / "Ave Maria", 1.0, three_section_map());
        write_song_folder(h.songs() / "Louvor", 1.0);
        reload_library(*h.state);
    }
    HostWithEngine h;
    // Refers into h, so it must stay declared after it: members are initialized in declaration
    // order.
    HostState& s = *h.state;
};

struct RulesCase {
    const char* name;
    RoleRules rules;
    const char* expected;  // nullptr: accepted
};

class SetRulesCases : public ::testing::TestWithParam<RulesCase> {};

TEST_P(SetRulesCases, ChecksWordListsInOrder)
{
    const auto& c = GetParam();
    const auto problems = role_rules_problems(c.rules);
    if (!c.expected) {
        // The streamed *problems is evaluated only when the expectation fails, which is exactly
        // when the optional holds a text.
        EXPECT_FALSE(problems) << *problems;
    } else {
        // Ends the test when there is no text, since the next line dereferences the optional.
        ASSERT_TRUE(problems);
        EXPECT_EQ(*problems, c.expected);
    }
}

// The three lists are click, Portuguese guide and English guide. In emptyTermOncePerList both " "
// and "" count as empty, yet the click list is reported once. In sameTermFolded "Guia Ção" and
// "guia  cao" match after case, accents and repeated spaces are folded, and the message quotes the
// Portuguese list's spelling. The last case shows the order of a joined text: the empty term
// first, then the clash, with "; " between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRulesCases,
    ::testing::Values(
        RulesCase{"defaults", default_role_rules(), nullptr},
        RulesCase{"emptyTermOncePerList", {{"click", " ", ""}, {"guia"}, {"guide"}}, "a lista de nomes de clique tem um termo vazio"},
        RulesCase{"sameTermFolded", {{"click"}, {"Guia Ção"}, {"x", "guia  cao"}},
                  "'Guia Ção' esta nas listas de guia em portugues e em ingles ao mesmo tempo"},
        RulesCase{"twoProblemsJoined", {{"click"}, {"", "voz"}, {"VOZ"}},
                  "a lista de nomes de guia em portugues tem um termo vazio; "
                  "'voz' esta nas listas de guia em portugues e em ingles ao mesmo tempo"}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST_F(SetlistCmds, SetRulesRefusesAndKeepsTheOldRules)
{
    // A copy, not a reference: the later comparison would otherwise set the rules against
    // themselves.
    const RoleRules before = s.config.rules;
    EXPECT_EQ(run(s, cmd::SetRules{{{"click"}, {"voz"}, {"Voz"}}}),
              "'voz' esta nas listas de guia em portugues e em ingles ao mesmo tempo");
    EXPECT_EQ(s.config.rules, before);
    RoleRules other{{"metronomo"}, {"guia"}, {"guide"}};
    EXPECT_EQ(run(s, cmd::SetRules{other}), "ok");
    EXPECT_EQ(s.config.rules, other);
}

TEST_F(SetlistCmds, SetRootKeepsAFailedFolderAndLanguageNeedsNoEngine)
{
    // The folder does not exist, so the scan fails. Only the failure is checked, not its wording.
    EXPECT_NE(run(s, cmd::SetRoot{"  " + (h.songs() / "nada").string() + " "}), "ok");
    EXPECT_EQ(*s.config.root, h.songs() / "nada") << "trimmed and kept although the scan failed";
    EXPECT_EQ(run(s, cmd::SetRoot{h.songs().string()}), "ok");
    EXPECT_EQ(s.library->songs.size(), 2U);

    // A folder written from the home folder, as the page suggests ("~/Multitracks").
    const char* home = std::getenv("HOME");
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    // After that the pointer is only tested for null.
    const std::string saved_home = home != nullptr ? home : "";
    ::setenv("HOME", h.songs().parent_path().c_str(), 1);
    // HOME is now the parent of the songs folder, so "~/" plus that folder's name leads back to
    // h.songs(). The leading space shows that trimming comes before the "~" is looked at.
    const std::string from_home = run(s, cmd::SetRoot{" ~/" + h.songs().filename().string()});
    // Copied, because the next SetRoot replaces the configured root. The checks on both copies
    // wait until HOME has been put back.
    const auto root = s.config.root;
    (void)run(s, cmd::SetRoot{"~"});
    const auto bare = s.config.root;
    // saved_home is empty both for an unset and for an empty HOME, so the null test decides
    // whether to restore the variable or remove it.
    if (home != nullptr) {
        ::setenv("HOME", saved_home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(from_home, "ok");
    EXPECT_EQ(root, h.songs());
    EXPECT_EQ(bare, h.songs().parent_path());
    // The bare "~" left the root at the parent folder; the commands after this should run on the
    // real songs folder again.
    EXPECT_EQ(run(s, cmd::SetRoot{h.songs().string()}), "ok");

    EXPECT_EQ(run(s, cmd::SetLanguage{Lang::En}), "ok");
    EXPECT_EQ(s.config.language, Lang::En);
    EXPECT_EQ(run(s, cmd::Refresh{}), "ok");
}

// Lookup folds case, accents and runs of spaces, so "ave   MARÍA" finds "Ave Maria", and the row
// gets the library's spelling. "Loop:    " has nothing after its prefix, so it is treated as a
// song name and answers the song error instead of the loop error.
TEST_F(SetlistCmds, AddStoresTheLibrarysOwnName)
{
    EXPECT_EQ(run(s, cmd::SetlistAdd{"ave   MARÍA"}), "ok");
    EXPECT_EQ(run(s, cmd::SetlistAdd{"Louvor"}), "ok");
    EXPECT_EQ(run(s, cmd::SetlistAdd{"Louvor"}), "ok") << "a song may stand in several rows";
    EXPECT_EQ(run(s, cmd::SetlistAdd{"Outra"}), "'Outra' nao esta na biblioteca");
    EXPECT_EQ(run(s, cmd::SetlistAdd{"Loop:    "}), "'Loop:    ' nao esta na biblioteca")
        << "a loop row needs a file name";
    EXPECT_EQ(run(s, cmd::SetlistAdd{"Loop: nada.wav"}), "esse loop nao esta na pasta LOOPS");
    EXPECT_EQ(s.setlist.songs, (std::vector<std::string>{"Ave Maria", "Louvor", "Louvor"}));
    // Arrangements run parallel to songs, one per row. Three of the six adds were refused, and
    // they left no entry in either list.
    EXPECT_EQ(s.setlist.arrangements.size(), 3U);
}

TEST_F(SetlistCmds, RowCommandsCheckWhatThePageSaw)
{
    for (const char* n : {"Ave Maria", "Louvor", "Ave Maria"}) ASSERT_EQ(run(s, cmd::SetlistAdd{n}), "ok");
    // Pushed straight into the list, because SetlistAdd refuses a loop whose file is not in LOOPS.
    s.setlist.songs.push_back("Loop: intro/Pad 70bpm.wav");
    setlist_fit_rows(s.setlist);
    struct Case {
        std::uint64_t row;
        std::optional<std::string> expect;
        bool passes;
    };
    // Without an expected text the check passes, even for row 9 of a four-row list: the range is
    // left to the command. With one, the comparison is exact, so "louvor" fails although adding a
    // song folds case. Row 4 is one past the end and counts as a conflict.
    for (const Case& c : std::vector<Case>{{0, std::nullopt, true},
                                           {9, std::nullopt, true},
                                           {1, "Louvor", true},
                                           {1, "louvor", false},
                                           {3, "Loop: intro/Pad 70bpm.wav", true},
                                           {4, "Louvor", false}}) {
        auto r = check_row_expect(s, c.row, c.expect);
        EXPECT_EQ(r.ok(), c.passes) << c.row << " " << c.expect.value_or("-");
        if (!r.ok()) {
            EXPECT_EQ(r.error().message(), kConflict);
        }
    }
    // Row 1 holds "Louvor" and row 0 "Ave Maria", so both expectations are wrong. Select on row 7
    // is out of range, yet answers the conflict text, because the expectation is checked before
    // the range.
    EXPECT_EQ(run(s, cmd::SetlistRemove{1, "Ave Maria"}), kConflict);
    EXPECT_EQ(run(s, cmd::SetlistMove{0, 2, "Louvor"}), kConflict);
    EXPECT_EQ(run(s, cmd::Select{7, "Louvor"}), kConflict);
    EXPECT_EQ(s.setlist.songs.size(), 4U) << "refused commands change nothing";

    // The target is the row's index after the move: taking out row 0 leaves three rows, and
    // putting it back at 3 makes it the last one.
    EXPECT_EQ(run(s, cmd::SetlistMove{0, 3, "Ave Maria"}), "ok");
    EXPECT_EQ(s.setlist.songs, (std::vector<std::string>{"Louvor", "Ave Maria", "Loop: intro/Pad 70bpm.wav", "Ave Maria"}));
    // With no expected text the range check answers. Commands count rows from 0 and the messages
    // from 1, so removing row 5 below is reported as position 6.
    EXPECT_EQ(run(s, cmd::SetlistMove{0, 9, std::nullopt}), "posicao fora do setlist (tem 4 musicas)");
    EXPECT_EQ(run(s, cmd::SetlistRemove{0, "Louvor"}), "ok");
    EXPECT_EQ(run(s, cmd::SetlistRemove{5, std::nullopt}), "nao ha musica na posicao 6");
    EXPECT_EQ(s.setlist.songs.size(), 3U);
}

TEST_F(SetlistCmds, SaveLoadAndPeek)
{
    // The name is trimmed to nothing. Creating such a setlist is accepted; only saving it asks for
    // a name.
    EXPECT_EQ(run(s, cmd::SetlistNew{"   "}), "ok");
    EXPECT_EQ(run(s, cmd::SetlistSave{}), "dê um nome ao setlist antes de salvar");
    EXPECT_EQ(run(s, cmd::SetlistNew{"  Domingo "}), "ok");
    EXPECT_EQ(s.setlist.name, "Domingo");
    ASSERT_EQ(run(s, cmd::SetlistAdd{"Louvor"}), "ok");
    ASSERT_EQ(run(s, cmd::SetlistSave{}), "ok");
    ASSERT_EQ(run(s, cmd::SetlistAdd{"Ave Maria"}), "ok");
    // Peeking at the current setlist's name answers from memory, so the row added after the save
    // is included.
    EXPECT_EQ(peek(s, "Domingo"), (std::vector<std::string>{"Louvor", "Ave Maria"})) << "unsaved rows of the current setlist";

    ASSERT_EQ(run(s, cmd::SetlistNew{"Outro"}), "ok");
    EXPECT_EQ(peek(s, "Domingo"), (std::vector<std::string>{"Louvor"})) << "the file's rows";
    // Setlist names are matched with their exact case, unlike song names, both when peeking and
    // when loading.
    EXPECT_EQ(peek(s, "domingo"), (std::vector<std::string>{"err: nao achei o setlist 'domingo'"}));
    EXPECT_EQ(run(s, cmd::SetlistLoad{"DOMINGO"}), "nao achei o setlist 'DOMINGO'");
    EXPECT_EQ(s.setlist.name, "Outro") << "a failed load keeps the current setlist";
    EXPECT_EQ(run(s, cmd::SetlistLoad{"Domingo"}), "ok");
    EXPECT_EQ(s.setlist.name, "Domingo");
    // Loading takes the file's rows, so "Ave Maria", added after the save, is not among them.
    EXPECT_EQ(s.setlist.songs, (std::vector<std::string>{"Louvor"}));
}

TEST_F(SetlistCmds, SetlistNameCannotLeaveTheSetlistsFolder)
{
    ASSERT_EQ(run(s, cmd::SetlistNew{"../../fora"}), "ok");
    ASSERT_EQ(run(s, cmd::SetlistSave{}), "ok");
    // Two levels above the setlists folder is where "../../fora" would land if the name were used
    // as a path.
    EXPECT_FALSE(fs::exists(s.setlists_dir.parent_path().parent_path() / "fora.json"));
    EXPECT_EQ(peek(s, "Culto").size(), 1U) << "nothing of that name: an error";
    // Makes another setlist current, so that the load below has to find the saved one on disk.
    ASSERT_EQ(run(s, cmd::SetlistNew{"x"}), "ok");
    EXPECT_EQ(run(s, cmd::SetlistLoad{"../../fora"}), "ok") << "found again by the name inside the file";
}

// A fresh host starts with an empty, unsaved "Culto"; a saved "Culto" from an earlier service
// must survive changes made before it is loaded.
TEST_F(SetlistCmds, AutomaticSavesNeverOverwriteAnotherSavedSetlist)
{
    // Saved without going through the host, whose own current setlist has the same name but has no
    // tie to this file.
    Setlist earlier = new_setlist("Culto");
    setlist_push_row(earlier, "Ave Maria");
    setlist_push_row(earlier, "Louvor");
    ASSERT_TRUE(save_setlist(earlier, s.setlists_dir).ok());
    const std::string file = setlist_file_name(earlier);

    ASSERT_EQ(run(s, cmd::SetlistAdd{"Louvor"}), "ok");
    autosave_setlist(s);
    EXPECT_EQ(saved_rows(s, file), earlier.songs);
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(s.messages.back(),
              "nao consegui gravar o setlist: ja existe outro setlist salvo como 'Culto': salve este com outro nome");
    // Returns the bare reason, while autosave_setlist logs the same reason behind "nao consegui
    // gravar o setlist: ".
    auto unattended = save_setlist_unattended(s);
    ASSERT_FALSE(unattended);
    EXPECT_EQ(unattended.error().message(), "ja existe outro setlist salvo como 'Culto': salve este com outro nome");
    EXPECT_EQ(saved_rows(s, file), earlier.songs);

    // Loaded from that file, it is the same setlist: automatic saves write it.
    ASSERT_EQ(run(s, cmd::SetlistLoad{"Culto"}), "ok");
    ASSERT_EQ(run(s, cmd::SetlistAdd{"Louvor"}), "ok");
    autosave_setlist(s);
    EXPECT_EQ(saved_rows(s, file), (std::vector<std::string>{"Ave Maria", "Louvor", "Louvor"}));

    // A new setlist of the same name is unbound again; an explicit save still overwrites and binds.
    ASSERT_EQ(run(s, cmd::SetlistNew{"Culto"}), "ok");
    EXPECT_FALSE(save_setlist_unattended(s));
    // Three rows are the saved ones; an unreadable file would give a single "err: " row.
    EXPECT_EQ(saved_rows(s, file).size(), 3U);
    ASSERT_EQ(run(s, cmd::SetlistSave{}), "ok");
    // The new "Culto" had no rows, so the explicit save replaced the three saved rows with an
    // empty list.
    EXPECT_TRUE(saved_rows(s, file).empty());
    ASSERT_EQ(run(s, cmd::SetlistAdd{"Ave Maria"}), "ok");
    EXPECT_TRUE(save_setlist_unattended(s).ok());
    EXPECT_EQ(saved_rows(s, file), (std::vector<std::string>{"Ave Maria"}));

    // A name with no saved file: autosave leaves it alone, the unattended save creates it.
    ASSERT_EQ(run(s, cmd::SetlistNew{"Novo"}), "ok");
    ASSERT_EQ(run(s, cmd::SetlistAdd{"Louvor"}), "ok");
    autosave_setlist(s);
    EXPECT_FALSE(fs::exists(s.setlists_dir / "Novo.json"));
    EXPECT_TRUE(save_setlist_unattended(s).ok());
    EXPECT_EQ(saved_rows(s, "Novo.json"), (std::vector<std::string>{"Louvor"}));
}

TEST(SetlistCmdsEngine, OpenSongAndSelect)
{
    HostWithEngine h;
    for (const char* n : {"A", "B", "C"}) write_song_folder(h.songs() / n, 1.0);
    // "B" stands in rows 1 and 3, which lets the test tell the first match from a later one.
    h.start({"A", "B", "C", "B"});
    HostState& s = *h.state;
    // Set by hand to show that opening a song ends a loop playing between songs.
    s.loop_playback = PlayingLoop{"x.wav", {}};
    EXPECT_EQ(run(s, cmd::OpenSong{"c"}), "ok");
    EXPECT_FALSE(s.loop_playback);
    EXPECT_EQ(current_song_row(s), 2U);
    EXPECT_EQ(run(s, cmd::OpenSong{"b"}), "ok");
    EXPECT_EQ(current_song_row(s), 1U) << "the first row of that song";
    EXPECT_EQ(s.setlist.songs.size(), 4U);
    EXPECT_EQ(run(s, cmd::OpenSong{"Z"}), "'Z' nao esta na biblioteca");

    // Leaves A, B, B, so opening "C" has to append it, and it becomes row 3.
    ASSERT_EQ(run(s, cmd::SetlistRemove{2, "C"}), "ok");
    EXPECT_EQ(run(s, cmd::OpenSong{"C"}), "ok");
    EXPECT_EQ(s.setlist.songs.back(), "C") << "appended when not in the setlist";
    EXPECT_EQ(current_song_row(s), 3U);

    EXPECT_EQ(run(s, cmd::Select{0, "A"}), "ok");
    EXPECT_EQ(current_entry(*s.player)->name, "A");
    EXPECT_EQ(run(s, cmd::Select{9, std::nullopt}), "nao ha musica na posicao 10 do setlist");
}

// A song with a track at 48 kHz plays it converted and says so once among the messages, whether
// it is opened or reached from the song before.
TEST(SetlistCmdsEngine, AConvertedTrackIsNotedOnceHoweverTheSongIsReached)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 1.0);
    write_song_folder(h.songs() / "B", 1.0);
    // Adds a 48000 Hz file beside B's other tracks; the rest of the set has nothing to convert.
    engine::testing::write_wav(h.songs() / "B" / "Baixo.wav", engine::testing::WavFormat::Float32, 1, 48000,
                               engine::testing::sine(48000, 1, 48000, 110.0, 0.2F));
    h.start({"A", "B"});
    HostState& s = *h.state;
    const std::string note = "B: Baixo.wav esta a 48000 Hz e toca convertida para os 44100 Hz do projeto.";
    // Counts whole-text matches in the messages as they are at each call, so one lambda serves
    // before and after every command.
    const auto notes = [&] { return std::count(s.messages.begin(), s.messages.end(), note); };
    ASSERT_EQ(run(s, cmd::OpenSong{"A"}), "ok");
    EXPECT_EQ(notes(), 0);
    Cmd next = cmd::Next{};
    ASSERT_EQ(run(s, std::move(next)), "ok");
    EXPECT_EQ(current_entry(*s.player)->name, "B");
    EXPECT_EQ(notes(), 1) << "reached with next";
    ASSERT_EQ(run(s, cmd::OpenSong{"B"}), "ok");
    EXPECT_EQ(notes(), 1) << "opened again while the note is still shown";
    // Emptying the list makes the same note appear again: "once" holds while the note is still
    // listed, not for the life of the host.
    s.messages.clear();
    ASSERT_EQ(run(s, cmd::OpenSong{"B"}), "ok");
    EXPECT_EQ(notes(), 1) << "opened again after the messages were cleared";
}

}  // namespace
}  // namespace tavrilen::library
