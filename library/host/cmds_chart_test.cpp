// The pasted chord chart and the section lyrics typed by the user: guards, stored text, removal,
// failed writes, and what the snapshot and the lyrics feed then show.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "library/host/build_snapshot.h"
#include "library/host/dispatch.h"
#include "library/host/song_lyrics.h"
#include "library/host/tick.h"
#include "library/host/testing/host_fixtures.h"
#include "library/song/custom_lyrics.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

// The command is taken by value, so a temporary written in the call becomes a named object that
// the handlers, which take a non-const reference, can bind to and move from.
HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }
// Success comes back as "ok", so one EXPECT_EQ covers both outcomes and an unexpected success
// shows up readably in the failure text.
std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("ok") : o.error().message(); }

TEST(SectionLyrics, GuardsInOrder)
{
    // A fresh state is both locked and without a song, so the first answer shows which guard runs
    // first; unlocking then leaves only the missing song to report.
    HostState s;
    s.locked = true;
    EXPECT_EQ(error_of(run(s, cmd::SetSectionLyrics{1, "la"})), "o mixer esta bloqueado: desbloqueie para alterar");
    s.locked = false;
    EXPECT_EQ(error_of(run(s, cmd::SetSectionLyrics{1, "la"})), "nenhuma musica carregada");
}

// Each test starts with a one-second song loaded whose sections have the ids 1, 2, 3 and the names
// A, B, C. Tests that look for a block in the chart depend on these names.
class SectionLyricsOnASong : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = write_song_folder(host_.songs() / "A", 1.0, three_section_map());
        host_.start({"A"});
        // A fatal failure in SetUp keeps the test body from running, so the bodies may dereference
        // the player and its current entry without checking.
        ASSERT_TRUE(open_setlist_row(*host_.state, 0).ok());
    }
    HostState& s() { return *host_.state; }
    HostWithEngine host_;
    fs::path folder_;
};

TEST_F(SectionLyricsOnASong, StoresTrimmedTextWithPlainLineFeedsAndRemovesBlankOnes)
{
    // No section has id 9. The handler refuses before it reads or writes the lyrics, so the file
    // must not even be created.
    EXPECT_EQ(error_of(run(s(), cmd::SetSectionLyrics{9, "la"})), "esta secao nao existe mais");
    EXPECT_FALSE(fs::exists(folder_ / "letra.json"));

    // The outer blanks go, including the last line break, and the inner CRLF becomes a single line
    // feed, which leaves "Primeira linha\nSegunda".
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{2, "  Primeira linha\r\nSegunda\r\n  "}).ok());
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{3, "Fim"}).ok());
    CustomLyrics stored = read_custom_lyrics(folder_);
    ASSERT_EQ(stored.secoes.size(), 2U);
    // The key is the section id as text. The entry also carries the section's name and a number
    // that matches its starting bar: 2 for B, 4 for C.
    EXPECT_EQ(stored.secoes.at("2"), (CustomSection{"B", 2, "Primeira linha\nSegunda"}));
    EXPECT_EQ(stored.secoes.at("3"), (CustomSection{"C", 4, "Fim"}));

    // Blank text counts as a removal, so only the entry of section 3 is left. Removing that one
    // with nullopt deletes the file instead of leaving an empty one.
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{2, "   "}).ok());
    EXPECT_EQ(read_custom_lyrics(folder_).secoes.size(), 1U);
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{3, std::nullopt}).ok());
    EXPECT_FALSE(fs::exists(folder_ / "letra.json"));
}

TEST_F(SectionLyricsOnASong, AFailedWriteIsAnswered)
{
    // A directory takes the name of the temporary file used by the atomic write, and the folder
    // inside it keeps it non-empty, so it can't simply be removed or replaced.
    fs::create_directory(folder_ / "letra.json.tmp");
    fs::create_directory(folder_ / "letra.json.tmp" / "x");
    const auto outcome = run(s(), cmd::SetSectionLyrics{1, "la la"});
    ASSERT_FALSE(outcome.ok());
    // Only the prefix is compared, because the rest of the message is the system's own error text.
    EXPECT_TRUE(outcome.error().message().starts_with("nao consegui gravar a letra: ")) << outcome.error().message();
}

TEST(SectionsFromChart, TheLockIsCheckedFirst)
{
    HostState s;
    s.locked = true;
    EXPECT_EQ(error_of(run(s, cmd::SectionsFromChart{})), "o mixer esta bloqueado: desbloqueie para alterar");
    s.locked = false;
    EXPECT_EQ(error_of(run(s, cmd::SectionsFromChart{})), "nenhuma musica carregada");
}

TEST_F(SectionLyricsOnASong, SectionsFromChartSettlesTheChartAndStartsOneJob)
{
    const fs::path stored = folder_ / "cifra.txt";
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{})), "cole a cifra ou a letra da musica");
    // The byte 0xFF never occurs in valid UTF-8, so this file can't serve as the fallback when the
    // pasted text is blank.
    std::ofstream(stored) << "Santo \xFF santo\n";  // not text: as if missing
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{"   "})), "cole a cifra ou a letra da musica");
    // Pasted text that isn't blank is judged by itself: chords without lyrics get their own
    // message, not the request to paste something.
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{"[Intro]\nG D\n"})),
              "nao achei letra no texto colado: cole a cifra ou a letra inteira");
    // Opening the stream truncates the file, and the temporary closes at the end of the statement,
    // so the command below reads the complete new chart.
    std::ofstream(stored) << "[Verso]\nSanto santo\n";
    ASSERT_TRUE(run(s(), cmd::SectionsFromChart{" \n"}).ok());
    ASSERT_TRUE(s().chart_job);
    EXPECT_EQ(s().chart_job->name, "A");
    // The text is usable this time, so the refusal can only come from the job that is already set.
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{"\n\nSanto santo"})),
              "ja estou montando as secoes de uma musica: espere terminar");
}

