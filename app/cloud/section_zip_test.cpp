// The section-analysis zip: its bytes against an archive composed here from the zip format's
// fields (zlib's CRC-32), the readers that must accept it, and the texts of what cannot be packed.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/flac.h"
#include "app/cloud/section_zip.h"
#include "app/cloud/testing/cloud_fixture.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

void put(std::string& s, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

/** A PCM WAV of `frames` stereo frames at `bits`, its samples from `seed`.  */
std::string wav(unsigned bits, std::size_t frames, std::uint32_t seed)
{
    const unsigned align = 2 * bits / 8;
    std::string fmt;
    put(fmt, 1, 2), put(fmt, 2, 2), put(fmt, 44100, 4), put(fmt, 44100 * align, 4), put(fmt, align, 2), put(fmt, bits, 2);
    std::string data;
    for (std::size_t i = 0; i < frames * align; ++i) {
        seed = seed * 1103515245 + 12345;
        data.push_back(static_cast<char>(seed >> 16));
    }
    std::string s = "RIFF";
    put(s, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    s += "WAVEfmt ";
    put(s, fmt.size(), 4);
    s += fmt + "data";
    put(s, data.size(), 4);
    return s + data;
}

/** The archive the zip format gives for these entries with the fixed settings: stored, version
    1.0 needed, made by Unix 2.0, 1980-01-01 00:00, mode 0o100644, UTF-8 flag only for names
    outside ASCII, no extras, comments or data descriptors.  */
std::string composed_zip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out, directory;
    for (const auto& [name, data] : entries) {
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
        const std::uint32_t crc = ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        const std::uint64_t offset = out.size();
        std::string common;  // from "version needed" to the name's length
        put(common, 10, 2), put(common, ascii ? 0 : 0x0800, 2), put(common, 0, 2), put(common, 0x0000, 2),
            put(common, 0x0021, 2), put(common, crc, 4), put(common, data.size(), 4), put(common, data.size(), 4),
            put(common, name.size(), 2), put(common, 0, 2);
        put(out, 0x04034b50, 4);
        out += common + name + data;
        put(directory, 0x02014b50, 4), put(directory, 0x0314, 2);
        directory += common;
        put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 2), put(directory, 0x81A40000, 4),
            put(directory, offset, 4);
        directory += name;
    }
    const std::uint64_t directory_offset = out.size();
    out += directory;
    put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2), put(out, entries.size(), 2), put(out, entries.size(), 2),
        put(out, directory.size(), 4), put(out, directory_offset, 4), put(out, 0, 2);
    return out;
}

bool has_program(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

/** What the zip readers at hand say of the archive at `path`: empty when all accept it.  */
std::string readers_refusing(const fs::path& path)
{
    std::string refused;
    const std::string quoted = "'" + path.string() + "'";
    if (has_program("python3") && std::system(("python3 -m zipfile -t " + quoted + " >/dev/null 2>&1").c_str()) != 0) {
        refused += "python3 zipfile; ";
    }
    if (has_program("unzip") && std::system(("unzip -tq " + quoted + " >/dev/null 2>&1").c_str()) != 0) {
        refused += "unzip; ";
    }
    return refused;
}

class SectionZip : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(song());
        fs::create_directory(work());
    }
    fs::path song() const { return dir_.path() / "Hino"; }
    fs::path work() const { return dir_.path() / "work"; }
    /** The FLAC bytes wav_to_flac makes of a song file, through a file of its own.  */
    std::string flac_of(const std::string& name) const
    {
        const fs::path out = dir_.path() / "expected.flac";
        EXPECT_TRUE(wav_to_flac(song() / name, out).value_or(false)) << name;
        return read_text(out);
    }
    Result<std::string> build(const std::vector<std::string>& tracks) const
    {
        return build_sections_zip(tracks, song(), work());
    }

    TempDir dir_;
};

