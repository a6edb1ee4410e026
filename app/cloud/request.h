// Requests to the cloud service: one fresh libcurl handle per request, and the one user text of
// a failed request.
//
// Every request: connection time-out 10 s; a read time-out (120 s) on each wait for data, so a
// long transfer is never cut while bytes keep arriving (header lines count as much as body
// bytes); a low-speed limit on the answer, so a server that trickles it is not waited on for
// ever either: once the answer's first byte has come, any 30 s in which fewer than 1 KB per
// second of it arrive (header lines included) end the transfer; no time-out on the whole request; at most 5 redirects, followed here rather than by
// libcurl so that the authorization header never goes to a redirect's address (a redirect status
// without a "location" is the answer, its body the caller's); "accept-encoding: gzip" with gzip
// answers decompressed; no
// User-Agent; certificates always checked (a setting may add one trust anchor, never remove the
// checks); libcurl's verbose mode off. Nothing here logs: URLs may carry codes and the
// authorization header carries the token.
//
// A request is built (method, URL, authorization, headers, body), then sent with Agent::send,
// which answers an Answer: either a transport failure (no answer) or the final status and body.
// Statuses of 400 and above are failures whose body stays readable for cloud_error.
//
// What is kept in memory is bounded, whatever the server sends: a success body kept whole (a
// JSON answer) up to AgentSettings::max_answer_bytes, counted after decompression, so a small
// gzip body cannot grow past it either; a failure body up to max_error_body_bytes, the rest not
// read (the status still words the failure); a redirect's body is not kept and no more of it is
// read than of a failure body. A compressed body going to a sink is stopped once it has grown
// to max_inflated_bytes. Passing a limit (the low-speed limit too), or running out of memory
// inside a transfer, fails the request with a text of its own (Answer::refusal); no exception
// ever leaves a libcurl callback.
//
// Transfers: a body may come from a file (streamed, with its "content-length"), and a success
// body may go to a sink chunk by chunk instead of memory; both report progress. A sink or
// progress function that answers false stops the transfer (Answer::stopped).  [job]
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app::cloud {

inline constexpr std::string_view kJsonUnreadable = "Failed to read JSON: ";
/** The description of a read that waited longer than the read time-out.  */
inline constexpr std::string_view kReadTimedOut = "operation timed out";
/** The most a body going to a sink hands on in one chunk.  */
inline constexpr std::size_t kSinkReadBytes = 262'144;
/** The refusal of an answer that ran the process out of memory.  */
inline constexpr std::string_view kAnswerNoMemory = "sem memória para a resposta da nuvem";
/** The refusal of an answer that came slower than the low-speed limit.  */
inline constexpr std::string_view kAnswerTooSlow = "a nuvem está mandando a resposta devagar demais: tente de novo mais tarde";

/** The client's short names of the kinds of transport failure.  */
enum class Transport { BadUrl, UnknownScheme, DnsFailed, ConnectionFailed, TooManyRedirects, BadStatus, BadHeader, NetworkError };

/** "Bad URL", "Unknown Scheme", "Dns Failed", "Connection Failed", "Too Many Redirects",
    "Bad Status", "Bad Header", "Network Error".  [any] */
[[nodiscard]] std::string_view transport_name(Transport t);

/** Client settings (cloud_agent).  */
struct AgentSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{120'000};
    /** The low-speed limit: an answer that, once begun, brings fewer than `low_speed_bytes`
        per second over `low_speed_time` is refused (kAnswerTooSlow), a pause in it as much as
        a trickle; before its first byte only the read time-out counts. 0 bytes: no limit.  */
    std::uint64_t low_speed_bytes = 1024;
    std::chrono::milliseconds low_speed_time{30'000};
    int max_redirects = 5;
    /** A PEM file of one more trust anchor (tests); the public authorities stay trusted.  */
    std::filesystem::path extra_ca_file;
    /** The largest success body kept in memory, after decompression (16 MiB).  */
    std::uint64_t max_answer_bytes = std::uint64_t{16} << 20;
    /** The most of a failure's (or a redirect's) body that is read (64 KiB).  */
    std::uint64_t max_error_body_bytes = std::uint64_t{64} << 10;
    /** The most a compressed body going to a sink may grow to (4 GiB, the largest song file).  */
    std::uint64_t max_inflated_bytes = std::uint64_t{4} << 30;
};

/** "a resposta da nuvem passa do limite de 16 MiB" (the limit in MiB when whole, else in
    bytes).  [any] */
[[nodiscard]] std::string answer_too_large_text(std::uint64_t max_bytes);
/** "a resposta da nuvem descompactada passa do limite de 4096 MiB", the same way.  [any] */
[[nodiscard]] std::string inflated_too_large_text(std::uint64_t max_bytes);

struct Request {
    std::string method = "GET";
    std::string url;
    /** The whole "authorization" value ("Bearer ..."); dropped on redirects.  */
    std::optional<std::string> authorization;
    /** Further headers, name and value ("content-type" for a body).  */
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<std::filesystem::path> body_file;
    /** Receives the body of a success answer in chunks, in place of Answer::body.  */
    std::function<bool(std::string_view chunk)> sink;
    /** Bytes sent and received so far, with the totals when known (0 otherwise).  */
    std::function<bool(std::uint64_t sent, std::uint64_t send_total, std::uint64_t received, std::uint64_t receive_total)>
        progress;
    /** Told a success answer's "content-length" (none when absent) once, before its first chunk
        goes to the sink.  */
    std::function<void(std::optional<std::uint64_t> length)> length;

    /** A JSON body (keys in ascending byte order) with "content-type: application/json".  */
    Request& json_body(const json::Value& value);
    /** Raw bytes with their content type.  */
    Request& bytes_body(std::string bytes, std::string content_type);
};

struct Answer {
    std::optional<Transport> transport;  // set when no answer came
    long status = 0;
    std::string body;
    /** The final address (after redirects).  */
    std::string url;
    /** A sink or progress function stopped the transfer.  */
    bool stopped = false;
    /** The client's own description of a transport failure ("transfer closed with … bytes
        remaining"), for the texts of broken downloads.  */
    std::string detail;
    /** The status line and headers arrived whole, then the body was cut short, broke off or
        timed out (`timed_out`). With a success status this is also a transport failure.  */
    bool body_broken = false;
    bool timed_out = false;
    /** Set when the client refused the answer itself: a limit passed, or no memory for it.  */
    std::string refusal;

    [[nodiscard]] bool ok() const { return !transport && !stopped && refusal.empty() && status < 400; }
};

/** cloud_agent: sends requests with the settings, each on a new connection.  */
class Agent {
public:
    explicit Agent(AgentSettings settings = {}) : settings_(std::move(settings)) {}
    [[nodiscard]] Answer send(Request request) const;
    [[nodiscard]] const AgentSettings& settings() const { return settings_; }

private:
    AgentSettings settings_;
};

/** The signed-in account of a request: base address without trailing "/" and bearer token.  */
struct CloudAuth {
    std::string server;
    std::string token;
};

/** A request to auth.server + path with "authorization: Bearer {token}".  [any] */
[[nodiscard]] Request authorized(const CloudAuth& auth, std::string method, std::string_view path);
[[nodiscard]] inline Request authorized_get(const CloudAuth& a, std::string_view p) { return authorized(a, "GET", p); }
[[nodiscard]] inline Request authorized_put(const CloudAuth& a, std::string_view p) { return authorized(a, "PUT", p); }
[[nodiscard]] inline Request authorized_delete(const CloudAuth& a, std::string_view p) { return authorized(a, "DELETE", p); }
[[nodiscard]] inline Request authorized_post(const CloudAuth& a, std::string_view p) { return authorized(a, "POST", p); }

/** Where the parts of one multipart upload go: base address, base path, the separator before
    the query ("?" or "&") and the ready authorization value.  */
struct UploadTarget {
    std::string server;
    std::string base_path;
    char separator = '?';
    std::string authorization;
};

/** A POST to server + base_path + separator + query, with the target's authorization.  [any] */
[[nodiscard]] Request authorized_post(const UploadTarget& target, std::string_view query);

/** The user text of a failed answer: its refusal, "sem conexão com a nuvem ({kind})", the
    answer's "error" string when not empty, "entre na sua conta de novo" (401) or "a nuvem
    respondeu {status}".  [any] */
[[nodiscard]] std::string cloud_error(const Answer& answer);

/** True when a success status came, whatever became of its body afterwards (whole, cut short,
    stalled or refused): reading that body decides the outcome.  [any] */
[[nodiscard]] bool success_status(const Answer& answer);

/** A success body read as JSON; "Failed to read JSON: {fault}" otherwise, also for a body cut
    short or broken off; a body that timed out gives the time-out's own description, a refused
    one its refusal.  [any] */
[[nodiscard]] Result<json::Value> read_json(const Answer& answer);

/** The JSON of an answer that should carry one: cloud_error's text for a failed request,
    read_json's for a success answer whose body cannot be read (also when it broke off).  [any] */
[[nodiscard]] Result<json::Value> json_answer(const Answer& answer);

/** The failure of an answer that is not ok, as an Error holding cloud_error's text.  [any] */
[[nodiscard]] inline Error failure_of(const Answer& answer) { return Error{cloud_error(answer)}; }

}  // namespace tavrilen::app::cloud
