// The command-line driver against the stand-in: commands routed as the shell routes them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/cloud/section_zip.h"
#include "app/cloud/testing/cloud_fixture.h"
#include "app/cloud/testing/cloud_tool.h"
#include "app/cloud/testing/zip_maker.h"
#include "platform/json/parse.h"

extern char** environ;

namespace tavrilen::app::cloud {
namespace {

using testing::CloudTest;

using Tool = testing::CloudTool;

// This fixture has the same name as the helper in the testing namespace, so the tests reach the
// helper through the alias Tool.
class CloudTool : public CloudTest {
protected:
    // Extra options go after the common ones. The one-second read timeout matters to the
    // silent-service test, whose server stays quiet for 3000 ms and so outlasts it.
    std::vector<std::string> args(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> a{"--app-data", (dir_.path() / "config").string(), "--base-url", server_->base_url(),
                                   "--secrets", "file:" + secrets_file().string(), "--read-timeout-s", "1"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

TEST_F(CloudTool, SignsInListsDeletesAndSignsOut)
{
    Tool tool(args());
    const std::string signed_out = tool.ask("cloud_status");
    EXPECT_NE(signed_out.find("\"signed_in\":false"), std::string::npos) << signed_out;
    // A command with no JSON after it is answered as one whose required key is missing.
    EXPECT_EQ(tool.ask("cloud_login_start"), "err command cloud_login_start missing required key email");

    const std::string started = tool.ask(R"(cloud_login_start {"email":"ana@example.com"})");
    ASSERT_TRUE(started.starts_with("ok ")) << started;
    // The sign-in code comes back in the answer itself, so no mail is needed. substr(3) drops the
    // leading "ok " and leaves plain JSON for the parser.
    const std::string code = (*json::parse(started.substr(3)))["dev_code"];
    EXPECT_EQ(tool.ask(R"(cloud_login_verify {"email":"ana@example.com","code":")" + code + "\"}"), "ok null");
    const std::string status = tool.ask("cloud_status");
    EXPECT_NE(status.find("\"online\":true"), std::string::npos) << status;
    EXPECT_NE(status.find("\"email\":\"ana@example.com\""), std::string::npos) << status;
    // The text "tok-" must not appear in the session file, so a token with that prefix may not be
    // written there in the clear.
    EXPECT_EQ(testing::read_text(session_file()).find("tok-"), std::string::npos);

    server_->add_song("Canção Nova", {{"voz.flac", "abc"}});
    EXPECT_NE(tool.ask("cloud_songs").find("\"name\":\"Canção Nova\""), std::string::npos);
    EXPECT_EQ(tool.ask(R"(cloud_delete {"name":"Canção Nova"})"), "ok null");
    // The name travels as UTF-8 bytes in percent form: ç is C3 A7, ã is C3 A3 and the space is 20.
    // Reading the last log entry also shows that no other request followed the delete.
    EXPECT_EQ(server_->log().back().target, "/songs/Can%C3%A7%C3%A3o%20Nova");

    // There is no folder /r/a, so listing it fails and the system's own text follows the fixed
    // prefix.
    EXPECT_EQ(tool.ask("cloud_upload {\"name\":\"a\",\"root\":\"/r\"}"), "err não achei a pasta da música: No such file or directory");
    EXPECT_EQ(tool.ask("cloud_cancel"), "ok null");
    EXPECT_EQ(tool.ask("cloud_set_server {\"server\":\"x\"}"), "err o endereço da nuvem é fixo nesta versão");
    EXPECT_EQ(tool.ask("cloud_logout"), "ok null");
    EXPECT_EQ(tool.ask("cloud_token"), "err entre na sua conta da nuvem");
}

TEST_F(CloudTool, StatusAfterA401AndWhileTheServiceIsSilent)
{
    sign_in();
    Tool tool(args());
    // Silence must leave the user signed in locally and only report a connection error; the 401
    // below is what ends the session and removes the stored token.
    server_->set_fault("GET /me", testing::silent_for(3000));
    const std::string silent = tool.ask("cloud_status");
    EXPECT_NE(silent.find("\"error\":\"sem conexão com a nuvem (Network Error)\""), std::string::npos) << silent;
    server_->set_fault("GET /me", testing::answer_with(401));
    EXPECT_NE(tool.ask("cloud_status").find("\"signed_in\":false"), std::string::npos);
    EXPECT_FALSE(stored_token().has_value());
}

TEST_F(CloudTool, GoogleSignInDeepLinksAndTestLines)
{
    const auto script = dir_.path() / "browser.sh";
    const auto opened = dir_.path() / "opened.txt";
    // The script writes the address to a .tmp file and then renames it. The rename makes the final
    // name appear with its content complete, so the polling below can't read half an address.
    testing::write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp' && mv '" +
                                    opened.string() + ".tmp' '" + opened.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Tool tool(args({"--browser-cmd", script.string(), "--google-endpoint", server_->idp_url()}));

    // Both links count: the scheme matches in either case, other parameters are passed over, %2B
    // decodes to a plus sign and a bare plus to a space.
    EXPECT_EQ(tool.ask("#deep-link [\"tavrilen://login?ticket=a%2Bb\", \"TAVRILEN://login?x=1&ticket=c+d\"]"),
              R"(tickets ["a+b","c d"])");
    // One element that is not a string empties the whole result, even though the first link is
    // good.
    EXPECT_EQ(tool.ask("#deep-link [\"tavrilen://login?ticket=a\", 3]"), "tickets []");
    EXPECT_EQ(tool.ask("#dialog cancel"), "ok");
    EXPECT_EQ(tool.ask("#sleep 1"), "ok");

    // Polls every 10 ms for at most 30 seconds, so a browser that was never started can't keep
    // this loop going forever.
    const auto wait_opened = [&opened] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return testing::read_text(opened);
    };
    // Sent without waiting for the answer, because the test has to play the browser and visit the
    // address before it reads the line.
    tool.send("cloud_login_google");
    Request follow;
    follow.url = wait_opened();
    EXPECT_EQ(Agent().send(follow).status, 200);
    EXPECT_EQ(tool.line(), "ok null");
    EXPECT_TRUE(stored_token().has_value());
    // Without this removal the next wait would return at once with the sign-in address.
    std::filesystem::remove(opened);
    EXPECT_EQ(tool.ask(R"(cloud_open_account {"page":""})"), "ok null");
    EXPECT_EQ(wait_opened(), server_->base_url() + "/conta");
}

TEST_F(CloudTool, SectionAnalysisWithShortWaits)
{
    sign_in();
    const auto song = dir_.path() / "songs" / "Hino";
    std::filesystem::create_directories(song);
    testing::write_text(song / "click.mp3", "clique");
    const std::string call = R"({"name":"Hino","root":")" + (dir_.path() / "songs").string() + R"(","files":["click.mp3"]})";
    using Script = testing::StandinServer::JobScript;
    Script done;
    // Each poll takes the next state, so this job is finished on its third status request.
    done.states = {Script::job_status("queued"), Script::job_status("running"), Script::job_status("done")};
    done.result = R"({"kind":"built","map":{},"notes":[],"role_changes":[]})";
    done.list = R"([{"id":"job-1"}])";
    Script failed;
    failed.states = {Script::job_status("failed", "guia muda")};
    Script forever;
    forever.states = {Script::job_status("running")};

    {
        Tool tool(args({"--poll-ms", "5", "--deadline-s", "30"}));
        server_->script_jobs(done);
        EXPECT_EQ(tool.ask("cloud_sections " + call), "ok " + done.result);
        EXPECT_EQ(tool.ask("cloud_jobs"), "ok " + done.list);
        server_->script_jobs(failed);
        EXPECT_EQ(tool.ask("cloud_sections " + call), "err guia muda");
    }
    // A deadline of zero seconds still allows one status request before the tool gives up.
    Tool tool(args({"--poll-ms", "5", "--deadline-s", "0"}));
    server_->script_jobs(forever);
    EXPECT_EQ(tool.ask("cloud_sections " + call), "err a nuvem está demorando demais: tente de novo mais tarde");
    // The log covers all three jobs, which share one id: three polls for the finished one, one for
    // the failed one and one for the expired one.
    EXPECT_EQ(server_->count("GET /jobs/job-1"), 3u + 1u + 1u);
}

/** Runs tavrilen-cloud with `args` to its end: exit status, standard output and error.  */
struct ToolRun {
    // Stays -1 when the program could not be started or was ended by a signal.
    int status = -1;
    std::string out, err;
};
// Output goes to files rather than pipes, so the child can write any amount without blocking while
// this function waits for it.
ToolRun run_tool(std::vector<std::string> args, const std::filesystem::path& dir)
{
    const auto out = dir / "stdout", err = dir / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_TRUNC lets two runs share a folder without the second showing text left by the first.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program path becomes argv[0]. It must be inserted before the pointers are collected,
    // since an insertion can move the strings.
    args.insert(args.begin(), TAVRILEN_CLOUD_TOOL);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun r;
    if (::posix_spawn(&pid, TAVRILEN_CLOUD_TOOL, &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = testing::read_text(out);
    r.err = testing::read_text(err);
    return r;
}

TEST_F(CloudTool, SectionsZipWritesTheArchiveOrItsError)
{
    const auto song = dir_.path() / "Hino";
    std::filesystem::create_directories(song);
    testing::write_text(song / "click.mp3", "clique");
    testing::write_text(song / "song.json", "{}");
    testing::TempDir work;
    const ToolRun made = run_tool({"sections-zip", song.string(), "click.mp3"}, dir_.path());
    EXPECT_EQ(made.status, 0) << made.err;
    // Compared through EXPECT_TRUE so that a failure doesn't print binary data. It also requires
    // that the same input gives the same bytes on each build.
    EXPECT_TRUE(made.out == *build_sections_zip({"click.mp3"}, song, work.path()));
    // One hidden name refuses the whole request, and standard output must stay empty so no partial
    // archive is left there.
    const ToolRun refused = run_tool({"sections-zip", song.string(), "click.mp3", ".oculto.wav"}, dir_.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "err faixa inválida: .oculto.wav\n");
}

TEST_F(CloudTool, ZipPickCheckAndDownloads)
{
    sign_in();
    Tool tool(args());
    // Event lines may come before the answer, so this reads on until a line that is not an event,
    // keeping the events if the caller wants them.
    const auto answer_of = [&tool](const std::string& line, std::vector<std::string>* events = nullptr) {
        tool.send(line);
        for (std::string got = tool.line();; got = tool.line()) {
            if (!got.starts_with("event ")) return got;
            if (events != nullptr) events->push_back(got);
        }
    };
    const auto zip = dir_.path() / "Show.zip";
    testing::make_zip(zip, {{"Ao Vivo/Click.wav", "click"}, {"Ao Vivo/capa.jpg", "jpg"}});
    EXPECT_EQ(tool.ask("#dialog cancel"), "ok");
    EXPECT_EQ(answer_of("cloud_pick_zip"), "ok null");
    EXPECT_EQ(tool.ask("#dialog " + zip.string()), "ok");
    EXPECT_EQ(answer_of("cloud_pick_zip"), "ok \"" + zip.string() + "\"");
    // The picture is not counted, hence one track, and the name comes from the folder inside the
    // archive rather than from Show.zip.
    EXPECT_EQ(answer_of(R"(cloud_check_zip {"path":")" + zip.string() + "\"}"),
              R"(ok {"max":4294967296,"name":"Ao Vivo","size":)" + std::to_string(std::filesystem::file_size(zip)) +
                  R"(,"tracks":1})");

    server_->add_song("Ao Vivo", {{"_original.zip", testing::read_text(zip)}});
    const auto root = dir_.path() / "musicas";
    std::vector<std::string> events;
    EXPECT_EQ(answer_of(R"(cloud_download {"name":"Ao Vivo","root":")" + root.string() + "\"}", &events), "ok null");
    EXPECT_EQ(testing::read_text(root / "Ao Vivo" / "Click.wav"), "click");
    const std::string size = std::to_string(std::filesystem::file_size(zip));
    // Exactly two events, with the "convertendo" one first; both already carry the full archive
    // size as done and total.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"(event cloud-progress {"name":"Ao Vivo","kind":"convertendo","done":)" + size + R"(,"total":)" + size + "}");
    EXPECT_EQ(events[1], R"(event cloud-progress {"name":"Ao Vivo","kind":"baixando","done":)" + size + R"(,"total":)" + size + "}");
    EXPECT_EQ(answer_of(R"(cloud_download {"name":"Outra","root":")" + root.string() + "\"}"),
              "err essa música não está mais na nuvem");

    const auto saved = dir_.path() / "salvo.zip";
    EXPECT_EQ(tool.ask("#dialog " + saved.string()), "ok");
    // answer_of only appends, so the earlier events have to go first.
    events.clear();
    EXPECT_EQ(answer_of(R"(cloud_download_zip {"name":"Ao Vivo"})", &events), "ok \"" + saved.string() + "\"");
    EXPECT_EQ(testing::read_text(saved), testing::read_text(zip));
    EXPECT_EQ(events, std::vector<std::string>{R"(event cloud-progress {"name":"Ao Vivo","kind":"baixando","done":)" + size +
                                               R"(,"total":)" + size + "}"});
}

}  // namespace
}  // namespace tavrilen::app::cloud
