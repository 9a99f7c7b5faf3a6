// The Beast implementation of HttpClient; the only file besides beast_src.cpp
// that includes Beast.
#include "net/http_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "net/beast_connection.h"
#include "net/system_trust.h"

namespace corvanta::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using detail::Connection;

const char* phase_name(Phase phase)
{
    switch (phase) {
    case Phase::Connect: return "connect";
    case Phase::Tls: return "TLS handshake";
    case Phase::Certificate: return "certificate check";
    case Phase::Write: return "write";
    case Phase::Read: return "read";
    }
    return "request";
}

namespace {

// The size check comes first because std::equal reads as many characters of b as a has. The
// parameters are unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Methods that send() may send a second time, since repeating them has no further effect. The
// comparison is case-sensitive: "get" counts as not idempotent, as does "POST".
bool is_idempotent(const std::string& method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

PeerCertificate read_peer_certificate(SSL* ssl)
{
    // SSL_get1 hands over a reference of its own, which has to be released below; the description
    // holds strings, not the certificate.
    X509* cert = SSL_get1_peer_certificate(ssl);
    PeerCertificate peer = describe_certificate(cert);
    X509_free(cert);
    return peer;
}

// An idle keep-alive connection must have nothing to read: readable means the
// peer closed it (or sent something unasked), so it is not reused.
bool still_usable(Connection& connection, Millis idle_limit)
{
    auto& socket = connection.lowest().socket();
    if (!socket.is_open() || connection.buffer.size() != 0)
        return false;
    if (std::chrono::steady_clock::now() - connection.idle_since > idle_limit)
        return false;
    pollfd fd{socket.native_handle(), POLLIN, 0};
    // With a zero time-out poll answers at once. 0 means no event: the socket is open and silent.
    // 1 (data, end of stream or a socket error) and -1 (poll itself failed) both count as not
    // usable.
    return ::poll(&fd, 1, 0) == 0;
}

void set_keepalive(tcp::socket& socket, const TcpKeepAlive& keepalive)
{
    int fd = socket.native_handle();
    int on = 1;
    int idle = static_cast<int>(keepalive.idle.count());
    int interval = static_cast<int>(keepalive.interval.count());
    int count = keepalive.count;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Sends each request over the idle connection kept for its origin or a new one, and keeps the
// connection when the reply leaves it open. m_mutex guards only the idle map; a connection in use
// is owned by the send() that took it, so no two requests share one.
class BeastHttpClient : public HttpClient, public std::enable_shared_from_this<BeastHttpClient> {
public:
    BeastHttpClient(asio::any_io_executor executor, ClientOptions options)
        : m_executor(std::move(executor))
        , m_options(std::move(options))
        , m_tls(m_options)
    {
    }

    // The request is taken by value and lives in this coroutine's frame, so the references that
    // open() and exchange() hold stay valid while they are suspended.
    asio::awaitable<Response> send(Request request) override
    {
        auto self = shared_from_this(); // keeps the client alive across suspensions
        std::string key = request.url.origin();
        std::unique_ptr<Connection> connection = take_idle(key);
        bool reused = connection != nullptr;
        if (!connection)
            connection = co_await open(request);
        // At most two rounds: the second runs with `reused` false, so its failure is rethrown. A
        // GET that fails on a kept connection before any reply byte gets a new connection; a POST
        // failing at the same point throws.
        for (;;) {
            bool began = false;
            try {
                Response response = co_await exchange(*connection, request, began);
                if (connection->lowest().socket().is_open())
                    give_back(key, std::move(connection));
                co_return response;
            } catch (const HttpError&) {
                if (!reused || began || !is_idempotent(request.method))
                    throw;
            }
            // The kept-alive connection was closed under us: one fresh try.
            reused = false;
            // Opened here and not in the handler, since C++ forbids co_await inside a catch block.
            // The assignment also destroys the failed connection.
            connection = co_await open(request);
        }
    }

    std::size_t connections_opened() const override
    {
        return m_opened->load();
    }

private:
    // The entry leaves the map before it is tested, so a connection is handed out once, and one
    // that fails still_usable is destroyed on return.
    std::unique_ptr<Connection> take_idle(const std::string& key)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_idle.find(key);
        if (it == m_idle.end())
            return nullptr;
        auto connection = std::move(it->second);
        m_idle.erase(it);
        if (!still_usable(*connection, m_options.idle_limit))
            return nullptr;
        return connection;
    }

    void give_back(const std::string& key, std::unique_ptr<Connection> connection)
    {
        connection->idle_since = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        // One idle connection per origin: when two requests to the same origin overlap, the one
        // that finishes last replaces, and so closes, the connection the other put back.
        m_idle[key] = std::move(connection);
    }

    asio::awaitable<std::unique_ptr<Connection>> open(const Request& request)
    {
        std::function<void()> count_opened = [opened = m_opened] { ++*opened; };
        co_return co_await detail::open_connection(m_executor, m_tls, m_options, request, count_opened);
    }

    // Writes the request and reads the whole reply on one stream, plain or TLS. On failure `began`
    // tells send() whether any of the reply had arrived; it stays false when the write fails.
    template <class Stream>
    asio::awaitable<Response> exchange_on(Stream& stream, Connection& connection, const Request& request, bool& began)
    {
        const Url& url = request.url;
        auto out = detail::request_message(request);

        beast::error_code ec;
        connection.lowest().expires_after(request.timeouts.write);
        co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            detail::fail(Phase::Write, ec, url);

        http::response_parser<http::string_body> parser;
        parser.body_limit(m_options.body_limit);
        // A HEAD reply may announce a Content-Length yet carries no body; without skip the parser
        // would wait for bytes that do not come.
        if (request.method == "HEAD")
            parser.skip(true);
        // Each read gets the read time-out afresh, never beyond the limit of
        // the whole reply.
        const auto ceiling = std::chrono::steady_clock::now() + reply_limit(request.timeouts);
        while (!parser.is_done()) {
            const auto left = ceiling - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                // Reported as Beast's own time-out, so that fail() marks the error as timed out
                // just as it does for a stalled read.
                ec = beast::error::timeout;
                break;
            }
            // With a read time-out of 1 s and a reply limit of 30 s, a read that starts after 29.6
            // s gets 0.4 s.
            connection.lowest().expires_after(
                std::min<std::chrono::steady_clock::duration>(request.timeouts.read, left));
            co_await http::async_read_some(
                stream, connection.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
        }
        if (ec) {
            // Bytes may sit in the buffer before the parser has taken any, so both are looked at.
            // Once either holds something the peer has begun to answer, and the request must not
            // be repeated.
            began = parser.got_some() || connection.buffer.size() > 0;
            detail::fail(Phase::Read, ec, url);
        }
        began = true;
        connection.lowest().expires_never();

        auto& in = parser.get();
        Response response;
        response.status = static_cast<int>(in.result_int());
        for (const auto& field : in)
            response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        response.body = std::move(in.body());
        // Closing is also the signal to send(), which puts back only connections whose socket is
        // still open.
        if (!in.keep_alive())
            connection.close();
        co_return response;
    }

    // An explicit reply limit wins even when it is shorter than `read`: with reply 5 s and read 10
    // s, the first read is armed with at most 5 s.
    Millis reply_limit(const Timeouts& timeouts) const
    {
        return timeouts.reply.value_or(std::max(m_options.reply_ceiling, timeouts.read));
    }

    asio::awaitable<Response> exchange(Connection& connection, const Request& request, bool& began)
    {
        // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
        if (connection.tls)
            co_return co_await exchange_on(*connection.tls, connection, request, began);
        co_return co_await exchange_on(*connection.plain, connection, request, began);
    }

    asio::any_io_executor m_executor;
    ClientOptions m_options;
    // Built from m_options, not from the constructor's parameter, which has been moved from by
    // then; it must therefore stay declared after m_options.
    detail::TlsContext m_tls;
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Connection>> m_idle;
    std::shared_ptr<std::atomic<std::size_t>> m_opened = std::make_shared<std::atomic<std::size_t>>(0);

};

} // namespace

namespace detail {

// Closes the TCP socket under either kind of stream, without a TLS closing message. Errors are
// ignored because the peer may have gone first.
void Connection::close()
{
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
}

TlsContext::TlsContext(const ClientOptions& options)
    : m_system_trust(options.system_trust)
{
    SSL_CTX_set_min_proto_version(m_ssl.native_handle(), TLS1_2_VERSION);
    // Without the system's trust the policy decides, after the handshake.
    m_ssl.set_verify_mode(m_system_trust ? asio::ssl::verify_peer : asio::ssl::verify_none);
}

asio::ssl::context& TlsContext::ready()
{
    // The trust is loaded for the first HTTPS connection, not at construction. If loading throws,
    // std::call_once does not count it as done and the next connection tries again.
    if (m_system_trust)
        std::call_once(m_trusted, [this] { use_system_trust(m_ssl.native_handle()); });
    return m_ssl;
}

// Throws in every case. Callers rely on that: the code after their error check assumes that the
// step succeeded.
void fail(Phase phase, const beast::error_code& ec, const Url& url)
{
    bool timed_out = ec == beast::error::timeout;
    std::string what = std::string(phase_name(phase)) + " with " + url.origin()
        + (timed_out ? " timed out" : " failed: " + ec.message());
    throw HttpError(phase, timed_out, what);
}

asio::awaitable<std::unique_ptr<Connection>> open_connection(const asio::any_io_executor& executor,
    TlsContext& tls, const ClientOptions& options, const Request& request,
    const std::function<void()>& on_opened)
{
    const Url& url = request.url;
    if (url.scheme == "https" && !options.certificate_policy && !options.system_trust)
        throw HttpError(Phase::Certificate, false, "No certificate policy for HTTPS to " + url.origin());
    auto connection = std::make_unique<Connection>();
    beast::error_code ec;
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(
        url.host, std::to_string(url.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        throw HttpError(Phase::Connect, false, "Could not resolve " + url.origin() + ": " + ec.message());

    auto stream = std::make_unique<beast::tcp_stream>(executor);
    stream->expires_after(request.timeouts.connect);
    co_await stream->async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        fail(Phase::Connect, ec, url);
    if (options.keepalive)
        set_keepalive(stream->socket(), *options.keepalive);
    // Counted as soon as TCP is connected, so a connection whose handshake or certificate check
    // then fails is counted too.
    if (on_opened)
        on_opened();
    if (url.scheme != "https") {
        connection->plain = std::move(stream);
        co_return connection;
    }

    asio::ssl::context* ssl = nullptr;
    try {
        ssl = &tls.ready();
    } catch (const std::runtime_error& error) {
        throw HttpError(Phase::Certificate, false, std::string(error.what()) + " (" + url.origin() + ")");
    }
    connection->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(*stream), *ssl);
    if (url.host_is_name)
        SSL_set_tlsext_host_name(connection->tls->native_handle(), url.host.c_str());
    // Set before the handshake, because OpenSSL compares the host while it verifies the chain. An
    // address literal needs the IP form, which is matched against the certificate's IP entries and
    // not its DNS names.
    if (options.system_trust) {
        if (url.host_is_name)
            SSL_set1_host(connection->tls->native_handle(), url.host.c_str());
        else
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection->tls->native_handle()), url.host.c_str());
    }
    connection->tls->next_layer().expires_after(request.timeouts.tls);
    co_await connection->tls->async_handshake(
        asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        fail(Phase::Tls, ec, url);
    if (options.certificate_policy) {
        auto refusal = options.certificate_policy->refusal(read_peer_certificate(connection->tls->native_handle()));
        if (refusal) {
            connection->close();
            throw HttpError(Phase::Certificate, false, *refusal + " (" + url.origin() + ")");
        }
    }
    co_return connection;
}

http::request<http::string_body> request_message(const Request& request)
{
    const Url& url = request.url;
    http::request<http::string_body> out{http::string_to_verb(request.method), url.target, 11};
    if (out.method() == http::verb::unknown)
        out.method_string(request.method);
    out.set(http::field::host, url.authority());
    out.set(http::field::user_agent, "Corvanta");
    // set() replaces a field of the same name, so the caller can override Host and User-Agent, and
    // of two caller headers with one name the last remains. A Content-Type set from `content_type`
    // below wins over one given here.
    for (const auto& header : request.headers)
        out.set(header.name, header.value);
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        if (!request.content_type.empty())
            out.set(http::field::content_type, request.content_type);
        out.body() = request.body;
    }
    out.keep_alive(true);
    // Comes after the body and method are set, because it derives Content-Length from them.
    out.prepare_payload();
    return out;
}

} // namespace detail

