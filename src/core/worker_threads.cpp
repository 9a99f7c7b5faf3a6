#include "core/worker_threads.h"

#include <cstddef>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/named_thread.h"

namespace corvanta::core {

namespace asio = boost::asio;

namespace {

// Playback requests of a sound list hold a worker for as long as their sound
// plays, so the pool is wider than the work alone would need.
constexpr std::size_t WORKER_POOL_SIZE = 8;

// Never destroyed: the loop may hand work over until the process ends.
asio::thread_pool& database_worker()
{
    static asio::thread_pool* pool = [] {
        auto* created = new asio::thread_pool(1);
        asio::post(*created, [] { util::set_current_thread_name("DatabaseWorker"); });
        return created;
    }();
    return *pool;
}

asio::thread_pool& worker_pool()
{
    static auto* pool = new asio::thread_pool(WORKER_POOL_SIZE);
    return *pool;
}

asio::awaitable<void> call(std::function<void()> work, const char* thread_name)
{
    if (thread_name)
        util::set_current_thread_name(thread_name);
    work();
    co_return;
}

} // namespace

asio::awaitable<void> run_on_database_worker(std::function<void()> work)
{
    co_await asio::co_spawn(database_worker(), call(std::move(work), nullptr), asio::use_awaitable);
}

asio::awaitable<void> run_on_worker_pool(std::function<void()> work)
{
    co_await asio::co_spawn(worker_pool(), call(std::move(work), "LoopWorker"), asio::use_awaitable);
}

} // namespace corvanta::core
