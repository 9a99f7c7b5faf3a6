#pragma once
// A manual-reset event: once set it stays set, releasing every waiter, until
// clear() is called. Any thread may call any method. Not copyable or movable;
// share it by reference or through a shared_ptr.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/wait_duration.h"

namespace corvanta::util {

class ManualResetEvent {
public:
    ManualResetEvent() = default;
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    // Sets the event and wakes every waiter.
    void set();
    // Resets the event; later waits block again.
    void clear();
    bool is_set() const;

    // Blocks until the event is set.
    void wait() const;

    // Blocks until the event is set or `timeout` has passed (zero or negative:
    // no wait). Returns whether the event is set on return.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const
    {
        return wait_for_ns(to_wait_ns(timeout));
    }

private:
    bool wait_for_ns(std::chrono::nanoseconds timeout) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_set = false;
};

} // namespace corvanta::util
