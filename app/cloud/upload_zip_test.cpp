// The upload of a chosen zip, through the commands and through tavrilen-cloud.
#include <gtest/gtest.h>

#include "app/cloud/commands.h"
#include "app/cloud/session.h"
#include "app/cloud/testing/cloud_tool.h"
#include "app/cloud/testing/upload_fixture.h"
#include "app/cloud/testing/zip_maker.h"
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::answer_with;
using testing::pcm_frames;
using testing::pcm_wav;
using testing::work_folders;
using testing::ZipItem;

// Uploads chosen zips with the cloud_upload_zip command and checks the requests, the progress
// events and the work folders left on disk. Each test builds its zip in the test folder, some then
// damage its bytes, and the result comes back as one "ok" or "err" string. The order of steps in
// upload_zip_multipart decides what a failure leaves behind: session, zip check and work folder
// come before the song list, unpacking and sending after it. The log runs on through a test, so
// repeated uploads compare counts before and after or use another name.
class ZipUpload : public testing::UploadTest {
protected:
    void SetUp() override
    {
        UploadTest::SetUp();
        // Large parts make each track a single PUT, which song_puts can then read as one file name
        // per request.
        app_.settings.upload_part_bytes = 1 << 20;
    }
    std::string run(const fs::path& zip, const std::string& name)
    {
        json::Value args = json::Value::object();
        args["path"] = zip.string();
        args["name"] = name;
        auto r = run_cloud_command(app_, "cloud_upload_zip", args);
        return r ? "ok " + *r : "err " + r.error().message();
    }
    /** The multitrack a band receives: a folder of tracks and the leftovers of a Mac.  */
    fs::path multitrack()
    {
        // One folder holds the song, so its name becomes the song's name and is cut from the entry
        // names. The __MACOSX entry must be dropped.
        const fs::path zip = dir_.path() / "multitrack.zip";
        testing::make_zip(zip, {{"Minha Musica/Click.wav", click_},
                                {"Minha Musica/Guia.wav", guide_, true},
                                {"Minha Musica/letra.txt", "Letra da musica"},
                                {"__MACOSX/Minha Musica/._Click.wav", "resource fork"}});
        return zip;
    }
    // Takes the song as it stands in the target, already percent-encoded, and returns the text
    // after the last "/": "PUT /songs/Minha%20Musica/Click.flac" gives "Click.flac". It covers the
    // whole log, earlier uploads of the same song included.
    std::vector<std::string> song_puts(const std::string& song) const
    {
        std::vector<std::string> out;
        for (const auto& r : song_requests()) {
            if (r.starts_with("PUT /songs/" + song + "/")) out.push_back(r.substr(r.rfind('/') + 1));
        }
        return out;
    }
    const std::string click_ = pcm_wav(pcm_frames(3000, 3)), guide_ = pcm_wav(pcm_frames(700, 4));
};

TEST_F(ZipUpload, TheKeptEntriesGoUpUnderTheFolderNameOrATypedName)
{
    const fs::path zip = multitrack();
    std::vector<fs::path> folders_seen;
    unsigned mode = 0;
    events_->on_event = [&](std::size_t n) {
        // At the second event the first entry has just been sent and its unpacked copy not yet
        // removed, so the folder can be looked at while in use.
        if (n != 2) return;
        folders_seen = work_folders("tavrilen-zip");
        if (folders_seen.size() == 1) mode = testing::mode_of(folders_seen[0]);
    };
    // A typed name of white space alone is trimmed to nothing, and the name found in the zip is
    // used instead.
    EXPECT_EQ(run(zip, " \t "), "ok null");
    EXPECT_EQ(song_puts("Minha%20Musica"), (std::vector<std::string>{"Click.flac", "Guia.flac", "letra.txt"}));
    EXPECT_TRUE(put_body("/songs/Minha%20Musica/Click.flac").starts_with("fLaC"));
    EXPECT_TRUE(put_body("/songs/Minha%20Musica/Guia.flac").starts_with("fLaC"));
    EXPECT_EQ(put_body("/songs/Minha%20Musica/letra.txt"), "Letra da musica");
    ASSERT_EQ(folders_seen.size(), 1u);
    EXPECT_EQ(mode, 0700u);
    EXPECT_TRUE(work_folders("tavrilen-zip").empty());

    // Source sizes are the unpacked entries' sizes.
    const std::uint64_t a = click_.size(), b = guide_.size(), c = 15, t = a + b + c;
    const auto step = [t](const char* kind, std::uint64_t done) {
        return std::string(kind) + " " + std::to_string(done) + "/" + std::to_string(t);
    };
    EXPECT_EQ(events_->steps(), (std::vector<std::string>{step("convertendo", 0), step("enviando", a),
                                                          step("convertendo", a), step("enviando", a + b),
                                                          step("convertendo", a + b), step("enviando", t)}));
    EXPECT_TRUE(events_->payloads()[0].starts_with(R"({"name":"Minha Musica","kind":"convertendo")"));

    events_->clear();
    // A no-break space and an ideographic space must be trimmed like ASCII ones, while the spaces
    // inside the name stay. What is left replaces the folder's name.
    EXPECT_EQ(run(zip, "\u00A0 Ao Vivo 2024 \u3000"), "ok null");
    EXPECT_EQ(song_puts("Ao%20Vivo%202024"), (std::vector<std::string>{"Click.flac", "Guia.flac", "letra.txt"}));
    EXPECT_TRUE(events_->payloads()[0].starts_with(R"({"name":"Ao Vivo 2024",)"));
}

