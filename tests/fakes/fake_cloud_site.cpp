/*
 * Runs a loopback WebSocket server on one background thread that drives an io_context, while test
 * threads steer and observe it through a State guarded by a mutex. The accept loop starts a
 * coroutine for each connection, which does the TLS handshake if one is wanted, reads and records
 * the upgrade request, refuses or accepts it, then queues incoming frames until the connection
 * ends. Work on an open socket is posted to the context, so test threads don't touch the streams
 * directly. Changes that a test can wait for are announced on one condition variable.
 */
#include "fakes/fake_cloud_site.h"

#include <thread>
#include <type_traits>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvanta::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// What the site's thread does to one connection when the test asks.
class Link {
public:
    virtual ~Link() = default;
    // Both calls come from test threads and return before anything has happened on the socket.
    virtual void send(std::string text) = 0;
    virtual void drop() = 0;
};

} // namespace

// The context is declared first because members are destroyed in reverse order: it has to outlive
// the acceptor and the links, whose sockets depend on it.
struct FakeCloudSite::State {
    asio::io_context context;
    asio::ssl::context ssl{asio::ssl::context::tls_server};
    bool tls = false;
    tcp::acceptor acceptor{context};
    std::uint16_t port = 0;
    std::thread thread;

    // Guards the plain fields below; tls and port above need no lock because they are set before
    // the thread starts.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int refuse_status = 0;
    bool silent = false;
    std::vector<Upgrade> upgrades;
    std::deque<std::string> messages;
    // Ordered by when the handshake finished, so back() is the newest connection.
    std::vector<std::shared_ptr<Link>> open_links;
    // Counts only connections that had been accepted; refused upgrades and failed handshakes leave
    // it unchanged.
    std::size_t closed = 0;
    std::optional<int> last_close_code;
};

namespace {

using State = FakeCloudSite::State;

// One connection, plain or TLS depending on Ws. Posted work, write completions and serve() each
// hold a shared reference, so the link outlasts its removal from open_links for as long as
// something still uses it.
template <class Ws>
class WsLink : public Link, public std::enable_shared_from_this<WsLink<Ws>> {
public:
    template <class... Args>
    WsLink(State* state, Args&&... args)
        : m_state(state)
        , m_ws(std::forward<Args>(args)...)
    {
    }
    Ws& ws() { return m_ws; }

    void send(std::string text) override
    {
        // Posting moves the frame to the site's thread, where m_out and m_writing are used without
        // a lock.
        asio::post(m_state->context, [self = this->shared_from_this(), text = std::move(text)]() mutable {
            self->m_out.push_back(std::move(text));
            self->write_next();
        });
    }
    void drop() override
    {
        // Closes the TCP socket beneath the WebSocket and TLS layers, so no close frame goes out.
        // A read pending in serve() then fails, and serve() does the bookkeeping.
        asio::post(m_state->context, [self = this->shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);
        });
    }

    asio::awaitable<void> serve()
    {
        auto self = this->shared_from_this();
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read here rather than by async_accept(), because its target and headers
        // must be recorded, and a refusal decided, before the protocol switches.
        co_await http::async_read(m_ws.next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        FakeCloudSite::Upgrade upgrade;
        upgrade.target = std::string(request.target());
        upgrade.authorization = std::string(request[http::field::authorization]);
        // Only the TLS stream has an SSL handle, so this block must vanish at compile time for the
        // plain one. The name is null when the client sent no SNI.
        if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
            if (const char* name = SSL_get_servername(m_ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name))
                upgrade.server_name = name;
        }
        int refuse = 0;
        {
            std::lock_guard lock(m_state->mutex);
            refuse = m_state->refuse_status;
            // A plain GET without upgrade headers is recorded as not accepted and gets 400 below;
            // after refuse_with(503) even a valid upgrade gets 503.
            upgrade.accepted = refuse == 0 && websocket::is_upgrade(request);
            m_state->upgrades.push_back(upgrade);
        }
        m_state->changed.notify_all();
        if (!upgrade.accepted) {
            http::response<http::string_body> reply{static_cast<http::status>(refuse ? refuse : 400), 11};
            reply.body() = "refused";
            reply.keep_alive(false);
            reply.prepare_payload();
            co_await http::async_write(m_ws.next_layer(), reply, asio::redirect_error(asio::use_awaitable, ec));
            beast::get_lowest_layer(m_ws).socket().close(ec);
            co_return;
        }
        // Finishes the switch from the request already read. The link joins open_links only
        // afterwards, so an upgrade is on record before send() can reach its connection.
        co_await m_ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->open_links.push_back(self);
        }
        asio::steady_timer idle(m_state->context);
        std::optional<int> code;
        for (;;) {
            // Copied in a scope of its own, so the mutex is not held across a co_await.
            bool silent;
            {
                std::lock_guard lock(m_state->mutex);
                silent = m_state->silent;
            }
            if (silent) {
                // No read is pending here to report a closed socket, so a drop() is found by
                // polling every 10 ms.
                if (!beast::get_lowest_layer(m_ws).socket().is_open())
                    break;
                idle.expires_after(10ms);
                co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }
            beast::flat_buffer frame;
            co_await m_ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                // Only a close frame from the peer yields a code; after a drop or a network error
                // last_close_code() returns nullopt.
                if (ec == websocket::error::closed)
                    code = m_ws.reason().code;
                break;
            }
            std::lock_guard lock(m_state->mutex);
            m_state->messages.push_back(beast::buffers_to_string(frame.data()));
            m_state->changed.notify_all();
        }
        {
            std::lock_guard lock(m_state->mutex);
            // Removal and count share one lock, so a test can't see the connection counted as
            // closed while it is still listed as open.
            std::erase(m_state->open_links, std::static_pointer_cast<Link>(self));
            ++m_state->closed;
            m_state->last_close_code = code;
        }
        m_state->changed.notify_all();
    }

