#include "pixoo/display_lock.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvanta::pixoo {

namespace asio = boost::asio;

// A queued task: it sleeps on its timer until unlock() hands it the lock and
// wakes it.
struct DisplayLock::Waiter {
    explicit Waiter(asio::any_io_executor executor)
        : wake(std::move(executor), asio::steady_timer::time_point::max())
    {
    }
    asio::steady_timer wake;
    bool granted = false;
};

asio::awaitable<DisplayLock::Guard> DisplayLock::lock()
{
    auto self = shared_from_this();
    if (!m_locked && m_waiters.empty()) {
        m_locked = true;
        co_return Guard(self);
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    m_waiters.push_back(waiter);
    boost::system::error_code ignored;
    co_await waiter->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (waiter->granted)
        co_return Guard(self);
    // Woken without the lock: the waiting task was cancelled.
    std::erase(m_waiters, waiter);
    throw boost::system::system_error(asio::error::operation_aborted);
}

DisplayLock::Guard DisplayLock::try_lock()
{
    if (m_locked || !m_waiters.empty())
        return {};
    m_locked = true;
    return Guard(shared_from_this());
}

void DisplayLock::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the first waiter; it stays locked.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    next->granted = true;
    next->wake.cancel();
}

std::shared_ptr<DisplayLock> DisplayLocks::lock_for_item(const std::string& item_id)
{
    auto& lock = m_locks[item_id];
    if (!lock)
        lock = DisplayLock::create();
    return lock;
}

std::shared_ptr<DisplayLock> DisplayLocks::find(const std::string& item_id) const
{
    auto it = m_locks.find(item_id);
    return it == m_locks.end() ? nullptr : it->second;
}

} // namespace corvanta::pixoo
