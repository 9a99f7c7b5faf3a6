#include "hue/command_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "hue/json_read.h"
#include "util/json_text.h"

namespace corvanta::hue {

namespace asio = boost::asio;

namespace {

constexpr auto ERROR_PAUSE = std::chrono::milliseconds(100);

// One run of the queue's thread: an I/O context of its own, which stop()
// interrupts, and the client on it. The client is declared last so that it
// goes before its context.
struct QueueRun {
    asio::io_context io;
    std::shared_ptr<net::HttpClient> client;
};

} // namespace

// What the queue shares with its thread.
struct CommandQueueState {
    BridgeEndpoint endpoint;
    CommandQueueOptions options;
    std::shared_ptr<spdlog::logger> logger_; // through log() / set_log()

    std::mutex mutex;
    std::condition_variable changed; // a change was queued, or a stop was asked for
    bool started = false;            // start() was called at least once
    Value lights = Value::object();  // resource id → pending change, in order of first queueing
    Value devices = Value::object();
    RefreshHandler refresh;
    std::shared_ptr<QueueRun> run; // the current run; null while stopped

    std::shared_ptr<spdlog::logger> log() const { return std::atomic_load(&logger_); }
    void set_log(std::shared_ptr<spdlog::logger> logger) { std::atomic_store(&logger_, std::move(logger)); }
};

namespace {

struct Sending {
    bool done = false;
    net::Response response;
    std::exception_ptr error;
};

asio::awaitable<void> send_on_run(std::shared_ptr<net::HttpClient> client, net::Request request,
    std::shared_ptr<Sending> sending)
{
    try {
        sending->response = co_await client->send(std::move(request));
    } catch (...) {
        sending->error = std::current_exception();
    }
    sending->done = true;
}

// Sends `request` on the run's context and waits for the reply. Nothing when
// the run was stopped first; the interrupted request is dropped with the
// context. Throws the client's error.
std::optional<net::Response> send(QueueRun& run, const util::StopToken& token, net::Request request)
{
    auto sending = std::make_shared<Sending>();
    asio::co_spawn(run.io, send_on_run(run.client, std::move(request), sending), asio::detached);
    // stop() asks the token first and then stops the context, so a stop that
    // lands before restart() is seen here and one after it ends run_one().
    run.io.restart();
    if (token.stop_requested())
        return std::nullopt;
    while (!sending->done && !run.io.stopped())
        run.io.run_one();
    if (!sending->done)
        return std::nullopt;
    if (sending->error)
        std::rethrow_exception(sending->error);
    return std::move(sending->response);
}

net::Request bridge_request(const CommandQueueState& state, std::string method, const char* kind,
    const std::string& id, const net::Timeouts& timeouts)
{
    net::Request request;
    request.method = std::move(method);
    request.url = net::make_url("https", state.endpoint.hue_ip, {"clip", "v2", "resource", kind, id});
    request.headers.push_back({"hue-application-key", state.endpoint.api_key});
    request.timeouts = timeouts;
    return request;
}

// The PUT of one change: true when the bridge accepted it, false otherwise,
// nothing when the run was stopped.
std::optional<bool> post(CommandQueueState& state, QueueRun& run, const util::StopToken& token, net::Request request,
    const Value& change)
{
    auto logger = state.log();
    try {
        request.content_type = "application/json";
        request.body = util::dump_json(change, {.compact = true, .ensure_ascii = false, .allow_nan = false});
        auto response = send(run, token, std::move(request));
        if (!response)
            return std::nullopt;
        if (response->status != 200)
            return false;
        Value reply = util::parse_json(response->body);
        if (!reply.is_object())
            throw BridgeDataError("the reply is not a JSON object");
        const Value& errors = member(reply, "errors");
        if (filled(errors)) {
            logger->warn("Failed to update API - returned errors: {}", util::to_str(errors));
            return false;
        }
        return true;
    } catch (const net::HttpError& e) {
        logger->warn("Request error updating API: {}", e.what());
    } catch (const std::exception& e) {
        logger->warn("Unexpected error updating API: {}", e.what());
    }
    return false;
}

// Reads the light back after its failed PUT and hands it to the refresh
// handler. False when the run was stopped.
bool refresh_light(CommandQueueState& state, QueueRun& run, const util::StopToken& token, const std::string& light_id)
{
    auto logger = state.log();
    try {
        auto response
            = send(run, token, bridge_request(state, "GET", "light", light_id, state.options.read_timeouts));
        if (!response)
            return false;
        if (response->status != 200)
            throw BridgeDataError("status " + std::to_string(response->status));
        Value reply = util::parse_json(response->body);
        if (!reply.is_object() || filled(member(reply, "errors")))
            throw BridgeDataError("the bridge answered with errors");
        Value event = Value::object();
        event["type"] = "update";
        event["data"] = member(reply, "data");
        std::vector<HueUpdate> updates = parse_update_event(event, logger);
        RefreshHandler handler;
        {
            std::lock_guard lock(state.mutex);
            handler = state.refresh;
        }
        if (token.stop_requested())
            return false;
        logger->info("Read light {} back from the bridge after its failed update", light_id);
        if (handler && !updates.empty())
            handler(std::move(updates));
    } catch (const std::exception& e) {
        logger->warn("Could not read light {} back from the bridge: {}", light_id, e.what());
    }
    return !token.stop_requested();
}

// Sends one pending change. False when the run was stopped.
bool execute_request(CommandQueueState& state, QueueRun& run, const util::StopToken& token, bool light,
    const std::string& id, const Value& change)
{
    auto logger = state.log();
    const char* kind = light ? "light" : "device";
    try {
        auto accepted = post(state, run, token, bridge_request(state, "PUT", kind, id, state.options.put_timeouts), change);
        if (!accepted)
            return false;
        if (*accepted) {
            logger->debug("Successfully updated {} {} with {}", kind, id, util::repr(change));
        } else {
            logger->warn("Failed to update {} {}", kind, id);
            // The device wrote the change into its cache when it was queued.
            if (light)
                return refresh_light(state, run, token, id);
        }
    } catch (const std::exception& e) {
        logger->error("Error executing {} request for {}: {}", kind, id, e.what());
    }
    return !token.stop_requested();
}

// The pacing of one run: after every burst of PUTs (counted over the whole
// run, not per batch) a pause of at least `pause`, and long enough that the
// burst and its pause together last `burst` × `pause`: three PUTs per 0.3 s,
// the ten a second the bridge takes, however fast it answers.
class Pacer {
public:
    explicit Pacer(const CommandQueueOptions& options)
        : m_burst(std::max(options.burst, 1))
        , m_pause(options.pause)
    {
    }

