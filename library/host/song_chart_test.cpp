// The loaded song's chart as the host keeps it: a long chart is read and parsed off the host
// thread, one over the limit is not read at all, and a song folder full of files that are no
// regular files still opens and answers.
#include "library/host/song_chart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "library/host/dispatch.h"
#include "library/host/song_lyrics.h"
#include "library/host/testing/host_fixtures.h"
#include "platform/testing/wait.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

HostOutcome run(HostState& s, Cmd c) { return host_handle_command(s, c); }
std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("ok") : o.error().message(); }

/** Verses of their own ("[Verso 1]", a line) until the text holds `bytes`.  */
std::string verses(std::size_t bytes)
{
    std::string out;
    for (int i = 1; out.size() < bytes; ++i) out += "[Verso " + std::to_string(i) + "]\nlinha " + std::to_string(i) + "\n\n";
    return out;
}

std::size_t chart_parts(HostState& s) { return std::get<LyricsSong>(*run(s, cmd::Lyrics{true})).partes.size(); }

class ChartOfTheLoadedSong : public ::testing::Test {
protected:
    void SetUp() override { folder_ = write_song_folder(host_.songs() / "A", 1.0, three_section_map()); }
    void open()
    {
        host_.start({"A"});
        ASSERT_TRUE(open_setlist_row(s(), 0).ok());
    }
    HostState& s() { return *host_.state; }
    HostWithEngine host_;
    fs::path folder_;
};

TEST_F(ChartOfTheLoadedSong, ALongChartIsParsedOffTheHostThreadAndArrivesWithASync)
{
    const std::string text = verses(kChartInlineBytes + 1);
    std::ofstream(folder_ / "cifra.txt", std::ios::binary) << text;
    open();
    sync_song_chart(s());  // as after the command that opened the song
    ASSERT_TRUE(s().chart_cache);
    EXPECT_TRUE(s().chart_cache->reading) << "the host parsed the long chart itself";
    EXPECT_FALSE(s().chart_cache->chart);

    ASSERT_TRUE(platform::testing::wait_until([&] {
        sync_song_chart(s());
        return !s().chart_cache->reading;
    }));
    ASSERT_TRUE(s().chart_cache->chart);
    EXPECT_EQ(s().chart_cache->text, text);
    EXPECT_EQ(chart_parts(s()), s().chart_cache->chart->blocks.size());
    EXPECT_GT(chart_parts(s()), 1000U);
}

TEST_F(ChartOfTheLoadedSong, AChartOverTheLimitIsNeitherReadNorTakenAndTheSongOpens)
{
    const std::uint64_t limit = chart_text_limit().bytes();
    chart_text_limit().set(1024);
    const std::string text = verses(3000);
    std::ofstream(folder_ / "cifra.txt", std::ios::binary) << text;
    open();
    sync_song_chart(s());
    const std::string refusal = "nao consegui ler " + platform::path_text(folder_ / "cifra.txt") +
                                ": arquivo grande demais (3 KB, o limite e 1 KB); a musica abre sem a cifra";
    EXPECT_EQ(s().messages.back(), refusal);
    EXPECT_EQ(chart_parts(s()), 0U);
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{})), refusal);
    // Pasted, the same text is refused before anything is parsed or written.
    EXPECT_EQ(error_of(run(s(), cmd::SetChartText{text + "mais"})), "a cifra colada e grande demais (3 KB, o limite e 1 KB)");
    EXPECT_EQ(error_of(run(s(), cmd::SectionsFromChart{text})), "a cifra colada e grande demais (3 KB, o limite e 1 KB)");
    EXPECT_EQ(fs::file_size(folder_ / "cifra.txt"), text.size());
    chart_text_limit().set(limit);
}

TEST_F(ChartOfTheLoadedSong, FilesThatAreNoRegularFilesNeverHoldTheHost)
{
    // Each would wait for a writer or read without end; the library, the song and its lyrics
    // must all answer.
    fs::remove(folder_ / "song.json");
    for (const char* name : {"song.json", "letra.json", "cifra.txt"}) ASSERT_EQ(::mkfifo((folder_ / name).c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", folder_ / "tavril-id.txt");
    open();
    EXPECT_TRUE(run(s(), cmd::SetRoot{platform::path_text(host_.songs())}).ok());
    EXPECT_TRUE(run(s(), cmd::OpenSong{"A"}).ok());
    sync_song_chart(s());
    const auto song = run(s(), cmd::Lyrics{true});
    ASSERT_TRUE(song.ok()) << song.error().message();
    EXPECT_TRUE(std::get<LyricsSong>(*song).partes.empty());
    EXPECT_TRUE(run(s(), cmd::Snapshot{}).ok());
}

}  // namespace
}  // namespace tavrilen::library
