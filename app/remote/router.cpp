/*
 * Turns one parsed request into one answer. The query is cut off, both switches are copied under
 * the settings lock, and the path's family decides which switch must be on before the method is
 * looked at. GET requests then go through the route table, and a POSTed command has its code
 * checked before its body is read. The refusals share the plain-text builder, so a caller sees the
 * same wording whichever route refused.
 */
#include "app/remote/router.h"

#include <mutex>

#include "app/remote/code_check.h"
#include "app/remote/remote_state.h"

namespace tavrilen::app {

namespace {

bool is_lyrics_family(std::string_view path)
{
    // The slash after the name matters: "/api/letra/x" belongs to the lyrics family, while
    // "/api/letrax" does not and falls under the phone switch.
    return path == "/api/letra" || (path.size() > 10 && path.starts_with("/api/letra/"));
}

bool ends_with_served_suffix(std::string_view path)
{
    return path.ends_with(".svg") || path.ends_with(".png") || path.ends_with(".ico");
}

HttpResponse code_refusal(CodeCheck check)
{
    // Call it only after the check has failed: whatever is not Locked becomes a 401, Ok included.
    return check == CodeCheck::Locked ? remote_text_response(429, kRemoteLocked)
                                      : remote_text_response(401, kRemoteWrongCode);
}

CodeCheck check_code(RemoteState& state, const HttpRequest& request)
{
    const std::string_view code = request_code(request.headers);
    std::string pin;
    std::string token;
    {
        // The inner block ends the settings lock before the failure map takes its own, so the
        // codes are compared on copies.
        std::lock_guard lock(state.settings_mutex);
        pin = state.settings.pin;
        token = state.settings.token;
    }
    return state.failures.check(request.remote_address, code, pin, token);
}

HttpResponse route_get(RemoteState& state, HttpRequest& request, std::string_view path)
{
    if (path == "/") return remote_redirect_response();
    if (path == "/remoto" || path == "/remoto/") return remote_serve_file(state, "index.html");
    if (path == "/api/letra" || path == "/api/letra/musica") {
        const CodeCheck check = check_code(state, request);
        if (check != CodeCheck::Ok) return code_refusal(check);
        return remote_lyrics(state.host.get(), path == "/api/letra/musica");
    }
    if (path.size() < 4) return remote_text_response(404, kRemoteNotFound);
    if ((path.size() >= 8 && path.starts_with("/assets/")) || ends_with_served_suffix(path)) {
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        return remote_serve_file(state, path);
    }
    return remote_text_response(404, kRemoteNotFound);
}

}  // namespace

HttpResponse remote_json_response(std::string body)
{
    return {200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(body)};
}

HttpResponse remote_json_response(std::shared_ptr<const std::string> body)
{
    HttpResponse r = remote_json_response(std::string());
    r.shared_body = std::move(body);
    return r;
}

HttpResponse remote_text_response(unsigned status, std::string_view text)
{
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text)};
}

HttpResponse remote_redirect_response() { return {302, {{"Location", "/remoto"}}, {}}; }

HttpResponse remote_serve_file(const RemoteState& state, std::string_view path)
{
    // Refuses two dots anywhere, even inside a harmless name such as "x..y.png", before the lookup
    // sees the path.
    if (path.find("..") != std::string_view::npos) return remote_text_response(404, kRemoteNotFound);
    std::optional<platform::AssetFile> file;
    // Calling an empty std::function would throw, so without a lookup every file is simply not
    // found.
    if (state.assets) file = state.assets(path);
    if (!file) return remote_text_response(404, kRemoteNotFound);
    // Files under "assets/" may be kept for a year (31,536,000 seconds) without asking again, so
    // changed content needs a new name; the page and icons are revalidated.
    const bool versioned = path.starts_with("assets/");
    return {200,
            {{"Content-Type", file->content_type},
             {"Cache-Control", versioned ? "public, max-age=31536000, immutable" : "no-cache"}},
            std::string(file->bytes.begin(), file->bytes.end())};
}

HttpResponse remote_handle_request(HttpRequest& request, RemoteState& state)
{
    std::string_view path = request.target;
    // The path stays a view into request.target, so the target must not change while it is in use.
    if (const auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);

    bool on = false;
    bool lyrics = false;
    {
        std::lock_guard lock(state.settings_mutex);
        on = state.settings.on;
        lyrics = state.settings.lyrics;
    }
    if (is_lyrics_family(path)) {
        if (!lyrics) return remote_text_response(403, kRemoteLyricsOff);
    } else if (!on) {
        return remote_text_response(403, kRemotePhoneOff);
    }

    if (request.method == "GET") return route_get(state, request, path);
    if (request.method == "POST" && path == "/api/call") {
        // The order counts: a request without the right code is refused before any of its body is
        // read.
        const CodeCheck check = check_code(state, request);
        if (check != CodeCheck::Ok) return code_refusal(check);
        // A request without a body reader counts as an empty body, while a failed read gives 400.
        auto body = request.read_body ? request.read_body(kRemoteBodyLimit) : Result<std::string>(std::string());
        if (!body) return remote_text_response(400, kHttpBadRequest);
        return remote_api_call(state, *body);
    }
    return remote_text_response(404, kRemoteNotFound);
}

}  // namespace tavrilen::app
