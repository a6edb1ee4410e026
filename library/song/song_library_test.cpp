/*
 * Checks scanning, song building, playback look-ups, saving and song ids, mostly against real
 * files in temporary folders. A typical test writes tiny WAV files, stores a SongConfig with
 * write_song_config, calls load_library and then examines the resulting Song and the warnings. The
 * stored document must therefore be on disk before the load, and later edits to the local
 * SongConfig don't reach the loaded song. Warning texts and their order are compared exactly, so
 * rewording a message in the library means changing it here too. One test changes the document
 * size limit, which outlives the test body, and puts it back itself.
 */
#include "library/song/song_library.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "library/song/click_cache.h"
#include "library/song/prepared.h"
#include "library/song/song_edits.h"
#include "library/song/testing/library_fixtures.h"
#include "library/song/testing/unprivileged.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::DataFolderScope;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using testing::write_tiny_wav;

// Keeps the order of the files, so comparing the result with a list of names checks the sorting as
// well as the selection.
std::vector<std::string> names_of(const std::vector<TrackFile>& files)
{
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
}

// Mixes accepted and refused entries in one tree, so a single scan shows each rule for skipping.
// The exact folder count matters: an entry let in by mistake makes it fail before the indexed
// checks run.
TEST(SongLibrary, ScansSongFoldersOneLevelDeep)
{
    TempDir root;
    write_tiny_wav(root / "Musica 10" / "a.wav", 10);
    write_tiny_wav(root / "musica 2" / "Take 10.wav", 10);
    write_tiny_wav(root / "musica 2" / "take 9.WAV", 10);
    write_tiny_wav(root / "musica 2" / "Take 9b.mp3", 10);
    write_text(root / "musica 2" / "notes.txt", "x");
    write_tiny_wav(root / "musica 2" / ".hidden.wav", 10);
    write_tiny_wav(root / "musica 2" / "~$lock.wav", 10);
    write_tiny_wav(root / "musica 2" / "sub" / "deep.wav", 10);
    // A directory with an audio ending and a link to an accepted track: the names fit, but neither
    // is a regular file of the folder. Following the link would give "musica 2" a fourth track.
    fs::create_directories(root / "musica 2" / "dir.wav");
    fs::create_symlink(root / "musica 2" / "Take 10.wav", root / "musica 2" / "link.wav");
    // Two spellings of the loop folder are skipped, while "Loops 2" stays a song because the whole
    // name has to match, not just its beginning.
    write_tiny_wav(root / "Loops" / "l.wav", 10);
    write_tiny_wav(root / "LOOPS" / "l.wav", 10);
    write_tiny_wav(root / "Loops 2" / "l.wav", 10);
    write_tiny_wav(root / ".git" / "l.wav", 10);
    write_text(root / "Vazia" / "leia.txt", "x");
    write_tiny_wav(root / "So ocultos" / ".a.wav", 10);
    write_tiny_wav(root / "root-file.wav", 10);
    // Points at a valid song folder, so following it would list the tracks of "Musica 10" a second
    // time under the name "Atalho".
    fs::create_directory_symlink(root / "Musica 10", root / "Atalho");

    auto scan = scan_library(root.path());
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    ASSERT_EQ(scan->folders.size(), 3U);
    EXPECT_EQ(scan->folders[0].name, "Loops 2");
    EXPECT_EQ(scan->folders[1].name, "musica 2");
    EXPECT_EQ(scan->folders[2].name, "Musica 10");
    // Numbers compare by value and letters without case, giving 9, 9b, 10. Plain byte order would
    // put "Take 10.wav" first and "take 9.WAV" last.
    EXPECT_EQ(names_of(scan->folders[1].files), (std::vector<std::string>{"take 9.WAV", "Take 9b.mp3", "Take 10.wav"}));
    EXPECT_EQ(scan->empty_folders, (std::vector<std::string>{"So ocultos", "Vazia"}));

    auto missing = scan_library(root / "nada");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "a pasta das musicas '" + platform::path_text(root / "nada") + "' nao existe ou nao e uma pasta");
    EXPECT_FALSE(scan_library(root / "root-file.wav").ok());
}

