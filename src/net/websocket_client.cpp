// The Beast implementation of WebSocketClient.
#include "net/websocket_client.h"

#include <charconv>
#include <deque>
#include <mutex>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/system_trust.h"

namespace corvanta::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string WebSocketUrl::origin() const
{
    std::string host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(secure ? "wss" : "ws") + "://" + host_text + ":" + std::to_string(port);
}

WebSocketUrl parse_websocket_url(std::string_view url)
{
    WebSocketUrl out;
    std::string_view rest;
    if (url.starts_with("wss://")) {
        out.secure = true;
        rest = url.substr(6);
    } else if (url.starts_with("ws://")) {
        rest = url.substr(5);
    } else {
        throw std::invalid_argument("not a ws:// or wss:// URL");
    }
    auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        std::string_view target = rest.substr(slash);
        target = target.substr(0, target.find('#'));
        out.target = target.starts_with("/") ? std::string(target) : "/" + std::string(target);
    }
    if (authority.find('@') != std::string_view::npos)
        throw std::invalid_argument("credentials in a WebSocket URL are not supported");
    std::string_view port_text;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("unclosed IPv6 literal");
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                throw std::invalid_argument("bad authority");
            port_text = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    if (out.host.empty())
        throw std::invalid_argument("a WebSocket URL needs a host");
    out.port = out.secure ? 443 : 80;
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
            throw std::invalid_argument("bad port in a WebSocket URL");
        out.port = static_cast<std::uint16_t>(value);
    }
    // A host that does not parse as an address counts as a name; expect_peer picks the certificate
    // check by this flag.
    boost::system::error_code ec;
    asio::ip::make_address(out.host, ec);
    out.host_is_name = static_cast<bool>(ec);
    return out;
}

// State shared by the thread inside run() and the callers of send_text, close and is_open. The
// mutex guards open, close_requested, ran and queue. The url, headers, handlers and options are
// filled in by the constructor, before run() can start.
struct WebSocketClient::Impl {
    // Declared first so that it goes last: sockets and suspended frames belong to it.
    asio::io_context context;
    asio::ssl::context ssl{asio::ssl::context::tls_client};
    WebSocketUrl url;
    std::vector<Header> headers;
    WebSocketHandlers handlers;
    WebSocketOptions options;

    mutable std::mutex mutex;
    bool open = false;
    // Never reset: once close() has been called, this client takes no more texts and does not
    // connect again.
    bool close_requested = false;
    bool ran = false;
    // Texts accepted by send_text but not yet handed to the stream. write_next takes them from the
    // front, one at a time.
    std::deque<std::string> queue;

    // Set by the live session; called on the run() thread only.
    std::function<void()> kick_write;
    std::function<void()> begin_close;

    ~Impl()
    {
        // Both functions can hold a reference to the session, whose stream and timers need the
        // context, so they are emptied before any member is destroyed.
        kick_write = nullptr;
        begin_close = nullptr;
    }

    void report_error(const std::string& text)
    {
        if (handlers.on_error)
            handlers.on_error(text);
    }
};

namespace {

std::string failure(const WebSocketUrl& url, const char* phase, const beast::error_code& ec)
{
    if (ec == beast::error::timeout)
        return std::string(phase) + " with " + url.origin() + " timed out";
    return std::string(phase) + " with " + url.origin() + " failed: " + ec.message();
}

// One open connection and its timers. Every pending operation holds the
// session, so the stream outlives them all.
template <class Ws>
class Session : public std::enable_shared_from_this<Session<Ws>> {
public:
    // The arguments go on to the stream's constructor: a connected TCP stream for ws, and the TLS
    // context as well for wss.
    template <class... Args>
    Session(WebSocketClient::Impl* impl, Args&&... args)
        : m_impl(impl)
        , m_ws(std::forward<Args>(args)...)
        , m_ping_timer(impl->context)
        , m_pong_timer(impl->context)
        , m_close_wait(impl->context)
    {
    }

