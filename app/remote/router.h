// The remote's front door: each request's route by method and path, the switch of its family,
// the code check, and the answers every route builds.
//
//   GET  /                       302 to /remoto
//   GET  /remoto, /remoto/       the page (index.html)
//   GET  /api/letra              code, then the live lyrics state        (switch `lyrics`)
//   GET  /api/letra/musica       code, then the whole song's lyrics      (switch `lyrics`)
//   GET  /assets/..., *.svg|png|ico   a file of the embedded front end
//   POST /api/call               code, then one command (body cut at 1 MiB)
//   else                         404 "nao encontrado"
//
// The path is the target up to its first "?", compared byte for byte; the switch of its family
// is checked before anything else, so with a switch off even unknown paths get 403. Successes are
// JSON with "Cache-Control: no-store"; refusals plain text in Portuguese.  [request thread]
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/remote/http_server.h"
#include "library/host/host.h"

namespace tavrilen::app {

struct RemoteState;

inline constexpr std::size_t kRemoteBodyLimit = 1'048'576;
inline constexpr std::string_view kRemoteLyricsOff =
    "o envio da letra para o Tavril Lyrics esta desligado no Setup do Tavrilen";
inline constexpr std::string_view kRemotePhoneOff = "o controle pelo celular esta desligado no Setup do Tavrilen";
inline constexpr std::string_view kRemoteNotFound = "nao encontrado";
inline constexpr std::string_view kRemoteWrongCode = "codigo errado";
inline constexpr std::string_view kRemoteLocked = "muitas tentativas erradas: espere 1 minuto";
inline constexpr std::string_view kRemoteUnexpected = "resposta inesperada";

[[nodiscard]] HttpResponse remote_json_response(std::string body);
/** The same with bytes shared with other answers (a kept snapshot answer).  */
[[nodiscard]] HttpResponse remote_json_response(std::shared_ptr<const std::string> body);
[[nodiscard]] HttpResponse remote_text_response(unsigned status, std::string_view text);
[[nodiscard]] HttpResponse remote_redirect_response();

/** One file of the embedded front end by its path without the leading "/".  [any] */
[[nodiscard]] HttpResponse remote_serve_file(const RemoteState& state, std::string_view path);

/** Answers one request.  [request thread] */
[[nodiscard]] HttpResponse remote_handle_request(HttpRequest& request, RemoteState& state);

/** POST /api/call after the code check: the allow-list, the host and the trimmed snapshot.  [request thread] */
[[nodiscard]] HttpResponse remote_api_call(const RemoteState& state, std::string_view body);

/** GET /api/letra (full false) and /api/letra/musica (full true).  [request thread] */
[[nodiscard]] HttpResponse remote_lyrics(const library::Host* host, bool full);

}  // namespace tavrilen::app
