#pragma once
// The one asynchronous loop of the process: a Boost.Asio io_context run by the
// thread "AsyncLoopThread". Device traffic, rule pipelines and action runs are
// coroutines (boost::asio::awaitable<T>) on it, one job at a time.
//
// The loop and its thread come into being at the first call of any function
// below and then run until the process ends; nothing stops or replaces them.
// The context is never destroyed and its thread never joined, so nothing the
// loop runs can delay the process's exit.
//
// All functions may be called from any thread. Coroutines handed over here must
// be coroutine functions taking their arguments by value (never a capturing
// lambda: its captures die before the coroutine runs).
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace corvanta::core {

// The loop itself, for callers that submit work and wait with a time-out of
// their own. Creates the loop and starts its thread on the first call.
boost::asio::io_context& get_loop();

// True on the loop's own thread.
bool on_loop_thread();

namespace detail {

// Queues `job` on the loop; it starts at a later turn of the loop, also when
// queued from the loop's own thread.
void spawn(boost::asio::awaitable<void> job);

// Throws std::logic_error when called on the loop's own thread.
void refuse_on_loop_thread(const char* operation);

// Hands the outcome of `coro` to a std::promise (fire_and_forget).
template <class T>
boost::asio::awaitable<void> settle(boost::asio::awaitable<T> coro, std::shared_ptr<std::promise<T>> promise)
{
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(coro);
            promise->set_value();
        } else {
            promise->set_value(co_await std::move(coro));
        }
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    promise->set_exception(std::move(error));
}

// The outcome of one run_sync, handed from the loop to the waiting caller. The
// caller moves the error out, so the error object is released on its thread.
template <class T>
struct Outcome {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
};

template <class T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> coro, std::shared_ptr<Outcome<T>> outcome)
{
    std::optional<typename Outcome<T>::Stored> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(coro);
            value.emplace();
        } else {
            value.emplace(co_await std::move(coro));
        }
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->error = std::move(error);
        outcome->done = true;
    }
    outcome->changed.notify_all();
}

} // namespace detail

// Hands `coro` to the loop and returns at once. The coroutine runs to its end
// whether or not the future is kept; its result or error is held only in the
// future, so a coroutine handed over this way deals with its own errors.
template <class T>
std::future<T> fire_and_forget(boost::asio::awaitable<T> coro)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    detail::spawn(detail::settle(std::move(coro), std::move(promise)));
    return future;
}

// Runs `coro` on the loop and blocks the caller, without a time-out, until it
// has ended; returns its result or throws its error in the caller. Called on
// the loop's own thread it would wait for ever, so it throws std::logic_error
// instead (code on the loop awaits the coroutine directly).
template <class T>
T run_sync(boost::asio::awaitable<T> coro)
{
    detail::refuse_on_loop_thread("run_sync");
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::spawn(detail::deliver(std::move(coro), outcome));
    std::unique_lock lock(outcome->mutex);
    outcome->changed.wait(lock, [&] { return outcome->done; });
    if (outcome->error) {
        std::exception_ptr error = std::move(outcome->error);
        lock.unlock();
        std::rethrow_exception(std::move(error));
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace corvanta::core
