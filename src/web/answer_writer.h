#pragma once
// Writing answers on a connection: the status line and header fields (the
// framing is the listener's own: Content-Length and "Connection: close"),
// the body from memory or streamed from its file as fast as the client
// reads (a connection whose socket takes no byte of it for the I/O time-out
// is closed; Connection::progressed tells when one last did), then a short
// linger that drops what the client still sends, so that closing does not
// reset the connection before the client has read its answer. Private to
// the listener; runs on its network thread.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "web/listener_core.h"

namespace corvanta::web::listener {

asio::awaitable<void> send_answer(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection, Answer answer);

// "503 Service Unavailable" with Retry-After, for a connection the listener
// has no room for: short, written without reading the request.
asio::awaitable<void> send_busy(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection);

// A status line's reason phrase ("Unknown" for a status without one).
const char* reason_phrase(int status);

} // namespace corvanta::web::listener
