/*
 * Builds small zips in a temporary folder and runs them through the same path a real one takes:
 * check_upload_zip reads the directory and lists the entries to keep, then ZipReader::unpack
 * writes a listed entry to disk. The check tests compare the suggested song name, the kept and
 * skipped entries and the refusal texts. The unpack tests compare bytes, or damage a zip after it
 * is made and expect an error with no file left behind. Each test makes its own folder, so no
 * files are shared between tests.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/testing/cloud_fixture.h"
#include "app/cloud/testing/zip_maker.h"
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::patch_first_entry;
using testing::read_text;
using testing::TempDir;
using testing::ZipField;
using testing::ZipItem;

// One row of the table below. An empty `entries` marks a row whose check must fail, and `name` is
// then compared with the error message; `skipped` is not looked at in such a row.
struct CheckCase {
    const char* what;
    const char* zip_name;
    std::vector<ZipItem> items;
    const char* name;                      // the derived name, or the error text
    std::vector<std::string> entries;      // kept file names, in order
    std::vector<std::string> skipped = {};  // entries left out for their names
};

// Gives every name the same one-byte body, since the rows built from it test names only. A name
// ending in "/" stands for a folder.
std::vector<ZipItem> names(std::initializer_list<const char*> list)
{
    std::vector<ZipItem> items;
    for (const char* n : list) items.push_back({n, "x"});
    return items;
}

TEST(ZipCheck, KeepsEntriesAndDerivesTheName)
{
    // One byte over kLongestEntryName (252 + 4 = 256). The limit applies to the last piece of the
    // path, so the "S/" in front does not count towards it, while the skipped text still quotes
    // the whole entry name.
    const std::string long_name = std::string(252, 'n') + ".wav";  // 256 bytes
    const std::string long_entry = "S/" + long_name;
    // The song name comes from the single top folder or else from the zip's own name, and is then
    // cleaned. "Ensaio *final*.zip" loses its ending and the asterisks; "....zip" leaves "...",
    // which trims to nothing and falls back to "Música"; ".zip" has no ending to lose, so only its
    // dot is trimmed and "zip" remains.
    const std::vector<CheckCase> cases = {
        {"names that cannot be files here are left out, not the song", "x.zip",
         names({"S/a:b.wav", long_entry.c_str(), "S/Click.wav", "S/c:d.txt"}), "S", {"Click.wav"},
         {"S/a:b.wav: nome de arquivo não permitido", long_entry + ": nome longo demais",
          "S/c:d.txt: nome de arquivo não permitido"}},
        {"one top folder, Mac metadata skipped", "multitrack.zip",
         names({"Minha Musica/", "Minha Musica/Click.wav", "Minha Musica/Guia.wav", "Minha Musica/letra.txt",
                "__MACOSX/Minha Musica/._Click.wav"}),
         "Minha Musica", {"Click.wav", "Guia.wav", "letra.txt"}},
        {"audio at the top level: the zip's name, cleaned", "Ensaio *final*.zip", names({"click.WAV", "guia.mp3"}),
         "Ensaio final", {"click.WAV", "guia.mp3"}},
        {"folder name cleaned of what a file name cannot hold", "x.zip", names({"Show: 2024?/a.wav"}), "Show 2024",
         {"a.wav"}},
        {"first of two names equal in lower case wins, its folder alone counts", "x.zip",
         names({"a/Click.WAV", "b/click.wav"}), "a", {"Click.WAV"}},
        {"lower case compares letters beyond ASCII", "x.zip", names({"a/Ação.WAV", "b/AÇÃO.wav"}), "a", {"Ação.WAV"}},
        {"skipped: original zip, dot files, other kinds", "Banda.zip",
         names({"_original.zip", ".DS_Store", "d/.hidden.wav", "cover.jpg", "d/x.flac", "song.json", "a.cho", "b.pro",
                "c.mid", "e.ogg", "f.m4a", "g.aif", "h.AIFF"}),
         "Banda", {"x.flac", "song.json", "a.cho", "b.pro", "c.mid", "e.ogg", "f.m4a", "g.aif", "h.AIFF"}},
        {"backslashes separate folders", "x.zip", names({"Banda\\Click.wav", "Banda\\sub\\\\"}), "Banda", {"Click.wav"}},
        {"control characters dropped, dots and blanks trimmed", "x.zip", names({" .Show\u0085X\t. /a.wav"}), "ShowX",
         {"a.wav"}},
        {"nothing left of the name", "....zip", names({"a.wav"}), "Música", {"a.wav"}},
        {"a leading dot is no extension", ".zip", names({"a.wav"}), "zip", {"a.wav"}},
        {"no audio", "x.zip", names({"notes.txt", "cover.jpg"}), "esse .zip não tem nenhum arquivo de áudio (WAV ou MP3)",
         {}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per row, because many rows use the same zip name.
        TempDir dir;
        // The file name is part of the input: rows with audio at the top level derive the song
        // name from it.
        const fs::path zip = dir.path() / c.zip_name;
        make_zip(zip, c.items);
        auto check = check_upload_zip(zip);
        // A failed check holds no value, so these rows must leave the loop before anything below
        // dereferences `check`.
        if (c.entries.empty()) {
            ASSERT_FALSE(check);
            EXPECT_EQ(check.error().message(), c.name);
            continue;
        }
        ASSERT_TRUE(check) << check.error().message();
        EXPECT_EQ(check->name, c.name);
        EXPECT_EQ(check->size, fs::file_size(zip));
        std::vector<std::string> kept;
        for (const ZipCheckEntry& e : check->entries) kept.push_back(e.name);
        EXPECT_EQ(kept, c.entries);
        // Rows that leave `skipped` at its default also prove that entries dropped for their kind,
        // such as cover.jpg, are not reported here; only bad names are.
        EXPECT_EQ(check->skipped, c.skipped);
    }
}

TEST(ZipCheck, EntriesCarryTheirIndexAndSize)
{
    TempDir dir;
    const fs::path zip = dir.path() / "x.zip";
    // The directory positions are 0 to 3 and the folder and the picture are dropped, so the kept
    // entries must carry 1 and 3, not 0 and 1. a.wav is deflated, which makes 1000 tell the
    // uncompressed size from the packed one.
    make_zip(zip, {{"S/", ""}, {"S/a.wav", std::string(1000, 'a'), true}, {"S/b.jpg", "b"}, {"S/c.txt", "cc"}});
    auto check = check_upload_zip(zip);
    ASSERT_TRUE(check);
    ASSERT_EQ(check->entries.size(), 2u);
    EXPECT_EQ(check->entries[0].index, 1u);
    EXPECT_EQ(check->entries[0].size, 1000u);
    EXPECT_EQ(check->entries[1].index, 3u);
    EXPECT_EQ(check->entries[1].size, 2u);
}

TEST(ZipCheck, RefusesWhatIsNoUsableZip)
{
    TempDir dir;
    // Makes a file of the given length without writing its data, so that the 4 GiB cases stay
    // cheap where the filesystem supports holes. It uses EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    const auto sparse = [&](const char* name, std::uint64_t size) {
        const fs::path p = dir.path() / name;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return p;
    };
    testing::write_text(dir.path() / "text.zip", "not a zip at all");
    // Nobody writes the FIFO: a reader that opened it as a file would wait here for ever.
    ASSERT_EQ(::mkfifo((dir.path() / "fila.zip").c_str(), 0600), 0);
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir.path() / "missing.zip", "não consegui abrir o arquivo: No such file or directory"},
        {sparse("big.zip", kLargestZip + 1), "o .zip passa de 4 GB: divida em partes menores"},
        // Exactly the limit passes the size rule and is then read (and found no zip).
        {sparse("limit.zip", kLargestZip), "esse arquivo não é um .zip válido"},
        {dir.path() / "text.zip", "esse arquivo não é um .zip válido"},
        {dir.path(), "esse arquivo não é um .zip válido"},
        {dir.path() / "fila.zip", "esse arquivo não é um .zip válido"},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path.filename().string());
        auto check = check_upload_zip(path);
        ASSERT_FALSE(check);
        EXPECT_EQ(check.error().message(), text);
    }
}

TEST(ZipNames, PlainAndAudioNames)
{
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:d", "/x"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    // The length is given explicitly: as a plain C string the text would end at the NUL and be
    // tested as "a", which is a good name.
    EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
    for (const char* good : {"Click.wav", "..a", "a..", ".DS_Store", "Ação.wav"}) EXPECT_TRUE(is_plain_file_name(good)) << good;
    EXPECT_TRUE(is_audio_file("X.AIFF"));
    // The ending needs its dot, and in the next case it must be the last one.
    EXPECT_FALSE(is_audio_file("wav"));
    EXPECT_FALSE(is_audio_file("a.wav.txt"));
}

/** A deterministic body that deflate cannot shrink to nothing, larger than one copy buffer.  */
std::string body(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 7;
    // A linear congruential generator whose product wraps modulo 2^32. Bits 20 to 27 become the
    // byte, since the low bits of such a generator repeat after short periods. From 7 the first
    // state is 3429651764, which gives the byte 198.
    for (char& c : s) x = x * 1103515245 + 12345, c = static_cast<char>(x >> 20);
    return s;
}