    Ws& ws() { return m_ws; }

    // Upgrades the connection, then serves it until it ends.
    asio::awaitable<void> serve()
    {
        auto self = this->shared_from_this();
        auto& impl = *m_impl;
        beast::error_code ec;
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = impl.options.handshake_timeout;
        // Beast's own idle time-out and pings are switched off because arm_ping and watch_pong do
        // that work with their own intervals.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        m_ws.set_option(timeouts);
        m_ws.read_message_max(impl.options.message_limit);
        // The headers are copied into the decorator, which Beast calls later, while it builds the
        // upgrade request. set() replaces a field of the same name, so a User-Agent among the
        // caller's headers wins over the one set here.
        m_ws.set_option(websocket::stream_base::decorator([headers = impl.headers](websocket::request_type& request) {
            request.set(beast::http::field::user_agent, "Corvanta");
            for (const auto& header : headers)
                request.set(header.name, header.value);
        }));
        // The stream is a member of the session and keeps this callback, so a shared pointer here
        // would be a cycle that never ends. Cancelling the timer wakes the wait in watch_pong,
        // which sees m_pong_due cleared and arms the next ping.
        m_ws.control_callback([weak = this->weak_from_this()](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::pong)
                return;
            if (auto held = weak.lock()) {
                held->m_pong_due = false;
                held->m_pong_timer.cancel();
            }
        });

        websocket::response_type reply;
        // The Host value: brackets around an IPv6 literal, and the port only when it is not the
        // default. Port 8080 on ::1 gives "[::1]:8080", while wss on port 443 gives the bare host.
        std::string host = impl.url.host_is_name || impl.url.host.find(':') == std::string::npos
            ? impl.url.host
            : "[" + impl.url.host + "]";
        if ((impl.url.secure && impl.url.port != 443) || (!impl.url.secure && impl.url.port != 80))
            host += ":" + std::to_string(impl.url.port);
        co_await m_ws.async_handshake(reply, host, impl.url.target, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // The server answered, but not with an upgrade, so the HTTP status in reply says more
            // than the error text.
            if (ec == websocket::error::upgrade_declined)
                impl.report_error("WebSocket handshake with " + impl.url.origin() + " refused: HTTP "
                    + std::to_string(reply.result_int()));
            else
                impl.report_error(failure(impl.url, "WebSocket handshake", ec));
            co_return;
        }
        timeouts.handshake_timeout = impl.options.close_timeout; // bounds the close handshake
        m_ws.set_option(timeouts);
        m_ws.text(true);

        {
            // Testing the request and setting open under one lock leaves no gap: a close() that
            // comes earlier is seen here, and one that comes later finds open true and posts
            // begin_close.
            std::lock_guard lock(impl.mutex);
            if (impl.close_requested)
                co_return;
            impl.open = true;
        }
        // Both functions hold the session, and the session's Impl holds them, until finish()
        // clears them. There is no suspension between setting open and this point, so a handler
        // posted by send_text in the meantime still finds kick_write set.
        impl.kick_write = [self] { self->write_next(); };
        impl.begin_close = [self] {
            self->m_closing = true;
            self->close_when_idle();
        };
        arm_ping();
        // An exception from a handler is reported and the connection goes on. A text sent from
        // inside on_open is queued and written once this coroutine suspends.
        if (impl.handlers.on_open) {
            try {
                impl.handlers.on_open();
            } catch (const std::exception& error) {
                impl.report_error(error.what());
            }
        }

