// Section analysis against the stand-in's scripted jobs: what goes up, how the job is followed,
// and every way it ends.
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cloud/bodies.h"
#include "app/cloud/commands.h"
#include "app/cloud/section_zip.h"
#include "app/cloud/testing/cloud_fixture.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace tavrilen::app::cloud {
namespace {

namespace fs = std::filesystem;
using testing::CloudTest;
using testing::Fault;
using testing::StandinServer;
using Script = StandinServer::JobScript;

// Leaving out `error` is not the same as passing an empty one: the failed cases below expect the
// default text for the first and an empty message for the second.
std::string status(std::string_view s, std::optional<std::string_view> error = {}) { return Script::job_status(s, error); }

// Gives each test a song folder holding "click.mp3" (6 bytes) and "song.json" (2 bytes). The
// archive cap test counts on exactly these sizes and name lengths.
class Sections : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        // Every question is preceded by one such sleep, so a short poll keeps the tests quick,
        // while the long deadline lets scripted jobs finish. The tests about lateness lower the
        // deadline themselves.
        app_.settings.sections_poll = std::chrono::milliseconds(5);
        app_.settings.sections_deadline = std::chrono::milliseconds(5'000);
        fs::create_directories(root() / "Hino Ação");
        testing::write_text(root() / "Hino Ação" / "click.mp3", "clique");
        testing::write_text(root() / "Hino Ação" / "song.json", "{}");
    }
    fs::path root() const { return dir_.path() / "songs"; }

    // Call sign_in() first: the session is dereferenced unchecked.
    Result<json::Value> sections(const std::string& name = "Hino Ação", std::vector<std::string> files = {"click.mp3"})
    {
        return cloud_sections(app_, *require_session(app_), name, root().string(), files);
    }
    // Folds success and failure into one string, so a table can compare both. A result is printed
    // again from the parsed value, so the scripted results have to be written as compact JSON to
    // match.
    std::string outcome(const std::string& name = "Hino Ação", std::vector<std::string> files = {"click.mp3"})
    {
        auto r = sections(name, std::move(files));
        return r ? "ok " + json::to_compact_text(*r) : "err " + r.error().message();
    }
    /** Work folders of this process still in the temporary folder.  */
    static std::size_t work_folders_left()
    {
        // The process id in the prefix keeps folders of another test run going on at the same time
        // out of the count.
        const std::string prefix = "tavril-secoes-" + std::to_string(::getpid()) + "-";
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
            n += e.path().filename().string().starts_with(prefix);
        }
        return n;
    }
};

TEST_F(Sections, DoneHandsTheResultOverAsTheServiceGaveIt)
{
    sign_in();
    Script script;
    // The space and slash show that the id is escaped as a single path segment; a raw slash would
    // ask for a different path.
    script.id = "job 7/b";
    script.states = {status("queued"), status("running"), status("done")};
    script.result = R"({"kind":"built","map":{"sections":[{"at":1.5,"name":"Refrão"}]},"notes":[],"zz":null})";
    server_->script_jobs(script);

    EXPECT_EQ(outcome(), "ok " + script.result);
    const auto log = server_->log();
    // One create, three state questions (queued, running, done) and one request for the result.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/sections?name=Hino%20A%C3%A7%C3%A3o");
    std::vector<std::string> names;
    // Collecting the names instead of only looking them up also catches a header sent twice.
    for (const auto& h : log[0].headers) {
        if (h.first == "authorization" || h.first == "content-type") names.push_back(h.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "content-type"}));
    EXPECT_EQ(log[0].header("content-type"), "application/zip");
    EXPECT_EQ(log[0].header("authorization"), "Bearer " + *stored_token());
    testing::TempDir work;
    // The entry settings are fixed and hold no current time, so packing the same files again gives
    // the same bytes and the upload can be compared whole.
    EXPECT_TRUE(log[0].body == *build_sections_zip({"click.mp3"}, root() / "Hino Ação", work.path()));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(log[i].target, "/jobs/job%207%2Fb") << i;
    EXPECT_EQ(log[4].target, "/jobs/job%207%2Fb/result");
    EXPECT_EQ(work_folders_left(), 0u);
}

