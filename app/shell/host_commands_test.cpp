/*
 * Sends host_call and waveform through the shell harness and checks the text that comes back.
 * Scripted hosts and peaks functions replace the engine and the audio files in most tests, while
 * one test starts a real host on a temporary folder. Together they cover a stopped host, replies
 * and refusals, the range of the bin count, the JSON layout, and errors or exceptions raised
 * inside a job.
 */
#include <chrono>
#include <variant>

#include <gtest/gtest.h>

#include "app/shell/testing/shell_fixtures.h"
#include "library/host/host.h"

namespace tavrilen::app {
namespace {

using testing::ShellHarness;

library::WaveSource sample_source()
{
    library::WaveSource s;
    // These files are not meant to exist: the missing-file case further down relies on failing to
    // open them.
    s.paths = {"/musicas/A/click.wav", "/musicas/A/vs.wav"};
    s.marks = {{0.0, 1, "Intro"}, {12.5, 2, "Verso"}, {30.25, 3, "Refrão"}};
    return s;
}

/** Peaks that say how many bins they were asked for: one value per bin.  */
PeaksFn counting_peaks()
{
    return [](const library::WaveSource& src, std::uint32_t bins) -> Result<std::optional<Waveform>> {
        Waveform w;
        // The length of peaks carries the received bin count out through the JSON, which is how
        // the clamping test sees the value after it was limited.
        w.peaks.assign(bins, 0.5F);
        w.marks = src.marks;
        return std::optional<Waveform>{std::move(w)};
    };
}

std::size_t peak_count(const std::string& json_text)
{
    auto v = json::parse(json_text);
    // Text that does not parse counts as 0 peaks. No case expects 0, so the comparison fails with
    // a clear message.
    return v ? (*v)["peaks"].size() : 0;
}

TEST(HostCall, AStoppedHostAnswersAtOnce)
{
    ShellHarness h;
    h.ctx.host = testing::stopped_host();
    const auto started = std::chrono::steady_clock::now();
    const auto a = h.call("host_call", R"({"cmd":{"cmd":"play"}})");
    const auto w = h.call("waveform", R"({"bins":600})");
    // The limit is generous on purpose: it only has to catch a call that waits for a reply from a
    // host that has stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "o motor foi encerrado");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.text, "o motor foi encerrado");
}

TEST(HostCall, AnswersTheReplyAsReadyJsonAndTheHostsRefusalUnchanged)
{
    ShellHarness h;
    h.ctx.host = testing::scripted_host([](const library::Cmd& cmd) -> Result<library::HostReply> {
        // Play alone is refused; other commands get a DoneReply, so exit_loop below takes the
        // success path with the same host.
        if (std::holds_alternative<library::cmd::Play>(cmd)) {
            return Error{"o motor de audio nao esta rodando (configure as interfaces no Setup)"};
        }
        return library::HostReply{library::DoneReply{true}};
    });
    const auto play = h.call("host_call", R"({"cmd":{"cmd":"play"}})");
    EXPECT_FALSE(play.ok);
    EXPECT_EQ(play.text, "o motor de audio nao esta rodando (configure as interfaces no Setup)");
    const auto exit = h.call("host_call", R"({"cmd":{"cmd":"exit_loop"}})");
    EXPECT_TRUE(exit.ok);
    EXPECT_EQ(exit.text, R"({"type":"done","data":{"changed":true}})");
}

TEST(HostCall, SnapshotOfARealHost)
{
    // Declared first so that it is destroyed last, after the harness and the host whose paths lie
    // inside it.
    testing::TempDir dir;
    library::HostOptions options;
    options.config_path = dir.path() / "config.json";
    options.setlists_dir = dir.path() / "setlists";
    options.start_engine = false;
    auto host = library::spawn_host(std::move(options));
    ASSERT_TRUE(host);
    ShellHarness h;
    // spawn_host hands the host over by value, but the context needs a shared pointer, because
    // each job keeps its own reference.
    h.ctx.host = std::make_shared<library::Host>(std::move(*host));
    const auto a = h.call("host_call", R"({"cmd":{"cmd":"snapshot"}})");
    ASSERT_TRUE(a.ok) << a.text;
    auto v = json::parse(a.text);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["type"], "snapshot");
    EXPECT_TRUE((*v)["data"].contains("cold_rev"));
    EXPECT_TRUE((*v)["data"]["library"].contains("songs"));  // whole, not trimmed as for phones
}

TEST(Waveform, ClampsTheBinCount)
{
    ShellHarness h;
    h.ctx.host = testing::scripted_host([](const library::Cmd&) -> Result<library::HostReply> {
        return library::HostReply{library::WaveSourceReply{sample_source()}};
    });
    h.ctx.waveform_peaks = counting_peaks();
    // Both limits are tried from each side: 15 and 16 give 16, 4000 and 4001 give 4000. The last
    // value is 2^64 - 1, the largest u64, which does not fit the 32-bit count that a peaks
    // function takes.
    const std::pair<const char*, std::size_t> cases[] = {
        {"0", 16}, {"15", 16}, {"16", 16}, {"600", 600}, {"4000", 4000}, {"4001", 4000}, {"100000", 4000},
        {"18446744073709551615", 4000}};
    for (const auto& [bins, expected] : cases) {
        const auto a = h.call("waveform", std::string(R"({"bins":)") + bins + "}");
        ASSERT_TRUE(a.ok) << bins << ": " << a.text;
        EXPECT_EQ(peak_count(a.text), expected) << bins;
    }
}

TEST(Waveform, MarksPassUnchangedAndKeysKeepTheirOrder)
{
    ShellHarness h;
    h.ctx.host = testing::scripted_host([](const library::Cmd&) -> Result<library::HostReply> {
        return library::HostReply{library::WaveSourceReply{sample_source()}};
    });
    h.ctx.waveform_peaks = [](const library::WaveSource& src, std::uint32_t) -> Result<std::optional<Waveform>> {
        // Three fixed peaks, whatever count is asked for; the 3 sent below arrives here as 16.
        // JSON has no NaN, so the middle value must come out as null.
        return std::optional<Waveform>{Waveform{{0.0F, std::numeric_limits<float>::quiet_NaN(), 1.0F}, src.marks}};
    };
    const auto a = h.call("waveform", R"({"bins":3})");
    ASSERT_TRUE(a.ok);
    // The whole text is compared, so key order, the ".0" of whole numbers and the raw UTF-8 of the
    // last name are all pinned down.
    EXPECT_EQ(a.text, R"({"peaks":[0.0,null,1.0],"marks":[{"at_s":0.0,"section":1,"name":"Intro"},)"
                      R"({"at_s":12.5,"section":2,"name":"Verso"},{"at_s":30.25,"section":3,"name":"Refrão"}]})");
}

TEST(Waveform, NullWithoutSongOrPeaksAndErrorsAsTheirChain)
{
    ShellHarness h;
    int n = 0;
    h.ctx.host = testing::scripted_host([&](const library::Cmd&) -> Result<library::HostReply> {
        // The reply depends on how many commands came before, so the calls below must keep their
        // order: first no song, then a reply of the wrong kind, and from the third on the sample
        // source.
        switch (n++) {
        case 0: return library::HostReply{library::WaveSourceReply{}};
        case 1: return library::HostReply{library::ReplyOk{}};
        default: return library::HostReply{library::WaveSourceReply{sample_source()}};
        }
    });
    EXPECT_EQ(h.call("waveform", R"({"bins":600})").text, "null");  // no song
    const auto odd = h.call("waveform", R"({"bins":600})");
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.text, "resposta inesperada do motor");