// The load runs without the right to read two of the folders. It has to succeed with the readable
// song, and a closed folder must show up as a warning, not as an empty folder.
TEST(SongLibrary, AFolderTheUserMayNotReadIsNamedOnceAndTheOtherSongsStay)
{
    TempDir root;
    // Both guide languages are present so that "Hino" adds no missing-guide warning to the text
    // compared at the end.
    write_tiny_wav(root / "Hino" / "Guia PT.wav", 10);
    write_tiny_wav(root / "Hino" / "Guide EN.wav", 10);
    write_tiny_wav(root / "Trancada" / "Click.wav", 10);
    write_text(root / "Vazia" / "leia.txt", "x");
    fs::create_directory(root / "lost+found");
    // As root, root-owned folders of mode 0700, as an ext4 drive's "lost+found" is; as another
    // user, folders of mode 0.
    const fs::perms closed = ::geteuid() == 0 ? fs::perms::owner_all : fs::perms::none;
    fs::permissions(root / "lost+found", closed);
    fs::permissions(root / "Trancada", closed);
    // The songs folder itself must stay open to group and others. Otherwise the whole load would
    // fail, instead of just the two closed folders being left out.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);

    // The closure tells its outcome as one text, with the prefix "skip: " when the other user
    // cannot reach the temporary folder at all. The checks on that text are made outside, after
    // the permissions are back.
    const std::string seen = testing::as_unprivileged_user(root / "lost+found", [&] {
        if (::access(root.path().c_str(), R_OK | X_OK) != 0) return std::string("skip: the temporary folder is closed");
        std::ostringstream out;
        auto lib = load_library(root.path(), default_role_rules());
        if (!lib) return "error " + lib.error().message();
        for (const auto& song : lib->songs) out << "song " << song.name << "\n";
        for (const auto& empty : lib->empty_folders) out << "empty " << empty << "\n";
        for (const auto& w : lib->warnings) out << "warning " << w << "\n";
        return out.str();
    });
    // Comes before the skip and the comparison because GTEST_SKIP returns from the test at once.
    // Left at mode 0, the folders could not be listed or emptied by their ordinary owner.
    fs::permissions(root / "lost+found", fs::perms::owner_all);
    fs::permissions(root / "Trancada", fs::perms::owner_all);
    if (seen.starts_with("skip: ")) GTEST_SKIP() << seen;
    const std::string at = platform::path_text(root.path());
    EXPECT_EQ(seen, "song Hino\nempty Vazia\n"
                    "warning nao consegui ler " + at + "/lost+found: Permission denied\n"
                    "warning nao consegui ler " + at + "/Trancada: Permission denied\n");
}

