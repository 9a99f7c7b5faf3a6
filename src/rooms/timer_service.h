#pragma once
// TimerService: one-shot timers for the occupancy manager, behind an interface
// so tests drive them on a simulated clock. schedule() arranges for a callback
// to run once after a delay; cancel() stops a timer that has not fired yet.
//
// Contract for every implementation:
//   - schedule() and cancel() may be called from any thread, also while the
//     caller holds a lock of its own: they never run a callback themselves and
//     never wait for one.
//   - A callback runs at most once, on a thread of the service's choosing,
//     without any lock of the service held.
//   - cancel() of a timer that has fired (its callback is running or about to
//     run), was cancelled already or is unknown does nothing. Callers that must
//     not act on such a late callback tell it apart themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvanta::util {
class NamedThread;
}

namespace corvanta::rooms {

class TimerService {
public:
    using Handle = std::uint64_t;
    using Callback = std::function<void()>;

    virtual ~TimerService() = default;

    virtual Handle schedule(std::chrono::milliseconds delay, Callback callback) = 0;
    virtual void cancel(Handle handle) = 0;
};

// The production service: timers wait on the shared asynchronous loop
// (core::get_loop()), and their callbacks run one after another on a worker
// thread of the service ("room-occupancy-timers"), so their database work
// never blocks the loop. Destroying the service cancels every pending timer,
// stops the worker (bounded wait) and drops callbacks that have not run.
class LoopTimerService final : public TimerService {
public:
    LoopTimerService();
    ~LoopTimerService() override;
    LoopTimerService(const LoopTimerService&) = delete;
    LoopTimerService& operator=(const LoopTimerService&) = delete;

    Handle schedule(std::chrono::milliseconds delay, Callback callback) override;
    void cancel(Handle handle) override;

    // How long the destructor waits for a running callback.
    static constexpr std::chrono::milliseconds STOP_TIMEOUT{2000};

private:
    struct Shared; // outlives the service while the loop or the worker still use it
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<util::NamedThread> m_worker;
};

} // namespace corvanta::rooms