    const auto missing = h.call("waveform", R"({"bins":600})");  // the real peaks read the files
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.text.starts_with("nao consegui abrir ")) << missing.text;

    h.ctx.waveform_peaks = [](const library::WaveSource&, std::uint32_t) -> Result<std::optional<Waveform>> {
        // Each wrap puts its text in front, so the answer reads from the outermost step down to
        // the first cause, joined by colons.
        return Error{"Permission denied"}.wrap("abrir 'vs.wav'").wrap("nao consegui ler as faixas");
    };
    const auto failed = h.call("waveform", R"({"bins":600})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "nao consegui ler as faixas: abrir 'vs.wav': Permission denied");
}

TEST(HostCall, AJobThatThrowsAnswersTheRuntimeText)
{
    ShellHarness h;
    h.ctx.host = testing::scripted_host([](const library::Cmd&) -> Result<library::HostReply> {
        return library::HostReply{library::WaveSourceReply{sample_source()}};
    });
    h.ctx.waveform_peaks = [](const library::WaveSource&, std::uint32_t) -> Result<std::optional<Waveform>> {
        // Thrown instead of returned as an Error: the peaks function runs inside the job, so the
        // exception reaches run_job, which puts its message after the fixed text.
        throw std::runtime_error("sem memoria");
    };
    const auto a = h.call("waveform", R"({"bins":600})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "a tarefa terminou de forma inesperada: sem memoria");
}

}  // namespace
}  // namespace tavrilen::app
