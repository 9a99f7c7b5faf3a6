/*
 * Keeps one bridge's event stream open on a worker thread and passes parsed updates to a handler.
 * stream_worker loops over connections: read_stream opens one and feeds its lines to handle_line,
 * and the local lost() reports the loss and waits before the next try. Shared outlives the runs,
 * so the handler and the last event id carry over to a later start(), while Run belongs to a
 * single start and stop. Shared's mutex is held just long enough to copy or replace a field, never
 * while the handler or a callback runs. stop() relies on its order: request the stop, cancel the
 * client, then wait.
 */
#include "hue/event_stream.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "hue/json_read.h"
#include "net/sse_lines.h"
#include "net/stream_client.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::hue {

namespace {

// Takes effect from the sixth loss in a row, where doubling would give 32.
constexpr int BACKOFF_CAP_STEPS = 30;

} // namespace

int backoff_steps(int attempts)
{
    // The clamp keeps the shift between 0 and 5: attempts 0 and 1 both wait 1 step, attempt 4
    // waits 1 << 3 = 8, and attempt 6 or later gives 32, cut to 30. Without it a long outage would
    // shift past the width of int.
    int exponent = std::clamp(attempts - 1, 0, 5);
    return std::min(1 << exponent, BACKOFF_CAP_STEPS);
}

namespace {

// An id goes back to the bridge in a header: only printable ASCII is kept.
std::string header_safe(const std::string& text)
{
    std::string out;
    // The char is read as unsigned so that bytes from 0x80 up compare as large values and are
    // dropped. Line breaks go as well, so an id cannot begin a new header line.
    for (unsigned char c : text)
        if (c >= 0x20 && c < 0x7f)
            out.push_back(static_cast<char>(c));
    return out;
}

std::string with_wait(std::string message, int wait)
{
    auto at = message.find("{wait}");
    // 6 is the length of "{wait}". With a wait of 4, "Reconnecting in {wait} seconds..." becomes
    // "Reconnecting in 4 seconds...".
    if (at != std::string::npos)
        message.replace(at, 6, std::to_string(wait));
    return message;
}

} // namespace

// The state common to the EventStream and its thread, held by shared pointer on both sides. The
// fields above the mutex are written in the constructor, before any thread exists, and are read
// without a lock afterwards.
struct EventStream::Shared {
    std::string api_key;
    net::Url url;
    net::ClientOptions client_options;
    EventStreamOptions options;

    mutable std::mutex mutex; // the fields below
    Handler handler;
    Callback on_lost;
    Callback on_restored;
    std::shared_ptr<spdlog::logger> logger;
    std::optional<std::string> last_event_id;

    // Returns a copy, so a logger being replaced stays alive until the caller has finished its
    // line. It takes the mutex, which is not recursive: calling it with the mutex held would
    // deadlock.
    std::shared_ptr<spdlog::logger> log() const
    {
        std::lock_guard lock(mutex);
        return logger;
    }
};

struct EventStream::Run {
    // Set on the stream thread before stream_worker starts and read only on that thread, so it
    // needs no lock.
    util::StopToken token;
    // Until the thread stores its id this holds the id of no thread, so a stop() that comes very
    // early does not mistake its caller for the stream thread.
    std::atomic<std::thread::id> thread_id{};

    // Held while the handler or a callback runs; stop() takes it to wait for a
    // call under way.
    std::timed_mutex calling;

    // Guards the two fields below, so that cancel() and adopt() cannot miss each other, whichever
    // comes first.
    std::mutex client_mutex;
    bool cancelled = false;
    std::shared_ptr<net::StreamClient> client;

    // Runs `fn` unless the run was asked to stop; false when it was.
    template <class F>
    bool call(F&& fn)
    {
        std::lock_guard lock(calling);
        // The test has to follow the lock. stop() requests the stop before it tries for the same
        // lock, so once it has obtained it, a later call is turned away here.
        if (token.stop_requested())
            return false;
        fn();
        return true;
    }

    // Makes the client current; a run that was cancelled cancels it at once.
    void adopt(const std::shared_ptr<net::StreamClient>& made)
    {
        std::lock_guard lock(client_mutex);
        client = made;
        if (cancelled)
            client->cancel();
    }

    void cancel()
    {
        std::lock_guard lock(client_mutex);
        cancelled = true;
        if (client)
            client->cancel();
    }
};

