#pragma once
// One HTTP listener: a socket bound at construction (connections wait in its
// backlog until serving starts), one named serving thread, one request at a
// time and one request per connection. Reads and writes give up after the
// I/O time-out, so a client that stalls holds the listener for that long at
// most; stop() waits a bounded time for the serving thread and lets it go
// when a request is still under way (the thread then ends on its own).
//
// The socket is bound without SO_REUSEPORT, so a second program cannot share
// a port that this one holds.
//
// Threads: construct, start, stop and destroy on one owning thread. The
// handlers run on the serving thread's worker; they hold what they use.
#include <chrono>
#include <cstdint>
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
    // Told about every response the listener answers through Screen or
    // Handler: the request, the status and the body bytes it sends.
    using Observer = std::function<void(const Request&, int status, std::uint64_t bytes)>;

    struct Options {
        std::string host;
        int port = 0; // 0: a free port the system picks
        Listener kind = Listener::UI;
        std::chrono::milliseconds io_timeout{10000};
        std::string thread_name;
        Screen screen;     // may be empty
        Handler handler;   // required
        Observer observer; // may be empty
        // Told when the serving loop ends by a failure rather than by stop().
        std::function<void(const std::string& error)> on_error;
    };

    // Largest request body accepted (larger: 413 before a view runs).
    static constexpr std::size_t MAX_BODY_BYTES = 512u * 1024u * 1024u;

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
