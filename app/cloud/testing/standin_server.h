// A stand-in for the cloud service on 127.0.0.1, for tests and benchmarks: every exchange the
// desktop side has with the service, an identity provider for the Google sign-in, faults per
// request and a log of what arrived.
//
//   auto server = StandinServer::start();          // or start({.tls = true, ...})
//   app.settings.default_cloud_server = server->base_url();
//   server->set_fault("GET /me", {.status = 500, .body = R"({"error":"x"})"});
//
// Exchanges (JSON unless said): POST /auth/start {email} -> {"ok":true,"dev_code"}; POST
// /auth/verify {code,device,email} -> {token,email,name}; GET /auth/config ->
// {google_client_id}; POST /auth/google {code,device,redirect_uri,verifier} (S256 checked);
// POST /auth/logout; GET /me; GET /songs; DELETE /songs/{name}; GET /songs/{name}/{file}?link=1 ->
// {path}; GET {path} -> the bytes; PUT /songs/{name}/{file}; POST/PUT the "mpu" queries; POST
// /sections?name= -> {id}; GET /jobs/{id}, /jobs/{id}/result, /jobs. Signed-in exchanges without
// a token it issued answer 401 with an empty body. GET /idp/authorize redirects to its
// redirect_uri with a code and the state (or with idp_error as "error").
//
// Threads: one accept thread, one thread per connection; every method is [any].
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json/value.h"

namespace tavrilen::app::cloud::testing {

struct LoggedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    /** A header's value, or none.  */
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    /** The target without its query.  */
    [[nodiscard]] std::string path() const;
};

/** What the stand-in does in place of its normal answer.  */
struct Fault {
    int status = 0;                 // answer with this status and body
    std::string body;
    std::string location;           // with a 3xx status: the Location header
    int silent_ms = 0;              // accept, read the request, say nothing for this long, close
    bool garbage = false;           // answer a line that is not HTTP
    int after = 0;                  // answer this many matching requests normally first
    /** Send the answer (this status and body, or the normal one when status is 0) with its
        whole "content-length" but only this many body bytes, then say nothing for `stall_ms`
        and close.  */
    std::optional<std::size_t> cut_after;
    int stall_ms = 0;
    /** With a status: the body is sent as it is, under "Content-Encoding: {this}" (a body
        compressed in advance, such as a gzip bomb).  */
    std::string content_encoding = {};
    /** With a status: no "content-length", and the body sent again and again until the client
        leaves.  */
    bool endless = false;
    /** Before the blank line that ends the headers, one more header line every `drip_ms` for
        `drip_for_ms`: a server slow to finish its headers.  */
    int drip_ms = 0;
    int drip_for_ms = 0;
    /** With a status: the body sent one byte at a time, this many ms apart, until it is all
        sent or the client leaves: a cloud that trickles its answer.  */
    int trickle_ms = 0;
};

inline Fault answer_with(int status, std::string body = {})
{
    Fault f;
    f.status = status;
    f.body = std::move(body);
    return f;
}
inline Fault redirect_to(int status, std::string location)
{
    Fault f;
    f.status = status;
    f.location = std::move(location);
    return f;
}
inline Fault silent_for(int ms)
{
    Fault f;
    f.silent_ms = ms;
    return f;
}
inline Fault cut_short(std::size_t after_bytes, int stall_ms = 0)
{
    Fault f;
    f.cut_after = after_bytes;
    f.stall_ms = stall_ms;
    return f;
}
inline Fault not_http()
{
    Fault f;
    f.garbage = true;
    return f;
}

struct StandinOptions {
    bool tls = false;
    std::string cert_file;  // PEM, for tls
    std::string key_file;
    bool gzip = false;      // compress answers when the request accepts gzip
    bool keep_bodies = true;  // false: uploads are counted, not kept (large benchmarks)
};

class StandinServer {
public:
    [[nodiscard]] static std::unique_ptr<StandinServer> start(StandinOptions options = {});
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    /** "http://127.0.0.1:{port}" (https with tls).  */
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    /** The identity provider's authorization endpoint.  */
    [[nodiscard]] std::string idp_url() const { return base_url() + "/idp/authorize"; }

    /** Answers requests to "METHOD /path" (no query), or to one exact "METHOD /path?query",
        with the fault until cleared.  */
    void set_fault(std::string key, Fault fault);
    void clear_faults();
    /** Multipart upload ids begin with this text ("up-" unless set).  */
    void set_upload_id_prefix(std::string prefix);
    /** The identity provider redirects with this "error" instead of a code.  */
    void set_idp_error(std::string error);

