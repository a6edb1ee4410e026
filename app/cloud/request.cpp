#include "app/cloud/request.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "platform/byte_size_text.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace tavrilen::app::cloud {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct FileClose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

/** What the callbacks of one exchange share.  */
struct Exchange {
    CURL* curl = nullptr;
    const Request* request = nullptr;
    const AgentSettings* settings = nullptr;
    Clock::time_point last_activity = Clock::now();
    curl_off_t seen_down = -1, seen_up = -1;
    /** Header bytes of the answer so far (the body's are libcurl's count).  */
    std::uint64_t header_bytes = 0;
    /** The low-speed window: when it began, and how much of the answer had come by then; none
        before the answer's first byte.  */
    std::optional<Clock::time_point> window_start;
    std::uint64_t window_bytes = 0;
    bool timed_out = false;
    bool stopped = false;
    bool length_told = false;
    /** The final answer's status line and headers arrived whole: what fails after is its body.  */
    bool headers_done = false;
    /** The answer's body arrives compressed ("content-encoding" other than "identity").  */
    bool encoded = false;
    /** The answer names a "location" to go on to.  */
    bool has_location = false;
    /** Bytes of the body handed on so far, after decompression.  */
    std::uint64_t received = 0;
    /** The transfer was ended here once enough of a failure's or redirect's body was read.  */
    bool body_cut = false;
    /** Why the client refused the answer; its text is made once the transfer is over.  */
    enum class Refusal { none, answer_too_large, inflated_too_large, no_memory, too_slow, fault } refusal = Refusal::none;
    /** The description of an exception other than a failed allocation.  */
    std::string fault;
    std::string body;
    std::FILE* upload = nullptr;

    long status() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    /** A redirect that will be followed: its status and a "location".  */
    bool redirecting() const { return has_location && is_redirect(status()); }

    void refuse(Refusal why) noexcept
    {
        if (refusal == Refusal::none) refusal = why;
    }

    /** Records the exception being handled; allocates nothing unless it can.  */
    void refuse_current_exception() noexcept
    {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            refuse(Refusal::no_memory);
        } catch (const std::exception& e) {
            refuse(Refusal::fault);
            try {
                fault = e.what();
            } catch (...) {
                fault.clear();
            }
        } catch (...) {
            refuse(Refusal::fault);
        }
    }

    /** The refusal's text (none when the answer was not refused).  */
    std::string refusal_text() const
    {
        switch (refusal) {
        case Refusal::none: return {};
        case Refusal::answer_too_large: return answer_too_large_text(settings->max_answer_bytes);
        case Refusal::inflated_too_large: return inflated_too_large_text(settings->max_inflated_bytes);
        case Refusal::no_memory: return std::string(kAnswerNoMemory);
        case Refusal::too_slow: return std::string(kAnswerTooSlow);
        case Refusal::fault: return "falha ao ler a resposta da nuvem" + (fault.empty() ? std::string() : ": " + fault);
        }
        return {};
    }
};

/** `text` from its start, ASCII lower-cased, begins with `prefix` (lower-case).  */
bool starts_with_folded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    return v;
}