    // Before each PUT.
    void sending()
    {
        if (m_count == 0)
            m_burst_start = std::chrono::steady_clock::now();
    }

    // After each PUT, sent or failed. False when stopped during the pause.
    bool sent(const util::StopToken& token)
    {
        if (++m_count < m_burst)
            return true;
        m_count = 0;
        if (m_pause <= std::chrono::milliseconds::zero())
            return true;
        auto window_end = m_burst_start + m_pause * m_burst;
        auto wait = std::max<std::chrono::steady_clock::duration>(
            m_pause, window_end - std::chrono::steady_clock::now());
        return !token.wait_for(wait);
    }

private:
    const int m_burst;
    const std::chrono::milliseconds m_pause;
    int m_count = 0;
    std::chrono::steady_clock::time_point m_burst_start;
};

// The next change to send, taken out of the pending map: the light that has
// waited longest since it was last served (lights go in the order their
// changes became pending, and a light that is served queues behind the others
// with its next change: round robin), then devices the same way. Changes that
// arrive while a resource waits merge into its entry and go with it.
struct Turn {
    bool light = true;
    std::string id;
    Value change;
};

std::optional<Turn> take_turn(CommandQueueState& state)
{
    for (bool light : {true, false}) {
        Value& pending = light ? state.lights : state.devices;
        if (pending.empty())
            continue;
        auto first = pending.begin();
        Turn turn{light, first.key(), std::move(first.value())};
        pending.erase(first);
        return turn;
    }
    return std::nullopt;
}

void run_queue(const std::shared_ptr<CommandQueueState>& state, const std::shared_ptr<QueueRun>& run,
    const util::StopToken& token)
{
    Pacer pacer(state->options);
    while (!token.stop_requested()) {
        std::optional<Turn> turn;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock,
                [&] { return token.stop_requested() || !state->lights.empty() || !state->devices.empty(); });
            if (token.stop_requested())
                return;
            turn = take_turn(*state);
        }
        if (!turn)
            continue;
        try {
            pacer.sending();
            if (!execute_request(*state, *run, token, turn->light, turn->id, turn->change) || !pacer.sent(token))
                return;
        } catch (const std::exception& e) {
            // This change is dropped.
            state->log()->error("Error in Hue API processing: {}", e.what());
            if (token.wait_for(ERROR_PAUSE))
                return;
        }
    }
}

} // namespace

