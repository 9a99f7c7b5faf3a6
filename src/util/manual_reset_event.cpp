/*
 * Keeps a flag under a mutex and pairs it with a condition variable, which set() signals and the
 * waits sleep on.
 */
#include "util/manual_reset_event.h"

namespace corvanta::util {

void ManualResetEvent::set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    // Done after unlocking, so woken waiters do not run straight into a held mutex.
    m_changed.notify_all();
}

void ManualResetEvent::clear()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool ManualResetEvent::is_set() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

void ManualResetEvent::wait() const
{
    std::unique_lock lock(m_mutex);
    // The flag is tested before sleeping and after each wake-up.
    m_changed.wait(lock, [this] { return m_set; });
}

bool ManualResetEvent::wait_for_ns(std::chrono::nanoseconds timeout) const
{
    // A steady deadline, so that wall-clock changes neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_set; });
}

} // namespace corvanta::util