TEST_F(SectionZip, BytesFollowTheFixedEntrySettingsAndReadersAcceptThem)
{
    write_text(song() / "Click.wav", wav(16, 10'000, 1));
    write_text(song() / "Guia PT.WAV", wav(24, 1'000, 2));
    write_text(song() / "Guia ção.wav", wav(32, 100, 3));  // 32-bit: packed as it is
    write_text(song() / "click.mp3", "ID3 not really mp3");
    write_text(song() / "song.json", R"({"title":"Hino"})");

    struct Case {
        const char* what;
        std::vector<std::string> tracks;
        bool with_song_json;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::vector<Case> cases{
        {"converted, kept and raw tracks, then song.json",
         {"Click.wav", "Guia PT.WAV", "Guia ção.wav", "click.mp3"},
         true,
         {{"Click.wav.flac", flac_of("Click.wav")},
          {"Guia PT.WAV.flac", flac_of("Guia PT.WAV")},
          {"Guia ção.wav", read_text(song() / "Guia ção.wav")},
          {"click.mp3", read_text(song() / "click.mp3")},
          {"song.json", R"({"title":"Hino"})"}}},
        {"no tracks", {}, true, {{"song.json", R"({"title":"Hino"})"}}},
        {"no song.json", {"click.mp3"}, false, {{"click.mp3", read_text(song() / "click.mp3")}}},
        {"nothing at all", {}, false, {}},
    };
    for (const Case& c : cases) {
        if (!c.with_song_json) fs::remove(song() / "song.json");
        auto archive = build(c.tracks);
        ASSERT_TRUE(archive.ok()) << c.what << ": " << archive.error().message();
        EXPECT_TRUE(*archive == composed_zip(c.entries)) << c.what;
        const fs::path saved = dir_.path() / "out.zip";
        write_text(saved, *archive);
        if (&c == &cases.front()) {
            EXPECT_EQ(readers_refusing(saved), "") << c.what;
        }
    }
    // The work file holds the last conversion and nothing else is left in the work folder.
    EXPECT_EQ(read_text(work() / "faixa.flac"), flac_of("Guia PT.WAV"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
}

TEST_F(SectionZip, WhatCannotBePackedEndsTheBuildWithItsText)
{
    write_text(song() / "Click.wav", wav(16, 100, 1));
    write_text(song() / "song.json", "{}");
    fs::create_directory(song() / "pasta.mp3");
    // A "fmt " chunk claiming more bytes than the file holds fails before anything is allocated.
    std::string big_fmt = "RIFF";
    put(big_fmt, 0, 4);
    big_fmt += "WAVEfmt ";
    put(big_fmt, 0xFFFFFFF0u, 4);
    write_text(song() / "Enorme.wav", big_fmt + std::string(16, '\0'));

    const struct {
        std::vector<std::string> tracks;
        std::string text;
    } cases[] = {
        {{".hidden.wav"}, "faixa inválida: .hidden.wav"},
        {{"a/b.wav"}, "faixa inválida: a/b.wav"},
        {{"a\\b.wav"}, "faixa inválida: a\\b.wav"},
        {{".."}, "faixa inválida: .."},
        {{"Click.wav", ""}, "faixa inválida: "},
        {{std::string("Click.wav\0.mp3", 14)}, "faixa inválida: " + std::string("Click.wav\0.mp3", 14)},
        {{"Falta.wav"}, "No such file or directory"},
        {{"falta.mp3"}, "falta.mp3: No such file or directory"},
        {{"pasta.mp3"}, "pasta.mp3: Is a directory"},
        {{"Click.wav", "Click.wav"}, "invalid Zip archive: Duplicate filename: Click.wav.flac"},
        {{"song.json"}, "invalid Zip archive: Duplicate filename: song.json"},
        {{"Enorme.wav"}, "fim inesperado do arquivo"},
    };
    for (const auto& c : cases) {
        auto archive = build(c.tracks);
        ASSERT_FALSE(archive.ok()) << c.text;
        EXPECT_EQ(archive.error().message(), c.text);
    }
    // Nothing but the work file was written anywhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(song()), fs::directory_iterator()), 4);
    for (const auto& e : fs::directory_iterator(work())) EXPECT_EQ(e.path().filename(), "faixa.flac");
}

TEST(ZipWriter, OffsetsPastTheZip64LineAreReadBack)
{
    // The 4 GiB line moved down to 40 bytes: the second and third entries start past it.
    ZipWriter zip(40);
    const std::vector<std::pair<std::string, std::string>> entries{
        {"a.txt", std::string(20, 'a')}, {"b.txt", "bee"}, {"c.txt", std::string(1000, 'c')}};
    for (const auto& [name, data] : entries) {
        ASSERT_TRUE(zip.start_entry(name).ok());
        ASSERT_TRUE(zip.append(data.substr(0, data.size() / 2)).ok());
        ASSERT_TRUE(zip.append(data.substr(data.size() / 2)).ok());
    }
    auto archive = zip.finish();
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->substr(archive->size() - 22 - 20, 4), "PK\x06\x07");  // the Zip64 locator
    if (!has_program("python3")) GTEST_SKIP() << "no python3 to read it back";
    TempDir dir;
    write_text(dir.path() / "far.zip", *archive);
    const fs::path listed = dir.path() / "listed.txt";
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(';'.join(i.filename + '=' + z.read(i).decode() for i in z.infolist()), end='')\n";
    write_text(dir.path() / "read.py", script);
    ASSERT_EQ(std::system(("python3 '" + (dir.path() / "read.py").string() + "' '" + (dir.path() / "far.zip").string() +
                           "' > '" + listed.string() + "'")
                              .c_str()),
              0);
    EXPECT_EQ(read_text(listed), "a.txt=" + entries[0].second + ";b.txt=bee;c.txt=" + entries[2].second);
}

}  // namespace
}  // namespace tavrilen::app::cloud