    /** A signed-in account, as after a sign-in; returns its token.  */
    std::string add_account(std::string email, std::string name);
    /** A cloud song with files (path, bytes).  */
    void add_song(std::string name, std::vector<std::pair<std::string, std::string>> files);
    /** Replaces the answer of GET /me for every account.  */
    void set_me(json::Value me);
    /** Replaces the raw answer of GET /songs.  */
    void set_songs_answer(std::string body);

    // Section jobs, scripted. POST /sections hands out `id`; each GET /jobs/{id} answers the
    // next body of `states` (the last one repeats: a state that stays "running" is a job that
    // never ends); GET /jobs/{id}/result answers `result` and GET /jobs answers `list`. Another
    // id answers 404. Bodies are raw, so a state may be any text, object or not.
    struct JobScript {
        std::string id = "job-1";
        std::vector<std::string> states{job_status("done")};
        std::string result = R"({"grid":null,"kind":"no_dynamic","reason":"stand-in"})";
        std::string list = "[]";

        /** {"status": status}, with "error" when given.  */
        static std::string job_status(std::string_view status, std::optional<std::string_view> error = {});
    };
    void script_jobs(JobScript script);
    // Held requests, for tests of what happens while a request is on the wire: a held request
    // has arrived and is logged, and gets its normal answer only once released.
    /** Requests to "METHOD /path" (no query) wait before their answer until release_held().  */
    void hold(std::string method_path);
    /** Lets every waiting request go on and holds no more.  */
    void release_held();
    /** How many held requests are waiting now.  */
    [[nodiscard]] std::size_t held_waiting() const;
    // ---- Downloads: how GET /files/{song}/{file} is answered ------------------------------
    struct FileServing {
        std::string disk{};                       // sent from this file as it is read, not memory
        std::optional<std::uint64_t> cut_after{}; // only this many body bytes, then the close
        bool without_length = false;              // no "content-length": the close ends the body
        std::size_t piece = 0;                    // send the body in pieces of this size (0: 256 KiB)
        int pause_ms = 0;                         // with a pause after each piece: a slow link
    };                                            // (the transfer stops once the client leaves)
    /** Answers the song file's transfer as `how` says; a `disk` file is also linked (its listed
        size is set with set_songs_answer).  */
    void serve_file(std::string song, std::string file, FileServing how);
    // ---- end of the downloads block --------------------------------------------------------

    [[nodiscard]] std::vector<LoggedRequest> log() const;
    [[nodiscard]] std::size_t count(std::string_view method_path) const;
    [[nodiscard]] std::vector<std::string> song_names() const;
    [[nodiscard]] std::vector<std::string> tokens() const;

    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::string location;
    };

private:
    StandinServer() = default;
    void accept_loop();
    void serve(int fd);
    Reply answer(const LoggedRequest& r);
    Reply answer_songs(const LoggedRequest& r, const std::string& account);
    std::optional<std::string> account_of(const LoggedRequest& r) const;

    StandinOptions options_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    void* ssl_ctx_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;  // connection threads still running
    std::vector<LoggedRequest> log_;
    std::map<std::string, Fault> faults_;
    std::string idp_error_;
    std::map<std::string, std::string> email_codes_;                   // email -> code
    std::map<std::string, std::pair<std::string, std::string>> accounts_;  // token -> email, name
    std::map<std::string, std::pair<std::string, std::string>> google_codes_;  // code -> challenge, redirect
    std::map<std::string, std::map<std::string, std::string>> songs_;  // name -> path -> bytes
    std::map<std::string, std::string> uploads_;                       // upload id -> song/file
    std::optional<json::Value> me_;
    std::optional<std::string> songs_answer_;
    unsigned next_id_ = 1;
    std::string upload_id_prefix_ = "up-";
    JobScript jobs_;               // section jobs
    std::size_t job_questions_ = 0;  // GET /jobs/{id} since the job was created

    // Held requests.
    void wait_if_held(const LoggedRequest& r);
    std::condition_variable held_cv_;
    std::set<std::string> held_;
    std::size_t held_waiting_ = 0;

    // ---- Downloads block -------------------------------------------------------------------
    /** The transfer of a served file: its length and where the bytes come from.  */
    struct StreamedReply {
        FileServing how;
        std::string body;           // the stored bytes when not from disk
        std::uint64_t length = 0;
    };
    std::optional<StreamedReply> streamed_reply(const LoggedRequest& r);
    std::map<std::pair<std::string, std::string>, FileServing> served_files_;  // (song, file)
    // ---- end of the downloads block --------------------------------------------------------
};

/** `in` compressed with gzip, as an answer under "Content-Encoding: gzip" carries it.  */
std::string gzip(std::string_view in);

}  // namespace tavrilen::app::cloud::testing
