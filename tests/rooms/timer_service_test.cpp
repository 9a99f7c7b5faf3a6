/*
 * Uses real timers of a few milliseconds and watches them through promises and atomics that the
 * callbacks set. Each wait is capped at 30 seconds, so a lost timer fails its test instead of
 * hanging it. That a callback did not run is shown by a later timer having run or by the service
 * being gone, not by sleeping.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "rooms/timer_service.h"

using namespace corvanta::rooms;
using namespace std::chrono_literals;

namespace {

TEST(LoopTimerService, runs_a_due_callback_once_on_its_worker)
{
    LoopTimerService timers;
    std::promise<void> ran;
    auto done = ran.get_future();
    timers.schedule(1ms, [&] { ran.set_value(); });
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
}

TEST(LoopTimerService, a_cancelled_timer_never_runs)
{
    LoopTimerService timers;
    std::atomic<int> cancelled_runs{0};
    const auto handle = timers.schedule(1ms, [&] { ++cancelled_runs; });
    timers.cancel(handle);
    timers.cancel(handle);  // twice: nothing happens
    timers.cancel(999999);  // unknown: nothing happens

    // A later timer marks the moment to look: by the time the 5ms callback has run, the 1ms one
    // was long due, so 0 runs means cancelled and not merely late.
    std::promise<void> later;
    auto done = later.get_future();
    timers.schedule(5ms, [&] { later.set_value(); });
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(LoopTimerService, a_failing_callback_does_not_stop_the_worker)
{
    LoopTimerService timers;
    timers.schedule(1ms, [] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    auto done = ran.get_future();
    timers.schedule(2ms, [&] { ran.set_value(); });
    EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
}

TEST(LoopTimerService, destruction_drops_pending_timers)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        LoopTimerService timers;
        timers.schedule(1h, [ran] { *ran = true; });
    }
    EXPECT_FALSE(ran->load());
}

} // namespace
