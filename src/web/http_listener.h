#pragma once
// One HTTP listener: a socket bound at construction (connections wait in its
// backlog until serving starts), a network thread that accepts and reads
// every connection at once, and one named serving thread on which Screen and
// Handler run one request at a time. One request per connection: every
// answer closes its connection.
//
// Each connection is held to caps and deadlines before its request reaches
// the serving thread: request line and header fields within the I/O time-out
// of the connection, at most MAX_HEADER_BYTES and MAX_HEADER_FIELDS (431),
// taken exactly as sent (web/request_head.h says what is refused); a body
// within the request's body limit, chunked or not (413, for a Content-Length
// beyond it before any body byte is read); a body that, once the I/O
// time-out has passed, moved less than the minimum rate over the last I/O
// time-out is dropped (what it sent before buys nothing); a request with a
// Content-Encoding is refused (415), nothing is ever inflated; the fields of
// a chunked body's trailer are dropped. A body up to MEMORY_BODY_BYTES is
// kept in memory, a larger one in a file of the spool folder, removed when
// the request ends. The bodies kept in files at once are held to a budget
// (503 with Retry-After for a request beyond it); those kept in memory never
// wait for it. An answer is written as fast as its client reads; a
// connection whose socket takes no byte of it for the I/O time-out is
// closed.
//
// Connections are admitted as web/connection_admission.h says: a cap on
// open connections and, optionally, on those of one client address; a
// connection that cannot be given room is answered 503 with Retry-After.
// Range requests are not served, HEAD is answered as GET without the body.
//
// The socket is bound without SO_REUSEPORT, so a second program cannot share
// a port that this one holds.
//
// Threads: construct, start, stop and destroy on one owning thread. Screen,
// Handler and the body limit run on the serving thread; they hold what they
// use. The observer runs on the serving thread too.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "web/http.h"

namespace corvanta::web {

// The address could not be bound (taken, or not an address of this machine).
class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpListener {
public:
    // Answers a request whose body has not been read yet; a response ends
    // the request there (the body is never read), none lets it go on.
    using Screen = std::function<std::optional<Response>(Request&)>;
    // Answers a request with its body.
    using Handler = std::function<Response(Request&)>;
    // Told about every response to a request whose request line was read
    // (Screen, Handler, or the listener's own refusals: 400, 413, 415, 431,
    // 500, 501, 503): the request, the status and the body bytes it sends.
    using Observer = std::function<void(const Request&, int status, std::uint64_t bytes)>;

    // The largest body a request may bring, decided from its head.
    using BodyLimit = std::function<std::uint64_t(const Request&)>;

    // Largest request body of the upload routes (media, rules packs).
    static constexpr std::size_t MAX_BODY_BYTES = 512u * 1024u * 1024u;
    // Largest request body of every other route: the body limit's default.
    static constexpr std::size_t SMALL_BODY_BYTES = 1024u * 1024u;
    // Bodies up to this size are kept in memory, larger ones in a file.
    static constexpr std::size_t MEMORY_BODY_BYTES = 1024u * 1024u;
    // Bytes of request bodies kept in files at once, by default.
    static constexpr std::uint64_t BODIES_IN_FLIGHT_BYTES = 1ull << 30;
    // Caps on the request line and header fields together.
    static constexpr std::size_t MAX_HEADER_BYTES = 64u * 1024u;
    static constexpr std::size_t MAX_HEADER_FIELDS = 100;

    struct Options {
        std::string host;
        int port = 0; // 0: a free port the system picks
        Listener kind = Listener::UI;
        // The time a connection has for its request line and header fields;
        // the time a body has before the minimum rate applies, and the
        // window that rate is judged over; the time an answer may go
        // without its socket taking a byte.
        std::chrono::milliseconds io_timeout{10000};
        // Bytes per second a body must keep over the last I/O time-out,
        // once the first has passed.
        std::uint64_t min_rate = 64u * 1024u;
        // Open connections at most; the next one closes the least useful.
        std::size_t max_connections = 32;
        // Open connections of one client address at most; 0: no such cap.
        std::size_t max_per_address = 0;
        // Bytes of request bodies kept in files at once.
        std::uint64_t max_bodies_in_flight = BODIES_IN_FLIGHT_BYTES;
        // Where bodies larger than MEMORY_BODY_BYTES wait; files an earlier
        // run left there are removed at start(). Empty: the system's
        // temporary folder (nothing is removed there).
        std::filesystem::path spool_folder;
        std::string thread_name;
        // Runs once the head is read, before any byte of the body.
        Screen screen;        // may be empty
        Handler handler;      // required
        Observer observer;    // may be empty
        BodyLimit body_limit; // empty: SMALL_BODY_BYTES for every request
        // Told when the serving loop ends by a failure rather than by stop().
        std::function<void(const std::string& error)> on_error;
    };

    // Binds and listens; throws BindError.
    explicit HttpListener(Options options);
    // stop() with a short wait.
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // The bound port.
    int port() const { return m_port; }

    // Starts serving on the named thread; no-op when already started.
    void start();
    // True from start() until the serving loop has ended.
    bool is_running() const;
    // Whether start() was ever called.
    bool was_started() const;
    // Closes the socket, ends the serving loop and waits up to `wait` for the
    // thread. True when the thread has ended; false when it was let go.
    bool stop(std::chrono::milliseconds wait);

private:
    struct State;
    std::shared_ptr<State> m_state;
    int m_port = 0;
};

} // namespace corvanta::web