// One load covers three songs: "Culto" with stored settings that need correcting, "Sem guia" with
// no document, and "Quebrada" with a document that cannot be parsed but which still yields a song.
TEST(SongLibrary, BuildsSongsWithRolesStoredMixAndWarnings)
{
    TempDir root;
    for (const char* f : {"baixo.WAV", "Click.wav", "Guia PT.wav", "Teclas.wav", "guia pt guia en.wav"}) {
        write_tiny_wav(root / "Culto" / f, 100);
    }
    write_tiny_wav(root / "Sem guia" / "Violao.wav", 100);
    write_tiny_wav(root / "Quebrada" / "x.wav", 100);
    write_text(root / "Quebrada" / "song.json", R"({"version":1,"transpose":"alto"})");

    SongConfig cfg;
    // Differs from the file "baixo.WAV" only in letter case, so the settings move to that file
    // with a warning. "Velho.wav" has no such counterpart and is reported as gone.
    cfg.tracks["Baixo.wav"] = TrackCfg{0.5F, 0.25F, true, false, std::nullopt};
    cfg.tracks["Velho.wav"] = TrackCfg{};
    cfg.tracks["Teclas.wav"] = TrackCfg{0.7F, 0.0F, false, false, TrackRole::guide(Lang::En)};
    // All three values lie outside what a song accepts. After the load, transpose -20 has become
    // -12, speed 1.23456 has become 1.2, and click_sub 7 has fallen back to 1 rather than to the
    // nearest limit.
    cfg.transpose = -20;
    cfg.speed = 1.23456;
    cfg.click_sub = 7;
    ASSERT_TRUE(write_song_config(root / "Culto", cfg).ok());

    auto lib = load_library(root.path(), default_role_rules());
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    ASSERT_EQ(lib->songs.size(), 3U);
    const Song* culto = find_song(*lib, "CULTO");
    ASSERT_NE(culto, nullptr);
    ASSERT_EQ(culto->tracks.size(), 5U);
    const SongTrack& baixo = culto->tracks[0];
    EXPECT_EQ(baixo.file, "baixo.WAV");
    EXPECT_EQ(baixo.volume, 0.5F);
    EXPECT_TRUE(baixo.mute);
    EXPECT_EQ(baixo.role, TrackRole::vs());
    // Looks a track up by exact file name. ADD_FAILURE records the miss without leaving the
    // lambda, so a reference must still be returned; the first track exists because the count was
    // asserted above.
    const auto track = [&](std::string_view file) -> const SongTrack& {
        for (const auto& t : culto->tracks) {
            if (t.file == file) return t;
        }
        ADD_FAILURE() << file;
        return culto->tracks[0];
    };
    EXPECT_EQ(track("Click.wav").role, TrackRole::click());
    EXPECT_EQ(track("Click.wav").volume, 1.2589254F);  // new click: +2 dB
    EXPECT_EQ(track("Guia PT.wav").role, TrackRole::guide(Lang::Pt));
    EXPECT_EQ(track("guia pt guia en.wav").volume, 1.2589254F);
    EXPECT_TRUE(track("guia pt guia en.wav").ambiguous);
    EXPECT_EQ(track("Teclas.wav").role, TrackRole::guide(Lang::En));  // stored role wins
    EXPECT_EQ(track("Teclas.wav").detected_role, TrackRole::vs());
    // The stored volume stays at 0.7 although the track is now a guide: the +2 dB start applies to
    // tracks without stored settings.
    EXPECT_EQ(track("Teclas.wav").volume, 0.7F);
    EXPECT_EQ(culto->transpose, -12);
    EXPECT_EQ(culto->speed, 1.2);
    EXPECT_EQ(culto->click_sub, 1);
    // The order is fixed: moved settings, stale settings, then ambiguous names. No guide is
    // reported missing, since "Guia PT.wav" serves Portuguese and the stored role of "Teclas.wav"
    // serves English.
    EXPECT_EQ(culto->warnings,
              (std::vector<std::string>{"'baixo.WAV' recebeu os ajustes guardados de 'Baixo.wav'",
                                        "os ajustes de 'Velho.wav' foram guardados, mas o arquivo nao esta mais na pasta",
                                        "'guia pt guia en.wav' casa com os nomes de guia dos dois idiomas; foi tratada "
                                        "como guia em portugues"}));
    const Song* sem_guia = find_song(*lib, "sem guia");
    ASSERT_NE(sem_guia, nullptr);
    EXPECT_EQ(sem_guia->tracks[0].volume, 1.0F);
    EXPECT_EQ(sem_guia->warnings, (std::vector<std::string>{"esta musica nao tem faixa de guia em portugues",
                                                            "esta musica nao tem faixa de guia em ingles"}));
    EXPECT_EQ(lib->warnings.at(0), "Culto: 'baixo.WAV' recebeu os ajustes guardados de 'Baixo.wav'");
    const std::string broken = "Quebrada: " + platform::path_text(root / "Quebrada" / "song.json") +
                               " invalido: invalid type: string \"alto\", expected i8. Usando os ajustes padrao.";
    EXPECT_NE(std::find(lib->warnings.begin(), lib->warnings.end(), broken), lib->warnings.end());
    EXPECT_EQ(find_song(*lib, "nao existe"), nullptr);
}

