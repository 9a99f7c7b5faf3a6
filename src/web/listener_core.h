#pragma once
// The parts of one HTTP listener that its network thread, its serving thread
// and every connection share; private to the listener's own files
// (http_listener.cpp, request_reader.cpp, answer_writer.cpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "web/body_spool.h"
#include "web/connection_admission.h"
#include "web/error_pages.h"
#include "web/http_listener.h"
#include "web/rate_window.h"

namespace corvanta::web::listener {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// The read buffer holds a whole head at most; a body passes through it.
inline constexpr std::size_t READ_BUFFER_BYTES = HttpListener::MAX_HEADER_BYTES + 8 * 1024;

struct Connection {
    explicit Connection(tcp::socket socket)
        : stream(std::move(socket))
    {
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer{READ_BUFFER_BYTES};
    std::string remote_addr;
    int remote_port = 0;
    Clock::time_point opened = Clock::now();
    Phase phase = Phase::HEAD;
    Clock::time_point phase_start = opened;
    // WRITING: when the socket last took a byte of the answer.
    Clock::time_point progressed = opened;
    // BODY: the body's bytes over the recent window.
    std::optional<RateWindow> body_window;

    void enter(Phase next)
    {
        phase = next;
        phase_start = Clock::now();
        progressed = phase_start;
        body_window.reset();
    }
    // What admission needs to know of this connection at `now`.
    ConnectionView view(Clock::time_point now)
    {
        ConnectionView seen{phase, opened, 0, remote_addr, phase == Phase::HEAD && input_waiting()};
        if (phase == Phase::BODY && body_window) {
            seen.rate = body_window->rate(now);
            seen.keeps_rate = body_window->keeps_rate(now);
        }
        if (phase == Phase::WRITING)
            seen.since_progress = now - progressed;
        return seen;
    }
    // Whether bytes have arrived that the connection has not read from the
    // socket yet (a part of a head already read does not count: a client
    // that sends a head slowly is not under way).
    bool input_waiting()
    {
        error_code ec;
        return stream.socket().available(ec) > 0 && !ec;
    }
    void close()
    {
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }
};

// An event loop whose unrun handlers can be destroyed before the loop is:
// the handlers (coroutines among them) hold the Core that holds the loop.
class Loop : public asio::io_context {
public:
    using io_context::io_context;
    // Destroys every handler still queued; the loop never runs again.
    void drop_pending()
    {
        shutdown();
        destroy();
    }
};

// The listener's shared part: whatever runs later holds it.
struct Core {
    explicit Core(HttpListener::Options o)
        : options(std::move(o))
        , bodies(std::make_shared<BodyBudget>(options.max_bodies_in_flight))
    {
    }

    HttpListener::Options options;
    std::shared_ptr<BodyBudget> bodies;
    Loop network{1};
    Loop serving{1};
    std::optional<tcp::acceptor> acceptor{std::in_place, network};
    std::list<std::weak_ptr<Connection>> connections; // network thread only
    std::size_t turned_away = 0;                       // connections being told "busy"; network thread only
    bool trim_pending = false;                         // network thread only
    std::atomic<bool> loop_ended{false};
    std::atomic<int> loops_running{0};
    std::atomic<bool> dropped{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> failure_told{false};

    // Ends the loop by a failure: is_running() turns false and on_error hears it once.
    void fail(const std::string& error)
    {
        loop_ended = true;
        if (!stop_requested && !failure_told.exchange(true) && options.on_error)
            options.on_error(error);
    }
};

// The bytes a body of `bytes` holds in the bodies' budget: none while it is
// small enough to be kept in memory (the cap on connections bounds those).
inline std::uint64_t budgeted_bytes(std::uint64_t bytes)
{
    return bytes > HttpListener::MEMORY_BODY_BYTES ? bytes : 0;
}

// An answer and whether its body is left out (HEAD).
struct Answer {
    Response response = error_page(500);
    bool head_only = false;
};

// Runs `work` on the serving thread; the awaiting coroutine resumes on its
// own executor with the result. Should the serving loop be stopped first, the
// coroutine is destroyed with the loop instead.
template <class Work>
auto on_serving_thread(asio::io_context& serving, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
        [&serving](auto handler, Work job) {
            asio::post(serving, [handler = std::move(handler), job = std::move(job)]() mutable {
                // The coroutine must resume on its own thread whatever happens
                // here; a failed job gives the result's default (a 500 answer).
                Result result;
                try {
                    result = job();
                } catch (const std::exception&) {
                }
                const auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        asio::use_awaitable, std::move(work));
}

} // namespace corvanta::web::listener
