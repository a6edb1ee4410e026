/*
 * Exercises the song document savers, the atomic write and the track matching against real files
 * in temporary folders. The document tests put a song.json in place, run a saver, and then compare
 * both the returned result and the bytes or fields left on disk, since a refused save must leave
 * the old document as it was. The size test also changes a setting shared by the process and has
 * to put it back. The matching tests need no files and run mostly from a table.
 */
#include "library/song/song_edits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "library/song/testing/library_fixtures.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(SongEdits, AnEditCreatesTheDocumentFromTheDefaults)
{
    TempDir dir;
    ASSERT_TRUE(save_song_click_sub(dir.path(), 3).ok());
    // Comparing the whole record shows that the edit left the other fields at their defaults.
    SongConfig expected;
    expected.click_sub = 3;
    EXPECT_EQ(read_song_config(dir.path()).value_or({}), expected);

    ASSERT_TRUE(save_song_count_in(dir.path(), true).ok());
    EXPECT_FALSE(read_song_config(dir.path())->map.no_count_in);
    ASSERT_TRUE(save_song_count_in(dir.path(), false).ok());
    EXPECT_TRUE(read_song_config(dir.path())->map.no_count_in);
}

TEST(SongEdits, ArrangementsAreReplacedInPlaceOrAppended)
{
    TempDir dir;
    SongConfig cfg;
    cfg.map.arrangements = {{"Original", {}}, {"Curta", {}}};
    // `active` is an index: 1 means "Curta", and it must still be 1 after the replacement and the
    // append.
    cfg.map.active = 1;
    ASSERT_TRUE(write_song_config(dir.path(), cfg).ok());

    const Arrangement curta{"Curta", {{1, 2, std::nullopt, true}}};
    bool replaced = false;
    ASSERT_TRUE(save_song_arrangement(dir.path(), "Curta", curta, replaced).ok());
    EXPECT_TRUE(replaced);
    bool appended = false;
    // The lookup is case-sensitive, so "curta" does not find "Curta" and is added at index 2, with
    // the flag left false.
    ASSERT_TRUE(save_song_arrangement(dir.path(), "curta", Arrangement{"curta", {}}, appended).ok());
    EXPECT_FALSE(appended);
    auto back = read_song_config(dir.path());
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->map.arrangements.size(), 3U);
    EXPECT_EQ(back->map.arrangements[1], curta);
    EXPECT_EQ(back->map.arrangements[2].name, "curta");
    EXPECT_EQ(back->map.active, 1U);
}

// Both threads rewrite the same document but change different fields. If one read before the
// other's write and wrote after it, a field would fall back to the previous round: in round 5,
// transpose 4 or group "G4". The values differ per round so that such a loss shows up.
TEST(SongEdits, ConcurrentEditsOfOneSongKeepBothChanges)
{
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
        // `transpose` climbs to 19 here, which works because the saver stores it without a range
        // check; build_song limits it to 12 later.
        std::thread a([&] { ASSERT_TRUE(save_song_transpose_speed(dir.path(), static_cast<std::int8_t>(round), 1.1).ok()); });
        std::thread b([&] { ASSERT_TRUE(save_song_groups(dir.path(), {GroupCfg{"G" + std::to_string(round), {}, 1.0F, false}}).ok()); });
        a.join();
        b.join();
        auto cfg = read_song_config(dir.path());
        ASSERT_TRUE(cfg.ok());
        EXPECT_EQ(cfg->transpose, round);
        ASSERT_EQ(cfg->groups.size(), 1U);
        EXPECT_EQ(cfg->groups[0].name, "G" + std::to_string(round));
    }
}

TEST(SongEdits, AnInvalidDocumentIsNeitherEditedNorReplacedSilently)
{
    TempDir dir;
    // This is well-formed JSON with a string where a number belongs, so the parser rejects it, not
    // the file read.
    const std::string broken = R"({"version":1,"transpose":"x"})";
    write_text(dir / "song.json", broken);
    auto r = save_song_groups(dir.path(), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), platform::path_text(dir / "song.json") +
                                       " invalido: invalid type: string \"x\", expected i8");
    EXPECT_EQ(read_text(dir / "song.json"), broken);

    // A whole save keeps the broken document aside first.
    SongConfig cfg;
    cfg.transpose = 5;
    ASSERT_TRUE(save_song_config(dir.path(), cfg).ok());
    EXPECT_EQ(read_text(dir / "song.json.bad"), broken);
    EXPECT_EQ(read_song_config(dir.path())->transpose, 5);

    // When it cannot be kept aside, nothing is written.
    write_text(dir / "song.json", broken);
    // The file from the earlier save must go first, because create_directories cannot make a
    // directory where a file stands. The non-empty directory then blocks the copy.
    fs::remove(dir / "song.json.bad");
    fs::create_directories(dir / "song.json.bad" / "in-the-way");
    EXPECT_FALSE(save_song_config(dir.path(), cfg).ok());
    EXPECT_EQ(read_text(dir / "song.json"), broken);
}

TEST(SongEdits, ANewerDocumentIsNeverOverwritten)
{
    TempDir dir;
    // Version 2 is one above what the program understands. Such a document is not treated as
    // broken, hence the check below that no ".bad" copy appears.
    const std::string newer = R"({"version":2,"map":{"whatever":true}})";
    write_text(dir / "song.json", newer);
    auto r = save_song_config(dir.path(), SongConfig{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), platform::path_text(dir / "song.json") +
                                       " e de uma versao mais nova (2) que este programa entende (1)");
    EXPECT_EQ(read_text(dir / "song.json"), newer);
    EXPECT_FALSE(fs::exists(dir / "song.json.bad"));
    // A field edit is refused too, already at its read, before the lambda runs.
    EXPECT_FALSE(save_song_click_sub(dir.path(), 2).ok());
    EXPECT_EQ(read_text(dir / "song.json"), newer);
}