TEST_F(Sections, EveryWayAJobEnds)
{
    sign_in();
    const std::string result = R"({"grid":null,"kind":"no_dynamic","reason":"sem tempo"})";
    const std::string too_late = "err a nuvem está demorando demais: tente de novo mais tarde";
    struct Case {
        const char* what;
        std::vector<std::string> states;
        int deadline_ms;
        std::string fault_key;
        Fault fault;
        std::string expected;
        // Zero means the count is not checked, as where it depends on timing or where a fault
        // answers instead of the script.
        std::size_t questions;  // GET /jobs/{id}
    };
    // The sleep comes before the first question, so a deadline of 0 ms has always passed when the
    // answer arrives. "done" is still honoured because the state is looked at before the clock,
    // while "running" ends after that one question. The four odd answers each leave the state as
    // running, so "done" is the fifth question.
    const Case cases[] = {
        {"failed with a text", {status("running"), status("failed", "sem clique")}, 5000, {}, {}, "err sem clique", 2},
        {"failed with an empty text", {status("failed", "")}, 5000, {}, {}, "err ", 1},
        {"failed without a text", {status("failed")}, 5000, {}, {}, "err a nuvem não conseguiu escutar a guia", 1},
        {"failed with a number", {R"({"error":3,"status":"failed"})"}, 5000, {}, {}, "err a nuvem não conseguiu escutar a guia", 1},
        {"odd answers mean it still runs", {"[\"done\"]", "\"done\"", R"({"status":1})", "{}", status("done")}, 5000, {}, {},
         "ok " + result, 5},
        {"never done", {status("queued"), status("running")}, 30, {}, {}, too_late, 0},
        {"done after the deadline still counts", {status("done")}, 0, {}, {}, "ok " + result, 1},
        {"running after the deadline", {status("running")}, 0, {}, {}, too_late, 1},
        {"create without a text id", {}, 5000, "POST /sections", testing::answer_with(200, R"({"id":42})"),
         "err a nuvem não abriu o pedido", 0},
        {"create answer no JSON", {}, 5000, "POST /sections", testing::answer_with(200, "<html>"),
         "err Failed to read JSON: expected value at line 1 column 1", 0},
        {"create refused", {}, 5000, "POST /sections", testing::answer_with(413, R"({"error":"grande demais"})"),
         "err grande demais", 0},
        {"state refused", {}, 5000, "GET /jobs/job-1", testing::answer_with(401), "err entre na sua conta de novo", 0},
        {"state no JSON", {}, 5000, "GET /jobs/job-1", testing::answer_with(200, "{\"status\":"),
         "err Failed to read JSON: EOF while parsing a value at line 1 column 10", 0},
        {"result refused", {status("done")}, 5000, "GET /jobs/job-1/result", testing::answer_with(500),
         "err a nuvem respondeu 500", 1},
    };
    for (const Case& c : cases) {
        // A fault set for an earlier case must not answer this one.
        server_->clear_faults();
        Script script;
        script.states = c.states;
        script.result = result;
        server_->script_jobs(script);
        if (!c.fault_key.empty()) server_->set_fault(c.fault_key, c.fault);
        app_.settings.sections_deadline = std::chrono::milliseconds(c.deadline_ms);
        // The server's count runs on through all the cases, so each case is measured as a
        // difference.
        const std::size_t before = server_->count("GET /jobs/job-1");
        EXPECT_EQ(outcome(), c.expected) << c.what;
        if (c.questions > 0) {
            EXPECT_EQ(server_->count("GET /jobs/job-1") - before, c.questions) << c.what;
        }
    }
    EXPECT_TRUE(stored_token().has_value());  // a 401 here does not sign the user out
    EXPECT_EQ(work_folders_left(), 0u);
}

TEST_F(Sections, TheArchiveCapAndTheNamesThatAreRefusedBeforeAnythingIsSent)
{
    sign_in();
    // The default is 95 MiB: 95 × 1,048,576 bytes.
    EXPECT_EQ(CloudSettings{}.sections_zip_cap, 99'614'720u);
    // One entry "click.mp3" (6 bytes) and song.json (2 bytes): 30 + 9 + 6 + 30 + 9 + 2 bytes of
    // entries, 46 + 9 + 46 + 9 of directory and 22 of end record.
    app_.settings.sections_zip_cap = 218 - 1;
    EXPECT_EQ(outcome(), "err o clique e a guia desta música são grandes demais para mandar de uma vez");
    EXPECT_TRUE(server_->log().empty());
    // The cap is inclusive: an archive of exactly 218 bytes goes up, and one allowed only 217 is
    // refused.
    app_.settings.sections_zip_cap = 218;
    EXPECT_EQ(outcome().substr(0, 3), "ok ");
    ASSERT_EQ(server_->count("POST /sections"), 1u);
    EXPECT_EQ(server_->log()[0].body.size(), 218u);

    // Nothing from here on may reach the server, so the log has to keep this length to the end of
    // the test.
    const std::size_t sent = server_->log().size();
    // The explicit length keeps the NUL inside the last name; without it the string would end at
    // "Hino", an acceptable name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../Hino Ação", "a/b", "a\\b", std::string("Hino\0x", 6)}) {
        EXPECT_EQ(outcome(name), "err música inválida: " + name);
    }
    // The song name is valid here, so the refusal comes from packing, which checks each track name
    // itself.
    EXPECT_EQ(outcome("Hino Ação", {"../Hino Ação/click.mp3"}), "err faixa inválida: ../Hino Ação/click.mp3");
    EXPECT_EQ(outcome("Hino Ação", {"falta.mp3"}), "err falta.mp3: No such file or directory");
    EXPECT_EQ(server_->log().size(), sent);
    EXPECT_EQ(work_folders_left(), 0u);
}

