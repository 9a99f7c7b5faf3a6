#include "core/async_loop.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "util/error_text.h"
#include "util/named_thread.h"

namespace corvanta::core {

namespace {

constexpr const char* THREAD_NAME = "AsyncLoopThread";

std::atomic<boost::asio::io_context*> g_loop{nullptr};
std::mutex g_create_mutex;
thread_local bool t_on_loop_thread = false;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("async_loop");
}

// Body of "AsyncLoopThread". An error escaping a handler leaves run(); it is
// logged and the loop goes on with the next handler.
void run_loop(boost::asio::io_context* loop)
{
    util::set_current_thread_name(THREAD_NAME);
    t_on_loop_thread = true;
    for (;;) {
        try {
            loop->run();
            return; // only when something stopped the context
        } catch (...) {
            logger()->error("Unhandled error in async loop job: {}", util::error_text(std::current_exception()));
        }
    }
}

} // namespace

// The loop's work guard, reachable for the life of the process.
void* g_work_guard = nullptr;

boost::asio::io_context& get_loop()
{
    if (auto* loop = g_loop.load(std::memory_order_acquire))
        return *loop;

    std::lock_guard lock(g_create_mutex);
    if (auto* loop = g_loop.load(std::memory_order_acquire))
        return *loop;

    // Never destroyed: threads may use the loop until the process ends. The
    // work guard keeps run() going while the queue is empty.
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    auto* loop = new boost::asio::io_context();
    auto* guard = new WorkGuard(loop->get_executor());
    try {
        std::thread thread(run_loop, loop);
        // Named here too, so the name is in place when get_loop returns.
        pthread_setname_np(thread.native_handle(), util::os_thread_name(THREAD_NAME).c_str());
        thread.detach();
    } catch (...) {
        // Nothing was published, so the next call tries again.
        delete guard;
        delete loop;
        throw;
    }
    // Kept reachable on purpose: the guard lives as long as the process.
    g_work_guard = guard;
    g_loop.store(loop, std::memory_order_release);
    logger()->debug("Async event loop started on background thread");
    return *loop;
}

bool on_loop_thread()
{
    return t_on_loop_thread;
}

namespace detail {

void spawn(boost::asio::awaitable<void> job)
{
    auto& loop = get_loop();
    auto report = [](std::exception_ptr error) {
        if (error)
            logger()->error("Unhandled error in async loop job: {}", util::error_text(error));
    };
    if (!t_on_loop_thread) {
        boost::asio::co_spawn(loop, std::move(job), report);
        return;
    }
    // co_spawn would start the job inline on the loop's own thread; queue it
    // behind the current job instead.
    boost::asio::post(loop, [&loop, job = std::move(job), report]() mutable {
        boost::asio::co_spawn(loop, std::move(job), report);
    });
}

void refuse_on_loop_thread(const char* operation)
{
    if (t_on_loop_thread)
        throw std::logic_error(std::string(operation) + " called on " + THREAD_NAME +
                               ": it would wait for ever; await the coroutine instead");
}

} // namespace detail

} // namespace corvanta::core
