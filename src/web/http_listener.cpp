#include "web/http_listener.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "util/named_thread.h"
#include "web/error_pages.h"
#include "web/multipart.h"

namespace corvanta::web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using beast::error_code;

// The read buffer holds a whole header at most; a body passes through it.
constexpr std::size_t READ_BUFFER_BYTES = HttpListener::MAX_HEADER_BYTES + 8 * 1024;
// Slices in which answers are written (and files read).
constexpr std::size_t WRITE_SLICE_BYTES = 64 * 1024;
// After its answer a connection reads and drops what the client still sends,
// for a moment and up to a cap: closing with unread bytes would reset the
// connection and could destroy the answer before the client has read it.
constexpr std::size_t LINGER_BYTES = 1024 * 1024;
constexpr std::chrono::milliseconds LINGER_TIME{1000};
// A listener left idle this long gives freed memory back to the system.
constexpr std::chrono::milliseconds TRIM_DELAY{1000};
// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};

// The methods the views answer; any other is refused with 400.
bool is_served_method(std::string_view method)
{
    for (const char* served : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        if (method == served)
            return true;
    return false;
}

// Request head and body as the parser meets them. Beast checks the syntax,
// the header size and the body limit; this class adds the field count and
// keeps the body as plain bytes (nothing is decoded but the chunking).
class RequestParser final : public bhttp::basic_parser<true> {
public:
    std::string method;
    std::string target;
    int version = 11;
    std::vector<Headers::Field> fields;
    std::string body;
    std::uint64_t body_bytes = 0;

private:
    void on_request_impl(bhttp::verb, beast::string_view method_text, beast::string_view target_text,
        int http_version, error_code&) override
    {
        method.assign(method_text.data(), method_text.size());
        target.assign(target_text.data(), target_text.size());
        version = http_version;
    }
    void on_response_impl(int, beast::string_view, int, error_code& ec) override
    {
        ec = bhttp::error::bad_version; // a request parser never meets a status line
    }
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, error_code& ec) override
    {
        if (fields.size() >= HttpListener::MAX_HEADER_FIELDS) {
            ec = bhttp::error::header_limit;
            return;
        }
        fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override
    {
        // The length is within the body limit by now; a small start lets a
        // client that announces much and sends little cost little.
        if (length)
            body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, HttpListener::SMALL_BODY_BYTES)));
    }
    std::size_t on_body_impl(beast::string_view data, error_code&) override
    {
        body.append(data.data(), data.size());
        body_bytes += data.size();
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, error_code& ec) override
    {
        return on_body_impl(data, ec);
    }
    void on_finish_impl(error_code&) override {}
};

// What a connection is doing, for choosing whom to close at the cap.
enum class Phase {
    HEAD,    // reading the request line and header fields
    WAITING, // its request is with the serving thread
    BODY,    // reading the body
    WRITING, // writing the answer
    CLOSING, // answered; dropping what the client still sends
};

struct Connection {
    explicit Connection(tcp::socket socket)
        : stream(std::move(socket))
    {
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer{READ_BUFFER_BYTES};
    std::string remote_addr;
    int remote_port = 0;
    Clock::time_point opened = Clock::now();
    Phase phase = Phase::HEAD;
    Clock::time_point phase_start = opened;
    std::uint64_t moved = 0; // body bytes read, or answer bytes written, in this phase

    // Bytes per second in this phase so far.
    double rate(Clock::time_point now) const
    {
        const double seconds = std::chrono::duration<double>(now - phase_start).count();
        return seconds > 0 ? static_cast<double>(moved) / seconds : static_cast<double>(moved);
    }
    void enter(Phase next)
    {
        phase = next;
        phase_start = Clock::now();
        moved = 0;
    }
    void close()
    {
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }
};

// An event loop whose unrun handlers can be destroyed before the loop is:
// the handlers (coroutines among them) hold the Core that holds the loop.
class Loop : public asio::io_context {
public:
    using io_context::io_context;
    // Destroys every handler still queued; the loop never runs again.
    void drop_pending()
    {
        shutdown();
        destroy();
    }
};

// The listener's shared part: whatever runs later holds it.
struct Core {
    explicit Core(HttpListener::Options o)
        : options(std::move(o))
    {
    }

