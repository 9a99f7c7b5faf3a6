#pragma once
// The reader of one bridge's event stream: a named thread that keeps the
// request GET https://{address}/eventstream/clip/v2 open, turns each "data: "
// line into Hue update records and hands them to the handler, and reconnects
// after every failure or end of the stream, sending the id of the last message
// seen ("last-event-id") and waiting 1, 2, 4, 8, 16, then 30 back-off units
// (seconds) between consecutive losses. TCP keep-alive probes notice a bridge
// that went away without closing the connection.
//
// Reporting: on_restored is called on every connection that answers 200;
// on_lost once per run of consecutive losses, including a failure to create
// the stream's HTTP client. Handler and callbacks run on the stream thread, one
// at a time; an error from a callback is logged and ignored, an error from the
// handler ends the connection (it is retried).
//
// Stopping: stop() asks the run to stop first, then breaks off the read or the
// connection attempt under way and wakes the back-off wait, then waits for the
// thread (bounded by stop_timeout). Once stop() has returned, the run neither
// reconnects nor calls the handler or a callback again, also when the wait ran
// out: a call already under way is waited for within the same bound. stop()
// may be called from the handler or a callback; it then does not wait.
//
// Threads and lifetime: every method may be called from any thread. The thread
// holds only shared state, never the EventStream itself; the destructor stops
// the run. Callbacks that point into their owner should hold it weakly.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hue/change_parsing.h"
#include "net/http_client.h"
#include "util/named_thread.h"

namespace spdlog {
class logger;
}
namespace corvanta::net {
class StreamClient;
}

namespace corvanta::hue {

// Back-off units to wait after the `attempts`-th consecutive failure: 1, 2,
// 4, 8, 16, then 30 for every later one. The stream waits so between losses,
// the device between failed reads of the bridge's resources.
int backoff_steps(int attempts);

struct EventStreamOptions {
    // Connect, TLS, write and the reply head; the body has no read limit.
    net::Timeouts timeouts = net::Timeouts::all(std::chrono::seconds(5));
    net::TcpKeepAlive keepalive{};
    // Length of one back-off step (the log lines count steps as seconds).
    std::chrono::milliseconds backoff_unit{1000};
    std::chrono::milliseconds stop_timeout{2000};
    // Makes the stream's HTTP client; a net::StreamClient when empty.
    std::function<std::unique_ptr<net::StreamClient>(const net::ClientOptions&)> make_client;
};

class EventStream {
public:
    using Handler = std::function<void(std::vector<HueUpdate>)>;
    using Callback = std::function<void()>;

    // `hue_ip` is host[:port] (checked by the caller); the key travels only in
    // the "hue-application-key" header. Starts nothing.
    EventStream(std::string hue_ip, std::string api_key, std::shared_ptr<net::CertificatePolicy> certificate_policy,
        std::shared_ptr<spdlog::logger> logger, EventStreamOptions options = {});
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Replaces the handler; the next message goes to the new one.
    void set_handler(Handler handler);
    void set_on_lost(Callback callback);
    void set_on_restored(Callback callback);
    void set_logger(std::shared_ptr<spdlog::logger> logger);

    // Starts the stream thread. Without a handler: the warning "Event stream
    // handler needed before starting to listen to HueApi Websocket" and no
    // thread; while a run is going: the warning "Event stream already running.".
    void start();
    // Stops the run as described above and logs "Stopped Hue event stream
    // thread"; returns at once when nothing runs.
    void stop();
    // True between start() and stop() while the thread lives.
    bool running() const;

    // The id of the last message read, kept across reconnections and restarts.
    std::optional<std::string> last_event_id() const;

    struct Shared; // what the thread holds
    struct Run;    // one run of the thread

private:
    std::shared_ptr<Shared> m_shared;
    mutable std::mutex m_mutex; // m_run, and start/stop against each other
    std::shared_ptr<Run> m_run;
    util::NamedThread m_thread;
};

} // namespace corvanta::hue
