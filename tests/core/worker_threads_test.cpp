/*
 * Checks on which thread each part of a handed-over piece of work runs, and where its error comes
 * out. A coroutine started with run_sync awaits a worker, and the work notes its thread or throws.
 * The test then looks at what the coroutine saw before, during and after the wait.
 */
#include "core/worker_threads.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "util/named_thread.h"

namespace corvanta::core {
namespace {

namespace asio = boost::asio;

// Where each step of one hand-over ran: before, inside and after the work.
struct Trace {
    // Steps are added from the loop thread and from a worker thread.
    std::mutex mutex;
    std::vector<std::string> steps;
    void add(const std::string& where)
    {
        std::lock_guard lock(mutex);
        steps.push_back(where);
    }
};

std::string here() { return on_loop_thread() ? "loop" : util::current_thread_name(); }

// The trace is taken by value, so the coroutine frame and the work each own a share and neither
// can outlive it.
asio::awaitable<void> hand_over(bool to_database, std::shared_ptr<Trace> trace)
{
    trace->add(here());
    std::function<void()> work = [trace] { trace->add(here()); };
    if (to_database)
        co_await run_on_database_worker(std::move(work));
    else
        co_await run_on_worker_pool(std::move(work));
    trace->add(here());
}

// For the database case the trace must read loop, DatabaseWorker, loop. The last entry shows that
// the code after co_await is not left running on the worker.
TEST(WorkerThreadsTest, work_leaves_the_loop_and_the_coroutine_comes_back)
{
    for (const auto& [to_database, worker] : {std::pair{true, "DatabaseWorker"}, std::pair{false, "LoopWorker"}}) {
        auto trace = std::make_shared<Trace>();
        run_sync(hand_over(to_database, trace));
        EXPECT_EQ(trace->steps, (std::vector<std::string>{"loop", worker, "loop"}));
    }
}

asio::awaitable<std::string> failing_work()
{
    // Thrown on the worker, the exception has to cross back to the awaiting coroutine to reach the
    // handler below.
    std::function<void()> work = [] { throw std::runtime_error("disk full"); };
    try {
        co_await run_on_database_worker(std::move(work));
    } catch (const std::runtime_error& error) {
        // The suffix records the resuming thread, so one string proves both that the message
        // survived and that the handler runs on the loop.
        co_return std::string(error.what()) + (on_loop_thread() ? " on the loop" : " elsewhere");
    }
    co_return "no error";
}

TEST(WorkerThreadsTest, an_error_of_the_work_is_thrown_in_the_coroutine)
{
    EXPECT_EQ(run_sync(failing_work()), "disk full on the loop");
}

} // namespace
} // namespace corvanta::core
