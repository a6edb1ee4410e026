/*
 * Runs model lookup and download end to end against a local server that answers each path with a
 * canned raw HTTP response. The download tests take a fresh temporary data folder from Fixture,
 * call ensure_model_file_in with explicit places, then check the returned path or error text and
 * what is left on disk. The server's request count shows whether the network was used at all. The
 * record of failed downloads lasts for the whole process and goes by file name, and these tests
 * share the name m.onnx, so a test must bring about the state it asserts.
 */
#include "library/stems/model_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "library/song/testing/library_fixtures.h"
#include "library/stems/testing/model_server.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text;
using testing::write_text;
using testing::ModelServer;

// The body is 3,145,733 bytes: at no more than 1 MiB a piece it takes at least four pieces, the
// last of them possibly just 5 bytes, so both the loop over pieces and its uneven end are
// exercised.
const std::string kBody(3 * 1024 * 1024 + 5, 'm');

// Encodes `body` as a chunked response: each chunk is its size in hexadecimal, CRLF, the bytes,
// CRLF, and a chunk of size 0 ends the body. kBody becomes four chunks of 700000 bytes (aae60) and
// one of 345733, which do not line up with 1 MiB pieces.
std::string chunked(const std::string& body)
{
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t i = 0; i < body.size(); i += 700000) {
        const std::string part = body.substr(i, 700000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// `progress` captures `this`, so a Fixture must stay where it was built: a copy's callback would
// still append to the first object's `stages`.
struct Fixture {
    TempDir dir;
    ModelPlaces places;
    std::vector<std::pair<std::string, float>> stages;
    JobProgressFn progress = [this](const std::string& s, float p) { stages.emplace_back(s, p); };

    // One second replaces the default stall of 60, so the case where the server goes quiet ends
    // quickly.
    Fixture()
    {
        places.data_folder = dir.path() / "dados";
        places.stall = std::chrono::seconds(1);
    }
    // The file name is the same whatever the URL, and target() and part() depend on that. The
    // label carries its own article because the messages insert it as it stands.
    ModelSpec spec(const std::string& url) const { return {"m.onnx", url, "TAVRILEN_STEM_MODEL", "o modelo de separacao"}; }
    fs::path target() const { return places.data_folder / "models" / "m.onnx"; }
    fs::path part() const { return places.data_folder / "models" / "m.onnx.part"; }
};

TEST(ModelDownload, CompleteBodiesAreMovedIntoPlace)
{
    ModelServer server({
        {"/cl", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody},
        {"/chunked", chunked(kBody)},
    });
    for (const char* path : {"/cl", "/chunked"}) {
        Fixture f;
        // A leftover partial file must be overwritten, not extended: appending to these 5 bytes
        // would make the size check below fail.
        write_text(f.part(), "stale");
        Result<fs::path> got = ensure_model_file_in(f.spec(server.url(path)), f.places, f.progress);
        ASSERT_TRUE(got) << path << ": " << got.error().message();
        EXPECT_EQ(*got, f.target());
        EXPECT_EQ(fs::file_size(*got), kBody.size());
        EXPECT_FALSE(fs::exists(f.part()));
        ASSERT_GE(f.stages.size(), 4U) << path;  // pieces of at most 1 MiB
        EXPECT_EQ(f.stages.front().first, "Baixando o modelo de separacao (so na primeira vez)");
        if (std::string(path) == "/cl") {
            EXPECT_FLOAT_EQ(f.stages.back().second, 100.0F);
        } else {
            EXPECT_EQ(f.stages.back().second, 0.0F);  // no stated length
        }
        // Found from now on, without asking the server again.
        const int before = server.requests;
        EXPECT_EQ(*ensure_model_file_in(f.spec(server.url(path)), f.places, f.progress), f.target());
        EXPECT_EQ(server.requests, before);
    }
}

TEST(ModelDownload, FailuresNeverLeaveAModelInPlace)
{
    ModelServer server({
        {"/trunc", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(1200, 'x')},
        {"/empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"/empty-close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
        {"/stall", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"},
        {"/redirect", "HTTP/1.1 302 Found\r\nLocation: /cl\r\nContent-Length: 0\r\n\r\n"},
        {"/cl", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"},
    });
    // An empty `text` skips the comparison of the whole message; `part_left` says whether the
    // .part file is expected to remain after the failure.
    struct Case { const char* path; std::string text; bool part_left; };
    // /trunc states 5000 bytes and sends 1200, and the error quotes both. The two empty bodies are
    // refused although 0 of 0 bytes looks complete, with and without a stated length. /404 is not
    // in the server's map. /redirect points to /cl, which would deliver a good four-byte body, so
    // following it over plain http would turn this case into a success.
    const Case cases[] = {
        {"/trunc", "o download de o modelo de separacao veio incompleto (1200 de 5000 bytes): tente de novo", false},
        {"/empty", "o download de o modelo de separacao veio incompleto (0 de 0 bytes): tente de novo", false},
        {"/empty-close", "o download de o modelo de separacao veio incompleto (0 de 0 bytes): tente de novo", false},
        {"/404", "nao consegui baixar o modelo de separacao (precisa de internet so desta vez): "
                 "o servidor de modelos respondeu com o erro 404", false},
        {"/stall", "o download parou de receber dados", true},  // in our words, never the client's
        {"/redirect", "", false},  // redirects go only to https
    };
    for (const Case& c : cases) {
        Fixture f;
        const auto started = std::chrono::steady_clock::now();
        Result<fs::path> got = ensure_model_file_in(f.spec(server.url(c.path)), f.places, f.progress);
        ASSERT_FALSE(got) << c.path;
        if (!c.text.empty()) {
            // The URL plays no part in the missing-file text, so a spec with an empty one yields
            // the same ending.
            EXPECT_EQ(got.error().message(), c.text + ". " + missing_model_text(f.spec(""), f.places.data_folder)) << c.path;
        }
        EXPECT_FALSE(fs::exists(f.target())) << c.path;
        EXPECT_EQ(fs::exists(f.part()), c.part_left) << c.path;
        if (std::string(c.path) == "/redirect") {
            EXPECT_EQ(got.error().chain().front(), "nao consegui baixar o modelo de separacao (precisa de internet so desta vez)");
        }
        if (std::string(c.path) == "/stall") {
            // The limit leaves room for a slow machine around the one-second stall, yet is far
            // below the 60-second default, so it fails if `places.stall` is not honoured.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
        }
    }
}

/** Sets (or, with none, unsets) an environment variable for the scope's life.  */
class EnvScope {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // not survive setenv. `name_` keeps just the pointer, so the name must outlive the scope;
    // string literals do.
    EnvScope(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* v = std::getenv(name)) previous_ = v;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was unset is removed again rather than set to an empty string, since
    // programs can tell the two apart.
    ~EnvScope()
    {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after other code had changed it.
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// A proxy on the way that will not open the tunnel to the model server: the server never
// answered, so there is no status of its own to tell, only the proxy's.
TEST(ModelDownload, AProxyThatRefusesIsToldInOurWords)
{
    ModelServer proxy(std::map<std::string, std::string>{});  // answers every request 404, CONNECT too
    Fixture f;
    // Gives `got` a value outside the block, so that the environment is already restored when the
    // assertions run.
    Result<fs::path> got = Error{"not run"};
    {
        // Just the lower-case variable names the proxy. The other three are cleared because the
        // machine's own settings could choose another proxy or exempt the host from proxying.
        const EnvScope https("https_proxy", proxy.url(""));
        const EnvScope upper("HTTPS_PROXY", std::nullopt);
        const EnvScope none("no_proxy", std::nullopt);
        const EnvScope none_upper("NO_PROXY", std::nullopt);
        // For an https address the client first asks the proxy for a tunnel with CONNECT, so the
        // 404 comes from the proxy and the named host is never contacted.
        got = ensure_model_file_in(f.spec("https://modelos.example/m.onnx"), f.places, f.progress);
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "nao consegui baixar o modelo de separacao (precisa de internet so desta vez): "
                                     "o proxy nao deixou chegar ao servidor de modelos (erro 404). " +
                                         missing_model_text(f.spec(""), f.places.data_folder));
    // A refused tunnel is not tried again.
    EXPECT_EQ(proxy.requests, 1);
    EXPECT_FALSE(fs::exists(f.target()));
}

// A failed download is remembered until one succeeds or the file turns up.
TEST(ModelDownload, FailureIsRememberedUntilTheFileIsThere)
{
    ModelServer server(std::map<std::string, std::string>{{"/cl", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"}});
    Fixture f;
    const std::string name = f.spec("").file_name;
    EXPECT_FALSE(ensure_model_file_in(f.spec(server.url("/404")), f.places, f.progress));
    EXPECT_TRUE(model_download_failed(name));
    // The address still answers 404, so the success that follows can come from the lookup alone,
    // and finding the file is what clears the record.
    write_text(f.target(), "posto a mao");
    EXPECT_TRUE(ensure_model_file_in(f.spec(server.url("/404")), f.places, f.progress));
    EXPECT_FALSE(model_download_failed(name));
    // With the file gone the next call must download again, which sets the record anew; the last
    // call then clears it through a successful download instead of a lookup.
    fs::remove(f.target());
    EXPECT_FALSE(ensure_model_file_in(f.spec(server.url("/404")), f.places, f.progress));
    EXPECT_TRUE(model_download_failed(name));
    EXPECT_TRUE(ensure_model_file_in(f.spec(server.url("/cl")), f.places, f.progress));
    EXPECT_FALSE(model_download_failed(name));
}

// The host must match as a whole: 127.0.0.1.example.org merely begins like a loopback address. A
// loopback host does not excuse another scheme, and text without a scheme is refused.
TEST(ModelDownload, OnlyHttpsOrLoopback)
{
    EXPECT_TRUE(download_url_allowed("https://example.org/m.onnx"));
    EXPECT_TRUE(download_url_allowed("http://127.0.0.1:8080/m.onnx"));
    EXPECT_TRUE(download_url_allowed("http://localhost/m.onnx"));
    EXPECT_TRUE(download_url_allowed("http://[::1]:99/m.onnx"));
    EXPECT_FALSE(download_url_allowed("http://example.org/m.onnx"));
    EXPECT_FALSE(download_url_allowed("http://127.0.0.1.example.org/m.onnx"));
    EXPECT_FALSE(download_url_allowed("ftp://127.0.0.1/m.onnx"));
    EXPECT_FALSE(download_url_allowed("file:///etc/passwd"));
    EXPECT_FALSE(download_url_allowed("nada"));

    Fixture f;
    // A refused address takes the same error path as a failed transfer, so the user still gets the
    // advice on placing the file by hand.
    Result<fs::path> got = ensure_model_file_in(f.spec("http://example.org/m.onnx"), f.places, f.progress);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().chain().front(), "nao consegui baixar o modelo de separacao (precisa de internet so desta vez)");
    // Without the network the user learns which file is missing and where it may go.
    EXPECT_EQ(got.error().root_cause(),
              "o endereco 'http://example.org/m.onnx' nao e https. Falta o arquivo m.onnx: ponha-o numa pasta models "
              "ao lado do programa, na pasta de onde voce abre o programa ou em " +
                  (f.places.data_folder / "models").string() + " (ou indique o caminho dele em TAVRILEN_STEM_MODEL)");
}

// Two jobs fetching one file take turns: the second finds what the first fetched.
TEST(ModelDownload, SameFileIsFetchedOnce)
{
    ModelServer server(std::map<std::string, std::string>{{"/cl", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"}});
    Fixture f;
    const ModelSpec spec = f.spec(server.url("/cl"));
    std::vector<std::thread> jobs;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        // `nullptr` makes an empty progress function, which the download has to accept. `ok` is
        // atomic because the four threads may finish together.
        jobs.emplace_back([&] { if (ensure_model_file_in(spec, f.places, nullptr)) ++ok; });
    }
    for (auto& t : jobs) t.join();
    EXPECT_EQ(ok, 4);
    // Four successes with one request show that the waiting jobs repeat the lookup once they hold
    // the lock for that name.
    EXPECT_EQ(server.requests, 1);
}

// Adds files one place at a time and checks which path wins. The program, current and data folders
// share the temporary folder as an ancestor, so a models folder directly in it would be found from
// any of them; app/models lies above the program folder alone.
TEST(ModelLookup, OrderAncestorsAndUnsafeFolders)
{
    TempDir dir;
    const fs::path program = dir.path() / "app" / "bin";
    const fs::path data = dir.path() / "dados";
    fs::create_directories(program);
    ModelPlaces places;
    places.program_folder = program;
    places.current_folder = dir.path() / "cwd";
    places.data_folder = data;
    places.local_app_data = dir.path() / "local";
    fs::create_directories(*places.current_folder);

    EXPECT_FALSE(find_model_file("m.onnx", places));
    write_text(data / "models" / "m.onnx", "d");
    EXPECT_EQ(find_model_file("m.onnx", places), data / "models" / "m.onnx");
    write_text(dir.path() / "local" / "Tavrilen" / "models" / "m.onnx", "l");
    EXPECT_EQ(find_model_file("m.onnx", places), data / "models" / "m.onnx");  // the data folder comes first
    write_text(dir.path() / "app" / "models" / "m.onnx", "a");                // an ancestor of the program
    EXPECT_EQ(find_model_file("m.onnx", places), dir.path() / "app" / "models" / "m.onnx");

    // A models folder that others may write to is passed over.
    fs::permissions(dir.path() / "app" / "models", fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(find_model_file("m.onnx", places), data / "models" / "m.onnx");
    // Here the folder is acceptable but the file itself is group-writable, so the file's own
    // permissions are checked too and the lookup moves on to the local application data.
    fs::permissions(data / "models" / "m.onnx", fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(find_model_file("m.onnx", places), dir.path() / "local" / "Tavrilen" / "models" / "m.onnx");

    // The variable wins when it names a file; a folder or a missing file is ignored.
    places.env_value = (dir.path() / "cwd").string();
    EXPECT_EQ(find_model_file("m.onnx", places), dir.path() / "local" / "Tavrilen" / "models" / "m.onnx");
    // The name differs from m.onnx and the file is in no models folder: the variable gives a
    // complete path, not a place to search.
    write_text(dir.path() / "x.onnx", "x");
    places.env_value = (dir.path() / "x.onnx").string();
    EXPECT_EQ(find_model_file("m.onnx", places), dir.path() / "x.onnx");
}

}  // namespace
}  // namespace tavrilen::library
