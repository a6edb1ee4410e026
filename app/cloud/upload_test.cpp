// The upload of a library song, through the commands and through tavrilen-cloud.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/cloud/commands.h"
#include "app/cloud/flac.h"
#include "app/cloud/testing/cloud_tool.h"
#include "app/cloud/testing/upload_fixture.h"
#include "app/cloud/upload.h"
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::answer_with;
using testing::pcm_frames;
using testing::pcm_wav;
using testing::read_text;
using testing::work_folders;
using testing::write_text;

// Uploads library songs to a test server and checks both ends: the requests the server logged and
// the progress events the upload raised. A test writes a song folder under root_, may set a fault,
// a held request or a cancel point, then runs the cloud_upload command and compares its one-line
// result. The server's log runs on through a whole test, so tests with several uploads keep their
// counts apart by an earlier log size or by another song name. Directory order is not fixed, so
// expectations come from the folder's real listing or hold for either order.
class SongUpload : public testing::UploadTest {
protected:
    // Folds the result into one string, "ok " plus the command's answer or "err " plus the error
    // text, so a single comparison covers both the outcome and its message. An upload that
    // succeeds answers "null", hence "ok null".
    std::string run(const std::string& name, const fs::path& root)
    {
        json::Value args = json::Value::object();
        args["name"] = name;
        args["root"] = root.string();
        auto r = run_cloud_command(app_, "cloud_upload", args);
        return r ? "ok " + *r : "err " + r.error().message();
    }
    /** A song folder "{root}/{name}" with files of the given sizes.  */
    fs::path small_song(const std::string& name, std::initializer_list<std::pair<const char*, std::size_t>> files)
    {
        // An empty list of files still creates the folder, which the empty-song test and the tests
        // that write only a real WAV rely on. Files already in the folder stay unless a listed
        // name overwrites them.
        const fs::path folder = root_ / name;
        fs::create_directories(folder);
        for (const auto& [file, size] : files) write_text(folder / file, std::string(size, 'x'));
        return folder;
    }
    // Starts out as a path only; the folder comes into being with the first song written under it.
    fs::path root_ = dir_.path() / "musicas";
};

/** The names the cloud should get, in the folder listing's own order.  */
std::vector<std::string> listing_order(const fs::path& folder, const std::map<std::string, std::string>& cloud_names)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        // Names missing from the map are dropped, so a test leaves a file out of the map to state
        // that it must not go up. The mapped value is the name as it stands in the request target,
        // percent-encoded.
        if (auto it = cloud_names.find(e.path().filename().string()); it != cloud_names.end()) out.push_back(it->second);
    }
    return out;
}

