// Section lyrics typed by the user: guards, stored text, removal, and a failed write.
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

HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }
std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("ok") : o.error().message(); }

TEST(SectionLyrics, GuardsInOrder)
{
    HostState s;
    s.locked = true;
    EXPECT_EQ(error_of(run(s, cmd::SetSectionLyrics{1, "la"})), "o mixer esta bloqueado: desbloqueie para alterar");
    s.locked = false;
    EXPECT_EQ(error_of(run(s, cmd::SetSectionLyrics{1, "la"})), "nenhuma musica carregada");
}

class SectionLyricsOnASong : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = write_song_folder(host_.songs() / "A", 1.0, three_section_map());
        host_.start({"A"});
        ASSERT_TRUE(open_setlist_row(*host_.state, 0).ok());
    }
    HostState& s() { return *host_.state; }
    HostWithEngine host_;
    fs::path folder_;
};

TEST_F(SectionLyricsOnASong, StoresTrimmedTextWithPlainLineFeedsAndRemovesBlankOnes)
{
    EXPECT_EQ(error_of(run(s(), cmd::SetSectionLyrics{9, "la"})), "esta secao nao existe mais");
    EXPECT_FALSE(fs::exists(folder_ / "letra.json"));

    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{2, "  Primeira linha\r\nSegunda\r\n  "}).ok());
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{3, "Fim"}).ok());
    CustomLyrics stored = read_custom_lyrics(folder_);
    ASSERT_EQ(stored.secoes.size(), 2U);
    EXPECT_EQ(stored.secoes.at("2"), (CustomSection{"B", 2, "Primeira linha\nSegunda"}));
    EXPECT_EQ(stored.secoes.at("3"), (CustomSection{"C", 4, "Fim"}));

    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{2, "   "}).ok());
    EXPECT_EQ(read_custom_lyrics(folder_).secoes.size(), 1U);
    ASSERT_TRUE(run(s(), cmd::SetSectionLyrics{3, std::nullopt}).ok());
    EXPECT_FALSE(fs::exists(folder_ / "letra.json"));
}

TEST_F(SectionLyricsOnASong, AFailedWriteIsAnswered)
{
    fs::create_directory(folder_ / "letra.json.tmp");
    fs::create_directory(folder_ / "letra.json.tmp" / "x");
    const auto outcome = run(s(), cmd::SetSectionLyrics{1, "la la"});
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().message().starts_with("nao consegui gravar a letra: ")) << outcome.error().message();
}

}  // namespace
}  // namespace tavrilen::library
