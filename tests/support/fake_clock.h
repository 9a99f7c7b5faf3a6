#pragma once
// A clock that moves only when a test moves it. Thread-safe; the local offset is
// fixed per clock (set_offset changes it, as a DST switch would).
#include <chrono>
#include <mutex>

#include "core/clock.h"

namespace corvanta::testing {

class FakeClock : public core::Clock {
public:
    explicit FakeClock(util::Timestamp start = util::Timestamp::from_civil({2026, 1, 5, 8, 0, 0, 0, 0}),
                       std::chrono::seconds local_offset = std::chrono::seconds{3600})
        : m_now(start.instant())
        , m_offset(local_offset)
    {
    }

    util::Timestamp utc_now() const override
    {
        std::lock_guard lock(m_mutex);
        return util::Timestamp(m_now, std::chrono::seconds{0});
    }
    util::Timestamp local_now() const override
    {
        std::lock_guard lock(m_mutex);
        return util::Timestamp(m_now, m_offset);
    }
    core::MonotonicTime monotonic_now() const override
    {
        std::lock_guard lock(m_mutex);
        return core::MonotonicTime(m_elapsed);
    }

    void advance(std::chrono::microseconds d)
    {
        std::lock_guard lock(m_mutex);
        m_now += d;
        m_elapsed += d;
    }
    void set_offset(std::chrono::seconds offset)
    {
        std::lock_guard lock(m_mutex);
        m_offset = offset;
    }

private:
    mutable std::mutex m_mutex;
    util::SysMicros m_now;
    std::chrono::seconds m_offset;
    std::chrono::microseconds m_elapsed{0};
};

} // namespace corvanta::testing