CommandQueue::CommandQueue(BridgeEndpoint endpoint, CommandQueueOptions options, std::shared_ptr<spdlog::logger> logger)
    : m_state(std::make_shared<CommandQueueState>())
{
    m_state->endpoint = std::move(endpoint);
    m_state->options = options;
    m_state->set_log(logger ? std::move(logger) : core::get_logger("device_manager_logger"));
}

CommandQueue::~CommandQueue()
{
    stop();
}

bool CommandQueue::queue_light_operation(const std::string& light_id, const Value& change)
{
    return queue_operation(true, light_id, change);
}

bool CommandQueue::queue_device_operation(const std::string& device_id, const Value& change)
{
    return queue_operation(false, device_id, change);
}

bool CommandQueue::queue_operation(bool light, const std::string& id, const Value& change)
{
    const char* kind = light ? "light" : "device";
    const char* failure = nullptr;
    bool merged = false;
    {
        std::lock_guard lock(m_state->mutex);
        Value& pending = light ? m_state->lights : m_state->devices;
        auto found = pending.find(id);
        if (!m_state->started) {
            failure = "the command queue has not been started";
        } else if (!change.is_object()) {
            failure = "the change is not a mapping";
        } else if (found != pending.end()) {
            // The newer colour form wins; other sections accumulate, each whole.
            if (light && change.contains("color"))
                found->erase("color_temperature");
            if (light && change.contains("color_temperature"))
                found->erase("color");
            for (const auto& [section, fields] : change.items())
                (*found)[section] = fields;
            merged = true;
        } else {
            pending[id] = change;
        }
    }
    auto logger = m_state->log();
    if (failure) {
        logger->error("Failed to queue {} operation: {}", kind, failure);
        return false;
    }
    logger->debug("{} {} operation for {}", merged ? "Merged" : "Queued new", kind, id);
    m_state->changed.notify_all();
    return true;
}

void CommandQueue::start()
{
    std::lock_guard control(m_control);
    auto run = std::make_shared<QueueRun>();
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->run)
            return;
        net::ClientOptions client_options;
        client_options.certificate_policy = m_state->endpoint.certificate_policy;
        run->client = net::make_http_client(run->io.get_executor(), client_options);
        m_state->run = run;
        m_state->started = true;
    }
    m_thread.start("HueCommandQueue",
        [state = m_state, run](util::StopToken token) { run_queue(state, run, token); });
    m_state->log()->debug("Started Hue API async processing task");
}

void CommandQueue::stop()
{
    std::lock_guard control(m_control);
    std::shared_ptr<QueueRun> run;
    {
        std::lock_guard lock(m_state->mutex);
        run = std::exchange(m_state->run, nullptr);
    }
    if (!run)
        return;
    m_thread.request_stop();
    {
        // The thread tests its token under this lock before it waits.
        std::lock_guard lock(m_state->mutex);
    }
    m_state->changed.notify_all();
    run->io.stop();
    if (m_thread.join_for(m_state->options.stop_timeout))
        m_state->log()->info("Stopped Hue API processing task");
    else
        m_state->log()->warn("The Hue command queue did not stop within {} ms", m_state->options.stop_timeout.count());
}

bool CommandQueue::running() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->run != nullptr;
}

void CommandQueue::set_refresh_handler(RefreshHandler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refresh = std::move(handler);
}

std::shared_ptr<spdlog::logger> CommandQueue::logger() const
{
    return m_state->log();
}

void CommandQueue::set_logger(std::shared_ptr<spdlog::logger> logger)
{
    m_state->set_log(logger ? std::move(logger) : core::get_logger("device_manager_logger"));
}

} // namespace corvanta::hue
