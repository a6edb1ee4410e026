// tavrilen-chart's lyric mapping commands, run as a user runs them: files in a scratch folder,
// the answer read from standard output, the exit status checked.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A status of -1 means there was no exit code: the pipe could not be opened, or the tool did not
// exit normally.
struct Answer {
    std::string out;
    int status = -1;
};

// Gives a test its own folder with a chart of two blocks, a verse and a chorus of two lines each,
// and removes it afterwards.
class ChartMapTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart. Tests in one process
        // reuse the same path, so the removal in TearDown is what gives the next one an empty
        // folder.
        dir_ = fs::temp_directory_path() / ("tavrilen_chart_map_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        write("chart.txt",
              "[Verso]\nsanto santo senhor\ndeus do universo\n\n[Refrão]\ngloria aleluia gloria\nhosana nas alturas\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool is started. Binary mode keeps the bytes as given.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    /** Runs the tool in the scratch folder with `stdin_text` on its standard input.  */
    Answer run(const std::string& args, const std::string& stdin_text = "", const std::string& env = "")
    {
        // Written even when the text is empty, because the command below redirects from this file
        // in any case.
        write("stdin.txt", stdin_text);
        // The cd lets tests name files relative to the scratch folder. The env text stands
        // directly before the tool, so its assignment reaches that process alone, and traces on
        // standard error are dropped.
        const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" TAVRILEN_CHART_TOOL "' " + args +
                                " < stdin.txt 2>/dev/null";
        Answer a;
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (p == nullptr) return a;
        char buf[4096];
        while (std::size_t got = std::fread(buf, 1, sizeof buf, p)) a.out.append(buf, got);
        // pclose returns a wait status, not the exit code, so it has to be decoded before a test
        // can compare it with 0 or 1.
        const int raw = ::pclose(p);
        a.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return a;
    }

    /** A mono 16-bit WAV: `loud` half-scale bars, then `quiet` silent ones, `frames` per bar.  */
    void write_wav(const std::string& name, std::uint32_t rate, std::uint32_t frames, int loud, int quiet)
    {
        std::vector<std::int16_t> pcm;
        // Loud samples alternate between 16000 and -16000, about half of the 16-bit range; quiet
        // ones are exactly 0.
        for (int b = 0; b < loud + quiet; ++b)
            for (std::uint32_t i = 0; i < frames; ++i) pcm.push_back(b < loud ? ((i & 1) ? 16000 : -16000) : 0);
        // Two bytes per sample: 8 bars of 16,000 frames make 128,000 samples and 256,000 bytes.
        const auto data = static_cast<std::uint32_t>(pcm.size() * 2);
        std::string wav;
        // Writes the low byte first, as WAV header fields require; put(16, 4) gives 16, 0, 0, 0.
        auto put = [&](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        wav += "RIFF";
        // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus the
        // samples.
        put(36 + data, 4);
        wav += "WAVEfmt ";
        put(16, 4);
        put(1, 2);
        put(1, 2);
        put(rate, 4);
        // Bytes per second, then bytes per frame: one channel of 2 bytes, so rate * 2 and 2.
        put(rate * 2, 4);
        put(2, 2);
        put(16, 2);
        wav += "data";
        put(data, 4);
        wav.append(reinterpret_cast<const char*>(pcm.data()), data);
        write(name, wav);
    }

    fs::path dir_;
};

TEST_F(ChartMapTool, GuessesAreCleanedAndCutIntoSpans)
{
    // The single null between zeros is filled in, while the run of four nulls at the end survives
    // as a span with a null key. The blank line gets no answer, but the empty list does.
    const Answer a = run("guesses", "[0,0,null,0,0,1,1,1,null,null,null,null]\n\n[]\n");
    EXPECT_EQ(a.out,
              "{\"guesses\":[0,0,0,0,0,1,1,1,null,null,null,null],\"spans\":[{\"start_bar\":0,\"bars\":5,\"key\":0},"
              "{\"start_bar\":5,\"bars\":3,\"key\":1},{\"start_bar\":8,\"bars\":4,\"key\":null}]}\n"
              "{\"guesses\":[],\"spans\":[]}\n");
    EXPECT_EQ(a.status, 0);

    // Two unreadable lines come before a good one: the good one must still be answered and the
    // status must still end as 1.
    const Answer bad = run("guesses", "[1\n[\"a\"]\n[2,2,2]\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.rfind("err linha de palpites: ", 0), 0U) << bad.out;
    EXPECT_NE(bad.out.find("{\"guesses\":[2,2,2]"), std::string::npos) << "a good line after bad ones is answered";
}

TEST_F(ChartMapTool, GridAnswersBarsAndStarts)
{
    const std::string grid = R"({"bpm":120.0,"beats_per_bar":4,"first_beat":50,"sample_rate":100,"bars":[]})";
    // At 120 BPM and 100 frames a second a beat is 50 frames and a bar 200. Frame 250 is 200 past
    // the first beat, so bar 1; bar 3 starts at 50 + 600 = 650. A frame before the grid clamps to
    // bar 0 and a huge one to the largest 32-bit value.
    Answer a = run("grid", R"({"grid":)" + grid + R"(,"index":[-5,250,1e30],"start":[0,3]})");
    EXPECT_EQ(a.out, "{\"index\":[0,1,4294967295],\"start\":[50,650]}\n");
    EXPECT_EQ(a.status, 0);
    for (const char* bad : {R"({"grid":{"bpm":120},"index":[],"start":[]})", R"({"grid":null,"index":[],"start":[]})",
                            R"({"index":[],"start":[]})", "[1,2", R"({"grid":1,"index":[],"start":[],"x":1})"}) {
        a = run("grid", bad);
        EXPECT_EQ(a.status, 1) << bad;
        EXPECT_EQ(a.out.rfind("err ", 0), 0U) << bad << " -> " << a.out;
    }
}

TEST_F(ChartMapTool, PlaceAndOrderAnswerTheirStagesSpans)
{
    // Bars 0-1 hold words of the verse and bars 2-3 words of the chorus; the last four are empty
    // and unvoiced, so they come back as one span with a null key.
    write("in.json", R"({"n":8,"words":[["santo","santo","senhor"],["deus","universo"],["gloria","aleluia","gloria"],)"
                     R"(["hosana","alturas"],[],[],[],[]],"voiced":[true,true,true,true,false,false,false,false]})");
    Answer a = run("place chart.txt in.json");
    EXPECT_EQ(a.out, "[{\"start_bar\":0,\"bars\":2,\"key\":0},{\"start_bar\":2,\"bars\":2,\"key\":1},"
                     "{\"start_bar\":4,\"bars\":4,\"key\":null}]\n");
    EXPECT_EQ(a.status, 0);
    a = run("order chart.txt in.json");
    // Either outcome of this stage is accepted; just the shape of the answer and the status are
    // checked.
    EXPECT_TRUE(a.out == "null\n" || a.out.rfind("[{\"start_bar\":", 0) == 0) << a.out;
    EXPECT_EQ(a.status, 0);

    a = run("place chart.txt missing.json");
    EXPECT_EQ(a.out.rfind("err ler a entrada 'missing.json'", 0), 0U) << a.out;
    EXPECT_EQ(a.status, 1);
    a = run("order chart.txt");
    EXPECT_EQ(a.out, "err uso: tavrilen-chart order CIFRA ENTRADA.json\n");
    EXPECT_EQ(a.status, 1);
}

TEST_F(ChartMapTool, MapReadsTheVocalBesideTheInput)
{
    // 120 BPM, 4 beats at 8,000 frames a second: 16,000 frames a bar; the verse sung in bars 0-1,
    // the chorus in bars 2-3, then four silent bars.
    fs::create_directories(dir_ / "song");
    write_wav("song/voz.wav", 8000, 16000, 4, 4);
    const std::string grid = R"({"bpm":120.0,"beats_per_bar":4,"first_beat":0,"sample_rate":8000,"bars":[]})";
    // Divided by 16,000 frames a bar, the starts 2000, 18000, 34000 and 50000 fall in bars 0, 1, 2
    // and 3.
    const std::string segments =
        R"([{"frame":2000,"text":"santo santo senhor"},{"frame":18000,"text":"deus do universo"},)"
        R"({"frame":34000,"text":"gloria aleluia gloria"},{"frame":50000,"text":"hosana nas alturas"}])";
    // The vocal is named without its folder although the tool runs one level above, so this passes
    // only if the path is resolved from the input file's folder.
    write("song/in.json", R"({"grid":)" + grid + R"(,"n":8,"segments":)" + segments + R"(,"vocal":"voz.wav","parts":null})");
    const Answer a = run("map chart.txt song/in.json");
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(a.out.rfind("[{\"label\":\"Verso\",\"name\":\"Verso\",\"start_bar\":0,", 0), 0U) << a.out;
    EXPECT_NE(a.out.find("{\"label\":\"Refrão\",\"name\":\"Refrão\",\"start_bar\":"), std::string::npos) << a.out;
    // The first newline must also be the last character.
    EXPECT_EQ(a.out.find('\n'), a.out.size() - 1) << "one line";

    // ALINHAR=0 takes the in-order placement: its spans or null, never an error.
    const Answer in_order = run("map chart.txt song/in.json", "", "ALINHAR=0");
    EXPECT_EQ(in_order.status, 0) << in_order.out;

    // Three bars are too few: null. A missing vocal, an unknown field or a bad grid is an error.
    write("song/short.json", R"({"grid":)" + grid + R"(,"n":3,"segments":[],"vocal":null,"parts":null})");
    EXPECT_EQ(run("map chart.txt song/short.json").out, "null\n");
    write("song/lost.json", R"({"grid":)" + grid + R"(,"n":8,"segments":[],"vocal":"nada.wav"})");
    Answer bad = run("map chart.txt song/lost.json");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("err ler a voz '"), std::string::npos) << bad.out;
    // A negative frame is refused, and the message must name both the field and the index of the
    // segment.
    write("song/odd.json", R"({"grid":)" + grid + R"(,"n":8,"segments":[{"frame":-1,"text":"x"}]})");
    bad = run("map chart.txt song/odd.json");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("err entrada do mapeamento: campo \"segments\": trecho 0"), std::string::npos) << bad.out;
}

}  // namespace
