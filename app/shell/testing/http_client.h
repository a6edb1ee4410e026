// A small blocking HTTP client for the bridge's tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tavrilen::app::testing {

struct HttpReply {
    int status = 0;
    std::string content_type;
    std::string body;
};

/** One connection to 127.0.0.1:port, kept alive between requests.  */
class HttpClient {
public:
    // Connects at once and blocks until done. The overload without an error code is used, so a
    // port nobody listens on throws from the constructor.
    explicit HttpClient(std::uint16_t port) : port_(port), socket_(io_)
    {
        socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    }

    // Writes the request and blocks until the whole response is read. Transport errors throw,
    // while a 404 or 500 comes back as an ordinary reply with that status.
    HttpReply request(boost::beast::http::verb verb, const std::string& target, const std::string& body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {})
    {
        namespace http = boost::beast::http;
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        // set replaces a field of the same name, so a caller may override Host, and of two equal
        // names the last wins.
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = body;
        // Derives Content-Length from the body, so it must follow the assignment above.
        req.prepare_payload();
        http::write(socket_, req);
        http::response<http::string_body> res;
        http::read(socket_, buffer_, res);
        return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]), res.body()};
    }

    HttpReply post(const std::string& target, const std::string& body) { return request(boost::beast::http::verb::post, target, body); }
    HttpReply get(const std::string& target) { return request(boost::beast::http::verb::get, target); }

private:
    std::uint16_t port_;
    // Declared before socket_, which is built on it and must be destroyed first.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    // Lives as long as the connection, because a read may take in bytes beyond the current
    // response and the next read needs them.
    boost::beast::flat_buffer buffer_;
};

}  // namespace tavrilen::app::testing
