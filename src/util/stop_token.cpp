/*
 * Tokens share the ManualResetEvent of their source, so one set() reaches them all. A token
 * without an event sleeps its timeout out and returns false, or sleeps forever in wait().
 */
#include "util/stop_token.h"

#include <thread>

namespace corvanta::util {

bool StopToken::wait_for_ns(std::chrono::nanoseconds timeout) const
{
    if (!m_state) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    return m_state->wait_for(timeout);
}

void StopToken::wait() const
{
    if (!m_state) {
        // Nothing can ever stop this token.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    m_state->wait();
}

StopSource::StopSource()
    : m_state(std::make_shared<ManualResetEvent>())
{
}

void StopSource::request_stop()
{
    m_state->set();
}

} // namespace corvanta::util
