#include "web/http_listener.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/named_thread.h"
#include "web/answer_writer.h"
#include "web/request_reader.h"

namespace corvanta::web {

using namespace listener;

namespace {

// A listener left idle this long gives freed memory back to the system.
constexpr std::chrono::milliseconds TRIM_DELAY{1000};
// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
// Seconds a client is asked to wait when the bodies in flight fill the budget.
constexpr const char* BODIES_RETRY_AFTER = "5";

// The methods the views answer; any other is refused with 400.
bool is_served_method(std::string_view method)
{
    for (const char* served : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        if (method == served)
            return true;
    return false;
}

// ---- on the serving thread ------------------------------------------------

Answer observed(Core& core, const Request& request, Response response)
{
    Answer answer{std::move(response), request.method == "HEAD"};
    if (core.options.observer) {
        std::uint64_t bytes = 0;
        if (!answer.head_only)
            bytes = answer.response.file ? answer.response.file->size : answer.response.body.size();
        try {
            core.options.observer(request, answer.response.status, bytes);
        } catch (const std::exception&) {
            // a failing access line never costs the answer
        }
    }
    return answer;
}

// What follows a request's head: an answer already, or the body to read
// within `body_limit`.
struct Decision {
    std::optional<Answer> answer = Answer{};
    std::uint64_t body_limit = 0;
};

Decision decide(Core& core, Request request, const RequestHead& head)
{
    const auto& options = core.options;
    if (options.screen) {
        std::optional<Response> early;
        try {
            early = options.screen(request);
        } catch (const std::exception&) {
            early = error_page(500);
        }
        if (early)
            return {observed(core, request, std::move(*early))};
    }
    // Nothing is ever inflated: a compressed body could be any size.
    if (request.headers.contains("Content-Encoding"))
        return {observed(core, request, error_page(415))};
    std::uint64_t limit = HttpListener::SMALL_BODY_BYTES;
    if (options.body_limit) {
        try {
            limit = options.body_limit(request);
        } catch (const std::exception&) {
            // the small limit stands
        }
    }
    if (head.framing == BodyFraming::LENGTH && head.content_length > limit)
        return {observed(core, request, error_page(413))};
    return {std::nullopt, limit};
}

Answer handle(Core& core, Request request)
{
    Response response;
    try {
        response = core.options.handler(request);
    } catch (const std::exception&) {
        response = error_page(500);
    }
    return observed(core, request, std::move(response));
}

// ---- on the network thread ------------------------------------------------

Response refusal_page(int status)
{
    Response page = error_page(status);
    if (status == 503)
        page.headers.set("Retry-After", BODIES_RETRY_AFTER);
    return page;
}

// Refuses a request whose head is known; observed on the serving thread like every answer.
asio::awaitable<void> refuse(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection, Request head, int status)
{
    auto observing = [core, head = std::move(head), status]() { return observed(*core, head, refusal_page(status)); };
    Answer refused = co_await on_serving_thread(core->serving, std::move(observing));
    co_await send_answer(std::move(core), std::move(connection), std::move(refused));
}

asio::awaitable<void> exchange(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    const auto& options = core->options;
    HeadRead read = co_await read_head(*connection, options);
    if (!read.read)
        co_return;
    auto& parse = read.parse;
    if (parse.status == 0 && !is_served_method(parse.head->method))
        parse.status = 400;
    // (g++ 12 destroys a temporary of a co_await's full-expression twice:
    // every argument below is a named object.)
    if (parse.status != 0) {
        if (parse.head) {
            Request refused = request_from(*parse.head, *connection, options.kind);
            co_await refuse(core, connection, std::move(refused), parse.status);
        } else {
            Answer refused{error_page(parse.status), false};
            co_await send_answer(core, connection, std::move(refused));
        }
        co_return;
    }
    const RequestHead& head = *parse.head;

    connection->enter(Phase::WAITING);
    auto screening = [core, request = request_from(head, *connection, options.kind), head]() mutable {
        return decide(*core, std::move(request), head);
    };
    Decision decision = co_await on_serving_thread(core->serving, std::move(screening));
    if (decision.answer) {
        co_await send_answer(core, connection, std::move(*decision.answer));
        co_return;
    }

    // A body too large for memory is held in the budget from before its
    // first byte (a length) or as it arrives (chunked) until the request is
    // done; a small one neither waits for the budget nor counts against it.
    auto reservation = core->bodies->open();
    if (head.framing == BodyFraming::LENGTH && !reservation->grow(budgeted_bytes(head.content_length))) {
        Request refused = request_from(head, *connection, options.kind);
        co_await refuse(core, connection, std::move(refused), 503);
        co_return;
    }
    BodyRead body = co_await read_body(*connection, *core, head, decision.body_limit, *reservation);
    if (body.status < 0)
        co_return;
    if (body.status > 0) {
        Request refused = request_from(head, *connection, options.kind);
        co_await refuse(core, connection, std::move(refused), body.status);
        co_return;
    }

    Request request = request_from(head, *connection, options.kind);
    request.body = std::move(body.memory);
    request.body_file = std::move(body.file);
    request.body_hold = std::move(reservation);
    connection->buffer.clear();
    connection->buffer.shrink_to_fit();
    connection->enter(Phase::WAITING);
    auto handling = [core, request = std::move(request)]() mutable { return handle(*core, std::move(request)); };
    Answer answer = co_await on_serving_thread(core->serving, std::move(handling));
    co_await send_answer(core, connection, std::move(answer));
}

std::size_t open_connections(Core& core)
{
    core.connections.remove_if([](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    return core.connections.size();
}

// After an attack the freed buffers would stay with the allocator: once the
// listener has been idle a moment, they go back to the system.
asio::awaitable<void> give_back_memory(std::shared_ptr<Core> core)
{
    asio::steady_timer idle(core->network, TRIM_DELAY);
    error_code ec;
    co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    core->trim_pending = false;
    if (!ec && open_connections(*core) == 0)
        ::malloc_trim(0);
}

void after_connection(const std::shared_ptr<Core>& core)
{
    if (!core->stop_requested && !core->trim_pending && open_connections(*core) == 0) {
        core->trim_pending = true;
        asio::co_spawn(core->network, give_back_memory(core), asio::detached);
    }
}

asio::awaitable<void> run_connection(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    try {
        co_await exchange(core, connection);
    } catch (const std::exception&) {
        // out of memory or a broken socket: this connection ends, the listener goes on
    }
    connection->close();
    connection.reset();
    after_connection(core);
}

// Tells a connection that there is no room now; these are few and short.
asio::awaitable<void> turn_away(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection)
{
    ++core->turned_away;
    try {
        co_await send_busy(core, connection);
    } catch (const std::exception&) {
    }
    connection->close();
    --core->turned_away;
}

// Whether a connection from `address` may be served: makes room by closing
// the least useful connection when needed. False: no room now.
bool make_room(Core& core, std::string_view address)
{
    open_connections(core);
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Connection>> open;
    std::vector<ConnectionView> views;
    open.reserve(core.connections.size());
    views.reserve(core.connections.size());
    for (const auto& weak : core.connections) {
        auto connection = weak.lock();
        if (!connection)
            continue;
        views.push_back(connection->view(now));
        open.push_back(std::move(connection));
    }
    const AdmissionLimits limits{core.options.max_connections, core.options.max_per_address};
    const Admission admission = admit(views, address, limits);
    if (admission.kind == Admission::BUSY)
        return false;
    if (admission.kind == Admission::EVICT) {
        const auto victim = open[admission.victim];
        victim->close();
        core.connections.remove_if([&victim](const std::weak_ptr<Connection>& weak) {
            const auto held = weak.lock();
            return !held || held == victim;
        });
    }
    return true;
}

bool transient_accept_error(const error_code& ec)
{
    const int code = ec.value();
    return ec.category() == asio::error::get_system_category()
        && (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM || code == ECONNABORTED
            || code == EINTR || code == EPROTO || code == EPERM);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Core> core)
{
    asio::steady_timer pause(core->network);
    while (!core->stop_requested) {
        tcp::socket socket(core->network);
        error_code ec;
        co_await core->acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (core->stop_requested || ec == asio::error::operation_aborted)
            co_return;
        if (ec) {
            if (!transient_accept_error(ec)) {
                core->fail("the listening socket failed: " + ec.message());
                co_return;
            }
            pause.expires_after(ACCEPT_RETRY);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        auto connection = std::make_shared<Connection>(std::move(socket));
        const auto remote = connection->stream.socket().remote_endpoint(ec);
        if (ec) {
            connection->close();
            continue;
        }
        connection->remote_addr = remote.address().to_string();
        connection->remote_port = remote.port();
        if (!make_room(*core, connection->remote_addr)) {
            // Told to come back, unless even those answers are too many.
            if (core->turned_away < std::max<std::size_t>(1, core->options.max_connections))
                asio::co_spawn(core->network, turn_away(core, std::move(connection)), asio::detached);
            else
                connection->close();
            continue;
        }
        core->connections.push_back(connection);
        asio::co_spawn(core->network, run_connection(core, std::move(connection)), asio::detached);
    }
}

// Closes the listening socket and every connection (network thread, or any
// thread once nothing runs the network loop).
void close_all(Core& core)
{
    error_code ignored;
    if (core.acceptor)
        core.acceptor->close(ignored);
    for (const auto& weak : core.connections)
        if (auto connection = weak.lock())
            connection->close();
    core.connections.clear();
}

// Once stopped and with neither loop running, breaks the cycle of the Core
// and its queued handlers: closes everything and destroys what never ran
// (the bodies of requests under way go with them).
void drop_when_done(Core& core)
{
    if (!core.stop_requested || core.loops_running != 0 || core.dropped.exchange(true))
        return;
    close_all(core);
    core.acceptor.reset();
    core.serving.drop_pending(); // its coroutines own connections of the network loop
    core.network.drop_pending();
}

// The body of both threads: runs `loop` until it is stopped.
void run_loop(Core& core, Loop& loop)
{
    {
        auto busy = asio::make_work_guard(loop);
        try {
            loop.run();
        } catch (const std::exception& error) {
            core.fail(error.what());
        }
    }
    core.loop_ended = true;
    --core.loops_running;
    drop_when_done(core);
}

} // namespace

struct HttpListener::State : Core {
    using Core::Core;

    bool started = false;
    util::NamedThread network_thread;
    util::NamedThread serving_thread;
};

HttpListener::HttpListener(Options options)
    : m_state(std::make_shared<State>(std::move(options)))
{
    State& state = *m_state;
    const auto& host = state.options.host;
    const std::string where = host + (state.options.port == 0 ? "" : ":" + std::to_string(state.options.port));
    error_code ec;
    const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec)
        throw BindError("cannot listen on " + where + ": not an address");
    if (state.options.port < 0 || state.options.port > 65535)
        throw BindError("cannot listen on " + where + ": no such port");
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(state.options.port));
    auto& acceptor = *state.acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        // Address reuse for a quick restart, but no port sharing (no SO_REUSEPORT).
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        throw BindError("cannot listen on " + where + ": " + ec.message());
    }
    m_port = acceptor.local_endpoint().port();
}

HttpListener::~HttpListener()
{
    stop(std::chrono::milliseconds(0));
}

void HttpListener::start()
{
    State& state = *m_state;
    if (state.started)
        return;
    state.started = true;
    if (!state.options.spool_folder.empty())
        clear_spool_folder(state.options.spool_folder);
    const std::shared_ptr<Core> core = m_state;
    asio::co_spawn(core->network, accept_loop(core), asio::detached);
    core->loops_running = 2;
    state.network_thread.start(state.options.thread_name + "Net", [core](util::StopToken) { run_loop(*core, core->network); });
    state.serving_thread.start(state.options.thread_name, [core](util::StopToken) { run_loop(*core, core->serving); });
}

bool HttpListener::is_running() const
{
    return m_state->started && !m_state->loop_ended;
}

bool HttpListener::was_started() const
{
    return m_state->started;
}

bool HttpListener::stop(std::chrono::milliseconds wait)
{
    State& state = *m_state;
    if (!state.started) {
        // Bound but never served: nothing runs, close here.
        close_all(state);
        return true;
    }
    const auto deadline = Clock::now() + wait;
    if (!state.stop_requested.exchange(true)) {
        const std::shared_ptr<Core> core = m_state;
        asio::post(core->network, [core] {
            close_all(*core);
            core->network.stop();
        });
        // A request under way finishes; nothing after it starts.
        state.serving.stop();
    }
    const auto left = [&deadline] { return std::max(deadline - Clock::now(), Clock::duration::zero()); };
    const bool network_ended = state.network_thread.join_for(left());
    const bool serving_ended = state.serving_thread.join_for(left());
    drop_when_done(state); // for loops that had ended before the stop
    return network_ended && serving_ended;
}

} // namespace corvanta::web