TEST_F(Sections, EveryWayPastTheArchiveCapGetsTheArchivesOwnText)
{
    sign_in();
    const fs::path song = root() / "Hino Ação";
    // Files of zeros, without their blocks on disk where they are large.
    const auto sized = [&](const std::string& name, std::uintmax_t bytes) {
        // resize_file needs an existing file, so an empty one is written first. This also clears
        // the song.json of the previous case before it gets its new size.
        testing::write_text(song / name, "");
        fs::resize_file(song / name, bytes);
    };
    sized("um.mp3", 99'614'721);
    sized("600 a.mp3", 600);
    sized("600 b.mp3", 600);
    sized("900.mp3", 900);
    sized("10.mp3", 10);
    struct Case {
        const char* what;
        std::uint64_t cap;
        std::vector<std::string> files;
        std::uintmax_t song_json;
    };
    // The first file is 99,614,721 bytes against a cap of 99,614,720. The others pass 1000 bytes
    // by content alone: 600 + 600, 900 + 200 and 10 + 2000. Whichever file crosses the line, the
    // user must get the same text.
    const Case cases[] = {
        {"one file one byte past the cap", kDefaultSectionsZipCap, {"um.mp3"}, 2},
        {"two files that pass it together", 1000, {"600 a.mp3", "600 b.mp3"}, 2},
        {"a file and song.json that pass it together", 1000, {"900.mp3"}, 200},
        {"a small file and a song.json past the cap", 1000, {"10.mp3"}, 2000},
    };
    for (const Case& c : cases) {
        app_.settings.sections_zip_cap = c.cap;
        sized("song.json", c.song_json);
        EXPECT_EQ(outcome("Hino Ação", c.files), "err o clique e a guia desta música são grandes demais para mandar de uma vez")
            << c.what;
    }
    // All four refusals come before the create request.
    EXPECT_TRUE(server_->log().empty());
    EXPECT_EQ(work_folders_left(), 0u);
}

TEST_F(Sections, CommandsCheckTheAccountAndTheJobListGoesOverUnchanged)
{
    // Goes through the command entry point with its arguments as JSON text, which must be valid
    // because the parse result is dereferenced unchecked.
    const auto run = [this](std::string_view name, std::string_view args) {
        auto r = run_cloud_command(app_, name, *json::parse(args));
        return r ? "ok " + *r : "err " + r.error().message();
    };
    // The root path is pasted in unescaped, so it may not contain a quote or a backslash.
    const std::string args = R"({"name":"Hino Ação","root":")" + root().string() + R"(","files":["click.mp3"]})";
    // Without a token both commands stop before sending anything, even though these arguments are
    // valid.
    EXPECT_EQ(run("cloud_sections", args), "err entre na sua conta da nuvem");
    EXPECT_EQ(run("cloud_jobs", "{}"), "err entre na sua conta da nuvem");
    EXPECT_TRUE(server_->log().empty());

    sign_in();
    Script script;
    // The two entries have different fields, so a list rebuilt from a fixed set of fields would
    // not match.
    script.list = R"([{"id":"job-1","song":"Hino Ação","status":"done"},{"id":"x","status":"queued"}])";
    server_->script_jobs(script);
    EXPECT_EQ(run("cloud_jobs", "{}"), "ok " + script.list);
    EXPECT_EQ(server_->log().back().target, "/jobs");
    EXPECT_EQ(run("cloud_sections", args), "ok " + script.result);
    // An error text in the answer's body is shown in place of the status code.
    server_->set_fault("GET /jobs", testing::answer_with(503, R"({"error":"fila cheia"})"));
    EXPECT_EQ(run("cloud_jobs", "{}"), "err fila cheia");
}

}  // namespace
}  // namespace tavrilen::app::cloud