    HttpListener::Options options;
    Loop network{1};
    Loop serving{1};
    std::optional<tcp::acceptor> acceptor{std::in_place, network};
    std::list<std::weak_ptr<Connection>> connections; // network thread only
    bool trim_pending = false;                         // network thread only
    std::atomic<bool> loop_ended{false};
    std::atomic<int> loops_running{0};
    std::atomic<bool> dropped{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> failure_told{false};

    // Ends the loop by a failure: is_running() turns false and on_error hears it once.
    void fail(const std::string& error)
    {
        loop_ended = true;
        if (!stop_requested && !failure_told.exchange(true) && options.on_error)
            options.on_error(error);
    }
};

// The latest time by which a phase that began at `start` must have moved
// `bytes`: the I/O time-out, then the minimum rate.
Clock::time_point rate_deadline(const HttpListener::Options& options, Clock::time_point start, std::uint64_t bytes)
{
    auto deadline = start + options.io_timeout;
    if (options.min_rate > 0)
        deadline += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(options.min_rate)));
    else
        deadline = Clock::time_point::max();
    return deadline;
}

// The status that answers a failed header read; 0: close without an answer.
int header_refusal(const error_code& ec)
{
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
        return 431;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == bhttp::error::need_more)
        return 0;
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category())
        return 400;
    return 0; // time-out, reset, closed
}

// Control characters other than tab and the line ends, left out of the
// field lines of a head. Beast refuses them in a field value; clients that
// send them (a Host with an escape sequence) get their request answered with
// the rest of the value, as the views would show it anyway.
std::string without_controls(std::string_view head)
{
    const auto first_line_end = head.find("\r\n");
    std::string kept(head.substr(0, first_line_end));
    kept.reserve(head.size());
    for (const char c : head.substr(first_line_end)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7f)
            continue;
        kept.push_back(c);
    }
    return kept;
}

