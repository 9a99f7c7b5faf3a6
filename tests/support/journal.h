#pragma once
// Collects what happened, in order, from any thread, and lets a test wait for
// it. The waits are bounded only so that a fault fails the test instead of
// hanging it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace corvanta::testing {

class Journal {
public:
    static constexpr std::chrono::seconds PATIENCE{20};

    // Notifies under the lock: a waiter may destroy the journal once it sees the entry.
    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // Waits until `count` entries are in.
    bool wait_for(std::size_t count) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE, [&] { return m_entries.size() >= count; });
    }
    // Waits until `entry` is in.
    bool wait_for_entry(const std::string& entry) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE,
            [&] { return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end(); });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

} // namespace corvanta::testing