/** One chunk of the body; returning less than `n` ends the transfer.  */
size_t take_body(Exchange& ex, char* data, size_t n)
{
    const AgentSettings& limits = *ex.settings;
    const long status = ex.status();
    // A redirect's body is not kept, nor a failure's beyond a small part: enough of either ends
    // the transfer, and the status stands.
    if (ex.redirecting() || status >= 400) {
        const std::uint64_t room = limits.max_error_body_bytes - std::min<std::uint64_t>(ex.received, limits.max_error_body_bytes);
        const size_t kept = static_cast<size_t>(std::min<std::uint64_t>(room, n));
        if (status >= 400) ex.body.append(data, kept);
        ex.received += n;
        if (kept < n) {
            ex.body_cut = true;
            return 0;
        }
        return n;
    }
    ex.received += n;
    if (ex.request->sink) {
        if (ex.encoded && ex.received > limits.max_inflated_bytes) {
            ex.refuse(Exchange::Refusal::inflated_too_large);
            return 0;
        }
        if (ex.request->length && !ex.length_told) {
            ex.length_told = true;
            curl_off_t length = -1;
            curl_easy_getinfo(ex.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            ex.request->length(length >= 0 ? std::optional(static_cast<std::uint64_t>(length)) : std::nullopt);
        }
        if (!ex.request->sink(std::string_view(data, n))) {
            ex.stopped = true;
            return 0;
        }
        return n;
    }
    if (ex.received > limits.max_answer_bytes) {
        ex.refuse(Exchange::Refusal::answer_too_large);
        return 0;
    }
    ex.body.append(data, n);
    return n;
}

// The callbacks below run inside libcurl's C code: nothing may be thrown through it, so each
// one turns any exception (an allocation that fails above all) into a failed transfer.

size_t on_write(char* data, size_t size, size_t count, void* user)
{
    auto& ex = *static_cast<Exchange*>(user);
    ex.last_activity = Clock::now();
    try {
        return take_body(ex, data, size * count);
    } catch (...) {
        ex.refuse_current_exception();
        return 0;
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    // Header bytes show the server alive just as body bytes do.
    ex.last_activity = Clock::now();
    ex.header_bytes += n;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a 1xx one) brings its own headers.
        ex.encoded = false;
        ex.has_location = false;
    } else if (starts_with_folded(line, "location:")) {
        ex.has_location = ex.has_location || !trimmed(line.substr(9)).empty();
    } else if (starts_with_folded(line, "content-encoding:")) {
        // Anything but a lone "identity" may be decoded, and so grow.
        const std::string_view value = trimmed(line.substr(17));
        ex.encoded = ex.encoded || (!value.empty() && !(value.size() == 8 && starts_with_folded(value, "identity")));
    }
    // The empty line after the headers; a 1xx answer's headers are followed by the real ones.
    if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) ex.headers_done = ex.status() >= 200;
    return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user)
{
    auto& ex = *static_cast<Exchange*>(user);
    return std::fread(buffer, 1, size * count, ex.upload);
}

/** True when the answer, once begun, came slower than the low-speed limit over a whole window.
    Each window starts where the last one ended, so a trickle ends within two windows.  */
bool too_slow(Exchange& ex, Clock::time_point now, curl_off_t down_now)
{
    const AgentSettings& limits = *ex.settings;
    if (limits.low_speed_bytes == 0 || ex.header_bytes == 0) return false;
    const std::uint64_t arrived = ex.header_bytes + static_cast<std::uint64_t>(std::max<curl_off_t>(down_now, 0));
    if (!ex.window_start) {
        ex.window_start = now;
        ex.window_bytes = arrived;
        return false;
    }
    const auto span = now - *ex.window_start;
    if (span < limits.low_speed_time) return false;
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    // Under the limit: fewer bytes than it asks for over this span.
    if ((arrived - ex.window_bytes) * 1000 < limits.low_speed_bytes * ms) return true;
    ex.window_start = now;
    ex.window_bytes = arrived;
    return false;
}

int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now)
{
    auto& ex = *static_cast<Exchange*>(user);
    const auto now = Clock::now();
    if (down_now != ex.seen_down || up_now != ex.seen_up) {
        ex.seen_down = down_now;
        ex.seen_up = up_now;
        ex.last_activity = now;
    } else if (now - ex.last_activity > ex.settings->read_timeout) {
        ex.timed_out = true;
        return 1;
    }
    if (too_slow(ex, now, down_now)) {
        ex.refuse(Exchange::Refusal::too_slow);
        return 1;
    }
    try {
        if (ex.request->progress && !ex.redirecting() &&
            !ex.request->progress(static_cast<std::uint64_t>(up_now), static_cast<std::uint64_t>(up_total),
                                  static_cast<std::uint64_t>(down_now), static_cast<std::uint64_t>(down_total))) {
            ex.stopped = true;
            return 1;
        }
    } catch (...) {
        ex.refuse_current_exception();
        return 1;
    }
    return 0;
}

/** The trusted authorities: the system's bundle libcurl would read again for every handle,
    and the setting's extra anchor, read once per process. None when a file cannot be read.  */