// The first kept entry of a zip, or the check's own error. The zip must hold an audio file for the
// check to succeed.
Result<ZipCheckEntry> first_entry(const fs::path& zip)
{
    auto check = check_upload_zip(zip);
    if (!check) return std::move(check).error();
    return check->entries.front();
}

TEST(ZipUnpack, StoredAndDeflatedEntriesComeBackWhole)
{
    TempDir dir;
    const fs::path zip = dir.path() / "x.zip";
    // 307207 bytes, an odd length, so the last read cannot fill a buffer of even size. The
    // deflated body joins a long run that shrinks well to a tail that hardly shrinks.
    const std::string stored = body(300 * 1024 + 7);
    const std::string deflated = std::string(600 * 1024, 'z') + body(1000);
    make_zip(zip, {{"S/a.wav", stored, false}, {"S/b.wav", deflated, true}, {"S/empty.txt", "", false}});
    auto check = check_upload_zip(zip);
    ASSERT_TRUE(check);
    // One reader unpacks all three entries in turn, so state left over from one entry would show
    // in the next. The empty entry must succeed too, though it yields no bytes.
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error().message();
    const std::vector<std::string> expected = {stored, deflated, ""};
    for (std::size_t i = 0; i < 3; ++i) {
        const fs::path out = dir.path() / check->entries[i].name;
        ASSERT_TRUE(reader->unpack(check->entries[i], out));
        EXPECT_EQ(read_text(out), expected[i]) << check->entries[i].name;
    }
}