TEST_F(ZipUpload, EntriesWhoseNamesAreNoUtf8AreSkippedAndTheSongListKeepsReading)
{
    struct Case {
        bool utf8_flag;
        std::string bytes;  // in place of "YY" in the two entries' names
        bool refused;       // the zip reader refuses a flagged name that cannot even look like UTF-8
    };
    // C0 AF has the shape of a two-byte sequence but is not valid UTF-8; FF can begin no sequence
    // at all. Only the second kind, and only when the entry claims UTF-8, makes the whole zip
    // unreadable; otherwise just the entry is skipped.
    const Case cases[] = {{true, "\xC0\xAF", false}, {false, "\xC0\xAF", false}, {false, "\xFF\xFE", false},
                          {true, "\xFF\xFE", true}};
    for (const Case& c : cases) {
        // The mask gives the byte as 192 or 255 even where char is signed.
        SCOPED_TRACE(std::string(c.utf8_flag ? "flagged " : "not flagged ") + std::to_string(c.bytes[0] & 0xFF));
        const fs::path zip = dir_.path() / "nomes.zip";
        testing::make_zip(zip, {{"Banda/YY.wav", click_}, {"Banda/Click.wav", click_}, {"Banda/YY/a.txt", "x"}});
        // "YY" is replaced by two bytes, so the name keeps its length. One bad name belongs to a
        // file, the other to a folder above a file with a good name; both must be skipped.
        testing::rename_entry_bytes(zip, "Banda/YY.wav", "Banda/" + c.bytes + ".wav", c.utf8_flag);
        testing::rename_entry_bytes(zip, "Banda/YY/a.txt", "Banda/" + c.bytes + "/a.txt", c.utf8_flag);
        // The passes share one song and one log, so each counts only what it added.
        const std::size_t puts_before = song_puts("Banda").size();
        auto check = check_upload_zip(zip);
        if (c.refused) {
            EXPECT_EQ(run(zip, ""), "err esse arquivo não é um .zip válido");
            EXPECT_EQ(song_puts("Banda").size(), puts_before);
            continue;
        }
        ASSERT_TRUE(check) << check.error().message();
        // Checked on its own first: the bad names are gone from the entries before the upload
        // starts, not turned into something else on the way.
        ASSERT_EQ(check->entries.size(), 1u);
        EXPECT_EQ(check->entries[0].name, "Click.wav");
        EXPECT_EQ(run(zip, ""), "ok null");
        const auto puts = song_puts("Banda");
        ASSERT_EQ(puts.size(), puts_before + 1);
        EXPECT_EQ(puts.back(), "Click.flac");
        // A name that is not valid UTF-8 in the cloud could spoil the list for the other songs
        // too, so the list is read again after each upload.
        auto list = run_cloud_command(app_, "cloud_songs", json::Value::object());
        EXPECT_TRUE(list) << list.error().message();
    }
}

TEST_F(ZipUpload, AnEntryWhoseNameCannotBeAFileIsLeftOutNotTheSong)
{
    const fs::path zip = dir_.path() / "fora.zip";
    testing::make_zip(zip, {{"Show/a.wav", pcm_wav(pcm_frames(10))}, {"Show/c:d.wav", pcm_wav(pcm_frames(10))}});
    // send_zip_entries fails the whole upload on a name it refuses, and a new song would then be
    // deleted. Success with a.flac alone shows that the check had already left the other entry
    // out.
    EXPECT_EQ(run(zip, ""), "ok null");
    EXPECT_EQ(song_puts("Show"), std::vector<std::string>{"a.flac"});
    EXPECT_EQ(server_->count("DELETE /songs/Show"), 0u);
    EXPECT_FALSE(fs::exists(dir_.path() / "c:d.wav"));
}