namespace {

using Shared = EventStream::Shared;
using Run = EventStream::Run;

// Takes a pointer to the member instead of the callback itself, so that the field is read under
// the mutex and the newest callback is used.
void notify(Shared& shared, Run& run, EventStream::Callback EventStream::Shared::*member, const char* label)
{
    EventStream::Callback callback;
    {
        std::lock_guard lock(shared.mutex);
        // Copied so that the mutex is free during the call; the callback may then use the setters
        // or the logger without deadlock.
        callback = shared.*member;
    }
    if (!callback)
        return;
    try {
        run.call(callback);
    } catch (const std::exception& e) {
        shared.log()->error("{} failed: {}", label, e.what());
    }
}

net::Request stream_request(const Shared& shared)
{
    net::Request request;
    request.url = shared.url;
    request.timeouts = shared.options.timeouts;
    request.headers.push_back({"hue-application-key", shared.api_key});
    request.headers.push_back({"Accept", "text/event-stream"});
    // Locked only now because the fields used above do not change after construction, whereas the
    // id is also read from other threads.
    std::lock_guard lock(shared.mutex);
    if (shared.last_event_id && !shared.last_event_id->empty())
        request.headers.push_back({"last-event-id", header_safe(*shared.last_event_id)});
    return request;
}

// One line of the stream; throws what ends the connection (a message of the
// wrong shape, an error of the handler).
void handle_line(Shared& shared, Run& run, const std::string& raw)
{
    // Stripping removes the line ending, and also the space of a bare "data: " or "id: ". Such an
    // empty field therefore matches no prefix below and does not overwrite the stored id.
    std::string line = util::strip(raw);
    auto logger = shared.log();
    if (line.empty())
        return;
    if (line.starts_with("data: ")) {
        util::Value message;
        try {
            message = util::parse_json(std::string_view(line).substr(6));
        } catch (const std::exception&) {
            // Text that is not JSON costs only this one line. A throw from parse_stream_message or
            // from the handler is not caught here and ends the connection.
            logger->warn("Failed to parse event data: {}", line);
            return;
        }
        auto updates = parse_stream_message(message, logger);
        if (updates.empty())
            return;
        EventStream::Handler handler;
        {
            std::lock_guard lock(shared.mutex);
            handler = shared.handler;
        }
        if (handler)
            run.call([&] { handler(std::move(updates)); });
    } else if (line.starts_with("id: ")) {
        std::lock_guard lock(shared.mutex);
        shared.last_event_id = line.substr(4);
    } else if (line == ": hi") {
        logger->info("Handshake received, starting event stream...");
    } else {
        logger->debug("Unexpected line: {}", line);
    }
}

std::shared_ptr<net::StreamClient> make_client(const Shared& shared)
{
    try {
        if (shared.options.make_client)
            return std::shared_ptr<net::StreamClient>(shared.options.make_client(shared.client_options));
        return std::make_shared<net::StreamClient>(shared.client_options);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("could not create the event stream client: ") + e.what());
    }
}

enum class Outcome { Lost, Ended, Stopped };

// One connection attempt: opens the stream, reads it to its end. Throws on
// failure; Stopped when the run was asked to stop.
Outcome read_stream(Shared& shared, Run& run, net::StreamClient& client, int& attempts, bool& announced_lost)
{
    net::Response head = client.open(stream_request(shared));
    // attempts is left alone on this path, so a bridge that keeps refusing the request is asked at
    // growing intervals.
    if (head.status != 200) {
        std::string body = net::decode_utf8_replacing(client.read_rest());
        client.close();
        shared.log()->error("Failed to connect to Hue event stream: {} {}", head.status, body);
        return Outcome::Lost;
    }
    // Reset only by a 200: after waits of 1, 2 and 4 steps a good connection brings the next loss
    // back to 1 step. Clearing announced_lost lets that loss be reported again.
    attempts = 0;
    announced_lost = false;
    notify(shared, run, &Shared::on_restored, "on_stream_restored");
    // on_restored may itself have called stop().
    if (run.token.stop_requested())
        return Outcome::Stopped;
    shared.log()->info("Event stream connected, waiting for events...");

    net::SseLineSplitter splitter;
    for (;;) {
        auto piece = client.read_some();
        std::vector<std::string> lines;
        if (piece) {
            lines = splitter.feed(*piece);
        } else if (auto last = splitter.finish()) {
            lines.push_back(std::move(*last));
        }
        for (const auto& line : lines) {
            // Tested for each line, since one piece can carry many and the handler may stop the
            // run in the middle.
            if (run.token.stop_requested())
                return Outcome::Stopped;
            handle_line(shared, run, line);
        }
        if (!piece)
            break;
    }
    client.close();
    return Outcome::Ended;
}

