// When a transfer falls below its minimum rate: judged over the last window,
// after a grace, whatever it moved before.
#include <gtest/gtest.h>

#include <vector>

#include "web/rate_window.h"

using namespace corvanta::web;
using namespace std::chrono_literals;

namespace {

using Clock = RateWindow::Clock;
const auto T0 = Clock::time_point{} + 1h;
constexpr double KiB = 1024;

// A stretch of a sender's life: until `until_ms`, `bytes_per_second`.
struct Stretch {
    int until_ms;
    double bytes_per_second;
};

// The moment a listener reading every 50 ms would drop a sender that sends
// as `stretches` say and then nothing: a read happens only when bytes have
// come, and the deadline after it is the window's due time.
Clock::time_point dropped_at(RateWindow& window, const std::vector<Stretch>& stretches)
{
    double sent = 0;
    int ms = 0;
    for (const auto& stretch : stretches) {
        for (; ms < stretch.until_ms; ms += 50) {
            const auto now = T0 + std::chrono::milliseconds(ms + 50);
            if (now >= window.due())
                return window.due();
            const auto before = static_cast<std::uint64_t>(sent);
            sent += stretch.bytes_per_second * 0.05;
            if (static_cast<std::uint64_t>(sent) > before)
                window.record(now, static_cast<std::uint64_t>(sent));
        }
    }
    return window.due();
}

} // namespace

TEST(RateWindow, a_sender_is_dropped_a_window_after_it_falls_below_the_rate)
{
    // The listener's defaults: 10 s of grace, then 64 KiB/s over the last 10 s.
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        int dropped_ms;
    };
    const Case cases[] = {
        {"silent from the start: at the end of its grace", {{5000, 0}}, 10000},
        {"a trickle at half the rate: at the end of its grace", {{30000, 32 * KiB}}, 10000},
        {"50 MiB in 2 s, then silent: a window after its last byte", {{2000, 25 * 1024 * KiB}}, 12000},
        {"50 MiB over a minute, then silent: nearly a window after", {{60000, 50 * 1024 * KiB / 60}}, 69250},
        {"twice the rate for 30 s, then silent: half a window after", {{30000, 128 * KiB}}, 35000},
        {"twice the rate, then an eighth: once the window holds too little", {{20000, 128 * KiB}, {40000, 16 * KiB}},
            25714},
        {"silent for 5 s, then four times the rate: the grace covers the start",
            {{5000, 0}, {30000, 256 * KiB}}, 37500},
    };
    for (const auto& c : cases) {
        RateWindow window(T0, 10s, 10s, 64 * 1024);
        const auto dropped = dropped_at(window, c.stretches);
        const auto expected = T0 + std::chrono::milliseconds(c.dropped_ms);
        // A sample stands for its whole bucket (250 ms here): the judgement may favour the sender that much.
        EXPECT_GE(dropped, expected - 50ms) << c.what;
        EXPECT_LE(dropped, expected + 300ms) << c.what;
    }
}

TEST(RateWindow, the_rate_is_that_of_the_last_window)
{
    RateWindow window(T0, 10s, 10s, 64 * 1024);
    EXPECT_TRUE(window.keeps_rate(T0 + 9s)); // within its grace, silent
    // 1 MiB/s for 10 s, then 128 KiB/s for 10 s: not the 576 KiB/s of the whole.
    std::uint64_t total = 0;
    for (int ms = 100; ms <= 20000; ms += 100) {
        total += ms <= 10000 ? 1024 * 1024 / 10 : 128 * 1024 / 10;
        window.record(T0 + std::chrono::milliseconds(ms), total);
    }
    // One bucket (250 ms) of the fast part may still count.
    EXPECT_NEAR(window.rate(T0 + 20s), 128 * KiB, 32 * KiB);

    RateWindow unbounded(T0, 10s, 10s, 0);
    EXPECT_EQ(unbounded.due(), Clock::time_point::max());
}