// 60 stale settings and 2 missing guides make 62 warnings. The first 50 are kept and one closing
// line counts the other 12, hence 51 entries.
TEST(SongLibrary, OneSongKeepsFiftyWarningsAndCountsTheRest)
{
    TempDir root;
    write_tiny_wav(root / "Velha" / "Violao.wav", 100);
    SongConfig cfg;
    // Starting at 100 gives every name three digits, so text order and number order agree and
    // warning index 49 is surely "sumiu 149.wav".
    for (int i = 0; i < 60; ++i) cfg.tracks["sumiu " + std::to_string(100 + i) + ".wav"] = TrackCfg{};
    ASSERT_TRUE(write_song_config(root / "Velha", cfg).ok());

    auto lib = load_library(root.path(), default_role_rules());
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    const std::vector<std::string>& warnings = lib->songs.at(0).warnings;
    ASSERT_EQ(warnings.size(), 51U);  // 60 stale settings and two missing guides
    EXPECT_EQ(warnings[49], "os ajustes de 'sumiu 149.wav' foram guardados, mas o arquivo nao esta mais na pasta");
    EXPECT_EQ(warnings[50], "\u2026 e mais 12 avisos");
    EXPECT_EQ(lib->warnings.size(), 51U);
    EXPECT_EQ(lib->warnings.back(), "Velha: \u2026 e mais 12 avisos");
}

TEST(SongLibrary, ADocumentOverTheLimitListsTheSongWithAWarning)
{
    TempDir root;
    write_tiny_wav(root / "Grande" / "Guia PT.wav", 100);
    write_tiny_wav(root / "Grande" / "Guide EN.wav", 100);
    SongConfig cfg;
    cfg.transpose = 3;
    for (int i = 0; i < 40; ++i) cfg.tracks["faixa " + std::to_string(i) + ".wav"] = TrackCfg{};
    ASSERT_TRUE(write_song_config(root / "Grande", cfg).ok());
    // Rounds up to whole KB as the message does: 2500 bytes would give (2500 + 1023) / 1024 = 3.
    const std::string kb = std::to_string((fs::file_size(root / "Grande" / "song.json") + 1023) / 1024);

    // The limit is lowered only after the document is written and restored before the first
    // assertion, because a failing ASSERT returns early and would leave 1 KB in force for later
    // tests.
    const std::uint64_t limit = song_document_limit();
    set_song_document_limit(1024);
    auto lib = load_library(root.path(), default_role_rules());
    set_song_document_limit(limit);
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    ASSERT_EQ(lib->songs.size(), 1U);
    EXPECT_EQ(lib->songs[0].transpose, 0);  // the defaults
    // The read failure goes into the library's list alone; the song's own list stays empty, as
    // both guides are present.
    EXPECT_TRUE(lib->songs[0].warnings.empty());
    EXPECT_EQ(lib->warnings, (std::vector<std::string>{"Grande: " + platform::path_text(root / "Grande" / "song.json") +
                                                       " e grande demais (" + kb + " KB, o limite e 1 KB): deixei o "
                                                       "arquivo como esta. Usando os ajustes padrao."}));
}

TEST(SongLibrary, SpeedLimits)
{
    struct Case {
        double stored;
        double speed;
    };
    // Speeds are rounded to four decimals and held to a lower limit of 0.8, so 0.912345 gives
    // 0.9123 and 1.00005 rounds up to 1.0001. NaN becomes 1.0; it needs its own case because every
    // ordering comparison with it is false.
    for (const Case c : {Case{0.912345, 0.9123}, Case{0.5, 0.8}, Case{std::nan(""), 1.0}, Case{1.00005, 1.0001}}) {
        SongConfig cfg;
        cfg.speed = c.stored;
        EXPECT_EQ(build_song(SongFolder{"x", "/x", {}}, default_role_rules(), cfg).speed, c.speed) << c.stored;
    }
}

