#pragma once
// What the evaluator and manager tests share: delay conditions on simulated
// time, and ways to let the shared loop finish what it was handed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/async_loop.h"
#include "rules/evaluator.h"
#include "support/fake_clock.h"

namespace corvanta::rules::testing {

// Delays that end only when the test moves the clock past them. A wait
// cancelled by its task ends at once, as a real one does.
class SimulatedDelays final : public DelayTimer {
public:
    explicit SimulatedDelays(corvanta::testing::FakeClock& clock)
        : m_shared(std::make_shared<Shared>(clock))
    {
    }

    boost::asio::awaitable<void> wait(std::chrono::microseconds duration) override
    {
        return wait_on(m_shared, duration);
    }

    // Moves the clock on by `by` and wakes, in deadline order, every wait that
    // has come due; the woken evaluations resume on the loop afterwards.
    void advance(std::chrono::microseconds by)
    {
        core::run_sync(advance_on_loop(m_shared, by));
    }

    // As advance, from a job already running on the loop: the woken
    // evaluations resume after that job.
    void advance_here(std::chrono::microseconds by) { advance_now(*m_shared, by); }

    // Waits (bounded by real time) until `count` waits are pending; false on time-out.
    bool wait_for_pending(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_shared->mutex);
        return m_shared->changed.wait_for(lock, limit, [&] { return m_shared->entries.size() == count; });
    }

    std::size_t pending() const
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->entries.size();
    }

private:
    struct Entry {
        explicit Entry(const boost::asio::any_io_executor& executor)
            : timer(executor, boost::asio::steady_timer::time_point::max())
        {
        }
        boost::asio::steady_timer timer; // used on the loop only
        core::MonotonicTime deadline{};
        bool fired = false; // set on the loop only
    };
    struct Shared {
        explicit Shared(corvanta::testing::FakeClock& clock)
            : clock(clock)
        {
        }
        corvanta::testing::FakeClock& clock;
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    static boost::asio::awaitable<void> wait_on(std::shared_ptr<Shared> shared, std::chrono::microseconds duration)
    {
        auto executor = co_await boost::asio::this_coro::executor;
        if (duration <= std::chrono::microseconds::zero()) {
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
            co_return;
        }
        auto entry = std::make_shared<Entry>(executor);
        {
            std::lock_guard lock(shared->mutex);
            entry->deadline = shared->clock.monotonic_now() + duration;
            shared->entries.push_back(entry);
        }
        shared->changed.notify_all();
        boost::system::error_code ignored;
        co_await entry->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        {
            std::lock_guard lock(shared->mutex);
            std::erase(shared->entries, entry);
        }
        shared->changed.notify_all();
        if (!entry->fired)
            throw boost::system::system_error(boost::asio::error::operation_aborted);
    }

    static boost::asio::awaitable<void> advance_on_loop(std::shared_ptr<Shared> shared, std::chrono::microseconds by)
    {
        advance_now(*shared, by);
        co_return;
    }

    static void advance_now(Shared& shared, std::chrono::microseconds by)
    {
        shared.clock.advance(by);
        std::vector<std::shared_ptr<Entry>> due;
        {
            std::lock_guard lock(shared.mutex);
            const auto now = shared.clock.monotonic_now();
            for (const auto& entry : shared.entries) {
                if (!entry->fired && entry->deadline <= now)
                    due.push_back(entry);
            }
        }
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
        for (const auto& entry : due) {
            entry->fired = true;
            entry->timer.cancel();
        }
    }

    std::shared_ptr<Shared> m_shared;
};

inline boost::asio::awaitable<void> nothing()
{
    co_return;
}

// Runs `job` on the loop and waits for it.
inline void on_loop(std::function<void()> job)
{
    std::promise<void> done;
    boost::asio::post(core::get_loop(), [&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

// Lets the loop run what was queued on it, and what that queued in turn, a
// few rounds deep (a cancelled wait takes two rounds to end its evaluation).
inline void drain_loop(int rounds = 8)
{
    for (int i = 0; i < rounds; ++i)
        core::run_sync(nothing());
}

} // namespace corvanta::rules::testing
