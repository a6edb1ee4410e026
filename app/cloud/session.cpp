/*
 * Decides who is signed in by joining a small JSON file with a token from the credential store.
 * require_session follows the whole path: it loads the file, puts the configured server in place,
 * looks the token up under that server and hands both out for a request. Changes go through
 * store_cloud_token, which updates the credential store before it rewrites the file. Reading
 * treats every failure as an absent value, while writing reports failures, except when a token is
 * removed.
 */
#include "app/cloud/session.h"

#include <set>

#include "platform/atomic_file.h"
#include "platform/json/document.h"
#include "platform/json/text_writer.h"
#include "platform/read_file.h"

namespace tavrilen::app::cloud {

namespace {

namespace fs = std::filesystem;

// Uses the server text exactly as the session holds it, trailing slashes included. Storing,
// reading and removing must all see the same text, or they address different entries.
platform::SecretKey key_of(const Session& session) { return {std::string(kCredentialService), session.server}; }

// An absent value is written as null, so the key is always present; parse_session reads null back
// as absent.
void optional_text(json::TextWriter& w, const char* key, const std::optional<std::string>& v)
{
    w.key(key);
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

}  // namespace

std::string session_json(const Session& session)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_object();
    w.key("server");
    w.string(session.server);
    optional_text(w, "email", session.email);
    optional_text(w, "name", session.name);
    w.end_object();
    return out;
}

std::optional<Session> parse_session(std::string_view text)
{
    auto doc = json::Document::parse(std::string(text));
    if (!doc || !doc->root().is_object()) return std::nullopt;
    Session s;
    std::set<std::string> seen;
    // Walks the members as written because a lookup by key could not show that one was repeated.
    // Unknown keys are skipped before that check, so they may repeat and hold anything.
    for (const json::MemberRef& m : *doc->members(doc->root())) {
        const bool known = m.key == "server" || m.key == "email" || m.key == "name" || m.key == "token";
        if (!known) continue;
        if (!seen.insert(m.key).second) return std::nullopt;  // a field given twice
        const json::Value& v = doc->root()[m.key];
        if (m.key == "server") {
            if (!v.is_string()) return std::nullopt;
            s.server = v.get<std::string>();
            continue;
        }
        // Null is fine for these three fields but not for "server". So {"email":null} parses,
        // while {"server":null} and {"email":3} give none.
        std::optional<std::string>& field = m.key == "email" ? s.email : m.key == "name" ? s.name : s.token;
        if (v.is_null()) continue;
        if (!v.is_string()) return std::nullopt;
        field = v.get<std::string>();
    }
    return s;
}

Result<fs::path> session_file_path(const CloudApp& app)
{
    if (!app.app_data_folder) return Error{"a pasta de dados do aplicativo não está disponível"};
    auto folder = app.app_data_folder();
    if (!folder) return std::move(folder).error();
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return Error{ec.message()};
    return *folder / std::string(kSessionFileName);
}

platform::SizeSetting& session_file_limit()
{
    static platform::SizeSetting setting(kSessionFileLimitVariable, kDefaultSessionFileLimit, platform::SizeUnit::kb);
    return setting;
}

Session load_cloud_session(const CloudApp& app)
{
    Session s;
    if (auto path = session_file_path(app)) {
        if (auto text = platform::read_file_bytes(*path, session_file_limit().bytes())) {
            if (auto parsed = parse_session(*text)) s = std::move(*parsed);
        }
    }
    // Set after the file is read, so a server named there never decides where requests or the
    // token lookup go.
    s.server = app.settings.default_cloud_server;
    return s;
}

Result<void> save_cloud_session(const CloudApp& app, const Session& session)
{
    auto path = session_file_path(app);
    if (!path) return std::move(path).error();
    auto written = platform::write_file_atomic(*path, session_json(session), 0600);
    if (!written) return Error{written.error().root_cause()};
    return ok();
}

std::optional<std::string> read_cloud_token(const CloudApp& app, const Session& session)
{
    if (!app.secrets) return std::nullopt;
    auto token = app.secrets->read(key_of(session));
    if (!token) return std::nullopt;
    return std::move(*token);
}

// A refused store returns early, leaving both the session and the file as they were. If saving
// fails afterwards, the change in the credential store stays.
Result<void> store_cloud_token(const CloudApp& app, Session& session, std::optional<std::string> token)
{
    if (!app.secrets) return Error{"Couldn't access platform secure storage: no credential store"};
    if (token) {
        auto stored = app.secrets->store(key_of(session), *token);
        if (!stored) return Error{std::string(kKeyringRefused) + stored.error().message()};
    } else {
        (void)app.secrets->remove(key_of(session));  // nothing to delete is no failure
    }
    session.token.reset();
    return save_cloud_session(app, session);
}

Result<CloudAuth> require_session(const CloudApp& app)
{
    const Session session = load_cloud_session(app);
    auto token = read_cloud_token(app, session);
    if (!token) return Error{std::string(kSignInFirst)};
    // Trims a copy, after the token was read under the untrimmed name. Request paths start with a
    // slash, so one left here would be doubled.
    std::string server = session.server;
    while (!server.empty() && server.back() == '/') server.pop_back();
    return CloudAuth{std::move(server), std::move(*token)};
}

}  // namespace tavrilen::app::cloud
