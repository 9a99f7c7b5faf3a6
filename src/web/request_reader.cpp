/*
 * Reads one request from a connection in steps that share connection.buffer. read_head collects
 * bytes up to the blank line and consumes just those, so body bytes that came along stay for
 * read_body. request_from turns the parsed head into the Request. read_body then moves the
 * buffered bytes, decoded if chunked, through its `take` lambda into a BodySink, and reads more
 * until the body is complete or refused.
 */
#include "web/request_reader.h"

#include <algorithm>
#include <string_view>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "web/chunked_decoder.h"

namespace corvanta::web::listener {

namespace {

// Slices in which a body is read.
constexpr std::size_t BODY_SLICE_BYTES = 64 * 1024;

// The view points into the buffer itself. prepare() may move the bytes, so callers take a new view
// after each read_more.
std::string_view held(const beast::flat_buffer& buffer)
{
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Reads what the client sends next into the connection's buffer; the
// number of bytes (0 with `ec` set at the end or on a time-out).
asio::awaitable<std::size_t> read_more(Connection& connection, std::size_t room, error_code& ec)
{
    const std::size_t got = co_await connection.stream.async_read_some(
        connection.buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
    connection.buffer.commit(got);
    co_return got;
}

std::filesystem::path spool_folder(const Core& core)
{
    const auto& folder = core.options.spool_folder;
    return folder.empty() ? std::filesystem::temp_directory_path() : folder;
}

// Where a body's bytes go: memory first, a file once they pass the memory limit.
class BodySink {
public:
    // `expected` is the Content-Length, or 0 for a chunked body, which therefore starts in memory
    // and may move to a file in add(). Creating the file can throw std::system_error, which
    // read_body turns into a 500.
    BodySink(const Core& core, std::uint64_t expected)
        : m_core(core)
    {
        if (expected > HttpListener::MEMORY_BODY_BYTES)
            m_file = std::make_shared<SpoolFile>(spool_folder(core));
        else
            m_memory.reserve(static_cast<std::size_t>(expected));
    }

    void add(std::string_view bytes)
    {
        // A body of exactly MEMORY_BODY_BYTES still stays in memory. When the next piece would
        // pass that, the bytes kept so far go to the file first, so the order is preserved.
        if (!m_file && m_memory.size() + bytes.size() > HttpListener::MEMORY_BODY_BYTES) {
            m_file = std::make_shared<SpoolFile>(spool_folder(m_core));
            m_file->append(m_memory);
            // Swapping with a temporary releases the allocation; clear() could keep its capacity.
            std::string().swap(m_memory);
        }
        if (m_file)
            m_file->append(bytes);
        else
            m_memory.append(bytes);
    }

    // Hands over the body and leaves the sink spent. With a file, `memory` is empty, as add()
    // writes to one place or the other.
    void finish(BodyRead& read)
    {
        read.memory = std::move(m_memory);
        read.file = std::move(m_file);
    }

private:
    const Core& m_core;
    std::string m_memory;
    std::shared_ptr<SpoolFile> m_file;
};

asio::awaitable<void> send_continue(Connection& connection, error_code& ec)
{
    static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
    // Needs connection.body_window to be set, so read_body emplaces it before calling this.
    connection.stream.expires_at(connection.body_window->due());
    co_await asio::async_write(connection.stream, asio::buffer(CONTINUE.data(), CONTINUE.size()),
        asio::redirect_error(asio::use_awaitable, ec));
}

bool wants_continue(const RequestHead& head)
{
    for (const auto& [name, value] : head.fields)
        if (iequals(name, "Expect") && iequals(value, "100-continue"))
            return true;
    return false;
}

} // namespace

asio::awaitable<HeadRead> read_head(Connection& connection, const HttpListener::Options& options)
{
    HeadRead result;
    auto& buffer = connection.buffer;
    // One deadline for the whole head, counted from the opening of the connection. It is not
    // renewed per read, so sending byte by byte gains no time.
    connection.stream.expires_at(connection.opened + options.io_timeout);
    std::size_t searched = 0;
    while (true) {
        const auto data = held(buffer);
        const auto end = data.find("\r\n\r\n", searched);
        if (end != std::string_view::npos) {
            // The parser works on a view of the buffer, so the bytes are consumed only after it
            // returns.
            result.parse = parse_request_head(data.substr(0, end + 4));
            result.read = true;
            buffer.consume(end + 4);
            co_return result;
        }
        if (data.size() >= HttpListener::MAX_HEADER_BYTES) {
            result.parse.status = 431;
            result.read = true;
            co_return result;
        }
        // The blank line may be split between two reads, so the next search steps back three
        // bytes: with 10 bytes held that end in "\r\n\r", it starts at 7 and finds the end once
        // "\n" arrives.
        searched = data.size() < 3 ? 0 : data.size() - 3;
        error_code ec;
        // Fewer than MAX_HEADER_BYTES are held here, so `room` is between 5 and 4096. It must not
        // be 0: such a read would bring nothing and the loop would not advance.
        const std::size_t room = std::min<std::size_t>(4096, HttpListener::MAX_HEADER_BYTES + 4 - data.size());
        co_await read_more(connection, room, ec);
        if (ec)
            co_return result;
    }
}

Request request_from(const RequestHead& head, const Connection& connection, Listener kind)
{
    Request request;
    request.listener = kind;
    request.method = head.method;
    request.version = head.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    std::string_view target = head.target;
    const auto question = target.find('?');
    std::string_view raw_path = target.substr(0, question);
    if (question != std::string_view::npos)
        request.query_string = std::string(target.substr(question + 1));
    // A leading run of slashes counts as one ("//virtual_screens/…" from a base URL ending in "/").
    while (raw_path.size() > 1 && raw_path[0] == '/' && raw_path[1] == '/')
        raw_path.remove_prefix(1);
    request.raw_path = std::string(raw_path);
    // Decoded only after the query was split off, so "%3F" in a path becomes a literal "?" there
    // and does not start a query.
    request.path = percent_decode_path(raw_path);
    request.query = parse_query(request.query_string);
    for (const auto& [name, value] : head.fields)
        request.headers.add(name, value);
    request.remote_addr = connection.remote_addr;
    request.remote_port = connection.remote_port;
    return request;
}

asio::awaitable<BodyRead> read_body(Connection& connection, const Core& core, const RequestHead& head,
    std::uint64_t limit, BodyBudget::Reservation& reservation)
{
    BodyRead result;
    const auto& options = core.options;
    auto& buffer = connection.buffer;
    const bool chunked = head.framing == BodyFraming::CHUNKED;
    const std::uint64_t length = chunked ? 0 : head.content_length;
    // No body, or a length of 0, returns before the phase, the rate window or a 100 Continue come
    // into play.
    if (!chunked && length == 0)
        co_return result;

    connection.enter(Phase::BODY);
    RateWindow& window
        = connection.body_window.emplace(connection.phase_start, options.io_timeout, options.io_timeout, options.min_rate);
    error_code ec;
    if (wants_continue(head)) {
        co_await send_continue(connection, ec);
        if (ec) {
            result.status = -1;
            co_return result;
        }
    }
    // An optional, so that the construction can fail inside the try while the sink lives on for
    // the loop below.
    std::optional<BodySink> sink;
    try {
        sink.emplace(core, length);
    } catch (const std::system_error&) {
        result.status = 500; // no room for the body file
        co_return result;
    }

    ChunkedDecoder decoder;
    std::uint64_t received = 0; // body bytes (after decoding)
    int refusal = 0;
    // Stores one piece of body. The checks run before anything is stored, and the first refusal
    // stands: later pieces of the same feed are dropped.
    const auto take = [&](std::string_view bytes) {
        if (refusal != 0)
            return;
        if (received + bytes.size() > limit) {
            refusal = 413;
            return;
        }
        // Only the difference to what is already held is asked for, since the budget is reckoned
        // on the new total.
        if (chunked && !reservation.grow(budgeted_bytes(received + bytes.size()) - reservation.held())) {
            refusal = 503;
            return;
        }
        try {
            sink->add(bytes);
        } catch (const std::system_error&) {
            refusal = 500;
            return;
        }
        received += bytes.size();
    };
    while (true) {
        const auto data = held(buffer);
        std::size_t used = 0;
        if (chunked) {
            used = decoder.feed(data, take);
        } else {
            // Takes no more than the body still lacks. With length 10, 6 received and 9 bytes
            // held, 4 are used and 5 stay in the buffer.
            used = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), length - received));
            take(data.substr(0, used));
        }
        buffer.consume(used);
        if (refusal != 0 || decoder.status() == ChunkedDecoder::Status::BAD) {
            result.status = refusal != 0 ? refusal : 400;
            co_return result;
        }
        if (chunked ? decoder.status() == ChunkedDecoder::Status::DONE : received == length)
            break;
        // What came long ago buys nothing: the body must keep moving.
        window.record(Clock::now(), received);
        connection.stream.expires_at(window.due());
        co_await read_more(connection, BODY_SLICE_BYTES, ec);
        if (ec) {
            // A time-out or a hang-up: nobody is left to answer.
            result.status = -1;
            co_return result;
        }
    }
    // Reached only by a complete body. The refusals above return without it, and the sink drops
    // its share of the bytes when it goes out of scope.
    sink->finish(result);
    co_return result;
}

} // namespace corvanta::web::listener