TEST_F(SongUpload, FilesGoUpOneByOneWithWavTracksAsFlac)
{
    // Different samples for the two tracks, so a mix-up between them would show when they are
    // decoded again below.
    const std::string click = pcm_frames(5000, 1), guide = pcm_frames(1200, 2);
    const fs::path song = root_ / "Canção 1";
    fs::create_directories(song / "Stems");
    const std::string doc = R"({"bpm":120})", mp3 = "ID3\x03 not really audio", fake = "ID3\x03 mp3 data named wav";
    write_text(song / "song.json", doc);
    write_text(song / "Click.wav", pcm_wav(click));
    write_text(song / "Guia PT.WAV", pcm_wav(guide));
    write_text(song / "VS.mp3", mp3);
    // Named like a track but with no WAV data inside: the content decides, so it must travel
    // unchanged and keep its .wav name.
    write_text(song / "falso.wav", fake);
    // This and the next two entries must stay behind: a name that begins with ".", a file inside a
    // subfolder, and a symbolic link, even though the link points to a good track of the same
    // song.
    write_text(song / ".DS_Store", "finder");
    write_text(song / "Stems" / "baixo.wav", pcm_wav(guide));
    fs::create_symlink(song / "Click.wav", song / "Atalho.wav");

    // While a file is sent, this upload has one private work folder.
    app_.settings.upload_part_bytes = 1 << 20;
    // With parts of 1 MiB each file here fits in one request, which the expected list of one PUT
    // per file depends on.
    std::vector<fs::path> folders_seen;
    unsigned mode = 0;
    events_->on_event = [&](std::size_t n) {
        // The second event is the "enviando" of the first file, raised before the call moves on,
        // so the work folder must still exist. Looking after run() returns would find it already
        // removed.
        if (n != 2) return;
        folders_seen = work_folders("tavrilen-flac");
        if (folders_seen.size() == 1) mode = testing::mode_of(folders_seen[0]);
    };
    EXPECT_EQ(run("Canção 1", root_), "ok null");
    // Also proves that the callback really ran and saw exactly one folder; without it the mode
    // check would compare a plain 0.
    ASSERT_EQ(folders_seen.size(), 1u);
    EXPECT_EQ(mode, 0700u);
    EXPECT_TRUE(work_folders("tavrilen-flac").empty());

    const std::vector<std::string> names = listing_order(
        song, {{"song.json", "song.json"}, {"Click.wav", "Click.flac"}, {"Guia PT.WAV", "Guia%20PT.flac"},
               {"VS.mp3", "VS.mp3"}, {"falso.wav", "falso.wav"}});
    // The song list is asked once, before the first PUT, because only its answer tells whether a
    // failed upload may delete the song.
    std::vector<std::string> expected{"GET /songs"};
    for (const auto& n : names) expected.push_back("PUT /songs/Can%C3%A7%C3%A3o%201/" + n);
    std::vector<std::string> got;
    // The log holds whatever the server was asked, so only targets under /songs are compared, in
    // the order they arrived.
    for (const auto& r : server_->log()) {
        if (r.target.starts_with("/songs")) got.push_back(r.method + " " + r.target);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(put_body("/songs/Can%C3%A7%C3%A3o%201/falso.wav"), fake);

    // The tracks come back with the same samples.
    const fs::path back = dir_.path() / "back";
    fs::create_directories(back);
    write_text(back / "Click.flac", put_body("/songs/Can%C3%A7%C3%A3o%201/Click.flac"));
    write_text(back / "Guia PT.flac", put_body("/songs/Can%C3%A7%C3%A3o%201/Guia%20PT.flac"));
    // FLAC is lossless, but its bytes depend on the encoder. Decoding the uploaded files back to
    // WAV lets the test compare samples instead of encoder output.
    ASSERT_TRUE(flac_folder_to_wav(back).ok());
    // The first 44 bytes are the WAV header; the samples start after it.
    EXPECT_TRUE(read_text(back / "Click.wav").substr(44) == click);
    EXPECT_TRUE(read_text(back / "Guia PT.wav").substr(44) == guide);

    // One "convertendo" and one "enviando" per file, counted in source bytes.
    std::map<std::string, std::uint64_t> sizes{{"song.json", doc.size()}, {"Click.flac", 44 + click.size()},
                                               {"Guia%20PT.flac", 44 + guide.size()}, {"VS.mp3", mp3.size()},
                                               {"falso.wav", fake.size()}};
    std::uint64_t total = 0;
    for (const auto& [n, s] : sizes) total += s;
    std::vector<std::string> steps;
    // "convertendo" carries the bytes finished before the file, "enviando" the bytes including it.
    // The WAV size counts, not the smaller or larger FLAC size, so the last event ends exactly at
    // the total.
    std::uint64_t done = 0;
    for (const auto& n : names) {
        steps.push_back("convertendo " + std::to_string(done) + "/" + std::to_string(total));
        done += sizes[n];
        steps.push_back("enviando " + std::to_string(done) + "/" + std::to_string(total));
    }
    EXPECT_EQ(events_->steps(), steps);
    EXPECT_EQ(events_->payloads()[0], R"({"name":"Canção 1","kind":"convertendo","done":0,"total":)" +
                                          std::to_string(total) + "}");
}

TEST_F(SongUpload, AFileAboveOnePartGoesInPartsAndAnEmptyFolderSendsNothing)
{
    // The part size in force is 1000 bytes. a.bin fills exactly one part and still goes as a plain
    // PUT; b.bin needs three parts of 1000, 1000 and 500 bytes, framed by a create and a complete
    // request.
    small_song("Hino", {{"a.bin", 1000}, {"b.bin", 2500}});
    EXPECT_EQ(run("Hino", root_), "ok null");
    const std::vector<std::string> a{"PUT /songs/Hino/a.bin"};
    const std::vector<std::string> b{"POST /songs/Hino/b.bin?mpu=create", "PUT /songs/Hino/b.bin?mpu=up-ID&part=1",
                                     "PUT /songs/Hino/b.bin?mpu=up-ID&part=2", "PUT /songs/Hino/b.bin?mpu=up-ID&part=3",
                                     "POST /songs/Hino/b.bin?mpu=up-ID&complete"};
    std::vector<std::string> got = song_requests();
    for (std::string& r : got) {
        // The server picks the upload id, so it is replaced by "ID" before comparing. "mpu=up-" is
        // 7 characters long: in "mpu=up-42&part=1" the replaced stretch starts at the 4 and is 2
        // long, up to the "&". The create request has no id yet and is left alone.
        if (auto at = r.find("mpu=up-"); at != std::string::npos) r.replace(at + 7, r.find('&', at) - at - 7, "ID");
    }
    // Either file may be listed first. The first request tells which, and both the requests and
    // the progress steps are then expected in that order.
    const bool a_first = got.front() == a.front();
    std::vector<std::string> expected = a_first ? a : b;
    const auto& second = a_first ? b : a;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(got, expected);
    const std::vector<std::string> steps = events_->steps();
    // A file in parts gives one "convertendo" but one "enviando" per part. After a.bin's 1000
    // bytes, b.bin moves the count to 2000, 3000 and 3500.
    const std::vector<std::string> a_then_b{"convertendo 0/3500", "enviando 1000/3500", "convertendo 1000/3500",
                                            "enviando 2000/3500", "enviando 3000/3500", "enviando 3500/3500"};
    const std::vector<std::string> b_then_a{"convertendo 0/3500", "enviando 1000/3500", "enviando 2000/3500",
                                            "enviando 2500/3500", "convertendo 2500/3500", "enviando 3500/3500"};
    EXPECT_EQ(steps, a_first ? a_then_b : b_then_a);

    const std::size_t before = server_->log().size();
    events_->clear();
    small_song("Vazia", {});
    EXPECT_EQ(run("Vazia", root_), "ok null");
    const auto log = server_->log();
    // The list is asked before the folder turns out to hold nothing. No file request, no event and
    // no delete may follow.
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().method + " " + log.back().target, "GET /songs");
    EXPECT_TRUE(events_->steps().empty());
}

