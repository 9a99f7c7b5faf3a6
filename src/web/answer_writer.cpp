#include "web/answer_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvanta::web::listener {

namespace {

// Slices in which answers are written (and files read).
constexpr std::size_t WRITE_SLICE_BYTES = 64 * 1024;
// After its answer a connection reads and drops what the client still sends,
// for a moment and up to a cap: closing with unread bytes would reset the
// connection and could destroy the answer before the client has read it.
constexpr std::size_t LINGER_BYTES = 1024 * 1024;
constexpr std::chrono::milliseconds LINGER_TIME{1000};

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

// Writes all of `bytes`, as fast as the client reads: every byte the socket
// takes gives the connection another `patience`, so a client that reads
// slowly gets its answer whole and one that stops reading is closed. False:
// the connection failed or stalled.
asio::awaitable<bool> write_all(Connection& connection, asio::const_buffer bytes, std::chrono::milliseconds patience)
{
    error_code ec;
    while (bytes.size() > 0) {
        connection.stream.expires_after(patience);
        const std::size_t written = co_await connection.stream.async_write_some(
            bytes, asio::redirect_error(asio::use_awaitable, ec));
        if (written > 0)
            connection.progressed = Clock::now();
        bytes += written;
        if (ec)
            co_return false;
    }
    co_return true;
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

} // namespace

const char* reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

asio::awaitable<void> send_answer(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection, Answer answer)
{
    const Response& response = answer.response;
    const bool from_file = response.file && response.file->file && response.file->size > 0;
    const std::uint64_t length = from_file ? response.file->size : response.body.size();
    const std::string head = answer_head(response, length);

    connection->enter(Phase::WRITING);
    const auto patience = core->options.io_timeout;
    if (!co_await write_all(*connection, asio::buffer(head), patience))
        co_return;
    if (!answer.head_only && length > 0) {
        std::vector<char> slice;
        std::FILE* file = from_file ? response.file->file.get() : nullptr;
        if (file && std::fseek(file, 0, SEEK_SET) != 0)
            co_return;
        std::uint64_t sent = 0;
        while (sent < length) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(WRITE_SLICE_BYTES, length - sent));
            asio::const_buffer out;
            if (file) {
                slice.resize(want);
                const std::size_t got = std::fread(slice.data(), 1, want, file);
                if (got == 0)
                    co_return; // the file shrank: the client sees a short body
                out = asio::buffer(slice.data(), got);
            } else {
                out = asio::buffer(response.body.data() + sent, want);
            }
            if (!co_await write_all(*connection, out, patience))
                co_return;
            sent += out.size();
        }
    }
    co_await linger(std::move(core), std::move(connection));
}

asio::awaitable<void> send_busy(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    Answer busy{error_page(503), false};
    busy.response.headers.set("Retry-After", "1");
    co_await send_answer(std::move(core), std::move(connection), std::move(busy));
}

} // namespace corvanta::web::listener
