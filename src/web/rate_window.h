#pragma once
// Whether a transfer keeps a minimum rate over a recent window: once its
// grace has passed, the bytes it moved within the last `window` must reach
// min_rate × window. Bytes moved long ago buy nothing: a sender that stops
// is due one window after its last byte, however much it sent before.
//
// The transfer is kept as samples of (time, bytes so far), at most one per
// bucket of window / BUCKETS, and only as far back as one window, so its
// memory is bounded whatever the sender does. The bytes at a past moment are
// those of the last sample at or before it: the judgement errs toward the
// sender by one bucket at most.
//
// Pure; one thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace corvanta::web {

class RateWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t BUCKETS = 40;

    // A transfer that starts at `start` and is judged from `start + grace` on
    // over the last `window`, at `min_rate` bytes per second (0: never due).
    RateWindow(Clock::time_point start, Clock::duration grace, Clock::duration window, std::uint64_t min_rate);

    // By `now` the transfer has moved `total` bytes since its start.
    void record(Clock::time_point now, std::uint64_t total);

    // When the transfer falls below the rate unless more bytes come first;
    // Clock::time_point::max() when never.
    Clock::time_point due() const;
    // Whether it is still within its grace or keeps the rate at `now`.
    bool keeps_rate(Clock::time_point now) const { return now < due(); }
    // Bytes per second over the last window (since the start while shorter).
    double rate(Clock::time_point now) const;

private:
    struct Sample {
        Clock::time_point time;
        std::uint64_t total = 0;
    };
    // The bytes moved by `when`, as far as the samples tell.
    std::uint64_t total_at(Clock::time_point when) const;
    std::int64_t bucket_of(Clock::time_point when) const { return (when - m_start) / m_bucket; }

    Clock::time_point m_start;
    Clock::duration m_grace;
    Clock::duration m_window;
    Clock::duration m_bucket;
    std::uint64_t m_needed; // bytes per window
    std::deque<Sample> m_samples;
};

} // namespace corvanta::web