// Walks one new or known song per case through a failure at a different stage. The delete depends
// on the list answer taken before the upload, not on how far the upload got; the abort depends on
// a multipart upload having been started.
TEST_F(SongUpload, AFailureDeletesOnlyASongThatWasNotThereBefore)
{
    struct Case {
        const char* label;
        std::string song;
        bool in_cloud;
        std::function<void()> arrange;
        std::string error;
        std::size_t deletes, aborts;
    };
    const std::vector<Case> cases{
        {"file refused, new song", "Nova", false,
         [this] { server_->set_fault("PUT /songs/Nova/b.txt", answer_with(500)); },
         "a nuvem respondeu 500", 1, 0},
        {"file refused, song already there", "Antiga", true,
         [this] { server_->set_fault("PUT /songs/Antiga/b.txt", answer_with(500)); },
         "a nuvem respondeu 500", 0, 0},
        {"list unreadable: kept as if there", "Talvez", false,
         [this] {
             // When the list cannot be read, the upload still goes ahead but the song counts as
             // already there. Deleting on a doubt could destroy a song the user has, so the failed
             // PUT is followed by no delete.
             server_->set_fault("GET /songs", answer_with(500));
             server_->set_fault("PUT /songs/Talvez/b.txt", answer_with(403, R"({"error":"cota cheia"})"));
         },
         "cota cheia", 0, 0},
        {"second part refused", "Partes", false,
         [this] {
             testing::Fault f = answer_with(500);
             // Lets one matching request through, so part 1 of c.bin is accepted and part 2
             // refused. The open multipart upload must then be aborted as well as the song
             // deleted.
             f.after = 1;
             server_->set_fault("PUT /songs/Partes/c.bin", f);
         },
         "a nuvem respondeu 500", 1, 1},
        {"track the encoder cannot read", "Curta", false,
         [this] { write_text(root_ / "Curta" / "Click.wav", pcm_wav(pcm_frames(10), 0x7FFFFFF0u)); },
         "fim inesperado do arquivo", 1, 0},
        {"no such folder", "Sumiu", false, [this] { fs::remove_all(root_ / "Sumiu"); },
         std::string(kNoSongFolder) + "No such file or directory", 1, 0},
    };
    // The cases at the end spoil the folder itself: one adds a WAV whose header promises far more
    // data than its ten frames, one removes the folder. Both fail after the list was asked, so the
    // delete is sent even if no file went up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        small_song(c.song, {{"a.txt", 5}, {"b.txt", 6}, {"c.bin", 2500}});
        if (c.in_cloud) server_->add_song(c.song, {{"velho.txt", "antes"}});
        // Must come after small_song, which would otherwise create the removed folder again.
        c.arrange();
        EXPECT_EQ(run(c.song, root_), "err " + c.error);
        // Keeps one case's fault, such as the refused song list, from reaching the next case or
        // the final cloud_songs call.
        server_->clear_faults();
        EXPECT_EQ(server_->count("DELETE /songs/" + c.song), c.deletes);
        std::size_t aborts = 0;
        // Each comparison adds 0 or 1, so this counts the abort requests of this song only.
        for (const auto& r : song_requests()) aborts += r.starts_with("POST /songs/" + c.song + "/") && r.ends_with("&abort");
        EXPECT_EQ(aborts, c.aborts);
        const auto names = server_->song_names();
        const bool listed = std::find(names.begin(), names.end(), c.song) != names.end();
        if (c.in_cloud) {
            EXPECT_TRUE(listed);
        }
        // "Talvez" falls under neither check: it is not deleted, and whether a file went up before
        // the refused one depends on the listing order.
        if (c.deletes == 1) {
            EXPECT_FALSE(listed);
        }
        EXPECT_TRUE(work_folders("tavrilen-flac").empty());
    }
    // The song that was there keeps what it had.
    auto list = run_cloud_command(app_, "cloud_songs", json::Value::object());
    // Reading the list through the command shows the old file is still there, not merely the
    // song's name.
    ASSERT_TRUE(list.ok());
    EXPECT_NE(list->find(R"("path":"velho.txt")"), std::string::npos) << *list;
}

