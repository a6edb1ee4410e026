/*
 * Runs a blocking GET with libcurl and hands the body on in chunks. The URL is checked before any
 * connection, then libcurl calls on_write for each piece, which passes it to take_chunk for the
 * status and size checks and on to the caller's function. A Transfer on http_get's stack carries
 * the state between these callbacks and the code after the transfer. That code then picks one
 * error text, the callback's own coming before the status text and libcurl's message.
 */
#include "platform/update/http_get.h"

#include <cstdint>
#include <memory>
#include <new>

#include <curl/curl.h>

#include "platform/update/package_buffer.h"

namespace tavrilen::platform {

namespace {

// This and the next two are unique_ptr deleters, so that each early return releases its libcurl
// object.
struct CurlCloser {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct CurlUrlCloser {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct SlistCloser {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

void global_init()
{
    // A function-local static is initialised once, even when several threads get here together.
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

// State for one GET. The pointers are borrowed from http_get's arguments and locals, which outlive
// it because the transfer runs inside that call.
struct Transfer {
    CURL* curl = nullptr;
    const ChunkFn* on_chunk = nullptr;
    const HttpGetOptions* options = nullptr;
    std::uint64_t received = 0;
    // Set at the first chunk whether or not a length was announced; total stays empty when there
    // was none.
    bool total_known = false;
    std::optional<std::uint64_t> total;
    // The reason a callback ended the transfer. Without it http_get would have just libcurl's
    // general write error to report.
    std::optional<Error> failure;
    long status = 0;
    /** A status outside 200-299 came: its body was not read.  */
    bool failed_status = false;
};

/** One chunk of the body; CURL_WRITEFUNC_ERROR ends the transfer.  */
std::size_t take_chunk(Transfer* t, char* data, std::size_t n)
{
    // By the first body chunk the response headers are in, so status and length are read once
    // here. A length of -1 means that none was announced.
    if (!t->total_known) {
        t->total_known = true;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            t->total = static_cast<std::uint64_t>(length);
        }
    }
    if (t->status < 200 || t->status > 299) {
        // The status says all: its body's first read ends the transfer, so an endless failure
        // body costs no more than that one read.
        t->failed_status = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Counted before the chunk is passed on. With a limit of 100 and chunks of 60 and 50, the
    // second makes 110 and is refused, but the caller has already had the first 60 bytes.
    t->received += n;
    const auto& max = t->options->max_bytes;
    if (max && (t->received > *max || (t->total && *t->total > *max))) {
        t->failure = Error{t->options->too_large};
        return CURL_WRITEFUNC_ERROR;
    }
    // An error from the caller's function is kept word for word and ends the transfer.
    auto r = (*t->on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n), t->total);
    if (!r) {
        t->failure = std::move(r).error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// libcurl's write callback. Returning anything but the number of bytes given makes libcurl stop.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    // Nothing may be thrown through libcurl's C code: a failed allocation (or any other fault)
    // ends the transfer with a text.
    try {
        return take_chunk(t, data, size * count);
    } catch (const std::bad_alloc&) {
        t->failure.reset();
        t->failure.emplace(std::string(kNoMemoryForPackage));
    } catch (...) {
        t->failure.reset();
        t->failure.emplace("falha ao receber a resposta");
    }
    return CURL_WRITEFUNC_ERROR;
}

bool is_loopback_host(std::string_view host)
{
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view http_reason_phrase(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return "";
    }
}

std::string download_status_text(long status)
{
    std::string text = "Download request failed with status: " + std::to_string(status);
    // A status without a known phrase ends at the number, with no trailing space: 599 gives "...
    // status: 599".
    if (const std::string_view reason = http_reason_phrase(status); !reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

// libcurl's own parser splits the URL, so the check sees the same scheme and host as the later
// transfer. Text that does not parse, or has no host, gets the "invalid" error; a parsed URL with
// a refused scheme gets the other one.
Result<void> check_update_url(std::string_view url)
{
    const Error bad{"endereco de atualizacao invalido: '" + std::string(url) + "'"};
    std::unique_ptr<CURLU, CurlUrlCloser> u(curl_url());
    const std::string text(url);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return bad;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        // The scheme may have been read before the host failed, so it is freed here; curl_free
        // does nothing with a null pointer.
        curl_free(scheme);
        return bad;
    }
    // Copied first, because libcurl's strings are gone after curl_free.
    const std::string s = scheme, h = host;
    curl_free(scheme);
    curl_free(host);
    if (s == "https") return ok();
    if (s == "http" && is_loopback_host(h)) return ok();
    return Error{"a atualizacao so e baixada por https: '" + std::string(url) + "'"};
}

Result<void> http_get(std::string_view url, const HttpGetOptions& options, const ChunkFn& on_chunk)
{
    if (auto r = check_update_url(url); !r) return r;
    global_init();
    std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
    if (!curl) return Error{"nao consegui iniciar o cliente HTTP"};
    Transfer t;
    t.curl = curl.get();
    t.on_chunk = &on_chunk;
    t.options = &options;
    char message[CURL_ERROR_SIZE] = {};
    // A string_view need not end in a NUL byte, which libcurl needs.
    const std::string u(url);
    std::unique_ptr<curl_slist, SlistCloser> headers;
    if (!options.accept.empty()) {
        // libcurl keeps a pointer to this list and does not copy it, so it must live until the
        // transfer is over.
        headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, u.c_str());
    // Plain http is allowed for the first request, since check_update_url has already limited it
    // to loopback hosts.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 256L * 1024);
    // The bytes as they come, even from a server that compresses unasked: the signature and the
    // announced length both speak of those.
    curl_easy_setopt(curl.get(), CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // An announced length over the limit ends the transfer before its body is read.
    if (options.max_bytes && *options.max_bytes < static_cast<std::uint64_t>(INT64_MAX)) {
        // The limit has to fit the signed curl_off_t. Larger limits are left to the count in
        // take_chunk, which also catches bodies that announce no length.
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options.max_bytes));
    }
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    // Blocks until the end; on_write runs within this call, so the pointers to locals stay valid.
    const CURLcode rc = curl_easy_perform(curl.get());
    // Comes first, because a stop from the callback also shows up in rc as a write error.
    if (t.failure) return std::move(*t.failure);
    long status = 0;
    // The status is read again here because take_chunk does not run for a response without a body.
    // A 404 with a body arrives as a write error with failed_status set, an empty one as CURLE_OK;
    // both end in the status text.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // A failure status is worded by its status, even when its announced body passed the limit.
    const bool failed_status = status >= 300 && (t.failed_status || rc == CURLE_OK || rc == CURLE_FILESIZE_EXCEEDED);
    if (failed_status) return Error{download_status_text(status)};
    if (rc == CURLE_FILESIZE_EXCEEDED) return Error{options.too_large};
    if (rc != CURLE_OK) {
        // libcurl may leave the message buffer empty, and then the general text for the code is
        // used.
        return Error{message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(rc))}.wrap(
            "nao consegui baixar '" + u + "'");
    }
    // Statuses from 300 up have returned above, so this catches one below 200.
    if (status < 200 || status > 299) return Error{download_status_text(status)};
    return ok();
}

// Collects the chunks in memory, bounded by max_bytes. On an error the part already received is
// dropped, so the caller gets the complete text or none.
Result<std::string> http_get_text(std::string_view url, std::uint64_t max_bytes)
{
    std::string body;
    HttpGetOptions options;
    options.accept = "application/json";
    options.max_bytes = max_bytes;
    auto r = http_get(url, options, [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) -> Result<void> {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return ok();
    });
    if (!r) return std::move(r).error();
    return body;
}

}  // namespace tavrilen::platform