        // 1006 is the WebSocket standard's code for a connection that ended without a close frame.
        // It stands unless a close frame supplies another.
        int code = 1006;
        std::string reason;
        for (;;) {
            beast::flat_buffer buffer;
            co_await m_ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == websocket::error::closed) {
                    code = m_ws.reason().code;
                    reason = std::string(m_ws.reason().reason.c_str());
                } else if (!m_dead && !m_closing) {
                    // Silent after a missed pong, which was reported already, and while closing,
                    // when the end of the read is expected.
                    impl.report_error(failure(impl.url, "WebSocket read", ec));
                }
                break;
            }
            // Binary messages are read and dropped; handlers see text only.
            if (!m_ws.got_text())
                continue;
            std::string text = beast::buffers_to_string(buffer.data());
            if (impl.handlers.on_message) {
                try {
                    impl.handlers.on_message(text);
                } catch (const std::exception& error) {
                    impl.report_error(error.what());
                }
            }
        }
        if (m_close_sent && !m_close_done) {
            // Our close handshake owns the end of the stream: wait for its
            // result before telling how the connection ended.
            m_close_wait.expires_at(asio::steady_timer::time_point::max());
            co_await m_close_wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        // The read loop may have ended with an error other than closed while async_close took in
        // the peer's close frame. The code is then still 1006 and is replaced by the one the peer
        // sent.
        if (m_close_sent && m_close_ok && m_ws.reason().code != websocket::close_code::none) {
            code = m_ws.reason().code;
            reason = std::string(m_ws.reason().reason.c_str());
        }
        // Comes before on_close, so that inside that handler is_open() is already false and
        // send_text throws.
        finish();
        if (impl.handlers.on_close) {
            try {
                impl.handlers.on_close(code, reason);
            } catch (const std::exception& error) {
                impl.report_error(error.what());
            }
        }
    }

private:
    // Ends the session's part in Impl. Clearing the two functions breaks the cycle between Impl
    // and session, and cancelling the timers lets their handlers give up their references, without
    // which context.run() would not return. Texts still in the queue are discarded.
    void finish()
    {
        {
            std::lock_guard lock(m_impl->mutex);
            m_impl->open = false;
            m_impl->queue.clear();
        }
        m_impl->kick_write = nullptr;
        m_impl->begin_close = nullptr;
        m_ping_timer.cancel();
        m_pong_timer.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    // Sends the queue one message at a time, since Beast allows a single write in progress on a
    // stream. A call during a write returns at once, because the handler of that write calls here
    // again. When the queue is empty, a waiting close gets its turn.
    void write_next()
    {
        if (m_writing)
            return;
        {
            std::lock_guard lock(m_impl->mutex);
            if (m_impl->queue.empty()) {
                m_out.clear();
            } else {
                // The text moves into a member because the buffer passed to async_write only
                // points at it and must stay valid until the handler runs. The lock is released
                // before the write starts.
                m_out = std::move(m_impl->queue.front());
                m_impl->queue.pop_front();
                m_writing = true;
            }
        }
        if (!m_writing) {
            close_when_idle();
            return;
        }
        m_ws.async_write(asio::buffer(m_out), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->m_writing = false;
            if (ec) {
                if (!self->m_dead && !self->m_closing)
                    self->m_impl->report_error(failure(self->m_impl->url, "WebSocket write", ec));
                // Closing the socket makes the pending read fail, so serve() leaves its loop and
                // does the clean-up in one place.
                self->drop_connection();
                return;
            }
            self->write_next();
        });
    }

    // The close handshake, once every queued frame is out.
    void close_when_idle()
    {
        // Called from begin_close and again from write_next whenever the queue runs empty;
        // m_close_sent keeps the handshake from starting twice.
        if (!m_closing || m_close_sent || m_writing)
            return;
        {
            std::lock_guard lock(m_impl->mutex);
            // Nothing gets stuck by returning here: the queued text has its own posted kick_write,
            // and write_next comes back once the queue is empty.
            if (!m_impl->queue.empty())
                return;
        }
        m_close_sent = true;
        m_ws.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code ec) {
            // Both results are stored before the cancel, since serve() reads them when its wait
            // ends.
            self->m_close_done = true;
            self->m_close_ok = !ec;
            self->m_close_wait.cancel();
            if (ec)
                self->drop_connection();
        });
    }

    void drop_connection()
    {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    // One round of the liveness check: wait for the interval, send a ping, then let watch_pong
    // wait for the answer and start the next round. The pong time-out therefore counts from when
    // the ping has been written.
    void arm_ping()
    {
        m_ping_timer.expires_after(m_impl->options.ping_interval);
        m_ping_timer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec || self->m_closing || self->m_dead)
                return;
            // Set before the ping goes out, because the pong can be read before the ping's own
            // handler runs.
            self->m_pong_due = true;
            self->m_ws.async_ping({}, [self](beast::error_code ping_ec) {
                if (ping_ec)
                    return; // the read ends with the connection
                self->watch_pong();
            });
        });
    }

    void watch_pong()
    {
        if (!m_pong_due) { // answered while the ping was being written
            arm_ping();
            return;
        }
        m_pong_timer.expires_after(m_impl->options.pong_timeout);
        m_pong_timer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (self->m_dead || self->m_closing)
                return;
            // A cancelled wait has two sources. The pong callback clears m_pong_due first, so the
            // next round starts; finish() leaves it set, so the check ends on the next test.
            if (ec && !self->m_pong_due) { // cancelled by the pong
                self->arm_ping();
                return;
            }
            if (ec)
                return;
            // Set before the socket is closed, so that the read and write failures this causes are
            // not reported as further errors.
            self->m_dead = true;
            self->m_impl->report_error("No pong from " + self->m_impl->url.origin() + " within "
                + std::to_string(self->m_impl->options.pong_timeout.count()) + " ms");
            self->drop_connection();
        });
    }

    // Not owned: Impl holds the context and the functions that refer to the session, and must
    // outlive it.
    WebSocketClient::Impl* m_impl;
    Ws m_ws;
    asio::steady_timer m_ping_timer;
    asio::steady_timer m_pong_timer;
    asio::steady_timer m_close_wait; // signalled when our close handshake ends
    std::string m_out;
    // These flags need no lock, as they are touched only by code running on the run() thread.
    bool m_writing = false;
    bool m_closing = false;
    bool m_close_sent = false;
    bool m_close_done = false;
    bool m_close_ok = false;
    bool m_dead = false;
    bool m_pong_due = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Points the TLS handshake at the URL's host: SNI for names, and the name or
