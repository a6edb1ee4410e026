/*
 * Checks which tracks still need a prepared copy, how file names are cut into words, and which
 * files pruning deletes. The songs are built from small files really written to a temporary
 * folder, because a copy's name starts with an identity made from the track file's size and time.
 * Copies are then faked in the "tons" folder, and the tests compare names and existence only,
 * never sound.
 */
#include "library/song/prepared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderScope;
using testing::TempDir;
using testing::write_tiny_wav;

// The file must be on disk before the track is used: without metadata there is no identity, and
// the tests dereference needed_copy and track_identity directly.
SongTrack track_of(const fs::path& folder, const std::string& file, TrackRole role)
{
    SongTrack t;
    t.file = file;
    t.path = folder / file;
    t.role = role;
    t.detected_role = role;
    write_tiny_wav(t.path, 100);
    return t;
}

// One track for each way of treating the key: "Baixo" is pitched and takes the transpose,
// "Bateria" is kept at 0 by its name, and "Click" by its role.
Song three_track_song(const fs::path& folder, std::int8_t transpose, double speed)
{
    Song s;
    s.name = "S";
    s.folder = folder;
    s.tracks = {track_of(folder, "Baixo.wav", TrackRole::vs()), track_of(folder, "Bateria.wav", TrackRole::vs()),
                track_of(folder, "Click.wav", TrackRole::click())};
    s.transpose = transpose;
    s.speed = speed;
    return s;
}

std::vector<std::string> files_of(const std::vector<SongTrack>& tracks)
{
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.file);
    return out;
}

// One letter is enough to stand for a copy, since copies are looked for by path and never opened
// as audio here.
void touch(const fs::path& p) { testing::write_text(p, "x"); }

TEST(PreparedCopies, PendingRendersFollowTheTrackClasses)
{
    DataFolderScope data;
    TempDir dir;
    struct Case {
        std::int8_t transpose;
        double speed;
        std::vector<std::string> pending;
        std::vector<std::string> name_ends;  // per pending track
    };
    // A key change alone concerns just the pitched track, while a tempo change concerns all three.
    // In the last row 0.95 x 10000 gives x9500, and "Baixo" carries -2 while the other two carry
    // +0.
    const std::vector<Case> cases{
        {0, 1.0, {}, {}},
        {3, 1.0, {"Baixo.wav"}, {"_+3.wav"}},
        {0, 1.1, {"Baixo.wav", "Bateria.wav", "Click.wav"}, {"_+0_x11000.wav", "_+0_x11000.wav", "_+0_x11000.wav"}},
        {-2, 0.95, {"Baixo.wav", "Bateria.wav", "Click.wav"}, {"_-2_x9500.wav", "_+0_x9500.wav", "_+0_x9500.wav"}},
    };
    for (const Case& c : cases) {
        const Song s = three_track_song(dir.path(), c.transpose, c.speed);
        const auto pending = pending_renders(s);
        ASSERT_EQ(files_of(pending), c.pending) << int(c.transpose) << " " << c.speed;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            auto copy = needed_copy(pending[i], s);
            ASSERT_TRUE(copy.has_value());
            EXPECT_TRUE(copy->filename().string().ends_with(c.name_ends[i])) << copy->string();
            EXPECT_EQ(copy->parent_path(), data.data_folder() / "tons");
        }
    }

    // Once a copy exists it is no longer pending; a track without identity stays pending.
    Song s = three_track_song(dir.path(), 3, 1.0);
    // At +3 and speed 1.0 "Baixo" is the one track needing a copy, so this single file empties the
    // pending list.
    touch(*needed_copy(s.tracks[0], s));
    EXPECT_TRUE(pending_renders(s).empty());
    s.tracks[0].path = dir.path() / "sumiu.wav";
    s.tracks[0].file = "sumiu.wav";
    EXPECT_EQ(files_of(pending_renders(s)), std::vector<std::string>{"sumiu.wav"});
    // The cursor carries over between the calls. The track is still pending after the first one,
    // yet the second returns null, so a track that cannot be prepared is not offered again in the
    // same pass.
    std::size_t cursor = 0;
    EXPECT_EQ(next_track_to_prepare(s, cursor), &s.tracks[0]);
    EXPECT_EQ(next_track_to_prepare(s, cursor), nullptr);
}

TEST(PreparedCopies, WordsAndPercussionNames)
{
    EXPECT_EQ(file_name_words("Back Vocals 2.wav"), (std::vector<std::string>{"back", "vocals", "2"}));
    EXPECT_EQ(file_name_words("Guitarra.Base.wav"), (std::vector<std::string>{"guitarra", "base"}));
    EXPECT_EQ(file_name_words(".wav"), std::vector<std::string>{"wav"});
    EXPECT_EQ(file_name_words("2.wav"), std::vector<std::string>{"2"});
    EXPECT_EQ(file_name_words("Percussão_Bateria01.wav"), (std::vector<std::string>{"percussao", "bateria"}));
    // "Kick2" matches once its digit is cut. "HiHat" arrives as one word and "Hi-Hat" as two, and
    // both must count.
    for (const char* name : {"Kick2.wav", "HiHat.wav", "Hi-Hat.wav", "OH L.wav", "Bateria 01.wav", "Percussão.wav",
                             "Noise.wav"}) {
        EXPECT_TRUE(is_percussion_track(name)) << name;
    }
    // Words are compared whole: "Kicks" does not match "kick".
    for (const char* name : {"Drumline.wav", "Kicks.wav", "Snares.wav", "Baixo.wav"}) {
        EXPECT_FALSE(is_percussion_track(name)) << name;
    }
}

TEST(PreparedCopies, PruningKeepsOnlyWhatTheKeyAndTempoNeed)
{
    DataFolderScope data;
    TempDir dir;
    Song s = three_track_song(dir.path(), 2, 1.0);
    // Nothing to list yet: pruning without a cache folder does nothing.
    prune_prepared_files(s);

    fs::create_directories(data.data_folder() / "tons");
    // The path depends on the song's current transpose, so it is taken before the key changes to
    // 3.
    const fs::path old_key = *needed_copy(s.tracks[0], s);  // the +2 copy
    touch(old_key);
    s.transpose = 3;
    const fs::path new_key = *needed_copy(s.tracks[0], s);
    touch(new_key);
    const std::string id = *track_identity(s.tracks[0].path);
    // It carries the track's identity and the current key but is not the name the song needs, so
    // pruning must remove it.
    const fs::path leftover = data.data_folder() / "tons" / (id + "_+3_x9000.parcial");
    touch(leftover);
    const fs::path other_song = data.data_folder() / "tons" / "0123456789abcdef_+3.wav";
    touch(other_song);
    fs::create_directories(data.data_folder() / "tons" / (id + "_pasta"));

    prune_prepared_files(s);
    EXPECT_FALSE(fs::exists(old_key));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(new_key));
    EXPECT_TRUE(fs::exists(other_song)) << "copies of other songs are never touched";
    EXPECT_TRUE(fs::exists(data.data_folder() / "tons" / (id + "_pasta"))) << "only files are deleted";

    // Back at the original key and tempo, every copy of the song's tracks goes.
    s.transpose = 0;
    EXPECT_TRUE(pending_renders(s).empty());
    prune_prepared_files(s);
    EXPECT_FALSE(fs::exists(new_key));
    EXPECT_TRUE(fs::exists(other_song));
}

}  // namespace
}  // namespace tavrilen::library
