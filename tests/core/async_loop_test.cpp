/*
 * Checks the one background event loop that runs coroutines for ordinary threads. run_sync hands
 * over a coroutine and blocks for its result or error; fire_and_forget hands it over and returns a
 * future at once. Because one thread serves the queue in order, some tests use a later run_sync as
 * a barrier: when it returns, the job queued before it has run. The small coroutines take their
 * arguments by value, so these live in the coroutine frame and do not depend on the caller's
 * variables.
 */
#include "core/async_loop.h"

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvanta::core {
namespace {

namespace asio = boost::asio;

// Linux lists one folder per thread under /proc/self/task, with the thread's name in comm. Names
// are limited to 15 characters and "AsyncLoopThread" is exactly that long, so a longer name could
// not match here.
int count_threads_named(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        count += line == name;
    }
    return count;
}

asio::awaitable<int> answer(int value)
{
    co_return value * 2;
}

asio::awaitable<std::string> greet(std::string who)
{
    co_return "hello " + who;
}

asio::awaitable<void> set_flag(std::shared_ptr<std::atomic<bool>> flag)
{
    flag->store(true);
    co_return;
}

asio::awaitable<int> fail_with(std::string message)
{
    throw std::runtime_error(message);
    // Not reached, but co_return is what makes this function a coroutine; without it the error
    // would be thrown at the call, before the loop is involved.
    co_return 0;
}

asio::awaitable<bool> runs_on_loop_thread()
{
    co_return on_loop_thread();
}

TEST(AsyncLoop, run_sync_returns_the_coroutine_result)
{
    EXPECT_EQ(run_sync(answer(21)), 42);
    EXPECT_EQ(run_sync(greet("loop")), "hello loop");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    run_sync(set_flag(flag));
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(run_sync(runs_on_loop_thread()));
    EXPECT_FALSE(on_loop_thread());
}

TEST(AsyncLoop, run_sync_raises_the_coroutine_error_in_the_caller)
{
    try {
        run_sync(fail_with("device unreachable"));
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "device unreachable");
    }
    // The loop goes on after a failed coroutine.
    EXPECT_EQ(run_sync(answer(1)), 2);
}

asio::awaitable<std::string> nested_run_sync()
{
    try {
        // Waiting here would block the one thread that could run answer(1), so run_sync has to
        // refuse with a logic_error, whose text goes back to the test.
        run_sync(answer(1));
    } catch (const std::logic_error& e) {
        co_return e.what();
    }
    co_return "not refused";
}

TEST(AsyncLoop, run_sync_on_the_loop_thread_is_refused_instead_of_hanging)
{
    EXPECT_NE(run_sync(nested_run_sync()).find("AsyncLoopThread"), std::string::npos);
}

// Waits on a timer that only the test cancels, then reports 7.
asio::awaitable<int> wait_for_cancel(std::shared_ptr<asio::steady_timer> timer)
{
    try {
        // A cancelled wait ends by throwing system_error, which is the expected way out here.
        co_await timer->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
    co_return 7;
}

TEST(AsyncLoop, fire_and_forget_returns_before_the_coroutine_ends)
{
    auto timer = std::make_shared<asio::steady_timer>(get_loop(), std::chrono::hours(1));
    std::future<int> future = fire_and_forget(wait_for_cancel(timer));
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // A steady_timer must not be used from two threads at once, so the cancel runs on the loop.
    // Queued there, it also comes after the coroutine's start; a cancel before async_wait would
    // end nothing, and get would wait out the hour.
    asio::post(get_loop(), [timer] { timer->cancel(); });
    EXPECT_EQ(future.get(), 7);
}

TEST(AsyncLoop, dropped_future_neither_cancels_nor_stops_the_coroutine)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (void)fire_and_forget(set_flag(flag));
    run_sync(answer(0)); // queued behind it on the one loop thread
    EXPECT_TRUE(flag->load());
}

TEST(AsyncLoop, fire_and_forget_keeps_the_error_in_its_future)
{
    auto future = fire_and_forget(fail_with("kept"));
    EXPECT_THROW(future.get(), std::runtime_error);
}

// The shared vector needs no lock: the pushes happen on the loop thread, and the test reads it
// after the future is ready.
asio::awaitable<void> append(std::shared_ptr<std::vector<std::string>> order, std::string what)
{
    order->push_back(std::move(what));
    co_return;
}

asio::awaitable<std::future<void>> queue_behind_self(std::shared_ptr<std::vector<std::string>> order)
{
    order->push_back("first");
    std::future<void> later = fire_and_forget(append(order, "queued"));
    order->push_back("still first");
    // The future is returned, not waited for: waiting on the loop thread would keep the queued job
    // from starting.
    co_return later;
}

TEST(AsyncLoop, fire_and_forget_on_the_loop_queues_behind_the_current_job)
{
    auto order = std::make_shared<std::vector<std::string>>();
    run_sync(queue_behind_self(order)).get();
    EXPECT_EQ(*order, (std::vector<std::string>{"first", "still first", "queued"}));
}

TEST(AsyncLoop, an_error_escaping_a_job_is_logged_and_the_loop_goes_on)
{
    auto capture = testing::LogCapture::attach("async_loop");
    // A plain posted handler has no future to carry its error, so the exception leaves
    // io_context::run, which has to be entered again for the loop to go on.
    asio::post(get_loop(), [] { throw std::runtime_error("stray failure"); });
    EXPECT_EQ(run_sync(answer(5)), 10);
    EXPECT_TRUE(capture->contains("stray failure"));
}

TEST(AsyncLoop, many_threads_share_one_loop)
{
    constexpr int THREADS = 16;
    constexpr int CALLS = 200;
    std::atomic<long> sum{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < CALLS; ++i)
                sum += run_sync(answer(i));
        });
    for (auto& t : threads)
        t.join();
    // One thread adds 2 * (0 + ... + 199) = 200 * 199 = 39800, so 16 threads add 636800.
    EXPECT_EQ(sum.load(), long{THREADS} * CALLS * (CALLS - 1));
    EXPECT_EQ(count_threads_named("AsyncLoopThread"), 1);
}

// In a fresh process (the loop of this one may exist already): concurrent
// first calls create one loop, one thread and one debug line.
TEST(AsyncLoopDeathTest, concurrent_first_calls_create_one_loop)
{
    // The threadsafe style runs the test binary again for the child instead of merely forking, so
    // the child starts without a loop.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto capture = testing::LogCapture::attach("async_loop");
            constexpr int THREADS = 8;
            std::barrier gate(THREADS);
            std::vector<asio::io_context*> seen(THREADS);
            std::vector<std::thread> threads;
            for (int t = 0; t < THREADS; ++t)
                threads.emplace_back([&, t] {
                    // The barrier releases the eight threads together, so their calls to get_loop
                    // compete. Each thread writes its own slot of seen, which was sized
                    // beforehand, so no lock is needed.
                    gate.arrive_and_wait();
                    seen[t] = &get_loop();
                });
            for (auto& t : threads)
                t.join();
            bool same = true;
            for (auto* loop : seen)
                same = same && loop == seen[0];
            int lines = 0;
            for (const auto& line : capture->lines())
                lines += line.message == "Async event loop started on background thread";
            std::_Exit(same && lines == 1 && count_threads_named("AsyncLoopThread") == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace corvanta::core