private:
    void write_next()
    {
        // A Beast stream allows one write at a time. If "a" and "b" are sent together, "a" is
        // written at once and "b" waits in m_out until the completion handler clears m_writing and
        // calls this again.
        if (m_writing || m_out.empty())
            return;
        m_writing = true;
        // async_write() does not copy the bytes, so the text stays in a member until the write
        // completes.
        m_current = std::move(m_out.front());
        m_out.pop_front();
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_current), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->m_writing = false;
            if (!ec)
                self->write_next();
        });
    }

    State* m_state;
    Ws m_ws;
    std::deque<std::string> m_out;
    std::string m_current;
    bool m_writing = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

asio::awaitable<void> serve_socket(State* state, tcp::socket socket)
{
    beast::error_code ec;
    if (!state->tls) {
        auto link = std::make_shared<WsLink<PlainWs>>(state, std::move(socket));
        co_await link->serve();
        co_return;
    }
    auto link = std::make_shared<WsLink<TlsWs>>(state, std::move(socket), state->ssl);
    co_await link->ws().next_layer().async_handshake(
        asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return; // the client refused the certificate
    co_await link->serve();
}

// Gives each connection its own coroutine, so a stalled or silent one doesn't keep others from
// being accepted. The first accept error ends the loop.
asio::awaitable<void> accept_loop(State* state)
{
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        asio::co_spawn(state->context, serve_socket(state, std::move(socket)), asio::detached);
    }
}

} // namespace

FakeCloudSite::FakeCloudSite(std::optional<TestCertificate> certificate)
    : m_state(std::make_shared<State>())
{
    if (certificate) {
        m_state->tls = true;
        m_state->ssl.use_certificate_chain_file(certificate->cert_file.string());
        m_state->ssl.use_private_key_file(certificate->key_file.string(), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose. Listening starts before the thread does, so clients can
    // connect as soon as the constructor returns.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_state->acceptor.open(endpoint.protocol());
    m_state->acceptor.bind(endpoint);
    m_state->acceptor.listen();
    m_state->port = m_state->acceptor.local_endpoint().port();
    // Must be queued before run(), which returns at once when the context has no work.
    asio::co_spawn(m_state->context, accept_loop(m_state.get()), asio::detached);
    m_state->thread = std::thread([state = m_state.get()] { state->context.run(); });
}

FakeCloudSite::~FakeCloudSite()
{
    // Coroutines still suspended after stop() are destroyed with the context. The join ensures
    // that the thread no longer uses the raw State pointer when the State goes.
    m_state->context.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
    std::lock_guard lock(m_state->mutex);
    m_state->open_links.clear();
}

std::uint16_t FakeCloudSite::port() const { return m_state->port; }

std::string FakeCloudSite::base_url(const std::string& host) const
{
    if (m_state->tls)
        return "https://" + host + ":" + std::to_string(m_state->port);
    // The host argument is ignored without TLS.
    return "http://127.0.0.1:" + std::to_string(m_state->port);
}

void FakeCloudSite::refuse_with(int status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refuse_status = status;
}

void FakeCloudSite::set_silent(bool silent)
{
    std::lock_guard lock(m_state->mutex);
    m_state->silent = silent;
}

std::vector<FakeCloudSite::Upgrade> FakeCloudSite::upgrades() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->upgrades;
}

bool FakeCloudSite::wait_for_upgrades(std::size_t count, std::chrono::milliseconds timeout) const
{
    // The count is a total since construction, so upgrades that came before the call satisfy it
    // too.
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->upgrades.size() >= count; });
}

std::optional<std::string> FakeCloudSite::next_message(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    if (!m_state->changed.wait_for(lock, timeout, [&] { return !m_state->messages.empty(); }))
        return std::nullopt;
    std::string text = std::move(m_state->messages.front());
    m_state->messages.pop_front();
    return text;
}

std::size_t FakeCloudSite::pending_messages() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->messages.size();
}

void FakeCloudSite::send(const std::string& text)
{
    // The link is copied out so that the lock is released before posting. With no open connection
    // the text is discarded.
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->open_links.empty())
            link = m_state->open_links.back();
    }
    if (link)
        link->send(text);
}

void FakeCloudSite::drop()
{
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->open_links.empty())
            link = m_state->open_links.back();
    }
    if (link)
        link->drop();
}

std::size_t FakeCloudSite::closed_connections() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

bool FakeCloudSite::wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->closed >= count; });
}

std::optional<int> FakeCloudSite::last_close_code() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->last_close_code;
}

std::size_t FakeCloudSite::open_connections() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->open_links.size();
}

} // namespace corvanta::fakes
