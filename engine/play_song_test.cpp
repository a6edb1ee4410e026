// Playing a song folder on the devices from start to end, through the library call and through
// `tavrilen-engine play` when the tool has been built beside this test.
#include "engine/play_song.h"

#include <cstdio>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "engine/testing/device_fixtures.h"

namespace tavrilen::engine {
namespace {

using testing::engine_device;
using testing::ScopedVirtualHost;
using testing::TempDir;

// The match is on the start of the name and on its case, so "Click.wav" goes to the click bus
// while "click.wav" would go to Vs.
StripKind by_name(std::string_view name)
{
    return name.starts_with("Click") ? StripKind::Click : StripKind::Vs;
}

TEST(PlaySong, PlaysForTheGivenDeviceTimeOrToTheEnd)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")}, 4.0);
    TempDir dir;
    // Long enough that a stop after 0.5 s stays well before the end on a busy machine.
    constexpr std::uint64_t kFrames = 44100 * 12;
    const auto folder = testing::write_song(dir / "song", kFrames);
    // Adds a track that by_name sends to the click bus, as long as the song itself so that the end
    // of the song stays at kFrames.
    testing::write_wav(folder / "Click.wav", testing::WavFormat::Pcm16, 1, 44100,
                       std::vector<float>(kFrames, 0.1F));
    const EngineSettings settings = testing::monitor_settings("Placa");

    auto part = play_song_folder({folder, settings, by_name, 0.5});
    ASSERT_TRUE(part) << part.error().message();
    EXPECT_FALSE(part->finished);
    ASSERT_EQ(part->status.devices.size(), 1U);
    // 0.5 s at 44100 Hz is 22050 frames. The device plays on during the poll interval and the
    // fade, so the count may go past that, and only the song's length of 529200 bounds it from
    // above.
    EXPECT_GE(part->status.devices[0].frames, 22050U);
    EXPECT_LT(part->status.devices[0].frames, kFrames);

    auto whole = play_song_folder({folder, settings, by_name, std::nullopt});
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_TRUE(whole->finished);
    EXPECT_GE(whole->status.devices[0].frames, kFrames);
    EXPECT_EQ(whole->status.track_underruns, 0U);
    EXPECT_FALSE(whole->status.any_lost);

    // The folder listing fails before any engine is started, so the error is the listing's own.
    auto missing = play_song_folder({dir / "nada", settings, by_name, 1.0});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("nao consegui ler ")) << missing.error().message();
}

/** `tavrilen-engine` in the build tree (tools/ beside engine/), when it was built.  */
std::optional<std::filesystem::path> engine_tool()
{
    // The error_code overloads turn a missing link or file into "no tool" instead of an exception.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // The link names this test's binary in engine/, so the first parent is engine/ and the second
    // is the build tree that also holds tools/.
    const auto tool = self.parent_path().parent_path() / "tools" / "tavrilen-engine";
    if (!std::filesystem::is_regular_file(tool, ec)) return std::nullopt;
    return tool;
}

// Returns what the command prints. When the pipe cannot be opened the result is empty, which the
// caller's pattern then rejects; the exit status plays no part.
std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(PlaySong, TheToolPrintsTheStatusAsOneJsonLine)
{
    const auto tool = engine_tool();
    if (!tool) GTEST_SKIP() << "tavrilen-engine is not built in this tree";
    TempDir dir;
    const auto folder = testing::write_song(dir / "song", 44100);
    // The settings below refer to this device as "placa", which is its id and not its display
    // name, and ask for the one backend it has.
    testing::write_bytes(dir / "devices.json", R"({"devices": [{"name": "Placa", "id": "placa",
        "backends": ["Asio"], "outputs": 2, "rates": [44100], "formats": ["F32"],
        "buffer_frames": [32, 8192]}]})");
    testing::write_bytes(dir / "settings.json", R"({"version": 1, "mode": "Monitor",
        "master": {"name": "placa", "backend": "Asio", "buffer_ms": 30, "offset_ms": 0.0},
        "slave": null, "routing": {"routes": [
            {"source": "VsL", "device": 0, "channel": 0, "gain_db": 0.0},
            {"source": "VsR", "device": 0, "channel": 1, "gain_db": 0.0}]},
        "vs_fold": "Sum", "sample_rate": 44100, "preroll_ms": 300.0, "fade_ms": 20.0,
        "force_full_volume": false})");
    // The paths are quoted for the shell. Standard error is folded into the output, so a stray
    // message there fails the match too.
    const std::string out =
        run("TAVRILEN_VIRTUAL_DEVICES='" + (dir / "devices.json").string() +
            "' TAVRILEN_VIRTUAL_SPEED=4 '" + tool->string() + "' play '" + folder.string() +
            "' --settings '" + (dir / "settings.json").string() + "' --seconds 0.5 2>&1");
    // The counts depend on how busy the machine is; the line's form does not.
    static const std::regex kLine{
        R"re(\{"devices":\[\{"name":"Placa","backend":"Asio","lost":false,"underruns":\d+,"errors":0,"frames":\d+,)re"
        R"re("info":\{.*\}\],"track_underruns":\d+,"slave_correction_ppm":null,"slave_underruns":null,"any_lost":false\}\n)re"};
    // regex_match has to cover the whole output, so a second line or any text before the JSON
    // fails.
    EXPECT_TRUE(std::regex_match(out, kLine)) << out;
}

}  // namespace
}  // namespace tavrilen::engine