TEST_F(SongUpload, NamesThatAreNoPlainFolderAndASignedOutUserSendNothing)
{
    small_song("ok", {{"a.txt", 1}});
    const std::size_t before = server_->log().size();
    // "../musicas/ok" would lead back to the folder just written, so it is refused for its form
    // and not because nothing is there. The name with a NUL needs its length, 3, or the string
    // would end after "o".
    for (const std::string& name : {std::string(".."), std::string("../musicas/ok"), std::string(""), std::string("a/b"),
                                   std::string("a\\b"), std::string("o\0k", 3)}) {
        SCOPED_TRACE(name);
        const std::string got = run(name, root_);
        EXPECT_TRUE(got.starts_with("err " + std::string(kNotPlainName))) << got;
    }
    // Not even the song list was asked, so the name is checked before any request.
    EXPECT_EQ(server_->log().size(), before);
    Session session = load_cloud_session(app_);
    // Storing no token signs the user out. The song "ok" is a good one, so the error that follows
    // can come only from the missing session.
    ASSERT_TRUE(store_cloud_token(app_, session, std::nullopt));
    EXPECT_EQ(run("ok", root_), "err entre na sua conta da nuvem");
    EXPECT_EQ(server_->log().size(), before);
}

// In a song's folder name the colon is accepted and travels as %3A, with the spaces as %20.
TEST_F(SongUpload, AFolderNameWithAColonGoesUpAsTheSectionAnalysisTakesIt)
{
    small_song("Ato 1: Abertura", {{"letra.txt", 3}});
    EXPECT_EQ(run("Ato 1: Abertura", root_), "ok null");
    const auto requests = song_requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "PUT /songs/Ato%201%3A%20Abertura/letra.txt"), requests.end());
}