X509_STORE* trust_store(const std::filesystem::path& extra)
{
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, X509_STORE*>();  // lives as long as the process
    std::lock_guard lock(mutex);
    if (auto it = stores->find(extra.string()); it != stores->end()) return it->second;
    X509_STORE* store = X509_STORE_new();
    std::unique_ptr<CURL, CurlFree> probe(curl_easy_init());
    char* ca_file = nullptr;
    char* ca_path = nullptr;
    curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &ca_file);
    curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &ca_path);
    bool loaded = true;
    if (ca_file != nullptr) loaded = X509_STORE_load_file(store, ca_file) == 1;
    if (ca_path != nullptr) loaded = X509_STORE_load_path(store, ca_path) == 1 && loaded;
    if (ca_file == nullptr && ca_path == nullptr) loaded = X509_STORE_set_default_paths(store) == 1;
    if (!extra.empty()) loaded = X509_STORE_load_file(store, extra.c_str()) == 1 && loaded;
    if (!loaded) {
        X509_STORE_free(store);
        return nullptr;
    }
    (*stores)[extra.string()] = store;
    return store;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user)
{
    auto* store = static_cast<X509_STORE*>(user);
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

Transport transport_of(CURLcode code)
{
    switch (code) {
    case CURLE_URL_MALFORMAT: return Transport::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Transport::DnsFailed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // only the connection time-out is set
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return Transport::ConnectionFailed;
    case CURLE_TOO_MANY_REDIRECTS: return Transport::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before: an HTTP/0.9 answer
    case CURLE_WEIRD_SERVER_REPLY: return Transport::BadStatus;
    default: return Transport::NetworkError;
    }
}

/** One exchange without following redirects; `next` receives a redirect's address.  */
Answer perform(const AgentSettings& settings, const Request& request, std::optional<std::string>& next_url)
{
    Answer answer;
    answer.url = request.url;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.transport = Transport::NetworkError;
        return answer;
    }
    Exchange ex;
    ex.curl = curl.get();
    ex.request = &request;
    ex.settings = &settings;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    if (request.url.size() > 5 && (request.url[4] == 's' || request.url[4] == 'S')) {
        // The certificate checks stay on; only the reading of the authorities is shared.
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, trust_store(settings.extra_ca_file));
    }
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    // A body going to a sink arrives in reads of up to 256 KiB, each handed on as it comes.
    if (request.sink) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kSinkReadBytes));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);

    curl_slist* raw_headers = curl_slist_append(nullptr, "Expect:");
    std::unique_ptr<curl_slist, ListFree> headers(raw_headers);
    if (request.authorization) {
        headers.reset(curl_slist_append(headers.release(), ("authorization: " + *request.authorization).c_str()));
    }
    for (const auto& [name, value] : request.headers) {
        headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<std::FILE, FileClose> upload;
    if (request.body_file) {
        upload.reset(std::fopen(request.body_file->c_str(), "rb"));
        std::error_code ec;
        const auto size = std::filesystem::file_size(*request.body_file, ec);
        if (!upload || ec) {
            answer.transport = Transport::NetworkError;
            return answer;
        }
        ex.upload = upload.get();
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &ex);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST" || request.method == "PUT") {
        // An empty body with "content-length: 0".
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(c);
    answer.status = ex.status();
    if (ex.refusal != Exchange::Refusal::none) {
        // What arrived of a refused answer is of no use to anyone: it is let go at once.
        ex.body = std::string();
        answer.refusal = ex.refusal_text();
        return answer;
    }
    answer.body = std::move(ex.body);
    if (ex.stopped) {
        answer.stopped = true;
    } else if (ex.body_cut) {
        // Enough of a failure's or a redirect's body was read: the status is the answer.
    } else if (ex.timed_out || code != CURLE_OK) {
        answer.timed_out = ex.timed_out;
        answer.detail = ex.timed_out ? std::string(kReadTimedOut) : error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        answer.body_broken = ex.headers_done;
        // A failure status stays an answer even when its body broke off.
        if (!answer.body_broken || answer.status < 400) {
            answer.transport = ex.timed_out ? Transport::NetworkError : transport_of(code);
        }
    }
    if (is_redirect(answer.status) && !answer.transport && !answer.stopped) {
        char* next = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        if (next != nullptr) next_url = next;
    }
    return answer;
}

}  // namespace

