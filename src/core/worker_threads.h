#pragma once
// The threads that take blocking work off the shared asynchronous loop, so
// that the loop never waits for a database or a sound card:
//   - the database worker: one thread, "DatabaseWorker", for database work
//     started from the loop; calls run one at a time, in the order handed over;
//   - the worker pool: a few threads, "LoopWorker", for other blocking calls
//     (playback requests, which may hold a thread while a sound plays).
// Like the loop, both come into being at their first use and run until the
// process ends; nothing stops or replaces them.
//
// A coroutine on the loop awaits run_on_…(work): `work` runs on that thread,
// the coroutine resumes on its own executor afterwards, and an error of `work`
// is thrown there. Any thread may hand work over.
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace corvanta::core {

boost::asio::awaitable<void> run_on_database_worker(std::function<void()> work);

boost::asio::awaitable<void> run_on_worker_pool(std::function<void()> work);

} // namespace corvanta::core
