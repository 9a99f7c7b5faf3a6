/*
 * Runs delayed one-shot tasks on one named thread and builds a burst-collapsing debouncer on top
 * of it. The task map, the running flag and a generation counter sit in a block that the thread
 * co-owns; scheduling, cancelling and stopping change them under its mutex, then wake the waiting
 * loop. start() must come before schedule(), which drops tasks while stopped. The debouncer locks
 * its own mutex first and the timer's second, so a task must run with the timer's released.
 */
#include "cloud/snapshot_timers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>

#include <spdlog/logger.h>

#include "core/logger.h"

namespace corvanta::cloud {

struct TimerThread::Shared {
    explicit Shared(std::shared_ptr<BridgeClock> c)
        : clock(std::move(c))
    {
    }

    struct Task {
        MonotonicTime due;
        std::function<void()> run;
    };

    std::shared_ptr<BridgeClock> clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Id, Task> tasks;
    Id next_id = 1;
    std::uint64_t generation = 0; // bumped by every change the thread must see
    bool running = false;

    void loop(const util::StopToken& stop)
    {
        std::unique_lock lock(mutex);
        while (!stop.stop_requested() && running) {
            // On equal deadlines min_element keeps the first in map order, which is the lower id,
            // so such tasks run in the order they were scheduled.
            auto next = std::min_element(tasks.begin(), tasks.end(),
                [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
            MonotonicTime now = clock->now();
            if (next != tasks.end() && next->second.due <= now) {
                // The task leaves the map before it runs, so a cancel() for its id from here on
                // finds nothing and the run goes ahead.
                auto task = std::move(next->second.run);
                tasks.erase(next);
                lock.unlock();
                try {
                    task();
                } catch (const std::exception& error) {
                    core::get_logger("cloud_sync")->error("Snapshot timer task failed: {}", error.what());
                }
                lock.lock();
                continue;
            }
            MonotonicTime until = next != tasks.end() ? next->second.due : now + std::chrono::hours(1);
            // Read while the lock is held, so a later change shows as a different number and ends
            // the wait, for example when a new task is due sooner.
            std::uint64_t seen = generation;
            clock->wait_until(lock, changed, until,
                [&] { return generation != seen || !running || stop.stop_requested(); });
        }
    }
};

TimerThread::TimerThread(std::shared_ptr<BridgeClock> clock, std::string name)
    : m_shared(std::make_shared<Shared>(std::move(clock)))
    , m_name(std::move(name))
{
}

TimerThread::~TimerThread()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->running = false;
        m_shared->tasks.clear();
        ++m_shared->generation;
    }
    m_shared->changed.notify_all();
}

void TimerThread::start()
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->running && m_thread.is_alive())
            return;
        m_shared->running = true;
        ++m_shared->generation;
    }
    m_thread.start(m_name, [shared = m_shared](util::StopToken stop) { shared->loop(stop); });
}

void TimerThread::stop(Millis wait)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->running = false;
        m_shared->tasks.clear();
        ++m_shared->generation;
    }
    m_shared->changed.notify_all();
    m_thread.stop_and_join_for(wait);
}

TimerThread::Id TimerThread::schedule(Millis delay, std::function<void()> task)
{
    Id id;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->running)
            return 0;
        // Ids count up from 1, which leaves 0 free to mean that nothing is scheduled, here and in
        // the debouncer.
        id = m_shared->next_id++;
        m_shared->tasks.emplace(id, Shared::Task{m_shared->clock->now() + delay, std::move(task)});
        ++m_shared->generation;
    }
    m_shared->changed.notify_all();
    return id;
}

void TimerThread::cancel(Id id)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->tasks.erase(id) == 0)
            return;
        ++m_shared->generation;
    }
    m_shared->changed.notify_all();
}

SnapshotDebouncer::SnapshotDebouncer(TimerThread& timers, std::shared_ptr<BridgeClock> clock, Millis delay,
    Millis max_wait, std::function<void()> callback)
    : m_timers(timers)
    , m_clock(std::move(clock))
    , m_delay(delay)
    , m_max_wait(max_wait)
    , m_callback(std::make_shared<const std::function<void()>>(std::move(callback)))
{
}

void SnapshotDebouncer::trigger()
{
    std::lock_guard lock(m_state->mutex);
    MonotonicTime now = m_clock->now();
    if (!m_state->first_call)
        m_state->first_call = now;
    if (m_state->timer != 0)
        m_timers.cancel(m_state->timer);
    auto elapsed = std::chrono::duration_cast<Millis>(now - *m_state->first_call);
    // With a delay of 500 ms and a ceiling of 2000 ms, a trigger 1800 ms into the burst waits
    // min(500, 200) = 200 ms; at 2300 ms the remainder is negative and becomes 0.
    Millis wait = std::min(m_delay, std::max(Millis(0), m_max_wait - elapsed));
    std::uint64_t serial = ++m_state->serial;
    // A run the timer thread has already taken can't be cancelled. Its older serial then keeps it
    // from clearing the newer trigger's fields, though its callback still runs.
    m_state->timer = m_timers.schedule(wait, [state = m_state, callback = m_callback, serial] {
        {
            std::lock_guard fire_lock(state->mutex);
            if (state->serial == serial) { // no trigger came after this run was planned
                state->first_call.reset();
                state->timer = 0;
            }
        }
        (*callback)();
    });
}

void SnapshotDebouncer::cancel()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->timer != 0) {
        m_timers.cancel(m_state->timer);
        m_state->timer = 0;
    }
    m_state->first_call.reset();
}

} // namespace corvanta::cloud
