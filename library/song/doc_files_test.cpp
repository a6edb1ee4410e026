// Every document the library reads from a song folder or the data folder, planted as what it
// must not be: a FIFO nobody writes, a link to /dev/zero, a folder, a file over its limit. Each
// reader answers at once (one that waited would hang the test until its time-out), the song is
// still listed, and a document that is to stay as it is is not replaced.
#include "library/song/doc_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "library/song/app_config.h"
#include "library/song/custom_lyrics.h"
#include "library/song/setlist.h"
#include "library/song/song_edits.h"
#include "library/song/song_library.h"
#include "library/song/testing/library_fixtures.h"
#include "platform/utf8.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using testing::write_tiny_wav;

enum class Plant { fifo, endless, folder, oversize };

/** Every document limit at 1 KB while it lives.  */
class SmallLimits {
public:
    SmallLimits()
    {
        set_song_document_limit(1024);
        for (platform::SizeSetting* s : settings_) s->set(1024);
    }
    ~SmallLimits()
    {
        set_song_document_limit(song_);
        for (std::size_t i = 0; i < std::size(settings_); ++i) settings_[i]->set(saved_[i]);
    }
    SmallLimits(const SmallLimits&) = delete;
    SmallLimits& operator=(const SmallLimits&) = delete;

private:
    std::uint64_t song_ = song_document_limit();
    platform::SizeSetting* settings_[4] = {&custom_lyrics_limit(), &song_id_file_limit(), &config_file_limit(),
                                           &setlist_file_limit()};
    std::uint64_t saved_[4] = {settings_[0]->bytes(), settings_[1]->bytes(), settings_[2]->bytes(),
                               settings_[3]->bytes()};
};

/** Puts the plant at `file`; `oversize` is a valid document of over 1 KB.  */
void plant(const fs::path& file, Plant p, const std::string& oversize)
{
    switch (p) {
    case Plant::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
    case Plant::endless: fs::create_symlink("/dev/zero", file); break;
    case Plant::folder: fs::create_directories(file); break;
    case Plant::oversize: write_text(file, oversize + std::string(2048, '\n')); break;
    }
}

fs::file_type type_of(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type();
}

class HostileDocument : public ::testing::TestWithParam<Plant> {};

TEST_P(HostileDocument, EveryReaderAnswersAtOnceAndWhatMustStayStays)
{
    const Plant p = GetParam();
    SmallLimits limits;
    TempDir root;
    TempDir data;
    const fs::path folder = root / "Musica";
    write_tiny_wav(folder / "Click.wav", 100);
    const fs::path song_json = folder / "song.json";
    const fs::path letra = folder / "letra.json";
    const fs::path id_file = folder / "tavril-id.txt";
    const fs::path config = data / "config.json";
    const fs::path setlist = data / "setlists" / "Culto.json";
    fs::create_directories(setlist.parent_path());
    plant(song_json, p, R"({"version":1,"transpose":2})");
    plant(letra, p, R"({"versao":1,"secoes":{}})");
    plant(id_file, p, "abcdefgh-1234");
    plant(config, p, "{\"version\":1}");
    plant(setlist, p, R"({"version":1,"name":"Culto","songs":[]})");
    const fs::file_type planted = type_of(song_json);
    // A FIFO, a device and a file over the limit are left as they are; a folder cannot be read.
    const bool kept = p != Plant::folder;

    // song.json: the song is listed with the defaults and a warning; a save replaces nothing kept.
    const std::string shown = platform::path_text(song_json);
    const std::string why = p == Plant::folder    ? "nao consegui ler " + shown + ": Is a directory"
                            : p == Plant::oversize ? shown + " e grande demais (3 KB, o limite e 1 KB): deixei o arquivo como esta"
                                                   : shown + " nao e um arquivo comum: deixei o arquivo como esta";
    auto cfg = read_song_config(folder);
    EXPECT_EQ(cfg.ok() ? "ok" : cfg.error().message(), why);
    auto lib = load_library(root.path(), default_role_rules());
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    ASSERT_EQ(lib->songs.size(), 1U);
    EXPECT_EQ(lib->songs[0].transpose, 0);
    EXPECT_EQ(lib->warnings.front(), "Musica: " + why + ". Usando os ajustes padrao.");
    auto saved = save_song_config(folder, SongConfig{});
    EXPECT_FALSE(saved.ok());
    if (kept) {
        EXPECT_EQ(saved.error().message(), why);
    }
    EXPECT_EQ(type_of(song_json), planted);

    // letra.json: no typed lyrics; a write leaves a kept file as it is, with the reason.
    EXPECT_EQ(read_custom_lyrics(folder), CustomLyrics{});
    CustomLyrics typed;
    typed.secoes["1"] = CustomSection{"Verso", 0, "linha"};
    auto written = write_custom_lyrics(folder, typed);
    EXPECT_FALSE(written.ok());
    if (kept) {
        const std::string quoted = "'" + platform::path_text(letra) + "'";
        EXPECT_EQ(written.error().message(),
                  p == Plant::oversize ? quoted + " e grande demais (3 KB, o limite e 1 KB): deixei o arquivo como esta"
                                       : quoted + " nao e um arquivo comum: deixei o arquivo como esta");
    }
    EXPECT_EQ(type_of(letra), planted);

    // tavril-id.txt holds no valid id: a new one is made (over a folder it cannot be written).
    const std::string id = song_id(folder);
    if (p == Plant::folder) {
        EXPECT_EQ(id, name_based_song_id(folder));
    } else {
        EXPECT_NE(id, "abcdefgh-1234");
        EXPECT_EQ(read_text(id_file), id + "\n");
    }

    // config.json: the defaults and one warning.
    const ConfigLoad load = load_config(config);
    EXPECT_EQ(load.config, AppConfig{});
    ASSERT_EQ(load.warnings.size(), 1U);
    EXPECT_TRUE(load.warnings[0].starts_with("nao consegui ler " + platform::path_text(config))) << load.warnings[0];

    // A setlist that cannot be read is refused, and the listing passes over it.
    auto loaded = load_setlist(setlist);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().message().starts_with("nao consegui ler " + platform::path_text(setlist) + ": "))
        << loaded.error().message();
    EXPECT_TRUE(list_setlists(setlist.parent_path()).empty());
}

std::string plant_name(const ::testing::TestParamInfo<Plant>& info)
{
    static const char* const names[] = {"Fifo", "LinkToDevZero", "Folder", "OverTheLimit"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Plants, HostileDocument,
                         ::testing::Values(Plant::fifo, Plant::endless, Plant::folder, Plant::oversize), plant_name);

TEST(WriteViaTemp, ALeftoverTemporaryFileIsReplacedNotWrittenThrough)
{
    TempDir dir;
    const fs::path target = dir / "letra.json";
    const fs::path temp = dir / "letra.json.tmp";
    write_text(dir / "elsewhere.txt", "de outra pessoa");
    fs::create_symlink(dir / "elsewhere.txt", temp);
    ASSERT_TRUE(write_via_temp(target, temp, "novo", TempOnFailure::keep).ok());
    EXPECT_EQ(read_text(target), "novo");
    EXPECT_EQ(read_text(dir / "elsewhere.txt"), "de outra pessoa");

    ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0);  // nobody reads it: opening it to write would wait
    ASSERT_TRUE(write_via_temp(target, temp, "outro", TempOnFailure::keep).ok());
    EXPECT_EQ(read_text(target), "outro");
}

}  // namespace
}  // namespace tavrilen::library