std::string Response::header(std::string_view name) const
{
    for (const auto& h : headers)
        if (iequals(h.name, name))
            return h.value;
    return {};
}

std::shared_ptr<HttpClient> make_http_client(asio::any_io_executor executor, ClientOptions options)
{
    return std::make_shared<BeastHttpClient>(std::move(executor), std::move(options));
}

// The context is declared first and so destroyed last, after the client and the idle sockets that
// belong to it.
struct BlockingHttpClient::Impl {
    asio::io_context context;
    std::shared_ptr<HttpClient> client;
};

BlockingHttpClient::BlockingHttpClient(ClientOptions options)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->client = make_http_client(m_impl->context.get_executor(), std::move(options));
}

BlockingHttpClient::~BlockingHttpClient() = default;

Response BlockingHttpClient::send(Request request)
{
    // The coroutine makes progress only inside run() below, which returns once it has finished.
    // get() then has no wait left: it gives the response or rethrows the coroutine's exception.
    auto future = asio::co_spawn(m_impl->context, m_impl->client->send(std::move(request)), asio::use_future);
    // A finished run() leaves the context stopped. Without restart() the second send() would leave
    // run() at once and wait forever in get().
    m_impl->context.restart();
    m_impl->context.run();
    return future.get();
}

std::size_t BlockingHttpClient::connections_opened() const
{
    return m_impl->client->connections_opened();
}

} // namespace corvanta::net