TEST_F(SongUpload, ACancelStopsBeforeTheNextFileAndCleansUpANewSong)
{
    for (const bool in_cloud : {false, true}) {
        SCOPED_TRACE(in_cloud);
        const std::string song = in_cloud ? "Antes" : "Nova";
        small_song(song, {{"1.txt", 3}, {"2.txt", 3}, {"3.txt", 3}, {"4.txt", 3}, {"5.txt", 3}});
        if (in_cloud) server_->add_song(song, {{"velho.txt", "x"}});
        // The first pass leaves the flag set, and the events would run on from its count; both are
        // reset so that cancel_at counts from this upload's first event.
        cancel_.store(false);
        events_->clear();
        events_->cancel = &cancel_;
        // Two events per file, so the sixth is the "enviando" of file 3. The folder upload sees
        // the flag before it announces file 4, which is why exactly 6 steps and 3 PUTs are
        // expected.
        events_->cancel_at = 6;  // once the third file went up
        EXPECT_EQ(run(song, root_), "err envio cancelado");
        std::size_t puts = 0;
        for (const auto& r : song_requests()) puts += r.starts_with("PUT /songs/" + song + "/");
        EXPECT_EQ(puts, 3u);
        EXPECT_EQ(events_->steps().size(), 6u);
        // The cancel takes the same clean-up path as a failure: the new song is deleted, the one
        // that was in the cloud stays.
        EXPECT_EQ(server_->count("DELETE /songs/" + song), in_cloud ? 0u : 1u);
        EXPECT_TRUE(work_folders("tavrilen-flac").empty());
    }
}

TEST_F(SongUpload, TwoUploadsAtOnceEachKeepTheirOwnWorkFolder)
{
    app_.settings.upload_part_bytes = 1 << 20;
    // A's request is held on the server while B runs from start to end, so A's read must not time
    // out in the meantime.
    app_.settings.agent.read_timeout = std::chrono::seconds(30);
    write_text(small_song("A", {}) / "Click.wav", pcm_wav(pcm_frames(800, 5)));
    write_text(small_song("B", {}) / "Click.wav", pcm_wav(pcm_frames(900, 6)));
    // Stops A at the moment its converted track lies in its work folder and is being sent. The 1
    // MiB part size makes that a single PUT with this exact target.
    server_->hold("PUT /songs/A/Click.flac");
    std::string first;
    std::thread a([&] { first = run("A", root_); });
    // Waits until the server really holds A's request, for 30 seconds at most. Starting B earlier
    // could let it finish before A has a work folder at all.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         server_->held_waiting() == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto folders = work_folders("tavrilen-flac");
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(run("B", root_), "ok null");
    // B's converted track went elsewhere, and B's end did not take A's folder away.
    EXPECT_TRUE(fs::exists(folders[0] / "faixa.flac"));
    server_->release_held();
    // `first` is written by the thread, so it may be read only after the join.
    a.join();
    EXPECT_EQ(first, "ok null");
    // The tracks differ in length and samples. Equal bodies would mean that one upload sent the
    // other's faixa.flac.
    EXPECT_NE(put_body("/songs/A/Click.flac"), put_body("/songs/B/Click.flac"));
    EXPECT_TRUE(work_folders("tavrilen-flac").empty());
}