TEST(SongLibrary, RowArrangementIsTemporaryAndNotSaved)
{
    TempDir root;
    write_tiny_wav(root / "S" / "Guia PT.wav", 100);
    write_tiny_wav(root / "S" / "Baixo.wav", 100);
    SongConfig cfg;
    // The grid and section 1 are what let the row arrangement be accepted later. Active index 1 is
    // deliberately not the default 0, so restoring it can be told apart from resetting it.
    cfg.map.grid.emplace().bpm = 120;
    cfg.map.grid->beats_per_bar = 4;
    cfg.map.grid->sample_rate = 44100;
    cfg.map.sections = {{1, "A", 0, 4}};
    cfg.map.arrangements = {{"Original", {}}, {"Outra", {}}};
    cfg.map.active = 1;
    cfg.groups = {GroupCfg{"G", {"Baixo.wav"}, 1.0F, false}};
    cfg.tracks["Guia PT.wav"].mute = true;
    ASSERT_TRUE(write_song_config(root / "S", cfg).ok());
    auto lib = load_library(root.path(), default_role_rules());
    ASSERT_TRUE(lib.ok());
    Song song = lib->songs.at(0);

    // Refused for an empty list, then for the unknown section 9. The count of three arrangements
    // checked below also shows that neither refusal left anything behind.
    EXPECT_FALSE(apply_row_arrangement(song, {}));
    EXPECT_FALSE(apply_row_arrangement(song, {Item{9, 1, std::nullopt, false}}));
    ASSERT_TRUE(apply_row_arrangement(song, {Item{1, 2, std::nullopt, false}}));
    // Replaces the first row arrangement instead of adding another: repeat is 3, not 2.
    // saved_active must stay 1; remembering the active index again here would store 2, the
    // temporary arrangement itself.
    ASSERT_TRUE(apply_row_arrangement(song, {Item{1, 3, std::nullopt, false}}));
    ASSERT_EQ(song.map.arrangements.size(), 3U);
    EXPECT_EQ(song.map.arrangements[2].name, "Neste setlist");
    EXPECT_EQ(song.map.arrangements[2].items[0].repeat, 3U);
    EXPECT_EQ(song.map.active, 2U);
    EXPECT_EQ(song.saved_active, 1U);

    // The engine plays the guide muted for English and the bass at a new volume.
    auto guide = std::make_shared<engine::StripControls>();
    guide->mute = false;
    auto bass = std::make_shared<engine::StripControls>();
    bass->volume = 0.25F;
    bass->pan = -0.5F;
    bass->mute = true;
    // Each path pairs with the strip at the same index in the mix. "other.wav" belongs to no track
    // of the song, so its strip must add no entry and the saved document keeps two tracks.
    const std::vector<fs::path> paths{root / "S" / "Baixo.wav", root / "S" / "Guia PT.wav", root / "S" / "other.wav"};
    const std::vector<std::shared_ptr<engine::StripControls>> mix{bass, guide, bass};
    const SongConfig saved = song_config_from_mix(song, paths, mix, Lang::En, 0.9F);
    EXPECT_EQ(saved.map.arrangements.size(), 2U);
    EXPECT_EQ(saved.map.active, 1U);
    EXPECT_EQ(saved.groups, cfg.groups);
    EXPECT_EQ(saved.vs_master, 0.9F);
    // The third value is mute, the fourth solo. The empty role shows that a role merely detected
    // from the name is not saved as a chosen one.
    EXPECT_EQ(saved.tracks.at("Baixo.wav"), (TrackCfg{0.25F, -0.5F, true, false, std::nullopt}));
    EXPECT_TRUE(saved.tracks.at("Guia PT.wav").mute);  // the other language's guide keeps its mute
    EXPECT_EQ(saved.tracks.size(), 2U);
}