// Reads a request's head (up to its blank line, MAX_HEADER_BYTES at most)
// into `parser`; what follows it stays in the connection's buffer. Errors:
// Beast's parse errors, header_limit for a head too long, or the read's own.
asio::awaitable<void> read_head(Connection& connection, RequestParser& parser, error_code& ec)
{
    auto& buffer = connection.buffer;
    std::size_t searched = 0;
    std::size_t end = std::string_view::npos;
    while (true) {
        const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        end = data.find("\r\n\r\n", searched);
        if (end != std::string_view::npos)
            break;
        searched = data.size() < 3 ? 0 : data.size() - 3;
        if (data.size() >= HttpListener::MAX_HEADER_BYTES) {
            ec = bhttp::error::header_limit;
            co_return;
        }
        const std::size_t room = std::min<std::size_t>(4096, HttpListener::MAX_HEADER_BYTES + 4 - data.size());
        const std::size_t got = co_await connection.stream.async_read_some(
            buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(got);
        if (ec)
            co_return;
    }
    const std::string head = without_controls(
        std::string_view(static_cast<const char*>(buffer.data().data()), end + 4));
    buffer.consume(end + 4);
    parser.put(asio::buffer(head), ec);
    if (!ec && !parser.is_header_done())
        ec = bhttp::error::partial_message;
}

Request request_head(const RequestParser& parser, const Connection& connection, Listener kind)
{
    Request request;
    request.listener = kind;
    request.method = parser.method;
    request.version = parser.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    std::string_view target = parser.target;
    const auto question = target.find('?');
    std::string_view raw_path = target.substr(0, question);
    if (question != std::string_view::npos)
        request.query_string = std::string(target.substr(question + 1));
    // A leading run of slashes counts as one ("//virtual_screens/…" from a base URL ending in "/").
    while (raw_path.size() > 1 && raw_path[0] == '/' && raw_path[1] == '/')
        raw_path.remove_prefix(1);
    request.raw_path = std::string(raw_path);
    request.path = percent_decode_path(raw_path);
    request.query = parse_query(request.query_string);
    for (const auto& [name, value] : parser.fields)
        request.headers.add(name, value);
    request.remote_addr = connection.remote_addr;
    request.remote_port = connection.remote_port;
    return request;
}

// Fills the form and files of a request whose body is read; false when a
// multipart body is not well formed.
bool read_form(Request& request)
{
    const auto type = request.headers.get("Content-Type").value_or("");
    if (type.starts_with("application/x-www-form-urlencoded")) {
        request.form = parse_query(request.body);
        return true;
    }
    const auto boundary = multipart_boundary(type);
    if (!boundary)
        return true;
    auto parts = parse_multipart(request.body, *boundary);
    if (!parts)
        return false;
    // The parts now hold the bytes: the raw body is not kept twice.
    std::string().swap(request.body);
    std::vector<QueryDict::Pair> fields;
    for (auto& part : *parts) {
        if (part.filename.empty())
            fields.emplace_back(std::move(part.name), std::move(part.content));
        else
            request.files.emplace(std::move(part.name),
                UploadedFile{std::move(part.filename), std::move(part.content_type), std::move(part.content)});
    }
    request.form = QueryDict(std::move(fields));
    return true;
}

// ---- on the serving thread ------------------------------------------------

// The answer to a request and whether its body is left out (HEAD).
struct Answer {
    Response response = error_page(500);
    bool head_only = false;
};

Answer observed(Core& core, const Request& request, Response response)
{
    Answer answer{std::move(response), request.method == "HEAD"};
    if (core.options.observer) {
        std::uint64_t bytes = 0;
        if (!answer.head_only)
            bytes = answer.response.file ? answer.response.file->size : answer.response.body.size();
        try {
            core.options.observer(request, answer.response.status, bytes);
        } catch (const std::exception&) {
            // a failing access line never costs the answer
        }
    }
    return answer;
}

// What follows a request's head: an answer already, or the body to read
// within `body_limit`.
struct Decision {
    std::optional<Answer> answer = Answer{};
    std::uint64_t body_limit = 0;
};

Decision decide(Core& core, Request request, std::optional<std::uint64_t> length)
{
    const auto& options = core.options;
    if (options.screen) {
        std::optional<Response> early;
        try {
            early = options.screen(request);
        } catch (const std::exception&) {
            early = error_page(500);
        }
        if (early)
            return {observed(core, request, std::move(*early))};
    }
    // Nothing is ever inflated: a compressed body could be any size.
    if (request.headers.contains("Content-Encoding"))
        return {observed(core, request, error_page(415))};
    std::uint64_t limit = HttpListener::SMALL_BODY_BYTES;
    if (options.body_limit) {
        try {
            limit = options.body_limit(request);
        } catch (const std::exception&) {
            // the small limit stands
        }
    }
    if (length && *length > limit)
        return {observed(core, request, error_page(413))};
    return {std::nullopt, limit};
}

Answer handle(Core& core, Request request)
{
    if (!read_form(request))
        return observed(core, request, error_page(400));
    Response response;
    try {
        response = core.options.handler(request);
    } catch (const std::exception&) {
        response = error_page(500);
    }
    return observed(core, request, std::move(response));
}

// Runs `work` on the serving thread; the awaiting coroutine resumes on its
// own executor with the result. Should the serving loop be stopped first, the
// coroutine is destroyed with the loop instead.
template <class Work>
auto on_serving_thread(asio::io_context& serving, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
        [&serving](auto handler, Work job) {
            asio::post(serving, [handler = std::move(handler), job = std::move(job)]() mutable {
                // The coroutine must resume on its own thread whatever happens
                // here; a failed job gives the result's default (a 500 answer).
                Result result;
                try {
                    result = job();
                } catch (const std::exception&) {
                }
                const auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        asio::use_awaitable, std::move(work));
}

// ---- on the network thread ------------------------------------------------

const char* reason_phrase(int status)
{
    const auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return text.empty() || text == "<unknown-status>" ? "Unknown" : text.data();
}

bool has_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The status line and header fields of an answer; the connection closes after it.
std::string answer_head(const Response& response, std::uint64_t length)
{
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
    std::optional<std::string> content_type;
    for (const auto& [name, value] : response.headers.fields()) {
        if (iequals(name, "Content-Type")) {
            content_type = value;
            continue;
        }
        // The framing is the listener's own; a field that would break a line is dropped.
        if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Transfer-Encoding")
            || has_line_break(name) || has_line_break(value))
            continue;
        head += name + ": " + value + "\r\n";
    }
    if (!content_type && length > 0)
        content_type = response.file ? "application/octet-stream" : "text/plain";
    if (content_type && !has_line_break(*content_type))
        head += "Content-Type: " + *content_type + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    return head;
}

// Reads and drops what the client still sends after its answer, briefly.
asio::awaitable<void> linger(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    connection->enter(Phase::CLOSING);
    error_code ec;
    connection->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    connection->stream.expires_after(std::min(LINGER_TIME, core->options.io_timeout));
    std::array<char, 4096> sink;
    std::size_t dropped = 0;
    while (!ec && dropped < LINGER_BYTES)
        dropped += co_await connection->stream.async_read_some(
            asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// Writes an answer (the body streamed from its file, if any), then lingers.
asio::awaitable<void> send_answer(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection, Answer answer)
{
    const Response& response = answer.response;
    const bool from_file = response.file && response.file->file && response.file->size > 0;
    const std::uint64_t length = from_file ? response.file->size : response.body.size();
    const std::string head = answer_head(response, length);

    connection->enter(Phase::WRITING);
    auto& stream = connection->stream;
    error_code ec;
    stream.expires_at(rate_deadline(core->options, connection->phase_start, 0));
    co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return;
    if (!answer.head_only && length > 0) {
        std::vector<char> slice;
        std::FILE* file = from_file ? response.file->file.get() : nullptr;
        if (file && std::fseek(file, 0, SEEK_SET) != 0)
            co_return;
        while (connection->moved < length) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(WRITE_SLICE_BYTES, length - connection->moved));
            asio::const_buffer out;
            if (file) {
                slice.resize(want);
                const std::size_t got = std::fread(slice.data(), 1, want, file);
                if (got == 0)
                    co_return; // the file shrank: the client sees a short body
                out = asio::buffer(slice.data(), got);
            } else {
                out = asio::buffer(response.body.data() + connection->moved, want);
            }
            stream.expires_at(rate_deadline(core->options, connection->phase_start, connection->moved));
            connection->moved += co_await asio::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
        }
    }
    co_await linger(std::move(core), std::move(connection));
}

// A refusal decided on the network thread, before a request exists.
Answer plain_refusal(int status)
{
    return Answer{error_page(status), false};
}

// A refusal of a request whose head is known: observed on the serving thread like every answer.
asio::awaitable<Answer> refusal(std::shared_ptr<Core> core, Request head, int status)
{
    auto observing = [core, head = std::move(head), status]() { return observed(*core, head, error_page(status)); };
    co_return co_await on_serving_thread(core->serving, std::move(observing));
}

asio::awaitable<void> exchange(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    const auto& options = core->options;
    auto& stream = connection->stream;
    auto parser = std::make_unique<RequestParser>();
    parser->header_limit(static_cast<std::uint32_t>(HttpListener::MAX_HEADER_BYTES));
    parser->body_limit(boost::none); // decided per request once the head is read
    error_code ec;

    stream.expires_at(connection->opened + options.io_timeout);
    co_await read_head(*connection, *parser, ec);
    if (ec) {
        if (const int status = header_refusal(ec)) {
            Answer refused = plain_refusal(status);
            co_await send_answer(core, connection, std::move(refused));
        }
        co_return;
    }
    if (!is_served_method(parser->method)) {
        Answer refused = plain_refusal(400);
        co_await send_answer(core, connection, std::move(refused));
        co_return;
    }

    connection->enter(Phase::WAITING);
    std::optional<std::uint64_t> length;
    if (parser->content_length())
        length = *parser->content_length();
    auto screening = [core, head = request_head(*parser, *connection, options.kind), length]() mutable {
        return decide(*core, std::move(head), length);
    };
    Decision decision = co_await on_serving_thread(core->serving, std::move(screening));
    if (decision.answer) {
        co_await send_answer(core, connection, std::move(*decision.answer));
        co_return;
    }

    if (!parser->is_done()) {
        parser->body_limit(decision.body_limit);
        const auto expect = [&]() -> std::string {
            for (const auto& [name, value] : parser->fields)
                if (iequals(name, "Expect"))
                    return value;
            return "";
        }();
        connection->enter(Phase::BODY);
        if (iequals(expect, "100-continue")) {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            stream.expires_at(rate_deadline(options, connection->phase_start, 0));
            co_await asio::async_write(stream, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
        }
        while (!parser->is_done()) {
            stream.expires_at(rate_deadline(options, connection->phase_start, parser->body_bytes));
            co_await bhttp::async_read_some(stream, connection->buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
            connection->moved = parser->body_bytes;
            if (!ec)
                continue;
            // Too long a body is refused as soon as it passes the limit; a
            // broken one is refused; a time-out or a hang-up only closes.
            const int status = ec == bhttp::error::body_limit ? 413 : header_refusal(ec) != 0 ? 400 : 0;
            if (status != 0) {
                Request head = request_head(*parser, *connection, options.kind);
                Answer refused = co_await refusal(core, std::move(head), status);
                co_await send_answer(core, connection, std::move(refused));
            }
            co_return;
        }
    }

    Request request = request_head(*parser, *connection, options.kind);
    request.body = std::move(parser->body);
    parser.reset(); // its buffers go before the views run
    connection->buffer.clear();
    connection->buffer.shrink_to_fit();
    connection->enter(Phase::WAITING);
    auto handling = [core, request = std::move(request)]() mutable { return handle(*core, std::move(request)); };
    Answer answer = co_await on_serving_thread(core->serving, std::move(handling));
    co_await send_answer(core, connection, std::move(answer));
}

std::size_t open_connections(Core& core)
{
    core.connections.remove_if([](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    return core.connections.size();
}

// After an attack the freed buffers would stay with the allocator: once the
// listener has been idle a moment, they go back to the system.
asio::awaitable<void> give_back_memory(std::shared_ptr<Core> core)
{
    asio::steady_timer idle(core->network, TRIM_DELAY);
    error_code ec;
    co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    core->trim_pending = false;
    if (!ec && open_connections(*core) == 0)
        ::malloc_trim(0);
}

asio::awaitable<void> run_connection(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    try {
        co_await exchange(core, connection);
    } catch (const std::exception&) {
        // out of memory or a broken socket: this connection ends, the listener goes on
    }
    connection->close();
    connection.reset();
    if (!core->stop_requested && !core->trim_pending && open_connections(*core) == 0) {
        core->trim_pending = true;
        asio::co_spawn(core->network, give_back_memory(core), asio::detached);
    }
}

// Makes room for one more connection by closing the least useful one: the
// oldest still sending its head, else the slowest sender of a body, else the
// slowest reader of an answer. Connections whose request is with the serving
// thread are kept. False when there is nobody to close.
bool make_room(Core& core)
{
    if (open_connections(core) < std::max<std::size_t>(1, core.options.max_connections))
        return true;
    const auto now = Clock::now();
    const auto rank = [](Phase phase) {
        switch (phase) {
        case Phase::CLOSING: return 0;
        case Phase::HEAD: return 1;
        case Phase::BODY: return 2;
        case Phase::WRITING: return 3;
        case Phase::WAITING: break;
        }
        return 4;
    };
    std::shared_ptr<Connection> victim;
    for (const auto& weak : core.connections) {
        auto candidate = weak.lock();
        if (!candidate || candidate->phase == Phase::WAITING)
            continue;
        if (!victim || rank(candidate->phase) < rank(victim->phase)) {
            victim = candidate;
            continue;
        }
        if (rank(candidate->phase) > rank(victim->phase))
            continue;
        const bool worse = candidate->phase == Phase::HEAD || candidate->phase == Phase::CLOSING
            ? candidate->opened < victim->opened
            : candidate->rate(now) < victim->rate(now);
        if (worse)
            victim = candidate;
    }
    if (!victim)
        return false;
    victim->close();
    core.connections.remove_if([&victim](const std::weak_ptr<Connection>& weak) {
        const auto held = weak.lock();
        return !held || held == victim;
    });
    return true;
}

bool transient_accept_error(const error_code& ec)
{
    const int code = ec.value();
    return ec.category() == asio::error::get_system_category()
        && (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM || code == ECONNABORTED
            || code == EINTR || code == EPROTO || code == EPERM);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Core> core)
{
    asio::steady_timer pause(core->network);
    while (!core->stop_requested) {
        tcp::socket socket(core->network);
        error_code ec;
        co_await core->acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (core->stop_requested || ec == asio::error::operation_aborted)
            co_return;
        if (ec) {
            if (!transient_accept_error(ec)) {
                core->fail("the listening socket failed: " + ec.message());
                co_return;
            }
            pause.expires_after(ACCEPT_RETRY);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        if (!make_room(*core)) {
            socket.close(ec);
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(socket));
        const auto remote = connection->stream.socket().remote_endpoint(ec);
        if (ec) {
            connection->close();
            continue;
        }
        connection->remote_addr = remote.address().to_string();
        connection->remote_port = remote.port();
        core->connections.push_back(connection);
        asio::co_spawn(core->network, run_connection(core, std::move(connection)), asio::detached);
    }
}

// Closes the listening socket and every connection (network thread, or any
// thread once nothing runs the network loop).
void close_all(Core& core)
{
    error_code ignored;
    if (core.acceptor)
        core.acceptor->close(ignored);
    for (const auto& weak : core.connections)
        if (auto connection = weak.lock())
            connection->close();
    core.connections.clear();
}

// The body of both threads: runs `context` until it is stopped.
// Once stopped and with neither loop running, breaks the cycle of the Core
// and its queued handlers: closes everything and destroys what never ran.
void drop_when_done(Core& core)
{
    if (!core.stop_requested || core.loops_running != 0 || core.dropped.exchange(true))
        return;
    close_all(core);
    core.acceptor.reset();
    core.serving.drop_pending(); // its coroutines own connections of the network loop
    core.network.drop_pending();
}

void run_loop(Core& core, Loop& loop)
{
    {
        auto busy = asio::make_work_guard(loop);
        try {
            loop.run();
        } catch (const std::exception& error) {
            core.fail(error.what());
        }
    }
    core.loop_ended = true;
    --core.loops_running;
    drop_when_done(core);
}

} // namespace

struct HttpListener::State : Core {
    using Core::Core;

    bool started = false;
    util::NamedThread network_thread;
    util::NamedThread serving_thread;
};

HttpListener::HttpListener(Options options)
    : m_state(std::make_shared<State>(std::move(options)))
{
    State& state = *m_state;
    const auto& host = state.options.host;
    const std::string where = host + (state.options.port == 0 ? "" : ":" + std::to_string(state.options.port));
    error_code ec;
    const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec)
        throw BindError("cannot listen on " + where + ": not an address");
    if (state.options.port < 0 || state.options.port > 65535)
        throw BindError("cannot listen on " + where + ": no such port");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(state.options.port));
    auto& acceptor = *state.acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        // Address reuse for a quick restart, but no port sharing (no SO_REUSEPORT).
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        throw BindError("cannot listen on " + where + ": " + ec.message());
    }
    m_port = acceptor.local_endpoint().port();
}

HttpListener::~HttpListener()
{
    stop(std::chrono::milliseconds(0));
}

void HttpListener::start()
{
    State& state = *m_state;
    if (state.started)
        return;
    state.started = true;
    const std::shared_ptr<Core> core = m_state;
    asio::co_spawn(core->network, accept_loop(core), asio::detached);
    core->loops_running = 2;
    state.network_thread.start(state.options.thread_name + "Net", [core](util::StopToken) { run_loop(*core, core->network); });
    state.serving_thread.start(state.options.thread_name, [core](util::StopToken) { run_loop(*core, core->serving); });
}

bool HttpListener::is_running() const
{
    return m_state->started && !m_state->loop_ended;
}

bool HttpListener::was_started() const
{
    return m_state->started;
}

bool HttpListener::stop(std::chrono::milliseconds wait)
{
    State& state = *m_state;
    if (!state.started) {
        // Bound but never served: nothing runs, close here.
        close_all(state);
        return true;
    }
    const auto deadline = Clock::now() + wait;
    if (!state.stop_requested.exchange(true)) {
        const std::shared_ptr<Core> core = m_state;
        asio::post(core->network, [core] {
            close_all(*core);
            core->network.stop();
        });
        // A request under way finishes; nothing after it starts.
        state.serving.stop();
    }
    const auto left = [&deadline] { return std::max(deadline - Clock::now(), Clock::duration::zero()); };
    const bool network_ended = state.network_thread.join_for(left());
    const bool serving_ended = state.serving_thread.join_for(left());
    drop_when_done(state); // for loops that had ended before the stop
    return network_ended && serving_ended;
}

} // namespace corvanta::web
