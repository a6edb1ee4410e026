// Account status, sign-out and the e-mail sign-in.
#include <cstdlib>

#include "app/cloud/bodies.h"
#include "app/cloud/session.h"
#include "platform/utf8.h"

namespace tavrilen::app::cloud {

namespace {

// Absent text becomes JSON null, so the key still appears in the status object.
json::Value optional_value(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

/** A sign-in request without an account: base address + path, no authorization.  */
Request sign_in_request(const CloudApp& app, std::string method, std::string_view path)
{
    // The path is appended as it stands, so it must bring its own leading slash, as "/auth/start"
    // does.
    Request r;
    r.method = std::move(method);
    r.url = load_cloud_session(app).server + std::string(path);
    return r;
}

Result<json::Value> send_for_json(const CloudApp& app, Request request)
{
    return json_answer(app.agent().send(std::move(request)));
}

// Unset and badly encoded variables both count as absent, but one that is set and empty comes back
// as an empty text. device_name relies on that difference.
std::optional<std::string> env_text(const char* name)
{
    const char* v = std::getenv(name);
    if (v == nullptr || !platform::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

// Fills in what is known locally first, then asks GET /me only when require_session yields an
// account. Being signed out is a normal answer without an "online" key, not an error.
Result<json::Value> cloud_status(const CloudApp& app)
{
    Session session = load_cloud_session(app);
    json::Value status = json::Value::object();
    status["server"] = session.server;
    status["email"] = optional_value(session.email);
    status["name"] = optional_value(session.name);
    status["signed_in"] = read_cloud_token(app, session).has_value();
    status["dev"] = false;
    status["google"] = true;

    auto auth = require_session(app);
    if (!auth) return status;
    const Answer answer = app.agent().send(authorized_get(*auth, "/me"));
    // A success status makes the body the outcome: one cut short, stalled or refused fails the
    // command with the reader's text rather than showing the account as offline.
    if (success_status(answer)) {
        auto me = read_json(answer);
        if (!me) return std::move(me).error();
        // Replaces the "name" taken from the session with the service's one, in this answer only;
        // the session is not stored again.
        copy_account_answer(status, *me);
    } else if (!answer.transport && answer.status == 401) {
        // The service no longer takes the token: forget it, keep the e-mail and name.
        (void)store_cloud_token(app, session, std::nullopt);
        // The flag was worked out before the request, so it has to be corrected once the token is
        // dropped.
        status["signed_in"] = false;
    } else {
        // Reached by transport failures and by refusals such as a 500. The token is kept, so
        // "signed_in" stays as it was.
        status["online"] = false;
        status["error"] = cloud_error(answer);
    }
    return status;
}

// Local sign-out happens whatever the service answers; only a failure to store the cleared session
// is reported.
Result<void> cloud_logout(const CloudApp& app)
{
    // This request carries the token, so it must go out before the token is cleared below.
    if (auto auth = require_session(app)) {
        (void)app.agent().send(authorized_post(*auth, "/auth/logout"));  // outcome ignored
    }
    Session session = load_cloud_session(app);
    session.email.reset();
    session.name.reset();
    return store_cloud_token(app, session, std::nullopt);
}

Result<json::Value> cloud_login_start(const CloudApp& app, const std::string& email)
{
    json::Value body = json::Value::object();
    body["email"] = email;
    Request r = sign_in_request(app, "POST", "/auth/start");
    r.json_body(body);
    return send_for_json(app, std::move(r));
}

Result<void> cloud_login_verify(const CloudApp& app, const std::string& email, const std::string& code)
{
    json::Value body = json::Value::object();
    body["code"] = code;
    body["device"] = device_name();
    body["email"] = email;
    Request r = sign_in_request(app, "POST", "/auth/verify");
    r.json_body(body);
    // A refused code or unreadable answer returns before the store step, which leaves an earlier
    // account in place.
    auto answer = send_for_json(app, std::move(r));
    if (!answer) return std::move(answer).error();
    return store_sign_in_answer(app, *answer);
}

// HOSTNAME is tried only when COMPUTERNAME is absent: an empty COMPUTERNAME with HOSTNAME "palco"
// gives plain "PC".
std::string device_name()
{
    auto name = env_text("COMPUTERNAME");
    if (!name) name = env_text("HOSTNAME");
    if (!name || name->empty()) return "PC";
    return "PC " + *name;
}

// Each listed key is written, with null when `me` lacks it or is not an object, so a reader of the
// status finds them all.
void copy_account_answer(json::Value& status, const json::Value& me)
{
    for (const char* key : {"plan", "quota", "used", "storage_used", "storage_total", "name"}) {
        json::Value v = nullptr;
        if (me.is_object()) {
            if (auto it = me.find(key); it != me.end()) v = *it;
        }
        status[key] = std::move(v);
    }
    status["online"] = true;
}

Result<SignIn> read_sign_in_answer(const json::Value& answer)
{
    if (!answer.is_object()) return Error{std::string(kNoSessionInAnswer)};
    const auto token = answer.find("token");
    if (token == answer.end() || !token->is_string()) return Error{std::string(kNoSessionInAnswer)};
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        const auto it = answer.find(key);
        if (it == answer.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    return SignIn{token->get<std::string>(), text_of("email"), text_of("name")};
}

// The answer is checked before the session is changed, so a bad one stores nothing.
Result<void> store_sign_in_answer(const CloudApp& app, const json::Value& answer)
{
    Session session = load_cloud_session(app);
    auto sign_in = read_sign_in_answer(answer);
    if (!sign_in) return std::move(sign_in).error();
    // An absent value overwrites too; otherwise a former account's e-mail could remain beside the
    // new token.
    session.email = std::move(sign_in->email);
    session.name = std::move(sign_in->name);
    return store_cloud_token(app, session, std::move(sign_in->token));
}

}  // namespace tavrilen::app::cloud
