#include "web/rate_window.h"

#include <algorithm>

namespace corvanta::web {

RateWindow::RateWindow(Clock::time_point start, Clock::duration grace, Clock::duration window, std::uint64_t min_rate)
    : m_start(start)
    , m_grace(grace)
    , m_window(std::max(window, Clock::duration(1)))
    , m_bucket(std::max(m_window / static_cast<Clock::rep>(BUCKETS), Clock::duration(1)))
    , m_needed(0)
{
    if (min_rate > 0) {
        const long double per_window = static_cast<long double>(min_rate)
            * std::chrono::duration<long double>(m_window).count();
        m_needed = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(per_window));
    }
    m_samples.push_back({start, 0});
}

void RateWindow::record(Clock::time_point now, std::uint64_t total)
{
    Sample& last = m_samples.back();
    now = std::max(now, last.time);
    total = std::max(total, last.total);
    // The oldest sample is never overwritten: the window is measured from it.
    if (m_samples.size() > 1 && bucket_of(now) == bucket_of(last.time))
        last = {now, total};
    else
        m_samples.push_back({now, total});
    // One sample at or before the window's start is all the past still needed.
    while (m_samples.size() > 1 && m_samples[1].time <= now - m_window)
        m_samples.pop_front();
}

RateWindow::Clock::time_point RateWindow::due() const
{
    if (m_needed == 0)
        return Clock::time_point::max();
    // Without more bytes, the window that starts at a sample counts the
    // bytes since it; the first sample after which too few were moved sets
    // the time. The latest sample always qualifies.
    const std::uint64_t total = m_samples.back().total;
    for (const Sample& sample : m_samples)
        if (total - sample.total < m_needed)
            return std::max(m_start + m_grace, sample.time + m_window);
    return Clock::time_point::max();
}

std::uint64_t RateWindow::total_at(Clock::time_point when) const
{
    std::uint64_t total = 0;
    for (const Sample& sample : m_samples) {
        if (sample.time > when)
            break;
        total = sample.total;
    }
    return total;
}

double RateWindow::rate(Clock::time_point now) const
{
    const auto span = std::min(m_window, now - m_start);
    const std::uint64_t moved = m_samples.back().total - total_at(now - m_window);
    if (span <= Clock::duration::zero())
        return static_cast<double>(moved);
    return static_cast<double>(moved) / std::chrono::duration<double>(span).count();
}

} // namespace corvanta::web
