/*
 * Supplies the process-wide steady clock and a stop flag whose timed waits end early once another
 * thread sets it.
 */
#include "cloud/cloud_bridge_clock.h"

namespace corvanta::cloud {

std::shared_ptr<BridgeClock> SteadyBridgeClock::shared()
{
    static const auto clock = std::make_shared<SteadyBridgeClock>();
    return clock;
}

void StopFlag::set()
{
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

void StopFlag::clear()
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool StopFlag::is_set() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool StopFlag::wait_for(BridgeClock& clock, std::chrono::milliseconds timeout)
{
    // The wait releases the mutex so that set() can take it; a flag already set returns true
    // without blocking.
    std::unique_lock lock(m_mutex);
    return clock.wait_until(lock, m_changed, clock.now() + timeout, [this] { return m_set; });
}

} // namespace corvanta::cloud
