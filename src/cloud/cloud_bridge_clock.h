#pragma once
// The time source of the cloud bridge's waits: the reconnect back-off, the
// idle waits, the snapshot debouncer and the periodic snapshot. Production
// uses the steady clock; tests drive a clock of their own, so back-off and
// debouncing are tested without sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/clock.h"

namespace corvanta::cloud {

using core::MonotonicTime;

class BridgeClock {
public:
    virtual ~BridgeClock() = default;
    virtual MonotonicTime now() const = 0;
    // Blocks until `done()` is true (tested whenever `changed` is notified) or
    // `deadline` has passed on this clock. `lock` holds the mutex that guards
    // what `done` reads. Gives the last value of `done()`.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
        MonotonicTime deadline, const std::function<bool()>& done) = 0;
};

class SteadyBridgeClock final : public BridgeClock {
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, MonotonicTime deadline,
        const std::function<bool()>& done) override
    {
        return changed.wait_until(lock, deadline, done);
    }
    static std::shared_ptr<BridgeClock> shared();
};

// A flag that is set once and waited on with a clock (the bridge's stop flag).
class StopFlag {
public:
    void set();
    void clear();
    bool is_set() const;
    // Waits up to `timeout` on `clock`; true when the flag is set.
    bool wait_for(BridgeClock& clock, std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

} // namespace corvanta::cloud
