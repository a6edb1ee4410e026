/*
 * Serves the front end, command calls and an event feed over blocking HTTP. accept_loop() gives
 * each connection a detached thread running serve(), which checks the Host, routes the request and
 * writes the answer; invoke() waits there for the router's reply, while stream_events() keeps the
 * thread until its client goes or the server stops. emit() reaches those threads through
 * per-stream queues. Impl::mutex guards the stop flag, the connection count and the sets of
 * sockets and streams; where a stream's own mutex is needed too, it is taken second.
 */
#include "app/shell/bridge_server.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>

#include "platform/json/parse.h"
#include "platform/shell/bridge_script.h"
#include "platform/thread_name.h"

namespace tavrilen::app {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr auto kStreamPing = std::chrono::seconds(15);
constexpr std::string_view kBadRequest = "pedido invalido";
constexpr std::string_view kRefused = "pedido recusado";
constexpr std::string_view kNotFound = "nao encontrado";

using Response = http::response<http::string_body>;

std::string_view sv(beast::string_view v) { return {v.data(), v.size()}; }

Response text_response(http::status status, std::string_view text, unsigned version)
{
    Response res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-cache");
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
}

/** An event stream of one connection.  */
struct Stream {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
};

}  // namespace

struct BridgeServer::Impl {
    BridgeOptions options;
    std::span<const platform::AssetEntry> assets;
    OnCall on_call;
    std::string script = platform::http_bridge_script();
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Written once before the accept thread starts and only read afterwards, so the connection
    // threads read it without the mutex.
    std::uint16_t port = 0;
    std::thread accept_thread;

    std::mutex mutex;
    std::condition_variable idle_cv;
    bool stopping = false;
    // Counts connection threads rather than open sockets: a socket leaves `sockets` before its
    // thread is done, and stop() has to wait for the thread.
    std::size_t connections = 0;
    std::set<std::shared_ptr<tcp::socket>> sockets;
    std::set<std::shared_ptr<Stream>> streams;

    void accept_loop();
    void serve(std::shared_ptr<tcp::socket> socket);
    bool host_is_ours(const http::request<http::string_body>& req) const;
    bool origin_is_ours(const http::request<http::string_body>& req) const;
    Response invoke(const http::request<http::string_body>& req);
    Response file(const http::request<http::string_body>& req);
    void stream_events(tcp::socket& socket);
};

// Compares the whole header, port included: with port 8080, `localhost:8080` passes while
// `localhost` alone, another name or a missing header fails.
bool BridgeServer::Impl::host_is_ours(const http::request<http::string_body>& req) const
{
    const std::string_view host = sv(req[http::field::host]);
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool BridgeServer::Impl::origin_is_ours(const http::request<http::string_body>& req) const
{
    const auto it = req.find(http::field::origin);
    if (it == req.end()) return true;
    const std::string p = ":" + std::to_string(port);
    const std::string_view origin = sv(it->value());
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
}

std::optional<InvokeRequest> parse_invoke_body(std::string_view text)
{
    auto body = json::parse(text);
    if (!body || !body->is_object()) return std::nullopt;
    const auto name = body->find("name");
    const auto args = body->find("args");
    // A missing `args` is allowed and becomes an empty object below, but a present one must be an
    // object, so `"args":null` rejects the body.
    if (name == body->end() || !name->is_string() || (args != body->end() && !args->is_object())) return std::nullopt;
    return InvokeRequest{name->get<std::string>(), args == body->end() ? json::Value::object() : std::move(*args)};
}

Response BridgeServer::Impl::invoke(const http::request<http::string_body>& req)
{
    auto parsed = parse_invoke_body(req.body());
    if (!parsed) return text_response(http::status::bad_request, kBadRequest, req.version());

    using Answer = std::variant<std::string, Error>;  // JSON text, or the error text
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    auto responder = std::make_shared<platform::FunctionResponder>(
        [promise](std::string json) { promise->set_value(Answer{std::move(json)}); },
        [promise](std::string text) { promise->set_value(Answer{Error{std::move(text)}}); });
    platform::Call call(std::move(parsed->name), std::move(parsed->args), std::move(responder));
    on_call(std::move(call));

    Answer got = answer.get();
    if (auto* error = std::get_if<Error>(&got)) {
        return text_response(http::status::unprocessable_entity, error->message(), req.version());
    }
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-cache");
    res.body() = std::move(std::get<std::string>(got));
    res.prepare_payload();
    return res;
}

Response BridgeServer::Impl::file(const http::request<http::string_body>& req)
{
    std::string_view path = sv(req.target());
    // Cuts the query and fragment: `/assets/app.js?v=2` is looked up as `/assets/app.js`. Without
    // either, find_first_of gives npos and the whole target stays.
    path = path.substr(0, path.find_first_of("?#"));
    auto found = platform::asset_lookup(assets, path);
    if (!found) return text_response(http::status::not_found, kNotFound, req.version());
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, found->content_type);
    res.set(http::field::cache_control, "no-cache");
    std::string bytes(found->bytes.begin(), found->bytes.end());
    if (!options.plain && found->content_type == "text/html") bytes = platform::inject_head_script(bytes, script);
    res.body() = std::move(bytes);
    res.prepare_payload();
    return res;
}