// The same loaded song is asked twice, before and after the copies exist. The answers differ, so
// play_tracks looks at the disk on each call and the song need not be reloaded once a copy is
// ready.
TEST(SongLibrary, PlayFilesPreparedCopiesAndSubdividedClicks)
{
    DataFolderScope data;
    TempDir root;
    write_tiny_wav(root / "S" / "Baixo.wav", 100);
    write_tiny_wav(root / "S" / "Bateria.wav", 100);
    write_tiny_wav(root / "S" / "Click.wav", 100);
    SongConfig cfg;
    cfg.transpose = 3;
    cfg.click_sub = 3;
    ASSERT_TRUE(write_song_config(root / "S", cfg).ok());
    auto lib = load_library(root.path(), default_role_rules());
    ASSERT_TRUE(lib.ok());
    const Song& song = lib->songs.at(0);

    // Nothing prepared yet: every track plays its own file.
    auto tracks = play_tracks(song);
    ASSERT_EQ(tracks.size(), 3U);
    EXPECT_EQ(tracks[0], (PlayTrack{root / "S" / "Baixo.wav", engine::StripKind::Vs}));
    EXPECT_EQ(tracks[2], (PlayTrack{root / "S" / "Click.wav", engine::StripKind::Click}));

    // The key copy of the pitched track and the subdivided click appear.
    const auto key_copy = prepared_file_path(root / "S" / "Baixo.wav", 3, 1.0);
    ASSERT_TRUE(key_copy);
    EXPECT_TRUE(platform::path_text(key_copy->filename()).ends_with("_+3.wav"));
    write_tiny_wav(*key_copy, 10);
    const auto click_copy = subdivided_click_path(root / "S" / "Click.wav", 3);
    ASSERT_TRUE(click_copy);
    EXPECT_EQ(click_copy->parent_path(), data.data_folder() / "clique");
    write_tiny_wav(*click_copy, 10);
    tracks = play_tracks(song);
    EXPECT_EQ(tracks[0].path, *key_copy);
    EXPECT_EQ(tracks[1].path, root / "S" / "Bateria.wav");  // percussion keeps its key
    EXPECT_EQ(tracks[2].path, *click_copy);

    EXPECT_EQ(find_track_by_path(song, root / "S" / "Bateria.wav"), &song.tracks[1]);
    // The extra "." component makes the path text differ from the stored one, so this passes only
    // when paths are compared by component.
    EXPECT_EQ(find_track_by_path(song, key_copy->parent_path() / "." / key_copy->filename()), &song.tracks[0]);
    EXPECT_EQ(find_track_by_path(song, *click_copy), &song.tracks[2]);
    EXPECT_EQ(find_track_by_path(song, root / "S" / "outro.wav"), nullptr);
    EXPECT_EQ(click_substitute(root / "S" / "Click.wav", 1), root / "S" / "Click.wav");
    EXPECT_EQ(click_substitute(root / "S" / "Click.wav", 4), root / "S" / "Click.wav");  // no copy for 4
}

TEST(SongLibrary, SongIds)
{
    TempDir dir;
    write_text(dir / "a" / "tavril-id.txt", "  abc-123-XYZ  \n");
    EXPECT_EQ(song_id(dir / "a"), "abc-123-XYZ");
    // "short" has 5 characters, under the minimum of 8; "bad_id_name" is long enough but contains
    // underscores. Both are overwritten by a new id of 32 hex digits, which the second call reads
    // back unchanged.
    for (const char* bad : {"short", "bad_id_name"}) {
        write_text(dir / "b" / "tavril-id.txt", bad);
        const std::string id = song_id(dir / "b");
        EXPECT_EQ(id.size(), 32U) << bad;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(read_text(dir / "b" / "tavril-id.txt"), id + "\n");
        EXPECT_EQ(song_id(dir / "b"), id);
    }
    fs::create_directories(dir / "c");
    // A made id does not depend on the folder's name: once the file is removed, the same folder
    // gets a different one. Anything keyed by the old id no longer matches.
    const std::string first = song_id(dir / "c");
    fs::remove(dir / "c" / "tavril-id.txt");
    EXPECT_NE(song_id(dir / "c"), first);

    // A folder where the id cannot be written falls back to the name-based id.
    fs::create_directories(dir / "abc" / "tavril-id.txt");
    // A directory occupies the file's name, so the id can be neither read nor written there.
    EXPECT_EQ(song_id(dir / "abc"), "nome-fc182483ee0806dc");
    // The root path has no last component, so only the closing 0xFF byte is hashed.
    EXPECT_EQ(name_based_song_id("/"), "nome-af64724c8602eb6e");
    // "ABC" folds to "abc" and gives the same id as above. The parent path plays no part, so
    // equally named folders in different places share a fallback id.
    EXPECT_EQ(name_based_song_id(dir / "ABC"), "nome-fc182483ee0806dc");
}

}  // namespace
}  // namespace tavrilen::library
