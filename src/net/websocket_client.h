#pragma once
// A WebSocket client for one connection (RFC 6455, text frames). run() opens
// the connection and serves it on the calling thread until it ends; the
// handlers run on that thread, one at a time. Beast stays in the .cpp file.
//
// - "wss" verifies the peer: the chain must lead to a trusted certificate
//   (the system's authorities, from the store the HTTPS clients share, and/or
//   the given trust file) and name the URL's host (DNS name or IP address);
//   SNI is sent for host names. Trust that cannot be read fails the opening
//   (on_error), before anything is sent.
// - A ping goes out every `ping_interval`; when its pong has not come within
//   `pong_timeout` the connection counts as dead and is closed.
// - send_text() may be called from any thread, also from a handler: frames
//   are queued and written whole, in the order the calls were made.
// - close() may be called from any thread at any time, before run() too: the
//   queued frames are written first, then the close handshake runs (bounded
//   by `close_timeout`), and run() returns. A closed client stays closed.
//
// Error texts name only the origin (scheme, host, port), never the path or the
// headers, which may hold a token.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace corvanta::net {

// The parts of a ws:// or wss:// URL.
struct WebSocketUrl {
    bool secure = false;      // wss
    std::string host;         // without brackets
    std::uint16_t port = 0;   // 80 / 443 when the URL names none
    std::string target = "/"; // path and query
    bool host_is_name = false;

    // "ws://host:port" / "wss://host:port" (no path: safe for log lines).
    std::string origin() const;
};

// Throws std::invalid_argument for another scheme, an empty host or a bad port.
WebSocketUrl parse_websocket_url(std::string_view url);

struct WebSocketOptions {
    // Verify wss peers against the system's certificate authorities.
    bool system_trust = true;
    // Extra trusted certificates (PEM file), e.g. a self-signed test site.
    std::string trust_file;
    Millis connect_timeout{std::chrono::seconds(10)};
    Millis handshake_timeout{std::chrono::seconds(10)}; // TLS and the HTTP upgrade
    Millis ping_interval{std::chrono::seconds(30)};
    Millis pong_timeout{std::chrono::seconds(10)};
    Millis close_timeout{std::chrono::seconds(3)};
    std::size_t message_limit = 16 * 1024 * 1024;
};

struct WebSocketHandlers {
    std::function<void()> on_open;
    std::function<void(const std::string& text)> on_message;
    // The opening failed, the connection broke, a handler threw (the
    // connection then stays open), or the pong did not come.
    std::function<void(const std::string& error)> on_error;
    // Once per run() that got past the opening: the close code and reason
    // (1006 and "" when the connection ended without a close frame).
    std::function<void(int code, const std::string& reason)> on_close;
};

class WebSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WebSocketClient {
public:
    // Throws std::invalid_argument for a bad URL.
    WebSocketClient(const std::string& url, std::vector<Header> headers, WebSocketHandlers handlers,
        WebSocketOptions options = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects and serves the connection until it ends. Failures go to
    // on_error; run() itself throws only for misuse (a second run).
    void run();
    // Queues one text frame. Throws WebSocketError when the connection is not
    // open (not yet, closing or ended).
    void send_text(std::string text);
    // Ends the connection (see above). Never throws.
    void close();
    bool is_open() const;

    struct Impl; // the .cpp file's own

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace corvanta::net
