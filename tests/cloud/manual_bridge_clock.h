#pragma once
// A BridgeClock that moves only when the test moves it. Waiters poll it every
// millisecond of real time; the test can see what they wait for and wait
// until every one of them has looked at the clock since it last moved.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "cloud/cloud_bridge_clock.h"

namespace corvanta::cloud::testing {

class ManualBridgeClock final : public BridgeClock {
public:
    using Millis = std::chrono::milliseconds;

    MonotonicTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, MonotonicTime deadline,
        const std::function<bool()>& done) override
    {
        std::list<Waiter>::iterator me;
        {
            std::lock_guard own(m_mutex);
            me = m_waiters.insert(m_waiters.end(), Waiter{deadline, m_generation});
        }
        for (;;) {
            std::uint64_t seen;
            MonotonicTime now;
            {
                std::lock_guard own(m_mutex);
                seen = m_generation;
                now = m_now;
            }
            bool finished = done();
            if (finished || now >= deadline) {
                std::lock_guard own(m_mutex);
                m_waiters.erase(me);
                return finished;
            }
            {
                std::lock_guard own(m_mutex);
                me->seen = seen;
            }
            changed.wait_for(lock, Millis(1));
        }
    }

    void advance(Millis step)
    {
        std::lock_guard lock(m_mutex);
        m_now += step;
        ++m_generation;
    }

    // Moves the clock in steps, letting `sleepers` waiters catch up after each.
    void advance_in_steps(Millis total, Millis step, std::size_t sleepers)
    {
        for (Millis done{0}; done < total; done += step) {
            advance(std::min(step, total - done));
            settle(sleepers);
        }
    }

    // Waits (real time, bounded) until at least `sleepers` threads wait and
    // each of them has seen the clock's current reading.
    bool settle(std::size_t sleepers, Millis limit = Millis(3000))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(m_mutex);
                std::size_t current = std::count_if(m_waiters.begin(), m_waiters.end(),
                    [&](const Waiter& w) { return w.seen == m_generation; });
                if (current >= sleepers)
                    return true;
            }
            std::this_thread::sleep_for(Millis(1));
        }
        return false;
    }

    // Waits (real time, bounded) until a thread waits exactly `length` from now.
    bool wait_for_pending(Millis length, Millis limit = Millis(3000))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(m_mutex);
                for (const auto& w : m_waiters)
                    if (w.deadline - m_now == length)
                        return true;
            }
            std::this_thread::sleep_for(Millis(1));
        }
        return false;
    }

private:
    struct Waiter {
        MonotonicTime deadline;
        std::uint64_t seen;
    };

    mutable std::mutex m_mutex;
    MonotonicTime m_now{};
    std::uint64_t m_generation = 0;
    std::list<Waiter> m_waiters;
};

} // namespace corvanta::cloud::testing
