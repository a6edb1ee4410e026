// Downloads against the stand-in: into the library (files, FLAC back to WAV, the song's zip) and
// as a zip file; the pick and check of a multitrack zip.
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/bodies.h"
#include "app/cloud/commands.h"
#include "app/cloud/flac.h"
#include "app/cloud/testing/cloud_fixture.h"
#include "app/cloud/testing/flac_maker.h"
#include "app/cloud/testing/zip_maker.h"
#include "app/cloud/zip_read.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::read_text;
using testing::StandinServer;
using testing::write_text;
using Clock = std::chrono::steady_clock;

// Keeps every event together with its arrival time, so a test can check both what was reported and
// how far apart the reports came. The mutex guards the list, and events() returns a copy, so
// callers walk it without holding the lock.
class Recorder final : public platform::EventSink {
public:
    struct Event {
        json::Value payload;
        Clock::time_point at;
    };
    void emit(std::string_view name, std::string_view payload) override
    {
        // Any event under another name fails the test that is running, so the checks further down
        // need to look only at the payload.
        EXPECT_EQ(name, "cloud-progress");
        std::lock_guard lock(mutex_);
        events_.push_back({*json::parse(payload), Clock::now()});
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    /** "kind done/total" of each event.  */
    std::vector<std::string> brief() const
    {
        std::vector<std::string> out;
        for (const Event& e : events())
            out.push_back(e.payload["kind"].get<std::string>() + " " + std::to_string(e.payload["done"].get<std::uint64_t>()) +
                          "/" + std::to_string(e.payload["total"].get<std::uint64_t>()));
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

/** A PCM WAV of a deterministic signal filling the whole sample range.  */
std::string pcm_wav(unsigned channels, unsigned bits, std::size_t frames)
{
    // Appends the low n bytes of v, lowest byte first, as WAV wants its numbers: 44100 (0xAC44) in
    // four bytes becomes 44 AC 00 00.
    const auto put = [](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string data;
    std::uint32_t x = 99;
    // A linear congruential generator with a fixed start, so each run gives the same bytes. Bits
    // 16 to 23 are taken because the lowest bits of such a generator repeat after a few steps.
    for (std::size_t i = 0; i < frames * channels * (bits / 8); ++i) x = x * 1103515245 + 12345, data.push_back(static_cast<char>(x >> 16));
    std::string w = "RIFF";
    // The RIFF size counts what follows its own 8 bytes: the other 36 header bytes plus the
    // samples. 30000 stereo frames of 16 bits are 120000 bytes, so the field holds 120036. Both
    // signals used here have an even byte count, so no pad byte is needed.
    put(w, static_cast<std::uint32_t>(36 + data.size()), 4);
    w += "WAVEfmt ";
    // The format chunk: 16 bytes long, format 1 for plain PCM, then channels, sample rate and
    // bytes per second. Two channels of 16 bits give 176400 bytes per second and, on the next
    // line, 4 bytes per frame.
    put(w, 16, 4), put(w, 1, 2), put(w, channels, 2), put(w, 44100, 4), put(w, 44100 * channels * bits / 8, 4);
    put(w, channels * bits / 8, 2), put(w, bits, 2);
    w += "data";
    put(w, static_cast<std::uint32_t>(data.size()), 4);
    return w + data;
}

/** The bytes after a WAV's "data" chunk header.  */
std::string samples_of(const std::string& wav)
{
    const auto at = wav.find("data");
    // The 8 bytes skipped are the chunk's name and its size field. The npos check is needed
    // because npos + 8 wraps round to 7 and would return header bytes as samples.
    return at == std::string::npos ? std::string("<no data>") : wav.substr(at + 8);
}

// Starts each test signed in, with an older "Hino" already in the library, so a test can tell
// whether the swap took place: old.wav is gone after a whole download and unchanged after a failed
// one.
class Download : public testing::CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        app_.events = events_;
        sign_in();
        fs::create_directories(old_song());
        // The text is only a marker: a download removes or keeps the old folder without reading
        // it, so it need not be a real WAV.
        write_text(old_song() / "old.wav", "old version");
    }
    fs::path root() const { return dir_.path() / "songs"; }
    fs::path old_song() const { return root() / "Hino"; }
    bool old_version_untouched() const
    {
        return fs::exists(old_song() / "old.wav") && read_text(old_song() / "old.wav") == "old version";
    }
    // Encodes through src.wav and src.flac, which each call overwrites. The FLAC is returned as
    // bytes, so results of earlier calls stay good.
    std::string flac_of(const std::string& wav)
    {
        write_text(dir_.path() / "src.wav", wav);
        EXPECT_TRUE(*wav_to_flac(dir_.path() / "src.wav", dir_.path() / "src.flac"));
        return read_text(dir_.path() / "src.flac");
    }
    std::string zip_bytes(const std::vector<testing::ZipItem>& items)
    {
        make_zip(dir_.path() / "made.zip", items);
        return read_text(dir_.path() / "made.zip");
    }
    // Calls cloud_download directly and folds the result into one text, "ok" or the error message,
    // so a single comparison shows the whole outcome.
    std::string download(const std::string& name = "Hino")
    {
        auto r = cloud_download(app_, name, root().string());
        return r ? "ok" : r.error().message();
    }
    // Picks the link requests out of the server's log by the "?link=1" that request_file_link
    // appends. Their number is the number of files the download asked for, whether or not the
    // transfer followed.
    std::vector<std::string> link_targets() const
    {
        std::vector<std::string> out;
        for (const auto& r : server_->log())
            if (r.target.ends_with("?link=1")) out.push_back(r.target);
        return out;
    }

    std::shared_ptr<Recorder> events_ = std::make_shared<Recorder>();
};

TEST_F(Download, FlacTracksComeBackAsTheSameSamplesInPlaceOfTheOldVersion)
{
    const std::string click = pcm_wav(2, 16, 30000);
    const std::string guide = pcm_wav(1, 24, 20000);
    const std::string click_flac = flac_of(click);
    const std::string guide_flac = flac_of(guide);
    // "_original.zip" is listed beside other files here, so this is not the zip-only case and
    // cloud_download skips it. Its content would show up if it were fetched after all.
    server_->add_song("Hino", {{"Click.flac", click_flac}, {"Guia.flac", guide_flac}, {"letra.txt", "la la"},
                               {"faixas/Pad.flac", guide_flac}, {"_original.zip", "never fetched"}});
    // A second song in the list makes find_song choose by name instead of taking whatever is
    // there.
    server_->add_song("Outra", {{"x.txt", "x"}});

    ASSERT_EQ(download(), "ok");
    EXPECT_EQ(samples_of(read_text(old_song() / "Click.wav")), samples_of(click));
    EXPECT_EQ(samples_of(read_text(old_song() / "Guia.wav")), samples_of(guide));
    EXPECT_EQ(read_text(old_song() / "letra.txt"), "la la");
    EXPECT_EQ(read_text(old_song() / "faixas" / "Pad.flac"), guide_flac);  // only the top folder converts
    EXPECT_FALSE(fs::exists(old_song() / "old.wav"));
    EXPECT_FALSE(fs::exists(old_song() / "Click.flac"));
    EXPECT_FALSE(fs::exists(old_song() / "_original.zip"));
    EXPECT_FALSE(fs::exists(root() / ".baixando - Hino"));

    const auto links = link_targets();
    // One link each for Click.flac, Guia.flac, letra.txt and faixas/Pad.flac. The next check shows
    // that the "/" inside a path stays a separator, because request_file_link encodes the pieces
    // between slashes one by one.
    EXPECT_EQ(links.size(), 4u);
    EXPECT_NE(std::find(links.begin(), links.end(), "/songs/Hino/faixas/Pad.flac?link=1"), links.end());
    for (const auto& r : server_->log()) {
        // The account's authorization belongs to the link request alone; fetch sends the file
        // request without it.
        if (r.path().starts_with("/files/")) {
            EXPECT_FALSE(r.header("authorization")) << r.target;
        }
    }

    // The guide counts twice, as Guia.flac and as faixas/Pad.flac, and the 5 is the length of "la
    // la". The skipped zip adds nothing to the total.
    const std::uint64_t total = click_flac.size() + 2 * guide_flac.size() + 5;
    const auto brief = events_->brief();
    ASSERT_GE(brief.size(), 2u);
    const std::string end = std::to_string(total) + "/" + std::to_string(total);
    EXPECT_EQ(brief[brief.size() - 2], "convertendo " + end);
    EXPECT_EQ(brief.back(), "baixando " + end);
    const auto events = events_->events();
    // The last two events, the start of the conversion and the one after the swap, are sent
    // without regard to the 250 ms gap, so the loop stops before them. Only the reports made while
    // bytes arrive are held to it.
    for (std::size_t i = 1; i + 2 < events.size(); ++i)
        EXPECT_GT(events[i].at - events[i - 1].at, std::chrono::milliseconds(250));
}

// "_original.zip" is the only file listed, so the song is unpacked from it. Folders inside the zip
// are dropped, the first of two entries with the same name wins, and neither the picture nor the
// __MACOSX entry is kept. The exact list of names also shows that the zip itself was removed after
// unpacking.
TEST_F(Download, ASongKeptAsItsZipIsUnpackedFlat)
{
    server_->add_song("Hino", {{"_original.zip", zip_bytes({{"a/Click.wav", "first click", true},
                                                             {"b/Click.wav", "second click"},
                                                             {"a/letra.txt", "letra"},
                                                             {"a/capa.jpg", "jpg"},
                                                             {"__MACOSX/a/._Click.wav", "mac"}})}});
    fs::remove_all(root());  // the songs folder is made when missing
    ASSERT_EQ(download(), "ok");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(old_song())) names.push_back(e.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Click.wav", "letra.txt"}));
    EXPECT_EQ(read_text(old_song() / "Click.wav"), "first click");
}

// An empty file list is a valid song: nothing is fetched, the temporary folder stays empty and
// still replaces the old one. The second "Hino" in the list is there to show that find_song stops
// at the first match.
TEST_F(Download, AnEmptySongReplacesTheFolderWithNothing)
{
    server_->set_songs_answer(R"([{"name":"Hino","files":[]},{"name":"Hino","files":[{"path":"x","size":1}]}])");
    ASSERT_EQ(download(), "ok");
    EXPECT_TRUE(fs::is_empty(old_song()));
    EXPECT_EQ(events_->brief(), (std::vector<std::string>{"convertendo 0/0", "baixando 0/0"}));
    EXPECT_TRUE(link_targets().empty());
}

// 1200.0 is a floating-point number and "1" is a text, so size_of gives no size for either. They
// add 0 to the total, which stays at 4, and those two files are fetched without a size limit.
TEST_F(Download, OnlyWholeSizesCountInTheTotal)
{
    server_->add_song("Hino", {{"a.txt", "aaaa"}, {"b.txt", "bb"}, {"c.txt", "c"}});
    server_->set_songs_answer(
        R"([{"name":"Hino","files":[{"path":"a.txt","size":4},{"path":"b.txt","size":1200.0},{"path":"c.txt","size":"1"}]}])");
    ASSERT_EQ(download(), "ok");
    EXPECT_EQ(events_->brief().back(), "baixando 4/4");
}

TEST_F(Download, FailuresLeaveTheOldVersionAsItWasAndNothingElse)
{
    struct Case {
        const char* what;
        std::string songs;                        // the listing, or empty for the stored songs
        std::vector<std::pair<std::string, testing::Fault>> faults;
        std::string error;
    };
    const std::string link = "GET /songs/Hino/Click.flac?link=1";
    // The rows follow the order of the checks. The first two end in find_song, the link rows in
    // request_file_link, which takes only a path with a single leading "/" ("//" would name
    // another host), and one in the transfer. The path rows end before the disk is touched. A path
    // that is not a text reads as empty, so nothing follows the message; the NUL row gives its
    // length as 3 because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"song gone", R"([{"name":"Outra","files":[]}])", {}, std::string(kSongGone)},
        {"list not an array", R"({"name":"Hino"})", {}, std::string(kSongGone)},
        {"link refused", "", {{link, testing::answer_with(404, R"({"error":"arquivo não existe"})")}}, "arquivo não existe"},
        {"link not JSON", "", {{link, testing::answer_with(200, "<html>")}}, "Failed to read JSON: expected value at line 1 column 1"},
        {"link without path", "", {{link, testing::answer_with(200, R"({"url":"/files/Hino/Click.flac"})")}}, std::string(kNoLink)},
        {"link to another host", "", {{link, testing::answer_with(200, R"({"path":"//evil.example/x"})")}}, std::string(kNoLink)},
        {"link as a whole address", "", {{link, testing::answer_with(200, R"({"path":"http://evil.example/x"})")}}, std::string(kNoLink)},
        {"transfer refused", "", {{"GET /files/Hino/Click.flac", testing::answer_with(500)}}, "a nuvem respondeu 500"},
        {"path climbing out", R"([{"name":"Hino","files":[{"path":"../../fora.txt"}]}])", {}, std::string(kNotPlainName) + "../../fora.txt"},
        {"absolute path", R"([{"name":"Hino","files":[{"path":"/etc/x"}]}])", {}, std::string(kNotPlainName) + "/etc/x"},
        {"backslash path", R"([{"name":"Hino","files":[{"path":"a\\b"}]}])", {}, std::string(kNotPlainName) + "a\\b"},
        {"colon path", R"([{"name":"Hino","files":[{"path":"c:x"}]}])", {}, std::string(kNotPlainName) + "c:x"},
        {"path not a text", R"([{"name":"Hino","files":[{"path":7}]}])", {}, std::string(kNotPlainName)},
        {"NUL in a path", R"([{"name":"Hino","files":[{"path":"a\u0000b"}]}])", {}, std::string(kNotPlainName) + std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults outlast a download, so without this a row would also meet the answers set for the
        // rows before it.
        server_->clear_faults();
        server_->add_song("Hino", {{"Click.flac", "not really flac"}});
        // The default listing gives 15 bytes, the exact length of "not really flac", so the size
        // limit cannot be what fails a row.
        server_->set_songs_answer(c.songs.empty() ? R"([{"name":"Hino","files":[{"path":"Click.flac","size":15}]}])" : c.songs);
        for (const auto& [key, fault] : c.faults) server_->set_fault(key, fault);
        // The path rows fail before cloud_download clears the temporary folder itself, so a
        // leftover from an earlier row would otherwise be blamed on them.
        fs::remove_all(root() / ".baixando - Hino");
        const auto before = events_->events().size();
        EXPECT_EQ(download(), c.error);
        EXPECT_TRUE(old_version_untouched());
        EXPECT_FALSE(fs::exists(root() / ".baixando - Hino"));
        for (std::size_t i = before; i < events_->events().size(); ++i)
            EXPECT_EQ(events_->events()[i].payload["kind"], "baixando");  // no event reports a failure
    }
}

TEST_F(Download, BrokenTransfersAndDamagedFilesFailBeforeTheSwap)
{
    // The body breaks off after 1000 of 300000 bytes. The answer had already begun with a good
    // status, so fetch reports a dropped connection and not a refusal.
    server_->add_song("Hino", {{"Click.flac", std::string(300000, 'f')}});
    server_->serve_file("Hino", "Click.flac", {.cut_after = 1000});
    const std::string dropped = download();
    EXPECT_TRUE(dropped.starts_with(kConnectionDropped)) << dropped;
    EXPECT_TRUE(old_version_untouched());

    // Now the same bytes arrive whole, so the failure moves on to the conversion, whose error
    // starts with the name of the track.
    server_->serve_file("Hino", "Click.flac", {});
    const std::string bad_flac = download();
    EXPECT_TRUE(bad_flac.starts_with("Click.flac: ")) << bad_flac;
    EXPECT_TRUE(old_version_untouched());
    EXPECT_FALSE(fs::exists(root() / ".baixando - Hino"));

    // 140 KB of FLAC that would make a 5 GB WAV: refused before the WAV is written.
    server_->add_song("Hino", {{"Click.flac", testing::constant_flac(testing::constant_stream(8, 24, 65535, 3200))}});
    // A WAV holds its sizes in 32 bits, at most 4294967295. The four numbers above, with 24 bits
    // as 3 bytes, multiply to 8 x 3 x 65535 x 3200 = 5033088000 bytes of samples.
    EXPECT_EQ(download(), "Click.flac: faixa grande demais para WAV");
    EXPECT_TRUE(old_version_untouched());
    EXPECT_FALSE(fs::exists(root() / ".baixando - Hino"));

    server_->add_song("Hino", {{"_original.zip", "no zip"}});
    // The listing gives no size, so the file is fetched without a limit and it is check_upload_zip
    // that refuses it.
    server_->set_songs_answer(R"([{"name":"Hino","files":[{"path":"_original.zip"}]}])");
    EXPECT_EQ(download(), "esse arquivo não é um .zip válido");
    EXPECT_TRUE(old_version_untouched());
    EXPECT_FALSE(fs::exists(root() / ".baixando - Hino")) << "no stray _original.zip";

    // A deflated entry yielding far more than its directory says.
    const fs::path bomb = dir_.path() / "bomb.zip";
    make_zip(bomb, {{"Click.wav", std::string(1 << 20, '\0'), true}});
    // The entry really unpacks to 1048576 bytes, but its size now reads 100. Unpacking has to end
    // with an error instead of trusting either the small number or the data.
    testing::patch_first_entry(bomb, testing::ZipField::Size, 100);
    server_->add_song("Hino", {{"_original.zip", read_text(bomb)}});
    const std::string bombed = download();
    EXPECT_TRUE(bombed.starts_with(kZipCorrupt)) << bombed;
    EXPECT_TRUE(old_version_untouched());
    EXPECT_FALSE(fs::exists(root() / ".baixando - Hino" / "Click.wav"));
}

TEST_F(Download, AFileIsStoppedOnceItPassesItsListedSize)
{
    // A FLAC track listed at its own size whose WAV is larger (silence packs small), and files
    // that run past theirs.
    std::string silence = pcm_wav(2, 16, 30000);
    // Keeps the 44 header bytes and clears only the samples, so the file is still a valid WAV of
    // the same length.
    std::fill(silence.begin() + 44, silence.end(), '\0');
    const std::string flac = flac_of(silence);
    const std::string big(3 << 20, 'x');
    using Listing = std::vector<std::pair<std::string, std::uint64_t>>;
    struct Case {
        const char* what;
        Listing files;
        std::string failing;  // the file named in the error; empty when the download is whole
        std::uint64_t listed_size = 0;
    };
    // The limit counts bytes as received, so a WAV that outgrows its FLAC is fine. In the second
    // row a.bin already ends the download and b.bin is never asked for. In the third, a.bin is
    // listed at 3145727 bytes and has 3145728, so a single byte too many is enough.
    const std::vector<Case> cases = {
        {"each file at its listed size, the WAV larger than its FLAC", {{"Click.flac", flac.size()}, {"a.bin", big.size()}}, "", 0},
        {"two files listed far smaller than their bodies", {{"a.bin", 1'000'000}, {"b.bin", 10}}, "a.bin", 1'000'000},
        {"a file one byte larger than its listing", {{"Click.flac", flac.size()}, {"a.bin", big.size() - 1}}, "a.bin",
         big.size() - 1},
        {"a song kept as its zip, listed at 10 bytes", {{"_original.zip", 10}}, "_original.zip", 10},
    };
    // The server holds all four files at their full size throughout; only the listing changes from
    // row to row.
    server_->add_song("Hino", {{"Click.flac", flac}, {"a.bin", big}, {"b.bin", big}, {"_original.zip", big}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string songs = R"([{"name":"Hino","files":[)";
        std::uint64_t listed_total = 0;
        for (const auto& [path, size] : c.files) {
            songs += R"({"path":")" + path + R"(","size":)" + std::to_string(size) + "},";
            listed_total += size;
        }
        // Each entry was written with a comma after it. The last comma becomes the bracket that
        // closes the files, and the line below closes the song and the list.
        songs.back() = ']';
        server_->set_songs_answer(songs + "}]");
        const std::size_t before = events_->events().size();
        const std::string outcome = download();
        if (c.failing.empty()) {
            EXPECT_EQ(outcome, "ok");
            EXPECT_GT(fs::file_size(old_song() / "Click.wav"), flac.size());
            EXPECT_EQ(fs::file_size(old_song() / "a.bin"), big.size());
            continue;
        }
        const std::string head = c.failing + ": a nuvem mandou ";
        const std::string tail = " bytes, mais que os " + std::to_string(c.listed_size) + " bytes da lista";
        ASSERT_TRUE(outcome.starts_with(head) && outcome.ends_with(tail)) << outcome;
        // stoull stops at the blank after the digits, so the rest of the message does no harm.
        const std::uint64_t received = std::stoull(outcome.substr(head.size()));
        EXPECT_GT(received, c.listed_size);
        // A chunk is refused whole, so the count can pass the listing by at most one read. With
        // full reads and a listing of 1000000, three reads bring 786432 bytes and the fourth makes
        // it 1048576, which is reported.
        EXPECT_LE(received, c.listed_size + 262144) << "stopped within one read past the listing";
        EXPECT_FALSE(fs::exists(root() / ".baixando - Hino")) << "nothing of the transfer stays";
        // FileStream reports a chunk only after writing it, so the refused chunk must not appear
        // in the progress.
        for (std::size_t i = before; i < events_->events().size(); ++i)
            EXPECT_LE(events_->events()[i].payload["done"].get<std::uint64_t>(), listed_total) << "written past the listing";
    }
}

TEST_F(Download, ATricklingCloudEndsTheCommandAndLeavesNothing)
{
    // One byte every 10 ms against a limit of 1 KB/s over 200 ms; the read time-out (1.5 s) alone
    // would wait for ever. 8 KiB every 60 ms is slow but within the limit.
    app_.settings.agent.low_speed_time = std::chrono::milliseconds(200);
    // The timings below rest on this limit. One byte every 10 ms is about 100 bytes per second,
    // far under 1024; 8192 bytes every 60 ms is over 130000 per second, well above it.
    ASSERT_EQ(app_.settings.agent.low_speed_bytes, 1024u);
    const std::string body(200'000, 'z');
    server_->add_song("Hino", {{"_original.zip", body}});
    const fs::path target = dir_.path() / "Hino.zip";
    app_.dialogs = std::make_shared<platform::FixedDialogs>(target.string());
    // The list is valid JSON padded with blanks, so only its speed can fail it; at this pace it
    // would take more than a quarter of an hour.
    testing::Fault trickle = testing::answer_with(200, "[" + std::string(100'000, ' ') + "]");
    trickle.trickle_ms = 10;
    const std::string args = R"({"name":"Hino","root":")" + root().string() + R"("})";
    using Serving = StandinServer::FileServing;
    struct Case {
        const char* what;
        const char* command;
        bool list_trickles;
        Serving file;
        bool whole = false;
    };
    // The last row is the counterpart: its 200000 bytes come in 25 pieces over well over a second,
    // several times the 200 ms window, and must still arrive whole.
    const Case cases[] = {
        {"list", "cloud_songs", true, {}},
        {"list", "cloud_download", true, {}},
        {"file", "cloud_download", false, {.piece = 1, .pause_ms = 10}},
        {"file", "cloud_download_zip", false, {.piece = 1, .pause_ms = 10}},
        {"slow file", "cloud_download_zip", false, {.piece = 8192, .pause_ms = 60}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", " + c.what);
        server_->clear_faults();
        server_->serve_file("Hino", "_original.zip", c.file);
        if (c.list_trickles) server_->set_fault("GET /songs", trickle);
        // Written anew for each row, so that finding "older file" afterwards proves this row left
        // the target alone.
        write_text(target, "older file");
        const std::size_t before = events_->events().size();
        auto r = run_cloud_command(app_, c.command, *json::parse(args));
        if (c.whole) {
            EXPECT_TRUE(r) << r.error().message();
            EXPECT_EQ(read_text(target), body);
            continue;
        }
        EXPECT_EQ(r ? "ok " + *r : r.error().message(), kAnswerTooSlow);
        EXPECT_TRUE(old_version_untouched());
        EXPECT_FALSE(fs::exists(root() / ".baixando - Hino"));
        EXPECT_EQ(read_text(target), "older file");
        EXPECT_FALSE(fs::exists(dir_.path() / "Hino.zip.baixando"));
        // The progress ends with the command's error: no event claims the whole file.
        const auto events = events_->events();
        for (std::size_t i = before; i < events.size(); ++i) {
            EXPECT_EQ(events[i].payload["kind"], "baixando");
            // The body never came whole, so an event that reached its full size would claim bytes
            // that were not written.
            EXPECT_LT(events[i].payload["done"].get<std::uint64_t>(), body.size());
        }
    }
}

TEST_F(Download, OnASlowLinkProgressFollowsTheBytesAsTheyArrive)
{
    // 120 KB in pieces of 8 KB every 60 ms: the whole file is less than one 256 KiB read.
    const std::string flac = flac_of(pcm_wav(2, 16, 30000));
    // Progress that waited for a full 256 KiB read would give a single report at the end for a
    // file this small, so this keeps the test meaningful if the signal above is changed.
    ASSERT_LT(flac.size(), 262144u);
    server_->add_song("Hino", {{"Click.flac", flac}});
    server_->serve_file("Hino", "Click.flac", {.piece = 8192, .pause_ms = 60});
    ASSERT_EQ(download(), "ok");
    const auto events = events_->events();
    std::vector<std::uint64_t> during;
    for (const auto& e : events) {
        // From the conversion on, events carry the total as done, whatever came over the wire.
        // What is kept is therefore the first part of events, which lets the last loop use the
        // same index for both lists.
        if (e.payload["kind"] == "convertendo") break;
        during.push_back(e.payload["done"].get<std::uint64_t>());
    }
    ASSERT_GE(during.size(), 2u) << "events while the bytes came";
    EXPECT_LT(during.front(), flac.size());
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
    for (std::size_t i = 1; i < during.size(); ++i) EXPECT_GT(events[i].at - events[i - 1].at, std::chrono::milliseconds(250));
}

TEST_F(Download, NamesThatCouldLeaveTheSongsFolderAreRefused)
{
    // With "." or an empty name the song's folder would be the songs folder itself, and with ".."
    // its parent, so the swap would remove far more than one song.
    for (const char* name : {"..", ".", "a/b", "a\\b", "c:d", ""}) {
        json::Value song = json::Value::object();
        song["name"] = name;
        // The song must be in the list, since the name is checked after the lookup. An empty file
        // list leaves the name as the only thing to refuse.
        song["files"] = json::Value::array();
        json::Value list = json::Value::array();
        list.push_back(song);
        server_->set_songs_answer(json::to_compact_text(list));
        EXPECT_EQ(download(name), std::string(kNotPlainName) + name);
    }
    EXPECT_TRUE(old_version_untouched());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // These three are what the signed-in set-up leaves in the test's folder; anything more would
    // have been written outside the songs folder.
    EXPECT_EQ(left, (std::vector<std::string>{"config", "secrets.json", "songs"}));
    EXPECT_EQ(fs::directory_iterator(root())->path().filename(), "Hino");
}

TEST_F(Download, AZipEntryWhoseNameCannotBeAFileIsLeftOutNotTheSong)
{
    server_->set_songs_answer(R"([{"name":"Hino","files":[{"path":"_original.zip"}]}])");
    // The entry with the colon is left out when the zip is checked. Had it been kept, the name
    // check in fill_temporary would have ended the whole download, and Guia.wav would be lost with
    // it.
    server_->add_song("Hino", {{"_original.zip", zip_bytes({{"a/c:lick.wav", "x"}, {"a/Guia.wav", "g"}})}});
    EXPECT_EQ(download(), "ok");
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(old_song())) kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"Guia.wav"});
}

class ZipDownload : public Download {
protected:
    /** "baixando" events that grow by at most one read (256 KiB) each, up to `size` of `total`.  */
    void expect_one_event_per_chunk(std::uint64_t size, std::uint64_t total)
    {
        // Reads all events since the test began, so it fits only after a single transfer. Saving a
        // zip reports each chunk without the 250 ms gap and sends no closing event, so the last
        // chunk itself has to reach the full size.
        const auto events = events_->events();
        ASSERT_FALSE(events.empty());
        std::uint64_t before = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e.payload["kind"], "baixando");
            EXPECT_EQ(e.payload["total"].get<std::uint64_t>(), total);
            const auto done = e.payload["done"].get<std::uint64_t>();
            EXPECT_GT(done, before);
            EXPECT_LE(done - before, 262144u);
            before = done;
        }
        EXPECT_EQ(before, size);
    }
    // No chosen path stands for a cancelled dialog. Each call gets its own dialogs object, kept in
    // dialogs_ as well, so requests() shows what this one save asked.
    std::string save(const std::optional<std::string>& chosen)
    {
        dialogs_ = std::make_shared<platform::FixedDialogs>(chosen);
        app_.dialogs = dialogs_;
        auto r = run_cloud_command(app_, "cloud_download_zip", *json::parse(R"({"name":"Hino"})"));
        return r ? "ok " + *r : "err " + r.error().message();
    }
    std::shared_ptr<platform::FixedDialogs> dialogs_;
};

TEST_F(ZipDownload, SavesTheZipWithOneRename)
{
    const std::string zip(700000, 'z');
    server_->add_song("Hino", {{"_original.zip", zip}});
    const fs::path target = dir_.path() / "Hino.zip";
    write_text(target, "older file");

    // The dialog comes before the session and any request, so cancelling costs nothing: the result
    // is null, with no traffic and no event.
    EXPECT_EQ(save(std::nullopt), "ok null");
    EXPECT_TRUE(server_->log().empty());
    EXPECT_TRUE(events_->events().empty());
    ASSERT_EQ(dialogs_->requests().size(), 1u);
    const platform::DialogRequest asked = dialogs_->requests().front();
    EXPECT_EQ(asked.kind, platform::DialogKind::save_file);
    EXPECT_EQ(asked.title, "Salvar o .zip");
    EXPECT_EQ(asked.filter_name, "Zip");
    EXPECT_EQ(asked.extensions, std::vector<std::string>{"zip"});
    EXPECT_EQ(asked.proposed_name, "Hino.zip");

    struct stat before{};
    ::stat(target.c_str(), &before);
    EXPECT_EQ(save(target.string()), "ok " + json::to_compact_text(json::Value(target.string())));
    EXPECT_EQ(read_text(target), zip);
    EXPECT_FALSE(fs::exists(dir_.path() / "Hino.zip.baixando"));
    expect_one_event_per_chunk(700000, 700000);
    EXPECT_EQ(server_->log()[0].target, "/songs/Hino/_original.zip?link=1");

    // A directory where the file should go: a delete-then-rename would clear it out of the way.
    fs::create_directory(dir_.path() / "pasta");
    const std::string refused = save((dir_.path() / "pasta").string());
    // The transfer itself succeeds here and only the rename fails, since a file cannot replace a
    // directory. The system's message is passed on and the finished temporary file is removed.
    EXPECT_EQ(refused, "err Is a directory");
    EXPECT_TRUE(fs::is_directory(dir_.path() / "pasta"));
    EXPECT_FALSE(fs::exists(dir_.path() / "pasta.zip.baixando"));
}

TEST_F(ZipDownload, FailuresLeaveTheChosenFileAsItWas)
{
    const fs::path target = dir_.path() / "Hino.zip";
    write_text(target, "older file");
    EXPECT_EQ(save(target.string()), "err arquivo não existe");  // no "_original.zip" in the cloud
    EXPECT_FALSE(fs::exists(dir_.path() / "Hino.zip.baixando"));

    server_->add_song("Hino", {{"_original.zip", std::string(600000, 'z')}});
    // The cut lies beyond one 256 KiB read, so a good part of the file has arrived when the
    // transfer breaks and there is something to clean up.
    server_->serve_file("Hino", "_original.zip", {.cut_after = 300000});
    const std::string dropped = save(target.string());
    EXPECT_TRUE(dropped.starts_with("err " + std::string(kConnectionDropped))) << dropped;
    EXPECT_EQ(read_text(target), "older file");
    EXPECT_FALSE(fs::exists(dir_.path() / "Hino.zip.baixando")) << "nothing half-written stays";

    // A path without its leading "/" would run into the host name when joined to the server
    // address, so request_file_link refuses it.
    server_->set_fault("GET /songs/Hino/_original.zip?link=1", testing::answer_with(200, R"({"path":"files/x"})"));
    EXPECT_EQ(save(target.string()), "err " + std::string(kNoLink));
    server_->clear_faults();

    // With no session to be had, the command ends after the dialog and before any request.
    app_.secrets = std::make_shared<testing::RefusingStore>();
    EXPECT_EQ(save(target.string()), "err entre na sua conta da nuvem");
    EXPECT_EQ(read_text(target), "older file");
}

TEST_F(ZipDownload, WithoutALengthOrAnExtension)
{
    server_->add_song("Hino", {{"_original.zip", std::string(300000, 'z')}});
    server_->serve_file("Hino", "_original.zip", {.without_length = true});
    const fs::path target = dir_.path() / "sem-extensao";
    EXPECT_EQ(save(target.string()), "ok " + json::to_compact_text(json::Value(target.string())));
    EXPECT_EQ(fs::file_size(target), 300000u);
    // Without a content-length the total stays 0 in every event while done still grows with the
    // bytes.
    expect_one_event_per_chunk(300000, 0);
    // The chosen name has no extension, so the temporary name is the whole name with
    // ".zip.baixando" added. The target keeps the name exactly as chosen, with no ".zip" put on
    // it.
    EXPECT_FALSE(fs::exists(dir_.path() / "sem-extensao.zip.baixando"));
}

// Does not call sign_in, unlike Download: picking and checking a zip must work without an account.
class ZipPick : public testing::CloudTest {
protected:
    std::string run(std::string_view name, const std::string& args = "{}")
    {
        auto r = run_cloud_command(app_, name, *json::parse(args));
        return r ? "ok " + *r : "err " + r.error().message();
    }
};

TEST_F(ZipPick, PickAndCheckMakeNoRequest)
{
    // Kept in a variable of its own because app_.dialogs is replaced below. The requests compared
    // later are those of the first, cancelled pick alone.
    auto dialogs = std::make_shared<platform::FixedDialogs>(std::nullopt);
    app_.dialogs = dialogs;
    EXPECT_EQ(run("cloud_pick_zip"), "ok null");
    app_.dialogs = std::make_shared<platform::FixedDialogs>("/músicas/show.zip");
    EXPECT_EQ(run("cloud_pick_zip"), R"(ok "/músicas/show.zip")");
    const platform::DialogRequest asked{platform::DialogKind::open_file, "Escolha o .zip da multitrack",
                                        "Multitrack (.zip)", {"zip"}};
    EXPECT_EQ(dialogs->requests(), std::vector<platform::DialogRequest>{asked});

    const fs::path zip = dir_.path() / "x.zip";
    make_zip(zip, {{"Minha Musica/Click.wav", "c"}, {"Minha Musica/Guia.wav", "g"}, {"Minha Musica/letra.txt", "l"},
                   {"__MACOSX/Minha Musica/._Click.wav", "m"}});
    // The name comes from the top folder of the zip and the size is that of the zip file on disk.
    // Two tracks are counted, because neither the lyrics nor the __MACOSX copy is one. The limit
    // shown, 4294967296, is 4 GiB.
    EXPECT_EQ(run("cloud_check_zip", R"({"path":")" + zip.string() + "\"}"),
              R"(ok {"max":4294967296,"name":"Minha Musica","size":)" + std::to_string(fs::file_size(zip)) + R"(,"tracks":2})");
    EXPECT_EQ(run("cloud_check_zip", R"({"path":"/nao/existe.zip"})"),
              "err não consegui abrir o arquivo: No such file or directory");
    EXPECT_TRUE(server_->log().empty());
}

}  // namespace
}  // namespace tavrilen::app::cloud
