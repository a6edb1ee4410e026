// The lyrics feed on a whole song, an arranged song and no song at all; the pasted chart and the
// lines it gives the sections.
#include <gtest/gtest.h>

#include "library/host/dispatch.h"
#include "library/host/testing/host_fixtures.h"
#include "library/song/custom_lyrics.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

// Hands back the whole outcome, so a test can take the reply record out with std::get.
HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }

TEST(LyricsFeed, WithoutASongEverythingIsEmpty)
{
    // A bare state with neither player nor engine. The comparison with a default record also fixes
    // the default play state as "parado", since the handler fills that field in.
    HostState s;
    auto state = run(s, cmd::Lyrics{false});
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(std::get<LyricsState>(*state), LyricsState{});
    auto song = run(s, cmd::Lyrics{true});
    ASSERT_TRUE(song.ok());
    EXPECT_EQ(std::get<LyricsSong>(*song), LyricsSong{});
    // A speed of 0.0 sets "no song" apart from a loaded song, which reports 1.0 in the next test.
    EXPECT_EQ(std::get<LyricsSong>(*song).andamento, 0.0);
}

TEST(LyricsFeed, AWholeSongHasNoTimeline)
{
    HostWithEngine host;
    write_song_folder(host.songs() / "A", 1.0);
    host.start({"A"});
    ASSERT_TRUE(open_setlist_row(*host.state, 0).ok());
    auto state = run(*host.state, cmd::Lyrics{false});
    ASSERT_TRUE(state.ok());
    const auto& st = std::get<LyricsState>(*state);
    EXPECT_EQ(st.musica, "A");
    EXPECT_TRUE(st.musica_id && !st.musica_id->empty());
    EXPECT_EQ(st.versao->size(), 16U);
    // Without a section map there are no spans, so the arrangement version, the current section
    // and the rows stay unset, while the song's own version is still sent.
    EXPECT_FALSE(st.versao_arranjo);
    EXPECT_EQ(st.estado, "parado");
    EXPECT_FALSE(st.secao_atual);
    EXPECT_EQ(st.duracao_s, 1.0);
    auto song = run(*host.state, cmd::Lyrics{true});
    ASSERT_TRUE(song.ok());
    const auto& whole = std::get<LyricsSong>(*song);
    EXPECT_FALSE(whole.sincronizada);
    EXPECT_TRUE(whole.arranjo.empty());
    EXPECT_EQ(whole.andamento, 1.0);
}

TEST(LyricsFeed, AnArrangedSongFollowsThePositionAndCarriesTypedLines)
{
    HostWithEngine host;
    const fs::path folder = write_song_folder(host.songs() / "A", 12.0, three_section_map());
    host.start({"A"});
    HostState& s = *host.state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    // Stops the test here if the map did not lead to an arrangement, since the rows and sections
    // below depend on one.
    ASSERT_TRUE(s.player->loaded->is_arranged());

    // Taken before the lyrics are typed, to compare both versions afterwards.
    auto before = std::get<LyricsState>(*run(s, cmd::Lyrics{false}));
    // The text goes to section 2 and is split at the line break, so only the middle row gets
    // lines.
    ASSERT_TRUE(run(s, cmd::SetSectionLyrics{2, "Linha um\nLinha dois"}).ok());
    auto song = std::get<LyricsSong>(*run(s, cmd::Lyrics{true}));
    EXPECT_TRUE(song.sincronizada);
    ASSERT_EQ(song.arranjo.size(), 3U);
    EXPECT_EQ(song.arranjo[1].nome, "B");
    EXPECT_EQ(song.arranjo[1].linhas, (std::vector<std::string>{"Linha um", "Linha dois"}));
    EXPECT_TRUE(song.arranjo[0].linhas.empty());
    EXPECT_NE(song.versao, before.versao);  // typed lyrics change the version
    // The arrangement version is a hash of the spans alone, so typed words leave it as it was.
    EXPECT_EQ(song.versao_arranjo, before.versao_arranjo);

    // Bar 2 at 120 bpm 4/4 is 4 s in: section B plays, C is next.
    ASSERT_TRUE(run(s, cmd::Seek{4.5}).ok());
    // The seek may reach the transport after the command has answered. The wait is for frame
    // 176400, where section B starts; the target of 4.5 s lies inside it at 198450.
    ASSERT_TRUE(engine::testing::wait_until([&] { return s.engine->transport->position.load() >= 4 * 44100; }))
        << s.engine->transport->position.load();
    const auto state = std::get<LyricsState>(*run(s, cmd::Lyrics{false}));
    ASSERT_TRUE(state.secao_atual);
    EXPECT_EQ(state.secao_atual->secao_id, 2U);
    // The state reply leaves the lines out even though section B has them by now.
    EXPECT_TRUE(state.secao_atual->linhas.empty());
    ASSERT_TRUE(state.proxima_secao);
    EXPECT_EQ(state.proxima_secao->secao_id, 3U);
    EXPECT_EQ(state.duracao_s, 12.0);
}

}  // namespace
}  // namespace tavrilen::library