std::string_view transport_name(Transport t)
{
    switch (t) {
    case Transport::BadUrl: return "Bad URL";
    case Transport::UnknownScheme: return "Unknown Scheme";
    case Transport::DnsFailed: return "Dns Failed";
    case Transport::ConnectionFailed: return "Connection Failed";
    case Transport::TooManyRedirects: return "Too Many Redirects";
    case Transport::BadStatus: return "Bad Status";
    case Transport::BadHeader: return "Bad Header";
    case Transport::NetworkError: return "Network Error";
    }
    return "Network Error";
}

Request& Request::json_body(const json::Value& value)
{
    return bytes_body(json::to_compact_text(value), "application/json");
}

Request& Request::bytes_body(std::string bytes, std::string content_type)
{
    body = std::move(bytes);
    headers.emplace_back("content-type", std::move(content_type));
    return *this;
}

namespace {

/** An address libcurl may be given: http or https, any letter case; none for a text without
    a scheme.  */
std::optional<Transport> scheme_fault(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return Transport::BadUrl;
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return Transport::BadUrl;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme != "http" && scheme != "https") return Transport::UnknownScheme;
    return std::nullopt;
}

}  // namespace

Answer Agent::send(Request request) const
{
    global_init();
    for (int redirects = 0;; ++redirects) {
        if (auto fault = scheme_fault(request.url)) {
            Answer refused;
            refused.url = request.url;
            refused.transport = fault;
            return refused;
        }
        std::optional<std::string> next;
        Answer answer = perform(settings_, request, next);
        if (!next) return answer;
        if (redirects >= settings_.max_redirects) {
            answer.transport = Transport::TooManyRedirects;
            return answer;
        }
        // The next address never receives the account's token.
        request.url = *next;
        request.authorization.reset();
        const bool keeps_method = answer.status == 307 || answer.status == 308;
        if (!keeps_method && (answer.status == 303 ? request.method != "HEAD" : request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
            request.body_file.reset();
            std::erase_if(request.headers, [](const auto& h) { return h.first == "content-type"; });
        }
    }
}

Request authorized(const CloudAuth& auth, std::string method, std::string_view path)
{
    Request r;
    r.method = std::move(method);
    r.url = auth.server + std::string(path);
    r.authorization = "Bearer " + auth.token;
    return r;
}

Request authorized_post(const UploadTarget& target, std::string_view query)
{
    Request r;
    r.method = "POST";
    r.url = target.server + target.base_path + target.separator + std::string(query);
    r.authorization = target.authorization;
    return r;
}

std::string answer_too_large_text(std::uint64_t max_bytes)
{
    return "a resposta da nuvem passa do limite de " + platform::byte_size_text(max_bytes);
}

std::string inflated_too_large_text(std::uint64_t max_bytes)
{
    return "a resposta da nuvem descompactada passa do limite de " + platform::byte_size_text(max_bytes);
}

std::string cloud_error(const Answer& answer)
{
    if (!answer.refusal.empty()) return answer.refusal;
    if (answer.transport) return "sem conexão com a nuvem (" + std::string(transport_name(*answer.transport)) + ")";
    if (auto doc = json::parse(answer.body); doc && doc->is_object()) {
        // An empty "error" would show the user a blank failure: the status words it instead.
        if (auto it = doc->find("error"); it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return it->get<std::string>();
        }
    }
    if (answer.status == 401) return "entre na sua conta de novo";
    return "a nuvem respondeu " + std::to_string(answer.status);
}

bool success_status(const Answer& answer)
{
    return !answer.stopped && answer.status >= 200 && answer.status < 400 && (!answer.transport || answer.body_broken);
}

Result<json::Value> read_json(const Answer& answer)
{
    if (!answer.refusal.empty()) return Error{answer.refusal};
    if (answer.body_broken && answer.timed_out) return Error{answer.detail};
    auto doc = json::parse(answer.body);
    if (!doc) return Error{std::string(kJsonUnreadable) + doc.error().message()};
    // What arrived reads as JSON, but it is not the whole body.
    if (answer.body_broken) return Error{std::string(kJsonUnreadable) + answer.detail};
    return std::move(*doc);
}

Result<json::Value> json_answer(const Answer& answer)
{
    if (!success_status(answer)) return failure_of(answer);
    return read_json(answer);
}

}  // namespace tavrilen::app::cloud
