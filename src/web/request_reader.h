#pragma once
// Reading one request from a connection: its head, exactly as sent, then its
// body within the limit its route allows, in memory up to
// HttpListener::MEMORY_BODY_BYTES and in a temporary file beyond. Private to
// the listener; runs on its network thread.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "web/listener_core.h"
#include "web/request_head.h"

namespace corvanta::web::listener {

// The head of the request on `connection`, up to its blank line
// (MAX_HEADER_BYTES at most): what follows stays in the connection's buffer.
struct HeadRead {
    HeadParse parse;   // parse.status 0: a head to serve
    bool read = false; // false: the client went away or took too long (close quietly)
};
asio::awaitable<HeadRead> read_head(Connection& connection, const HttpListener::Options& options);

// A request as the views see it, from a head and the connection it came on.
Request request_from(const RequestHead& head, const Connection& connection, Listener kind);

// The body of a request, read within `limit`.
struct BodyRead {
    int status = 0;                   // 0: read whole; else the answer (400, 413, 500, 503); -1: close quietly
    std::string memory;               // a body up to MEMORY_BODY_BYTES
    std::shared_ptr<SpoolFile> file;  // a larger one
};
// `reservation` holds the body's bytes in the listener's budget once they
// are more than memory keeps (budgeted_bytes): a length is reserved whole
// before this is called, a chunked body grows it as it arrives past
// MEMORY_BODY_BYTES (503 when the budget is spent). After the I/O time-out
// the body must keep the minimum rate over the last I/O time-out, or the
// connection is dropped (status -1).
asio::awaitable<BodyRead> read_body(Connection& connection, const Core& core, const RequestHead& head,
    std::uint64_t limit, BodyBudget::Reservation& reservation);

} // namespace corvanta::web::listener
