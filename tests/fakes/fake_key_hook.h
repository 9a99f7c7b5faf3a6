#pragma once
// A key hook for tests: the test presses keys, which reach the registered
// callbacks on the pressing thread. Counts registrations and removals and can
// be made to refuse installation.
#include <mutex>
#include <string>
#include <vector>

#include "platform/key_hook.h"

namespace corvanta::testing {

class FakeKeyHook final : public platform::KeyHook {
public:
    void on_press(Callback callback) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_failure.empty())
            throw platform::KeyHookError(m_failure);
        m_callbacks.push_back(std::move(callback));
        ++m_registrations;
    }
    void unhook_all() override
    {
        std::lock_guard lock(m_mutex);
        m_callbacks.clear();
        ++m_unhooks;
    }

    // Delivers one key-down to every registered callback.
    void press(const platform::KeyDown& key)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& callback : m_callbacks)
            callback(key);
    }
    // Later on_press() calls throw KeyHookError(`message`); "" lets them succeed.
    void refuse_with(std::string message)
    {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(message);
    }

    std::size_t callbacks() const
    {
        std::lock_guard lock(m_mutex);
        return m_callbacks.size();
    }
    int registrations() const
    {
        std::lock_guard lock(m_mutex);
        return m_registrations;
    }
    int unhooks() const
    {
        std::lock_guard lock(m_mutex);
        return m_unhooks;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Callback> m_callbacks;
    std::string m_failure;
    int m_registrations = 0;
    int m_unhooks = 0;
};

} // namespace corvanta::testing