TEST_F(SectionLyricsOnASong, AFolderNamedLikeTheChartAsksForAChart)
{
    // The path exists but can't be read as text; the user is asked for a chart, as if there were
    // none, and gets no read error.
    fs::create_directory(folder_ / "cifra.txt");
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{})), "cole a cifra ou a letra da musica");
}

TEST_F(SectionLyricsOnASong, TheChartIsReadWhenTheSongLoadsNotWhenTheLyricsAreRebuilt)
{
    // The tick after the song loaded reads the chart; later the file changes behind the same
    // size and time, which only a new read would show.
    const fs::path chart = folder_ / "cifra.txt";
    std::ofstream(chart) << "[Verso]\nSanto santo\n";
    host_tick(s());
    const auto time = fs::last_write_time(chart);
    // "Digno digno" has as many bytes as "Santo santo", so once the time is restored the size and
    // time reveal nothing.
    std::ofstream(chart) << "[Verso]\nDigno digno\n";
    fs::last_write_time(chart, time);

    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{1, "la la"}).ok());  // the lyrics are rebuilt
    // The rename is done on a copy, so the player's own entry keeps the name B. Index 1 is the
    // section with id 2, which now matches the [Verso] block.
    Song song = *current_entry(*s().player);
    song.map.sections[1].name = "Verso";  // and rebuilt again for the renamed section
    EXPECT_EQ(song_lyrics(s(), song).lines.at(2), (std::vector<std::string>{"Santo santo"}));
}

std::string read_file(const fs::path& p)
{
    // Binary mode keeps CRLF as stored on Windows too, which the exact comparison of the pasted
    // text needs. A file that can't be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SectionLyricsOnASong, AChordsOnlyChartIsRefusedAndAStoredChartFeedsTheLyrics)
{
    const fs::path chart = folder_ / "cifra.txt";
    {
        std::ofstream(chart) << "old";
    }
    // The check for lyrics comes before the write, so a refused paste leaves the stored chart as
    // it was.
    EXPECT_EQ(error_of(run(s(), cmd::SetChartText{"[Intro]\nG D Em C\n\n[Verso]\nAm F\n"})),
              "nao achei letra no texto colado");
    EXPECT_EQ(read_file(chart), "old");

    // The map's sections are A, B, C; the chart names blocks B and C.
    const std::string text = "Tom: G\r\n[B]\nG   D\nSanto santo\nDeus forte\n\n[C (Refrão)]\nDigno es\n";
    const LyricsSong before = std::get<LyricsSong>(*run(s(), cmd::Lyrics{true}));
    ASSERT_TRUE(run(s(), cmd::SetChartText{text}).ok());
    EXPECT_EQ(read_file(chart), text);
    const LyricsSong song = std::get<LyricsSong>(*run(s(), cmd::Lyrics{true}));
    // No tick runs in between: storing the chart drops the cached lyrics, so the very next request
    // must already carry a new version.
    EXPECT_NE(song.versao, before.versao);
    EXPECT_EQ(song.tom_cifra, "G");
    EXPECT_TRUE(song.tem_letra);
    ASSERT_EQ(song.partes.size(), 2u);
    // The chord line "G   D" is left out and only the sung lines remain. In the next part the
    // label keeps its full text while the kind is derived from it.
    EXPECT_EQ(song.partes[0], (LyricsPart{"B", "verso", {"Santo santo", "Deus forte"}}));
    EXPECT_EQ(song.partes[1], (LyricsPart{"C (Refrão)", "refrao", {"Digno es"}}));

    // A typed text replaces the chart's lines of its section in the snapshot and the feed.
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{1, "Minha linha\nOutra"}).ok());
    const Snapshot snap = build_snapshot(s());
    ASSERT_TRUE(snap.arrangement);
    const auto& lyrics = snap.arrangement->lyrics;
    // The snapshot has an entry for each of the three sections, even those without lyrics; the
    // last field tells typed text from the rest.
    ASSERT_EQ(lyrics.size(), 3u);
    EXPECT_EQ(lyrics[0], (SectionLyrics{1, "Minha linha\nOutra", true}));
    EXPECT_EQ(lyrics[1], (SectionLyrics{2, "", false}));  // "B" has no kind: no lines by role
}

TEST_F(SectionLyricsOnASong, TheLyricsFollowFileChangesAndRenamedSections)
{
    std::ofstream(folder_ / "cifra.txt") << "[Verso]\nla la\n";
    Song song = *current_entry(*s().player);
    song.map.sections[1].name = "Verso";
    // The fingerprint is copied into a string of its own, so it can still be compared after later
    // calls rebuild the entry.
    const std::string first = song_lyrics(s(), song).fingerprint;
    EXPECT_EQ(song_lyrics(s(), song).lines.at(2), (std::vector<std::string>{"la la"}));
    // "Verso 2" still finds the [Verso] block, so the lines stay the same while the fingerprint
    // changes with the name.
    song.map.sections[1].name = "Verso 2";  // a renamed section rebuilds the entry
    EXPECT_NE(song_lyrics(s(), song).fingerprint, first);
    EXPECT_EQ(song_lyrics(s(), song).lines.at(2), (std::vector<std::string>{"la la"}));
}

}  // namespace
}  // namespace tavrilen::library