TEST(SongEdits, ADocumentOverTheLimitIsNeitherReadNorReplaced)
{
    TempDir dir;
    SongConfig big;
    // Forty default entries are enough to take the document past the 1024 bytes that the test sets
    // as its limit.
    for (int i = 0; i < 40; ++i) big.tracks["faixa " + std::to_string(i) + ".wav"] = TrackCfg{};
    ASSERT_TRUE(write_song_config(dir.path(), big).ok());
    const std::string stored = read_text(dir / "song.json").value_or("");
    ASSERT_GT(stored.size(), 1024U);

    const std::uint64_t limit = song_document_limit();
    set_song_document_limit(1024);
    // The size in the message is rounded up to whole KB: 1025 bytes give (1025 + 1023) / 1024 = 2.
    const std::string refused = platform::path_text(dir / "song.json") + " e grande demais (" +
                                std::to_string((stored.size() + 1023) / 1024) +
                                " KB, o limite e 1 KB): deixei o arquivo como esta";
    auto read = read_song_config(dir.path());
    EXPECT_EQ(read.ok() ? "ok" : read.error().message(), refused);
    auto saved = save_song_config(dir.path(), SongConfig{});
    EXPECT_EQ(saved.ok() ? "ok" : saved.error().message(), refused);
    EXPECT_FALSE(save_song_click_sub(dir.path(), 2).ok());
    EXPECT_EQ(read_text(dir / "song.json"), stored);
    EXPECT_FALSE(fs::exists(dir / "song.json.bad"));

    set_song_document_limit(stored.size());  // at the limit it is read
    EXPECT_TRUE(read_song_config(dir.path()).ok());
    // The old limit is put back for the tests that follow. From the change to this line the checks
    // are EXPECT, not ASSERT, so a failed one still gets here.
    set_song_document_limit(limit);
}

TEST(SongEdits, WriteAtomicRemovesItsTemporaryFileWhenTheRenameFails)
{
    TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "cifra.txt", "C G Am F").ok());
    EXPECT_EQ(read_text(dir / "cifra.txt"), "C G Am F");
    // A file cannot be renamed over a directory, so the temporary file gets written and the last
    // step fails.
    fs::create_directories(dir / "blocked" / "inside");
    EXPECT_FALSE(write_atomic(dir / "blocked", "x").ok());
    EXPECT_FALSE(fs::exists(dir / "blocked.tmp"));
    EXPECT_TRUE(fs::is_directory(dir / "blocked" / "inside"));
}

TEST(SongEdits, MatchesStoredSettingsToFolderFiles)
{
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::vector<std::string> files;
        std::vector<bool> is_new;
        std::vector<std::pair<std::string, std::string>> changes;
        std::vector<std::string> vanished;
    };
    // The columns are the stored names, the folder's files, then the expected is_new, name_changes
    // and vanished. "Voz.backup" keeps its whole name as stem, which differs from the stem "Voz"
    // of "Voz.wav", so the file is new and the entry vanishes.
    const Case cases[] = {
        {"case change", {"Baixo.wav", "Click.wav"}, {"baixo.WAV", "Click.wav"}, {false, false},
         {{"Baixo.wav", "baixo.WAV"}}, {}},
        {"extension change", {"Guia.wav"}, {"Guia.mp3"}, {false}, {{"Guia.wav", "Guia.mp3"}}, {}},
        {"long extension is no stem", {"Voz.backup"}, {"Voz.wav"}, {true}, {}, {"Voz.backup"}},
        {"exact wins", {"bass.wav", "Bass.wav"}, {"Bass.wav"}, {false}, {}, {"bass.wav"}},
        {"accents fold", {"Pr\xC3\xA9.wav"}, {"pre.wav"}, {false}, {{"Pr\xC3\xA9.wav", "pre.wav"}}, {}},
    };
    for (const auto& c : cases) {
        SongConfig cfg;
        float volume = 0.1F;
        // `volume += 0.1F` gives successive entries their own volume, about 0.2 and then 0.3.
        for (const auto& s : c.stored) cfg.tracks[s] = TrackCfg{volume += 0.1F, 0, false, false, std::nullopt};
        const TrackMatch m = match_track_settings(cfg, c.files);
        EXPECT_EQ(m.is_new, c.is_new) << c.name;
        EXPECT_EQ(m.name_changes, c.changes) << c.name;
        EXPECT_EQ(m.vanished, c.vanished) << c.name;
        ASSERT_EQ(m.configs.size(), c.files.size()) << c.name;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            if (c.is_new[i]) {
                EXPECT_EQ(m.configs[i], TrackCfg{}) << c.name;
            }
        }
    }
    // The table does not compare the settings of matched files. Here the volume tells which of two
    // names that differ only in case supplied them: 0.7 belongs to the exact one.
    SongConfig cfg;
    cfg.tracks["bass.wav"].volume = 0.5F;
    cfg.tracks["Bass.wav"].volume = 0.7F;
    EXPECT_EQ(match_track_settings(cfg, {"Bass.wav"}).configs.at(0).volume, 0.7F);
}

}  // namespace
}  // namespace tavrilen::library