TEST_F(ZipUpload, FailuresBeforeTheListSendNothingAndLaterOnesDeleteOnlyANewSong)
{
    const fs::path plain = dir_.path() / "notas.zip";
    testing::write_text(plain, "not a zip at all");
    const fs::path damaged = dir_.path() / "Quebrado.zip";
    testing::make_zip(damaged, {{"Click.wav", click_, true}});
    // The stored checksum no longer fits the data. The zip's structure stays readable, so
    // check_upload_zip accepts it and the damage shows only when the entry is unpacked, after the
    // list was asked.
    testing::patch_first_entry(damaged, testing::ZipField::Crc, 0x12345678);

    struct Case {
        const char* label;
        fs::path zip;
        std::string song;
        bool in_cloud;
        std::string error;  // its beginning
        bool list_asked;
        std::size_t deletes;
    };
    // A file that is no zip, or is not there, fails at the check: no list request, so nothing to
    // clean up. The damaged zip has no folder inside, so its song is named after the file,
    // "Quebrado"; the same zip then runs again with that song in the cloud, where no delete may
    // follow.
    const std::vector<Case> cases{
        {"no zip", plain, "notas", false, "esse arquivo não é um .zip válido", false, 0},
        {"missing file", dir_.path() / "none.zip", "none", false, "não consegui abrir o arquivo: ", false, 0},
        {"damaged entry", damaged, "Quebrado", false, std::string(kZipCorrupt), true, 1},
        {"damaged entry, song already there", damaged, "Quebrado", true, std::string(kZipCorrupt), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.in_cloud) server_->add_song(c.song, {{"velho.txt", "x"}});
        // The log keeps the requests of earlier cases, and two cases share the song "Quebrado", so
        // only the differences are compared.
        const std::size_t lists = server_->count("GET /songs");
        const std::size_t deletes = server_->count("DELETE /songs/" + c.song);
        const std::string got = run(c.zip, "");
        EXPECT_TRUE(got.starts_with("err " + c.error)) << got;
        EXPECT_EQ(server_->count("GET /songs") - lists, c.list_asked ? 1u : 0u);
        EXPECT_EQ(server_->count("DELETE /songs/" + c.song) - deletes, c.deletes);
        EXPECT_TRUE(work_folders("tavrilen-zip").empty());
    }
    // Nothing went up from the damaged zip.
    EXPECT_TRUE(song_puts("Quebrado").empty());

    Session session = load_cloud_session(app_);
    ASSERT_TRUE(store_cloud_token(app_, session, std::nullopt));
    const std::size_t before = server_->log().size();
    // The zip is a good one and the session is checked first, so the sign-in error comes without a
    // single request.
    EXPECT_EQ(run(multitrack(), ""), "err entre na sua conta da nuvem");
    EXPECT_EQ(server_->log().size(), before);
}

TEST_F(ZipUpload, ARefusedFileOrACancelStopsTheUploadAndCleansUpANewSong)
{
    const fs::path zip = multitrack();
    // Click.flac has gone up by then, so the delete has something to remove. The user sees the
    // text of the server's "error" field.
    server_->set_fault("PUT /songs/Minha%20Musica/Guia.flac", answer_with(507, R"({"error":"sem espaço"})"));
    EXPECT_EQ(run(zip, ""), "err sem espaço");
    server_->clear_faults();
    EXPECT_EQ(server_->count("DELETE /songs/Minha%20Musica"), 1u);
    EXPECT_TRUE(server_->song_names().empty());

    events_->clear();
    events_->cancel = &cancel_;
    // Event 2 is the "enviando" of Click.wav. The loop over the entries has no cancel check of its
    // own, so Guia.wav is still unpacked and announced before the send stops: 3 steps but one PUT.
    events_->cancel_at = 2;  // once the first entry went up
    EXPECT_EQ(run(zip, "Outra"), "err envio cancelado");
    EXPECT_EQ(song_puts("Outra"), std::vector<std::string>{"Click.flac"});
    // The second entry was unpacked and announced, then the cancel was seen before sending it.
    EXPECT_EQ(events_->steps().size(), 3u);
    // The new name "Outra" keeps this count apart from the delete of the first half.
    EXPECT_EQ(server_->count("DELETE /songs/Outra"), 1u);
    EXPECT_TRUE(work_folders("tavrilen-zip").empty());
}

TEST_F(ZipUpload, ThroughTheTool)
{
    testing::CloudTool tool({"--app-data", (dir_.path() / "config").string(), "--base-url", server_->base_url(),
                             "--secrets", "file:" + secrets_file().string(), "--read-timeout-s", "30"});
    std::vector<std::string> events;
    tool.send(R"(cloud_upload_zip {"path":")" + multitrack().string() + R"(","name":" "})");
    EXPECT_EQ(tool.answer(&events), "ok null");
    // Three kept entries with two events each; the __MACOSX entry raises none.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_TRUE(events[0].starts_with(R"(event cloud-progress {"name":"Minha Musica","kind":"convertendo","done":0,)"));
    EXPECT_EQ(song_puts("Minha%20Musica"), (std::vector<std::string>{"Click.flac", "Guia.flac", "letra.txt"}));
}

}  // namespace
}  // namespace tavrilen::app::cloud
