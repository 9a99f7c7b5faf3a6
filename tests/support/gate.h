#pragma once
// A point where a thread under test can be held until the test lets it go:
// the thread calls pass(), which waits while the gate is closed. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvanta::testing {

class Gate {
public:
    explicit Gate(bool closed = true)
        : m_closed(closed)
    {
    }

    // Goes through an open gate; at a closed one, notes the arrival and waits
    // until it opens.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        if (!m_closed)
            return;
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_closed; });
    }

    // Waits (bounded) until a thread has arrived at the closed gate.
    bool wait_arrived()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_arrived; });
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed;
    bool m_arrived = false;
};

} // namespace corvanta::testing
