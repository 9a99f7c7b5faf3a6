// The Beast implementation of StreamClient.
#include "net/stream_client.h"

#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "net/beast_connection.h"

namespace corvanta::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using detail::Connection;

// The state one client keeps between calls: open() fills connection and parser, and the reads
// continue with both. Each call drives the context on the caller's own thread through run();
// cancel_mutex guards the one flag that another thread sets.
struct StreamClient::Impl {
    // Declared first so that it goes last: the connection's sockets and a
    // suspended exchange's frame must go before the context they belong to.
    asio::io_context context;
    // Must stay declared before options: it is built from the constructor's argument, which
    // options then moves from.
    detail::TlsContext tls;
    ClientOptions options;
    Request request;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<http::response_parser<http::buffer_body>> parser;

    std::mutex cancel_mutex;
    bool cancelled = false;

    explicit Impl(ClientOptions given)
        : tls(given)
        , options(std::move(given))
    {
    }

    ~Impl()
    {
        parser.reset();
        connection.reset();
    }

    // Runs one exchange on the calling thread until it ends or cancel() stops
    // the context; a stopped exchange stays suspended until the context goes.
    template <class T>
    T run(asio::awaitable<T> exchange)
    {
        auto future = asio::co_spawn(context, std::move(exchange), asio::use_future);
        {
            // Flag test and restart form one step under the lock. A cancel() before it is seen in
            // the flag; one after it stops the restarted context, so run() returns at once.
            // Without the lock, restart() could undo a stop just made.
            std::lock_guard lock(cancel_mutex);
            if (cancelled)
                throw StreamCancelled();
            context.restart();
        }
        context.run();
        // run() has returned but the exchange has no result, so the context was stopped. An
        // exchange that finished before the stop took effect still delivers its result.
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            throw StreamCancelled();
        return future.get();
    }
};

namespace {

template <class Stream>
asio::awaitable<Response> send_head(Stream& stream, StreamClient::Impl& impl)
{
    const Request& request = impl.request;
    Connection& connection = *impl.connection;
    beast::error_code ec;
    auto message = detail::request_message(request);
    connection.lowest().expires_after(request.timeouts.write);
    co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        detail::fail(Phase::Write, ec, request.url);

    impl.parser = std::make_unique<http::response_parser<http::buffer_body>>();
    // An event stream has no natural size; with Beast's default limit a long one would end in an
    // error.
    impl.parser->body_limit(boost::none);
    connection.lowest().expires_after(request.timeouts.read);
    // Stops after the header. Body bytes that came along stay in connection.buffer, and the parser
    // is kept in impl so that read_body_on can go on from there.
    co_await http::async_read_header(stream, connection.buffer, *impl.parser,
        asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        detail::fail(Phase::Read, ec, request.url);
    connection.lowest().expires_never();

    auto& head = impl.parser->get();
    Response response;
    response.status = static_cast<int>(head.result_int());
    for (const auto& field : head)
        response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    co_return response;
}

asio::awaitable<Response> open_exchange(StreamClient::Impl* impl)
{
    asio::any_io_executor executor = impl->context.get_executor();
    std::function<void()> nothing;
    impl->connection = co_await detail::open_connection(executor, impl->tls, impl->options, impl->request, nothing);
    if (impl->connection->tls)
        co_return co_await send_head(*impl->connection->tls, *impl);
    co_return co_await send_head(*impl->connection->plain, *impl);
}

// Reads body bytes into `out` (appending at most `room`); false once the body
// has ended. Waits until at least one byte came or the body ended.
template <class Stream>
asio::awaitable<bool> read_body_on(Stream& stream, StreamClient::Impl& impl, std::string& out, std::size_t room)
{
    auto& parser = *impl.parser;
    Connection& connection = *impl.connection;
    std::size_t start = out.size();
    while (!parser.is_done()) {
        // Room is made for the read and cut back afterwards. With 100 bytes held and room for 400,
        // out grows to 500; if 20 arrive, 380 stay unused, got is 20 and out shrinks to 120. The
        // pointer is set anew each round because resize may move the string.
        out.resize(start + room);
        parser.get().body().data = out.data() + start;
        parser.get().body().size = room;
        beast::error_code ec;
        co_await http::async_read_some(stream, connection.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        std::size_t got = room - parser.get().body().size;
        out.resize(start + got);
        // need_buffer only says that the room given is used up, which is the normal end of a full
        // read.
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec == http::error::end_of_stream && parser.is_done())
            ec = {};
        if (ec)
            detail::fail(Phase::Read, ec, impl.request.url);
        // A read may bring only chunk framing and no body bytes; the loop then reads again instead
        // of returning an empty piece.
        if (got > 0)
            co_return true;
    }
    co_return false;
}

asio::awaitable<bool> read_body(StreamClient::Impl* impl, std::string* out, std::size_t room)
{
    if (impl->connection->tls)
        co_return co_await read_body_on(*impl->connection->tls, *impl, *out, room);
    co_return co_await read_body_on(*impl->connection->plain, *impl, *out, room);
}

} // namespace

StreamClient::StreamClient(ClientOptions options)
    : m_impl(std::make_shared<Impl>(std::move(options)))
{
}

StreamClient::~StreamClient() = default;

Response StreamClient::open(Request request)
{
    close();
    m_impl->request = std::move(request);
    return m_impl->run(open_exchange(m_impl.get()));
}

std::optional<std::string> StreamClient::read_some()
{
    if (!m_impl->parser || !m_impl->connection)
        throw std::logic_error("StreamClient::read_some without an open stream");
    std::string out;
    // No deadline here: a stream may be silent for any length of time, and cancel() is what ends
    // the wait.
    m_impl->connection->lowest().expires_never();
    if (!m_impl->run(read_body(m_impl.get(), &out, 16 * 1024)))
        return std::nullopt;
    return out;
}

std::string StreamClient::read_rest(std::size_t limit)
{
    if (!m_impl->parser || !m_impl->connection)
        throw std::logic_error("StreamClient::read_rest without an open stream");
    std::string out;
    // Armed once for the whole loop, so all the remaining reads together share one read time-out.
    m_impl->connection->lowest().expires_after(m_impl->request.timeouts.read);
    // The room shrinks with what is held, so out never exceeds limit: with a limit of 1000 and 600
    // bytes held, the next read takes at most 400. A limit of 0 reads nothing.
    while (out.size() < limit && m_impl->run(read_body(m_impl.get(), &out, limit - out.size()))) {
    }
    m_impl->connection->lowest().expires_never();
    return out;
}

void StreamClient::close()
{
    {
        std::lock_guard lock(m_impl->cancel_mutex);
        if (m_impl->cancelled)
            return; // a stopped exchange may still point at the connection; it goes with the client
    }
    m_impl->parser.reset();
    if (m_impl->connection) {
        m_impl->connection->close();
        m_impl->connection.reset();
    }
}

void StreamClient::cancel()
{
    std::lock_guard lock(m_impl->cancel_mutex);
    // Nothing clears the flag again, so cancelling is final: each later open or read ends in
    // StreamCancelled from run(). The flag is set before the stop, both under the lock that run()
    // takes for its restart.
    m_impl->cancelled = true;
    m_impl->context.stop();
}

bool StreamClient::cancelled() const
{
    std::lock_guard lock(m_impl->cancel_mutex);
    return m_impl->cancelled;
}

} // namespace corvanta::net