void BridgeServer::Impl::stream_events(tcp::socket& socket)
{
    auto stream = std::make_shared<Stream>();
    {
        std::lock_guard lock(mutex);
        // stop() closes the registered streams once, under this same mutex; a stream added after
        // that would never be told to end.
        if (stopping) return;
        streams.insert(stream);
    }
    beast::error_code ec;
    // There is no Content-Length, as the body lasts until the connection closes. The final `: ok`
    // line is an event-stream comment, which clients ignore.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n: ok\n\n";
    asio::write(socket, asio::buffer(head), ec);
    while (!ec) {
        std::string chunk;
        {
            std::unique_lock lock(stream->mutex);
            stream->cv.wait_for(lock, kStreamPing, [&] { return stream->closed || !stream->queue.empty(); });
            if (stream->closed) break;
            // Takes everything queued into one chunk and writes it after the lock is released, so
            // a slow client does not hold up emit().
            while (!stream->queue.empty()) {
                chunk += stream->queue.front();
                stream->queue.pop_front();
            }
        }
        if (chunk.empty()) chunk = ": ping\n\n";  // finds clients that went away
        asio::write(socket, asio::buffer(chunk), ec);
    }
    std::lock_guard lock(mutex);
    streams.erase(stream);
}

void BridgeServer::Impl::serve(std::shared_ptr<tcp::socket> socket)
{
    platform::set_current_thread_name("ponte-http");
    // Outlives the single request, because a read may already have taken in bytes of the next one.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
        // A parser handles one message only, so each round needs a new one. The limit must be set
        // before reading; a body above 16777216 bytes ends the connection with no answer.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        http::read(*socket, buffer, parser, ec);
        if (ec) break;
        const http::request<http::string_body> req = parser.release();
        const std::string_view target = sv(req.target());
        Response res;
        if (!host_is_ours(req)) {
            res = text_response(http::status::forbidden, kRefused, req.version());
        } else if (req.method() == http::verb::post && target == "/invoke") {
            res = origin_is_ours(req) ? invoke(req) : text_response(http::status::forbidden, kRefused, req.version());
        } else if (req.method() == http::verb::get && target.substr(0, target.find('?')) == "/events") {
            stream_events(*socket);
            break;
        } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
            res = file(req);
        } else {
            res = text_response(http::status::method_not_allowed, kBadRequest, req.version());
        }
        res.keep_alive(req.keep_alive());
        http::write(*socket, res, ec);
        if (ec || !req.keep_alive()) break;
    }
    socket->shutdown(tcp::socket::shutdown_both, ec);
    {
        std::lock_guard lock(mutex);
        // Removed under the mutex before the socket is let go, so stop() cannot pick up a handle
        // that is being closed.
        sockets.erase(socket);
    }
    // The socket leaves the io_context's reactor before stop() may see no connection left and
    // let the io_context go.
    socket.reset();
    std::lock_guard lock(mutex);
    --connections;
    // Notified with the mutex held: stop() cannot wake, return and let Impl be destroyed while
    // notify_all is still using it.
    idle_cv.notify_all();
}

void BridgeServer::Impl::accept_loop()
{
    platform::set_current_thread_name("ponte-aceita");
    for (;;) {
        auto socket = std::make_shared<tcp::socket>(io);
        beast::error_code ec;
        acceptor.accept(*socket, ec);
        std::lock_guard lock(mutex);
        // Tested ahead of `ec`, since the shutdown in stop() makes accept fail and that failure
        // must end the loop instead of retrying.
        if (stopping) return;
        if (ec) continue;
        sockets.insert(socket);
        // Counted before the thread exists and under the mutex, so stop() cannot see zero with a
        // thread about to start; a failed start undoes both entries.
        ++connections;
        try {
            std::thread([this, socket]() mutable { serve(std::move(socket)); }).detach();
        } catch (const std::system_error&) {
            sockets.erase(socket);
            --connections;
        }
    }
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(); }

Result<std::shared_ptr<BridgeServer>> BridgeServer::start(BridgeOptions options,
                                                          std::span<const platform::AssetEntry> assets, OnCall on_call)
{
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->assets = assets;
    impl->on_call = std::move(on_call);
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return Error{ec.message()}.wrap("nao consegui abrir a porta " + std::to_string(options.port));
    }
    // With options.port 0 the system chose the port, so the real one is read back here, before the
    // thread that needs it starts.
    impl->port = impl->acceptor.local_endpoint().port();
    Impl* self = impl.get();
    self->accept_thread = std::thread([self] { self->accept_loop(); });
    return std::shared_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

std::uint16_t BridgeServer::port() const { return impl_->port; }

void BridgeServer::stop()
{
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        s.stopping = true;
        ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
        // Shutting down instead of closing wakes threads blocked in a read or write and leaves the
        // closing to the connection's own thread.
        for (const auto& socket : s.sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
        // A thread waiting on its stream's `cv` is not in a socket call, so the shutdown above
        // does not wake it.
        for (const auto& stream : s.streams) {
            std::lock_guard slock(stream->mutex);
            stream->closed = true;
            stream->cv.notify_all();
        }
    }
    if (s.accept_thread.joinable()) s.accept_thread.join();
    beast::error_code ec;
    s.acceptor.close(ec);
    std::unique_lock lock(s.mutex);
    // Connection threads are detached and cannot be joined, so the count stands in. `on_call` runs
    // on such a thread and must therefore not call stop(), which would wait for its own caller.
    s.idle_cv.wait(lock, [&] { return s.connections == 0; });
}

void BridgeServer::emit(std::string_view name, std::string_view payload_json)
{
    if (!platform::is_valid_event_name(name)) return;
    // The blank line ends the event. A line break inside the payload would end its data line
    // early, so the JSON must be on one line.
    std::string chunk = "event: " + std::string(name) + "\ndata: " + std::string(payload_json) + "\n\n";
    // Held across the whole fan-out, so two concurrent events enter the stream queues in the same
    // order.
    std::lock_guard lock(impl_->mutex);
    for (const auto& stream : impl_->streams) {
        std::lock_guard slock(stream->mutex);
        stream->queue.push_back(chunk);
        stream->cv.notify_all();
    }
}

}  // namespace tavrilen::app
