#pragma once
// DisplayLock: the asynchronous lock that serialises all traffic to one Pixoo
// display (commands, uploads, status reads). Not re-entrant; waiters get it in
// the order in which they asked; try_lock() lets the status poll skip a busy
// display. A waiter whose task is cancelled leaves the queue without taking it.
//
// DisplayLocks: one DisplayLock per display id, made on first use; repeated
// calls for one id give the same lock.
//
// Threads: both are for one single-threaded executor (the shared loop); the
// locks are held by shared_ptr, so a waiting task keeps its lock alive.
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace corvanta::pixoo {

class DisplayLock : public std::enable_shared_from_this<DisplayLock> {
public:
    // Releases the lock when it goes; movable, not copyable.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<DisplayLock> lock)
            : m_lock(std::move(lock))
        {
        }
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                m_lock = std::move(other.m_lock);
            }
            return *this;
        }
        ~Guard() { release(); }
        // Lets the next waiter in now; the guard then holds nothing.
        void release()
        {
            if (auto lock = std::move(m_lock))
                lock->unlock();
        }
        bool owns_lock() const { return m_lock != nullptr; }

    private:
        std::shared_ptr<DisplayLock> m_lock;
    };

    static std::shared_ptr<DisplayLock> create() { return std::shared_ptr<DisplayLock>(new DisplayLock()); }

    // Waits for the lock (first come, first served).
    boost::asio::awaitable<Guard> lock();
    // The lock at once when free, else an empty guard.
    Guard try_lock();
    bool locked() const { return m_locked; }
    std::size_t waiting() const { return m_waiters.size(); }

private:
    struct Waiter;
    DisplayLock() = default;
    void unlock();

    bool m_locked = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

class DisplayLocks {
public:
    // The lock of `item_id`, made when there is none yet.
    std::shared_ptr<DisplayLock> lock_for_item(const std::string& item_id);
    // The lock of `item_id` when one was made, else null (makes none).
    std::shared_ptr<DisplayLock> find(const std::string& item_id) const;

private:
    std::map<std::string, std::shared_ptr<DisplayLock>> m_locks;
};

} // namespace corvanta::pixoo
