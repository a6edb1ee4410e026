#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/shell/remote_standin.h"
#include "app/shell/testing/shell_fixtures.h"

namespace tavrilen::app {
namespace {

using testing::ShellHarness;

std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Dialogs, EachCommandShowsItsDialogAndAnswersThePathAsText)
{
    ShellHarness h;
    auto dialogs = std::make_shared<platform::FixedDialogs>("/musicas/Culto de domingo/ônibus \xF0\x9F\x8E\xB5.wav");
    h.ctx.dialogs = dialogs;
    for (const char* name : {"pick_folder", "pick_audio_file", "pick_loop_file"}) {
        const auto a = h.call(name);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, "\"/musicas/Culto de domingo/ônibus \xF0\x9F\x8E\xB5.wav\"") << name;
    }
    using platform::DialogKind;
    const std::vector<platform::DialogRequest> expected{
        {DialogKind::folder, "Escolha a pasta das musicas", "", {}},
        {DialogKind::open_file, "Escolha a musica para separar", "Musica (MP3, WAV)", {"mp3", "wav"}},
        {DialogKind::open_file, "Escolha o loop", "Audio (MP3, WAV)", {"mp3", "wav"}},
    };
    EXPECT_EQ(dialogs->requests(), expected);
}

TEST(Dialogs, CancelFailureAndBadBytesNeverGiveAnError)
{
    ShellHarness h;
    h.ctx.dialogs = std::make_shared<platform::FixedDialogs>(std::nullopt);
    EXPECT_EQ(h.call("pick_folder").text, "null");

    struct Throwing final : platform::DialogProvider {
        std::optional<std::string> pick(const platform::DialogRequest&) override { throw std::runtime_error("x"); }
    };
    h.ctx.dialogs = std::make_shared<Throwing>();
    const auto failed = h.call("pick_audio_file");
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.text, "null");

    // A file name that is not UTF-8 comes back with U+FFFD in place of the bad bytes.
    h.ctx.dialogs = std::make_shared<platform::FixedDialogs>(std::string("/m/caf\xE9-\xFF.mp3"));
    EXPECT_EQ(h.call("pick_loop_file").text, "\"/m/caf\xEF\xBF\xBD-\xEF\xBF\xBD.mp3\"");
}

TEST(Dialogs, SeveralMayWaitAtOnce)
{
    struct Gate final : platform::DialogProvider {
        std::mutex m;
        std::condition_variable cv;
        int waiting = 0;
        std::optional<std::string> pick(const platform::DialogRequest& r) override
        {
            std::unique_lock lock(m);
            ++waiting;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return waiting >= 3; });
            return r.title;
        }
    };
    ShellHarness h;
    h.ctx.dialogs = std::make_shared<Gate>();
    std::vector<std::future<testing::Answer>> answers;
    for (const char* name : {"pick_folder", "pick_audio_file", "pick_loop_file"}) {
        answers.push_back(std::async(std::launch::async, [&h, name] { return h.call(name); }));
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto& a : answers) EXPECT_TRUE(a.get().ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

struct RemoteFile {
    bool on;
    bool lyrics;
    std::string pin;
    std::string token;
};

RemoteFile read_remote(const std::filesystem::path& dir)
{
    auto v = json::parse(read_text(dir / "remoto.json"));
    EXPECT_TRUE(v);
    return {(*v)["on"].get<bool>(), (*v)["lyrics"].get<bool>(), (*v)["pin"].get<std::string>(),
            (*v)["token"].get<std::string>()};
}

TEST(RemoteSwitches, SetAndLyricsApplyAsTheTablesSay)
{
    testing::TempDir dir;
    ShellHarness h;
    h.ctx.set_remote(remote_init(nullptr, nullptr, dir.path()));
    const std::string off = h.call("remote_status").text;
    auto status = json::parse(off);
    ASSERT_TRUE(status);
    const std::string pin = (*status)["pin"].get<std::string>();
    EXPECT_EQ(off, R"({"on":false,"lyrics":false,"lyrics_urls":[],"port":null,"pin":")" + pin +
                       R"(","urls":[],"qr_svg":null,"error":null})");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "remoto.json"));

    // On without a new code: the PIN stays; no server in this version, so the error says so.
    const auto on = h.call("remote_set", R"({"on":true,"newCode":false})");
    ASSERT_TRUE(on.ok);
    EXPECT_EQ(on.text, R"({"on":true,"lyrics":false,"lyrics_urls":[],"port":null,"pin":")" + pin +
                           R"(","urls":[],"qr_svg":null,"error":")" + std::string(kRemoteNotAvailable) + "\"}");
    RemoteFile f = read_remote(dir.path());
    EXPECT_TRUE(f.on);
    EXPECT_EQ(f.pin, pin);
    const std::string token = f.token;
    EXPECT_EQ(read_text(dir.path() / "remoto.json"),
              "{\n  \"on\": true,\n  \"lyrics\": false,\n  \"pin\": \"" + pin + "\",\n  \"token\": \"" + token + "\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat((dir.path() / "remoto.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    // Off with a new code: new PIN and token are made and stored all the same.
    const auto renewed = json::parse(h.call("remote_set", R"({"on":false,"newCode":true})").text);
    ASSERT_TRUE(renewed);
    EXPECT_FALSE((*renewed)["on"].get<bool>());
    EXPECT_TRUE((*renewed)["error"].is_null());
    f = read_remote(dir.path());
    EXPECT_EQ(f.pin, (*renewed)["pin"].get<std::string>());
    EXPECT_NE(f.token, token);
    EXPECT_EQ(f.pin.size(), 6U);
    EXPECT_EQ(f.token.size(), 32U);
    EXPECT_EQ(f.token.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The lyrics switch never touches the code, and leaves the remote switch alone.
    const auto lyrics = json::parse(h.call("remote_set_lyrics", R"({"on":true})").text);
    ASSERT_TRUE(lyrics);
    EXPECT_TRUE((*lyrics)["lyrics"].get<bool>());
    EXPECT_FALSE((*lyrics)["on"].get<bool>());
    EXPECT_EQ((*lyrics)["error"], std::string(kRemoteNotAvailable));
    const RemoteFile after = read_remote(dir.path());
    EXPECT_EQ(after.pin, f.pin);
    EXPECT_EQ(after.token, f.token);
}

TEST(RemoteSwitches, StartUpReadsTheFileAndMendsABadCode)
{
    testing::TempDir dir;
    {
        std::ofstream out(dir.path() / "remoto.json");
        out << R"({"on": false, "lyrics": true, "pin": "12345", "token": "00112233445566778899aabbccddeeff"})";
    }
    auto state = remote_init(nullptr, nullptr, dir.path());
    const RemoteStatus s = build_remote_status(*state);
    EXPECT_FALSE(s.on);
    EXPECT_TRUE(s.lyrics);
    EXPECT_EQ(s.pin.size(), 6U);
    EXPECT_NE(s.pin, "12345");
    (void)remote_apply(*state, std::nullopt, std::nullopt, false);
    EXPECT_EQ(read_remote(dir.path()).token, "00112233445566778899aabbccddeeff");

    testing::TempDir broken;
    { std::ofstream(broken.path() / "remoto.json") << "{nao e json"; }
    const RemoteStatus fresh = build_remote_status(*remote_init(nullptr, nullptr, broken.path()));
    EXPECT_FALSE(fresh.on);
    EXPECT_FALSE(fresh.lyrics);
    EXPECT_FALSE(fresh.error);
}

}  // namespace
}  // namespace tavrilen::app