// address the certificate must carry.
void expect_peer(SSL* ssl, const WebSocketUrl& url)
{
    if (url.host_is_name) {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set1_host(ssl, url.host.c_str());
    } else {
        // SNI carries names only, so none is sent for an address; the certificate has to list the
        // address itself.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
    }
}

// The certificates a wss peer may lead to: the system's authorities from the
// store every TLS client shares, the trust file's, or both. Set at the TLS
// connection rather than in the constructor, so that ws:// and a failed
// connect never wait for the store. Throws std::runtime_error.
void trust_peers(WebSocketClient::Impl& impl)
{
    // The trust file is added to the system's authorities here. With system_trust off and no file,
    // no authority is loaded and verification of the peer fails.
    if (impl.options.system_trust)
        use_system_trust(impl.ssl.native_handle(), impl.options.trust_file);
    else if (!impl.options.trust_file.empty())
        impl.ssl.load_verify_file(impl.options.trust_file);
}

// Resolves, connects, does the TLS handshake for wss, then serves. A failed step is reported
// through on_error and ends the coroutine, which lets run() return. on_close does not follow such
// a failure, as it is called only for a connection that had opened.
asio::awaitable<void> connect_and_serve(WebSocketClient::Impl* impl)
{
    auto executor = impl->context.get_executor();
    const WebSocketUrl& url = impl->url;
    beast::error_code ec;
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(
        url.host, std::to_string(url.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        impl->report_error("Could not resolve " + url.origin() + ": " + ec.message());
        co_return;
    }
    beast::tcp_stream stream(executor);
    // One deadline covers the attempts on all resolved endpoints together.
    stream.expires_after(impl->options.connect_timeout);
    co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        impl->report_error(failure(url, "Connect", ec));
        co_return;
    }
    // The deadline would otherwise stay on the stream and cut the open connection; from here the
    // WebSocket layer's time-outs apply.
    stream.expires_never();
    if (!url.secure) {
        auto session = std::make_shared<Session<PlainWs>>(impl, std::move(stream));
        co_await session->serve();
        co_return;
    }
    try {
        trust_peers(*impl);
    } catch (const std::exception& error) {
        impl->report_error("TLS set-up for " + url.origin() + " failed: " + error.what());
        co_return;
    }
    auto session = std::make_shared<Session<TlsWs>>(impl, std::move(stream), impl->ssl);
    auto& tls = session->ws().next_layer();
    // Must come before the handshake, whose first message carries the SNI name.
    expect_peer(tls.native_handle(), url);
    // The same option bounds the WebSocket upgrade in serve() afresh, so the two handshakes
    // together may take twice this long.
    beast::get_lowest_layer(session->ws()).expires_after(impl->options.handshake_timeout);
    co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        impl->report_error(failure(url, "TLS handshake", ec));
        co_return;
    }
    beast::get_lowest_layer(session->ws()).expires_never();
    co_await session->serve();
}

} // namespace

