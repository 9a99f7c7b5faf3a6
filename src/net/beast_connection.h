#pragma once
// Internal to src/net: the Beast pieces the request client and the stream
// client share (opening a connection, writing a request head, failing with
// HttpError). Includes Beast: only net .cpp files may include this header.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "net/http_client.h"

namespace corvanta::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// One open connection: plain TCP or TLS over TCP.
struct Connection {
    std::unique_ptr<beast::tcp_stream> plain;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    std::chrono::steady_clock::time_point idle_since;

    beast::tcp_stream& lowest() { return tls ? tls->next_layer() : *plain; }
    // Shuts the socket down and closes it; errors are ignored.
    void close();
};

// The TLS context every connection of one client uses: no chain verification
// unless `options.system_trust`, then the system's certificate authorities.
// Those are attached at the client's first TLS handshake, not when the client
// is made, so that a request that fails before it (an unknown host, a refused
// connection) or a plain-HTTP one never waits for them to be read.
class TlsContext {
public:
    explicit TlsContext(const ClientOptions& options);

    // The context, ready for a handshake. Throws std::runtime_error when the
    // system's certificate authorities cannot be read (tried again next time).
    asio::ssl::context& ready();

private:
    asio::ssl::context m_ssl{asio::ssl::context::tls_client};
    bool m_system_trust;
    std::once_flag m_trusted;
};

// Resolves, connects (with TCP keep-alive when the options ask for it) and, for
// https, runs the TLS handshake and the certificate check. Throws HttpError.
// `on_opened` (may be empty) runs once the TCP connection stands. Every
// argument must outlive the awaited call; pass named objects, never temporaries
// (g++ 12 may destroy a temporary of a co_await expression twice).
asio::awaitable<std::unique_ptr<Connection>> open_connection(const asio::any_io_executor& executor,
    TlsContext& tls, const ClientOptions& options, const Request& request,
    const std::function<void()>& on_opened);

// The request message: method, target, Host, User-Agent, the request's
// headers and body, keep-alive asked for.
http::request<http::string_body> request_message(const Request& request);

// Throws the HttpError of a failed phase ("<phase> with <origin> failed: …" or
// "… timed out"); the text names only the origin.
[[noreturn]] void fail(Phase phase, const beast::error_code& ec, const Url& url);

} // namespace corvanta::net::detail