void stream_worker(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run, util::StopToken token)
{
    run->thread_id = std::this_thread::get_id();
    int attempts = 0;
    bool announced_lost = false;
    std::shared_ptr<net::StreamClient> client;

    // The loss handling: false when the run was asked to stop meanwhile.
    auto lost = [&](const char* message) {
        // Counted first, because backoff_steps expects 1 for the first loss. The flag is set
        // before the callback runs, so a callback that throws is not called again for the same
        // outage.
        ++attempts;
        if (!announced_lost) {
            announced_lost = true;
            notify(*shared, *run, &Shared::on_lost, "on_stream_lost");
        }
        if (token.stop_requested())
            return false;
        int wait = backoff_steps(attempts);
        shared->log()->info(with_wait(message, wait));
        return !token.wait_for(shared->options.backoff_unit * wait);
    };

    while (!token.stop_requested()) {
        std::string failure;
        try {
            // The client is made once and reused for later connections. Creating it inside the try
            // block makes a failure count as a loss with the usual wait, and leaves client null
            // for the check further down.
            if (!client) {
                client = make_client(*shared);
                run->adopt(client);
            }
            Outcome outcome = read_stream(*shared, *run, *client, attempts, announced_lost);
            if (outcome == Outcome::Stopped)
                break;
            if (!lost(outcome == Outcome::Ended ? "Event stream ended; reconnecting in {wait} seconds..."
                                                : "Reconnecting in {wait} seconds..."))
                break;
            continue;
        } catch (const net::StreamCancelled&) {
            // Cancellation is how stop() breaks off a read, so it is neither logged as an error
            // nor reported as a loss.
            break;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (token.stop_requested())
            break;
        // A failed exchange can leave the connection half open; it is closed before the client is
        // used again.
        if (client)
            client->close();
        shared->log()->error("Error in Hue event stream (attempt {}): {}", attempts + 1, failure);
        if (!lost("Reconnecting in {wait} seconds..."))
            break;
    }
    shared->log()->info("Event stream stop requested.");
}

} // namespace

EventStream::EventStream(std::string hue_ip, std::string api_key,
    std::shared_ptr<net::CertificatePolicy> certificate_policy, std::shared_ptr<spdlog::logger> logger,
    EventStreamOptions options)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->api_key = std::move(api_key);
    m_shared->url = net::make_url("https", hue_ip, {"eventstream", "clip", "v2"});
    m_shared->client_options.certificate_policy = std::move(certificate_policy);
    // Has to be read before options is moved from on the next line.
    m_shared->client_options.keepalive = options.keepalive;
    m_shared->options = std::move(options);
    m_shared->logger = logger ? std::move(logger) : core::get_logger("device_manager_logger");
}

EventStream::~EventStream()
{
    stop();
}

void EventStream::set_handler(Handler handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->handler = std::move(handler);
}

void EventStream::set_on_lost(Callback callback)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->on_lost = std::move(callback);
}

void EventStream::set_on_restored(Callback callback)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->on_restored = std::move(callback);
}

void EventStream::set_logger(std::shared_ptr<spdlog::logger> logger)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->logger = std::move(logger);
}

void EventStream::start()
{
    std::lock_guard lock(m_mutex);
    // The handler is looked at in a scope of its own, because log() below takes the same mutex.
    bool has_handler;
    {
        std::lock_guard shared_lock(m_shared->mutex);
        has_handler = static_cast<bool>(m_shared->handler);
    }
    if (!has_handler) {
        m_shared->log()->warn("Event stream handler needed before starting to listen to HueApi Websocket");
        return;
    }
    if (m_run && m_thread.is_alive()) {
        m_shared->log()->warn("Event stream already running.");
        return;
    }
    // A fresh Run is needed for each start: the cancelled flag is never cleared, so a reused one
    // would cancel its new client at once.
    auto run = std::make_shared<Run>();
    m_run = run;
    m_thread.start("HueEventStream", [shared = m_shared, run](util::StopToken token) {
        run->token = token;
        stream_worker(shared, run, token);
    });
}

void EventStream::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_run)
        return;
    // Leaves m_run null, so running() is false and a second stop() returns early.
    auto run = std::move(m_run);
    // Fixed before the join, so both waits share one bound. If the join uses up the full 2000 ms
    // default, the lock below is merely tried once.
    auto deadline = std::chrono::steady_clock::now() + m_shared->options.stop_timeout;
    m_thread.request_stop(); // first: nothing starts again after this
    run->cancel();           // then break off the read or connect; the token wakes the back-off
    // A thread cannot join itself, so a stop() from the handler or a callback skips the waiting.
    bool own_thread = run->thread_id.load() == std::this_thread::get_id();
    if (!own_thread && !m_thread.join_for(m_shared->options.stop_timeout)) {
        // A handler or callback still under way: wait for it within the bound.
        if (run->calling.try_lock_until(deadline))
            run->calling.unlock();
        else
            m_shared->log()->warn("The Hue event stream thread did not end in time");
    }
    m_shared->log()->info("Stopped Hue event stream thread");
}

bool EventStream::running() const
{
    std::lock_guard lock(m_mutex);
    return m_run && m_thread.is_alive();
}

std::optional<std::string> EventStream::last_event_id() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->last_event_id;
}

} // namespace corvanta::hue