TEST(ZipUnpack, DamagedOrHostileEntriesFailAndLeaveNoFile)
{
    // `field` and `value` say what patch_first_entry overwrites in the finished zip; `says` is a
    // fragment expected in the message after kZipCorrupt.
    struct Case {
        const char* what;
        bool deflate;
        ZipField field;
        std::uint32_t value;
        const char* says;
    };
    // The body is 512 KiB of one byte: deflated, a few hundred bytes claiming to be 1000.
    const std::vector<Case> cases = {
        {"deflate bomb: yields more than its recorded size", true, ZipField::Size, 1000, "rende mais bytes"},
        {"stored entry shorter than its recorded size", false, ZipField::Size, 600 * 1024, "inconsistent"},
        {"stored entry with a wrong CRC", false, ZipField::Crc, 0x12345678, "CRC"},
        {"deflated entry with a wrong CRC", true, ZipField::Crc, 0x12345678, "CRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path zip = dir.path() / "x.zip";
        make_zip(zip, {{"a.wav", std::string(512 * 1024, 'q'), c.deflate}});
        // Patched before the check, so the entry handed to unpack carries the false size. The
        // check must still pass, and the fault must surface only while unpacking: the 524288 real
        // bytes exceed a recorded 1000 and fall short of a recorded 614400.
        patch_first_entry(zip, c.field, c.value);
        auto entry = first_entry(zip);
        ASSERT_TRUE(entry) << entry.error().message();
        auto reader = ZipReader::open(zip);
        ASSERT_TRUE(reader);
        const fs::path out = dir.path() / "a.wav";
        auto unpacked = reader->unpack(*entry, out);
        ASSERT_FALSE(unpacked);
        EXPECT_TRUE(unpacked.error().message().starts_with(kZipCorrupt)) << unpacked.error().message();
        EXPECT_NE(unpacked.error().message().find(c.says), std::string::npos) << unpacked.error().message();
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(ZipUnpack, RefusesBeforeWritingWhatCannotFitOrGo)
{
    TempDir dir;
    const fs::path zip = dir.path() / "x.zip";
    make_zip(zip, {{"a.wav", std::string(4096, 'a'), true}});
    auto entry = first_entry(zip);
    ASSERT_TRUE(entry);
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader);

    // One byte less than the entry's 4096. The lambda captures nothing, which lets it convert to
    // the plain function pointer FreeSpaceProbe.
    reader->set_free_space_probe([](const fs::path&) -> Result<std::uint64_t> { return std::uint64_t{4095}; });
    auto full = reader->unpack(*entry, dir.path() / "a.wav");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "No space left on device");
    EXPECT_FALSE(fs::exists(dir.path() / "a.wav"));

    // Free space equal to the entry's size is enough.
    reader->set_free_space_probe([](const fs::path&) -> Result<std::uint64_t> { return std::uint64_t{4096}; });
    EXPECT_TRUE(reader->unpack(*entry, dir.path() / "a.wav"));

    // Back to the real probe, so the missing folder is met by the filesystem itself.
    reader->set_free_space_probe(nullptr);
    auto nowhere = reader->unpack(*entry, dir.path() / "missing" / "a.wav");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "No such file or directory");

    // Opening gives the system's or zip reader's own words, unlike check_upload_zip, which answers
    // the same faults with texts for the user.
    auto opened = ZipReader::open(dir.path() / "none.zip");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "No such file or directory");
    testing::write_text(dir.path() / "t.zip", "text");
    auto not_zip = ZipReader::open(dir.path() / "t.zip");
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().message(), "Not a zip archive");
}

}  // namespace
}  // namespace tavrilen::app::cloud