TEST_F(SongUpload, ThroughTheToolAnEarlierCancelIsClearedAndALaterOneStopsTheUpload)
{
    // Gives the tool the fixture's own config folder, secrets file and server, so it works with
    // the same account. The 30 second read timeout outlasts the held request below.
    testing::CloudTool tool({"--app-data", (dir_.path() / "config").string(), "--base-url", server_->base_url(),
                             "--secrets", "file:" + secrets_file().string(), "--read-timeout-s", "30"});
    // Only sends the command; the answer is read separately, so a cancel can be sent while the
    // upload runs. Song and root go into the JSON unescaped and must hold no quotes or
    // backslashes.
    const auto upload = [&](const std::string& song) {
        tool.send(R"(cloud_upload {"name":")" + song + R"(","root":")" + root_.string() + "\"}");
    };
    write_text(small_song("Hino", {{"letra.txt", 4}}) / "Click.wav", pcm_wav(pcm_frames(100)));
    // A cancel with no upload running is answered normally, but must not stop the upload that
    // follows.
    tool.send("cloud_cancel");
    EXPECT_EQ(tool.answer(), "ok null");
    std::vector<std::string> events;
    upload("Hino");
    EXPECT_EQ(tool.answer(&events), "ok null");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].starts_with(R"(event cloud-progress {"name":"Hino","kind":"convertendo","done":0,"total":)"));
    // 4 bytes of text plus a 44 byte header and 100 frames of 4 bytes make 448, the last count in
    // either order. The comma ends the number, so 4480 would not match.
    EXPECT_NE(events[3].find(R"("kind":"enviando","done":)" + std::to_string(4 + 44 + 400) + ","), std::string::npos);
    EXPECT_TRUE(put_body("/songs/Hino/Click.flac").starts_with("fLaC"));
    EXPECT_EQ(put_body("/songs/Hino/letra.txt"), "xxxx");

    // The second file is held on the wire while the page cancels: it completes, the third stays.
    const fs::path show = small_song("Show", {{"a.txt", 1}, {"b.txt", 2}, {"c.txt", 3}});
    std::vector<std::string> order;
    for (const auto& e : fs::directory_iterator(show)) order.push_back(e.path().filename().string());
    // Holds the second file in the real listing order, leaving one file finished before it and one
    // not begun after it.
    server_->hold("PUT /songs/Show/" + order[1]);
    upload("Show");
    // Reads both events of the first file and the "convertendo" of the second. A line of another
    // kind adds 100 and ends the loop, since waiting for more events could then block.
    for (int seen = 0; seen < 3;) seen += tool.line().starts_with("event cloud-progress") ? 1 : 100;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         server_->held_waiting() == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_->held_waiting(), 1u);
    tool.send("cloud_cancel");
    // The upload is still stuck on the held request, so the next line has to be the answer to the
    // cancel.
    EXPECT_EQ(tool.line(), "ok null");
    server_->release_held();
    events.clear();
    EXPECT_EQ(tool.answer(&events), "err envio cancelado");
    // Just the "enviando" of the held file: a request already under way is finished and counted,
    // and the third file is not even announced.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("kind":"enviando")"), std::string::npos);
    EXPECT_EQ(server_->count("PUT /songs/Show/" + order[2]), 0u);
    EXPECT_EQ(server_->count("DELETE /songs/Show"), 1u);
}

}  // namespace
}  // namespace tavrilen::app::cloud
