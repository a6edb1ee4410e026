// The lyrics feed: spans, rows, role keys and versions, then the command on a whole song, an
// arranged song and no song at all.
#include <gtest/gtest.h>

#include "library/host/cmds_lyrics_rows.h"
#include "library/host/dispatch.h"
#include "library/host/testing/host_fixtures.h"
#include "library/song/custom_lyrics.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }

TEST(LyricsRows, SpansMergeOnlyWhatPlaysOnInFileAndTimeline)
{
    // (file start, file end, timeline start, section, hold)
    const std::vector<TimelineEntry> joined{{0, 100, 0, 1, false}, {100, 200, 100, 1, false}};
    EXPECT_EQ(section_spans(joined, true), (std::vector<SectionSpan>{{0, 200, 1, false}}));
    const std::vector<TimelineEntry> gap{{0, 100, 0, 1, false}, {100, 200, 150, 1, false}};
    EXPECT_EQ(section_spans(gap, true).size(), 2U);
    const std::vector<TimelineEntry> jump{{0, 100, 0, 1, false}, {50, 150, 100, 1, false}};
    EXPECT_EQ(section_spans(jump, true).size(), 2U);
    // A held repetition plays the same file range again: a new span, looping while the loop is on.
    const std::vector<TimelineEntry> held{{0, 100, 0, 1, true}, {0, 100, 100, 1, true}};
    EXPECT_EQ(section_spans(held, true), (std::vector<SectionSpan>{{0, 100, 1, true}, {100, 200, 1, true}}));
    EXPECT_FALSE(section_spans(held, false)[0].looping);
    EXPECT_TRUE(section_spans({}, true).empty());
    EXPECT_EQ(spans_fingerprint({}), "cbf29ce484222325");
    EXPECT_NE(spans_fingerprint({{0, 100, 1, false}}), spans_fingerprint({{0, 100, 1, true}}));
}

TEST(LyricsRows, CurrentSpanAndTimesToTheMillisecond)
{
    const std::vector<SectionSpan> spans{{100, 200, 1, false}, {200, 300, 2, false}, {400, 500, 3, false}};
    EXPECT_EQ(current_span(spans, 50), std::nullopt);   // before the first span
    EXPECT_EQ(current_span(spans, 100), 0U);
    EXPECT_EQ(current_span(spans, 200), 1U);            // a span's end belongs to the next one
    EXPECT_EQ(current_span(spans, 350), std::nullopt);  // a gap
    EXPECT_EQ(current_span(spans, 500), 2U);
    EXPECT_EQ(current_span(spans, 10'000), 2U);

    const std::vector<Section> sections{{1, "Refrão", 0, 2}};
    auto rows = lyric_rows({{0, 44100, 1, false}, {23, 22 + 44100, 7, true}}, sections, 44100, nullptr);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], (LyricsSection{0, 1, "Refrão", "refrao", 0.0, 1.0, false, {}}));
    EXPECT_EQ(rows[1].inicio_s, 0.001);
    EXPECT_EQ(rows[1].fim_s, 1.0);
    EXPECT_EQ(rows[1].nome, "");
    EXPECT_EQ(rows[1].tipo, "outro");
    EXPECT_TRUE(rows[1].em_loop);
    EXPECT_EQ(lyric_rows({{0, 22, 1, false}}, sections, 44100, nullptr)[0].fim_s, 0.0);
    EXPECT_EQ(lyric_rows({{0, 3, 1, false}}, sections, 0, nullptr)[0].fim_s, 3.0);

    const std::map<std::uint32_t, std::vector<std::string>> lines{{1, {"la", "la"}}};
    rows = lyric_rows({{0, 10, 1, false}, {10, 20, 7, false}}, sections, 44100, &lines);
    EXPECT_EQ(rows[0].linhas, (std::vector<std::string>{"la", "la"}));
    EXPECT_TRUE(rows[1].linhas.empty());
}

TEST(LyricsRows, RoleKeysOfSectionNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Início", "inicio"},        {"(Inicio 2)", "inicio"},  {"Pré-refrão", "pre_refrao"},
        {"Pre-chorus", "pre_refrao"}, {"PréRefrão", "pre_refrao"}, {"Pre coros", "pre_refrao"},
        {"Refrão final", "refrao"},  {"Coro", "refrao"},        {"Coros", "outro"},
        {"Intro/Refrão", "refrao"},  {"Introdução", "intro"},   {"Intro (4 compassos)", "intro"},
        {"Ponte", "ponte"},          {"Solo de guitarra", "instrumental"}, {"Fim", "final"},
        {"Tag", "tag"},              {"Espontâneo", "ministracao"}, {"Verso2", "verso"},
        {"Primeira parte", "verso"}, {"Bis", "outro"},          {"O introito", "outro"},
        {"", "outro"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(section_role_key(name), key) << name;
}

TEST(LyricsFeed, WithoutASongEverythingIsEmpty)
{
    HostState s;
    auto state = run(s, cmd::Lyrics{false});
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(std::get<LyricsState>(*state), LyricsState{});
    auto song = run(s, cmd::Lyrics{true});
    ASSERT_TRUE(song.ok());
    EXPECT_EQ(std::get<LyricsSong>(*song), LyricsSong{});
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
    ASSERT_TRUE(s.player->loaded->is_arranged());

    auto before = std::get<LyricsState>(*run(s, cmd::Lyrics{false}));
    ASSERT_TRUE(run(s, cmd::SetSectionLyrics{2, "Linha um\nLinha dois"}).ok());
    auto song = std::get<LyricsSong>(*run(s, cmd::Lyrics{true}));
    EXPECT_TRUE(song.sincronizada);
    ASSERT_EQ(song.arranjo.size(), 3U);
    EXPECT_EQ(song.arranjo[1].nome, "B");
    EXPECT_EQ(song.arranjo[1].linhas, (std::vector<std::string>{"Linha um", "Linha dois"}));
    EXPECT_TRUE(song.arranjo[0].linhas.empty());
    EXPECT_NE(song.versao, before.versao);  // typed lyrics change the version
    EXPECT_EQ(song.versao_arranjo, before.versao_arranjo);

    // Bar 2 at 120 bpm 4/4 is 4 s in: section B plays, C is next.
    ASSERT_TRUE(run(s, cmd::Seek{4.5}).ok());
    ASSERT_TRUE(engine::testing::wait_until([&] { return s.engine->transport->position.load() >= 4 * 44100; }))
        << s.engine->transport->position.load();
    const auto state = std::get<LyricsState>(*run(s, cmd::Lyrics{false}));
    ASSERT_TRUE(state.secao_atual);
    EXPECT_EQ(state.secao_atual->secao_id, 2U);
    EXPECT_TRUE(state.secao_atual->linhas.empty());
    ASSERT_TRUE(state.proxima_secao);
    EXPECT_EQ(state.proxima_secao->secao_id, 3U);
    EXPECT_EQ(state.duracao_s, 12.0);
}

}  // namespace
}  // namespace tavrilen::library