// Throws std::invalid_argument for a malformed URL; no connection is made before run(). The verify
// mode is set on the context, from which the TLS stream is created later.
WebSocketClient::WebSocketClient(
    const std::string& url, std::vector<Header> headers, WebSocketHandlers handlers, WebSocketOptions options)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->url = parse_websocket_url(url);
    m_impl->headers = std::move(headers);
    m_impl->handlers = std::move(handlers);
    m_impl->options = std::move(options);
    auto& ssl = m_impl->ssl;
    SSL_CTX_set_min_proto_version(ssl.native_handle(), TLS1_2_VERSION);
    ssl.set_verify_mode(asio::ssl::verify_peer);
}

WebSocketClient::~WebSocketClient() = default;

// Blocks the calling thread until the connection has ended, with handlers called on that thread.
// It works once per client, and returns without calling any handler when close() came first.
void WebSocketClient::run()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->ran)
            throw std::logic_error("WebSocketClient::run called twice");
        m_impl->ran = true;
        if (m_impl->close_requested)
            return;
    }
    // Receives what escapes the coroutine, so that it becomes an on_error call instead of leaving
    // context.run().
    asio::co_spawn(m_impl->context, connect_and_serve(m_impl.get()), [impl = m_impl.get()](std::exception_ptr error) {
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            impl->report_error(e.what());
        }
    });
    m_impl->context.run();
    // finish() does not run when the context was stopped or an exception ended the coroutine, so
    // the shared state is reset here as well.
    std::lock_guard lock(m_impl->mutex);
    m_impl->open = false;
    m_impl->queue.clear();
}

// May be called from any thread. The text is queued under the lock that finish() also takes, so
// none is added after the queue was cleared. The write itself is posted, because the stream may be
// used on the run() thread only.
void WebSocketClient::send_text(std::string text)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->open || m_impl->close_requested)
            throw WebSocketError("the WebSocket connection is not open");
        m_impl->queue.push_back(std::move(text));
    }
    asio::post(m_impl->context, [impl = m_impl.get()] {
        if (impl->kick_write)
            impl->kick_write();
    });
}

// Returns without waiting for the connection to end. On an open connection, texts queued earlier
// are still sent before the close frame.
void WebSocketClient::close()
{
    bool open;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->close_requested)
            return;
        m_impl->close_requested = true;
        open = m_impl->open;
    }
    if (!open) {
        // Still opening (or never run): nothing to say goodbye on.
        m_impl->context.stop();
        return;
    }
    asio::post(m_impl->context, [impl = m_impl.get()] {
        if (impl->begin_close)
            impl->begin_close();
    });
}

bool WebSocketClient::is_open() const
{
    std::lock_guard lock(m_impl->mutex);
    // The same condition as in send_text, so it turns false at close(), even while queued texts
    // are still going out.
    return m_impl->open && !m_impl->close_requested;
}

} // namespace corvanta::net
