/*
 * Turns a command name and its JSON arguments into one call of a command body, and the outcome
 * into text. run_cloud_command matches the name, pulls the arguments out with text_arg or
 * texts_arg and stops at the first one that is missing. as_text prints a JSON result and as_null
 * stands in for bodies without one, so a success is JSON text either way. Errors pass through
 * unchanged as user texts. Nothing is kept here between calls; the account is read again through
 * the session functions.
 */
#include "app/cloud/commands.h"

#include <vector>

#include "app/cloud/bodies.h"
#include "app/cloud/session.h"
#include "platform/json/print.h"
#include "platform/json/text_writer.h"

namespace tavrilen::app::cloud {

namespace {

/** A text argument; the shell has checked it already.  */
Result<std::string> text_arg(const json::Value& args, const char* key)
{
    // Arguments that are no object, a missing key and a value of another type all end in the same
    // error. An empty text is accepted.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return Error{std::string("argumento ausente: ") + key};
}

Result<std::string> as_text(Result<json::Value> r)
{
    if (!r) return std::move(r).error();
    return json::to_compact_text(*r);
}

Result<std::string> as_null(Result<void> r)
{
    if (!r) return std::move(r).error();
    // The JSON literal, so that the caller can parse this success like the others.
    return std::string("null");
}

/** A list of texts; the shell has checked it already.  */
Result<std::vector<std::string>> texts_arg(const json::Value& args, const char* key)
{
    // One element that is not a text fails the whole list, while an empty array gives an empty
    // list.
    if (args.is_object()) {
        if (auto it = args.find(key); it != args.end() && it->is_array()) {
            std::vector<std::string> out;
            for (const json::Value& v : *it) {
                if (!v.is_string()) return Error{std::string("argumento ausente: ") + key};
                out.push_back(v.get<std::string>());
            }
            return out;
        }
    }
    return Error{std::string("argumento ausente: ") + key};
}

// Because the account comes first, a signed-out user gets the sign-in text even when arguments are
// missing too.
Result<std::string> sections(const CloudApp& app, const json::Value& args)
{
    // The account is checked before anything is read or started.
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    auto song = text_arg(args, "name");
    if (!song) return std::move(song).error();
    auto root = text_arg(args, "root");
    if (!root) return std::move(root).error();
    auto files = texts_arg(args, "files");
    if (!files) return std::move(files).error();
    return as_text(cloud_sections(app, *auth, *song, *root, *files));
}

// Fails with the error of require_session when signed out, so a success holds both the server and
// the token.
Result<std::string> token_answer(const CloudApp& app)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("server");
    w.string(auth->server);
    w.key("token");
    w.string(auth->token);
    w.end_object();
    return out;
}

// A "page" that is missing or not a text counts as empty, and only an empty one is accepted. The
// check comes before the browser is started.
Result<std::string> open_account(const CloudApp& app, const json::Value& args)
{
    std::string page;
    if (args.is_object()) {
        if (auto it = args.find("page"); it != args.end() && it->is_string()) page = it->get<std::string>();
    }
    if (!page.empty()) return Error{"página desconhecida: " + page};
    // Trailing slashes are stripped, so a base ending in "//" still gets exactly one slash before
    // "conta".
    std::string server = load_cloud_session(app).server;
    while (!server.empty() && server.back() == '/') server.pop_back();
    return as_null(open_in_browser(app, server + "/conta"));
}

}  // namespace

// Names are compared exactly, including case. Arguments are read in a fixed order, so with several
// missing the first one read is named in the error.
Result<std::string> run_cloud_command(const CloudApp& app, std::string_view name, const json::Value& args)
{
    if (name == "cloud_status") return as_text(cloud_status(app));
    if (name == "cloud_logout") return as_null(cloud_logout(app));
    if (name == "cloud_token") return token_answer(app);
    // Refused without looking at the arguments, so the page cannot move the account to another
    // server through this command.
    if (name == "cloud_set_server") return Error{"o endereço da nuvem é fixo nesta versão"};
    if (name == "cloud_open_account") return open_account(app, args);
    if (name == "cloud_login_start") {
        auto email = text_arg(args, "email");
        if (!email) return std::move(email).error();
        return as_text(cloud_login_start(app, *email));
    }
    if (name == "cloud_login_verify") {
        auto email = text_arg(args, "email");
        if (!email) return std::move(email).error();
        auto code = text_arg(args, "code");
        if (!code) return std::move(code).error();
        return as_null(cloud_login_verify(app, *email, *code));
    }
    if (name == "cloud_login_google") return as_null(cloud_login_google(app));
    if (name == "cloud_songs") return as_text(cloud_songs(app));
    if (name == "cloud_delete") {
        auto song = text_arg(args, "name");
        if (!song) return std::move(song).error();
        return as_null(cloud_delete(app, *song));
    }
    if (name == "cloud_pick_zip") return as_text(cloud_pick_zip(app));
    if (name == "cloud_check_zip") {
        auto path = text_arg(args, "path");
        if (!path) return std::move(path).error();
        return as_text(cloud_check_zip(app, *path));
    }
    if (name == "cloud_download") {
        auto song = text_arg(args, "name");
        if (!song) return std::move(song).error();
        auto root = text_arg(args, "root");
        if (!root) return std::move(root).error();
        return as_null(cloud_download(app, *song, *root));
    }
    if (name == "cloud_download_zip") {
        auto song = text_arg(args, "name");
        if (!song) return std::move(song).error();
        // Closing the dialog is a success: its JSON null is printed as the same text that as_null
        // gives.
        return as_text(cloud_download_zip(app, *song));
    }
    if (name == "cloud_upload") {
        auto song = text_arg(args, "name");
        if (!song) return std::move(song).error();
        auto root = text_arg(args, "root");
        if (!root) return std::move(root).error();
        return as_null(cloud_upload(app, *song, *root));
    }
    if (name == "cloud_upload_zip") {
        auto path = text_arg(args, "path");
        if (!path) return std::move(path).error();
        // The argument must be present but may be blank, in which case the upload takes the name
        // the zip suggests.
        auto song = text_arg(args, "name");
        if (!song) return std::move(song).error();
        return as_null(upload_zip_multipart(app, *path, *song));
    }
    // Gets the whole argument object, since the account has to be checked before the arguments are
    // read.
    if (name == "cloud_sections") return sections(app, args);
    if (name == "cloud_jobs") return as_text(cloud_jobs(app));
    return Error{"comando desconhecido: " + std::string(name)};
}

}  // namespace tavrilen::app::cloud
