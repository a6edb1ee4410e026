// What a poll reuses: the library view and the loops folder are made when the library or the
// songs folder changes, not by every snapshot.
#include <gtest/gtest.h>

#include <filesystem>

#include "library/host/build_snapshot.h"
#include "library/host/library.h"
#include "library/host/state.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tiny_wav;

struct Fixture {
    TempDir dir;
    HostState s;
    Fixture()
    {
        init_host_state(s, dir / "dados" / "config.json", dir / "dados" / "setlists");
        for (const char* name : {"Gra\xC3\xA7" "a", "Luz 2", "Luz 10"}) {
            write_tiny_wav(dir / "musicas" / name / "Click.wav", 10);
            write_tiny_wav(dir / "musicas" / name / "VS.wav", 10);
        }
        s.config.root = dir / "musicas";
        reload_library(s);
    }
    ~Fixture() { shutdown_host_state(s); }
};

TEST(SnapshotCache, PollsShareOneLibraryViewUntilTheLibraryChanges)
{
    Fixture f;
    const Snapshot a = build_snapshot(f.s);
    const Snapshot b = build_snapshot(f.s);
    ASSERT_EQ(a.library->songs.size(), 3U);
    EXPECT_EQ(a.library->songs[1].name, "Luz 2") << "natural order";
    EXPECT_TRUE(a.library.shares(b.library)) << "the second poll copies no song list";

    // A song changed through the host's own access is seen by the next poll.
    Song* song = library_song_by_folder(f.s, f.dir / "musicas" / "Luz 2");
    ASSERT_NE(song, nullptr);
    song->tracks.pop_back();
    const Snapshot c = build_snapshot(f.s);
    EXPECT_FALSE(c.library.shares(b.library));
    EXPECT_EQ(c.library->songs[1].tracks, 1U);

    // A reload with the same content gives equal views (the same digest).
    reload_library(f.s);
    EXPECT_EQ(build_snapshot(f.s).library, b.library);
}

TEST(SnapshotCache, TheLoopsFolderIsFoundWhenTheLibraryLoadsNotByEveryPoll)
{
    Fixture f;
    EXPECT_EQ(build_snapshot(f.s).loops.dir, (f.dir / "musicas" / "LOOPS").string());
    fs::create_directories(f.dir / "musicas" / "Loops");
    EXPECT_EQ(build_snapshot(f.s).loops.dir, (f.dir / "musicas" / "LOOPS").string())
        << "a poll does not list the songs folder";
    reload_library(f.s);
    EXPECT_EQ(build_snapshot(f.s).loops.dir, (f.dir / "musicas" / "Loops").string());
}

TEST(SnapshotCache, SongsAreFoundByTheirFoldedNames)
{
    Fixture f;
    ASSERT_TRUE(f.s.library.has_value());
    const Song* found = find_song(*f.s.library, "GRACA");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Gra\xC3\xA7" "a");
    EXPECT_EQ(find_song(*f.s.library, "luz  10")->name, "Luz 10");
    EXPECT_EQ(find_song(*f.s.library, "Nada"), nullptr);
}

}  // namespace
}  // namespace tavrilen::library
