#pragma once
// A blocking client for one long-lived streamed reply, such as a server-sent
// event stream: open() sends the request and reads the reply head, then
// read_some() hands the body over piece by piece as it arrives, without a read
// time-out (use ClientOptions::keepalive so a peer that went away is noticed).
//
// Threads: open/read_some/read_rest/close belong to one thread at a time (they
// run a private io_context on it). cancel() may be called from any thread at
// any time: it breaks off the exchange under way, which then throws
// StreamCancelled, and every later open() or read_some() throws it at once.
// A cancelled client stays cancelled.
//
// One connection per open(); the previous one is closed first. Beast stays in
// the .cpp file.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/http_client.h"

namespace corvanta::net {

class StreamCancelled : public std::runtime_error {
public:
    StreamCancelled()
        : std::runtime_error("the stream was cancelled")
    {
    }
};

class StreamClient {
public:
    // Throws std::runtime_error when the TLS context cannot be set up.
    explicit StreamClient(ClientOptions options);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Sends `request` and reads the reply head (within request.timeouts.read).
    // The result holds the status and headers; its body is empty. Throws
    // HttpError or StreamCancelled.
    Response open(Request request);
    // The next bytes of the body as they arrive; nothing once the body has
    // ended. Throws HttpError when the stream breaks off, or StreamCancelled.
    std::optional<std::string> read_some();
    // The rest of the body, at most `limit` bytes (a longer body is cut), within
    // the request's read time-out. For short replies such as an error page.
    std::string read_rest(std::size_t limit = 64 * 1024);
    // Closes the connection (no-op when none is open).
    void close();

    // Any thread: breaks off the exchange under way and refuses later ones.
    void cancel();
    bool cancelled() const;

    struct Impl; // the .cpp file's own

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace corvanta::net
