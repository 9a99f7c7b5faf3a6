#pragma once
// The timers behind the cloud bridge's unasked snapshots: one thread that runs
// one-shot tasks at their time on a BridgeClock, and the debouncer that
// collapses a burst of device changes into one snapshot.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/cloud_bridge_clock.h"
#include "util/named_thread.h"

namespace corvanta::cloud {

// One-shot tasks run in deadline order on a named thread of their own. A task
// runs outside every lock and may schedule or cancel tasks. Tasks scheduled
// while stopped are dropped.
//
// Threads: every method from any thread. stop() called on the timer thread
// itself does not wait for it.
class TimerThread {
public:
    using Id = std::uint64_t;
    using Millis = std::chrono::milliseconds;

    TimerThread(std::shared_ptr<BridgeClock> clock, std::string name);
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Starts the thread (no-op while it runs).
    void start();
    // Drops every pending task and ends the thread, waiting up to `wait`.
    void stop(Millis wait);

    // Runs `task` once `delay` has passed; 0 when stopped.
    Id schedule(Millis delay, std::function<void()> task);
    // Drops the pending task; no-op when it ran or is running.
    void cancel(Id id);

    struct Shared; // the .cpp file's own; also held by the thread

private:
    std::shared_ptr<Shared> m_shared;
    std::string m_name;
    util::NamedThread m_thread;
};

// A trailing-edge debouncer with a ceiling: the callback runs `delay` after
// the last trigger of a burst, but never later than `max_wait` after its first
// trigger. The callback runs on the timer thread, outside the lock, so a
// trigger during it opens a new burst at once.
class SnapshotDebouncer {
public:
    using Millis = std::chrono::milliseconds;

    SnapshotDebouncer(TimerThread& timers, std::shared_ptr<BridgeClock> clock, Millis delay, Millis max_wait,
        std::function<void()> callback);

    void trigger();
    // Drops a pending run and closes the burst.
    void cancel();

private:
    // Shared with the pending task, which may outlive a trigger's lock.
    struct State {
        std::mutex mutex;
        std::optional<MonotonicTime> first_call;
        TimerThread::Id timer = 0;
        std::uint64_t serial = 0; // of the latest scheduled run
    };

    TimerThread& m_timers;
    std::shared_ptr<BridgeClock> m_clock;
    Millis m_delay;
    Millis m_max_wait;
    std::shared_ptr<const std::function<void()>> m_callback;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace corvanta::cloud
