#pragma once
// Turns any chrono duration (integral or floating, from nanoseconds to hours)
// into nanoseconds for a timed wait without overflow: negative and NaN become
// zero, anything beyond about 100 years is clamped to that.
#include <chrono>
#include <cmath>
#include <type_traits>

namespace corvanta::util {

template <class Rep, class Period>
std::chrono::nanoseconds to_wait_ns(std::chrono::duration<Rep, Period> d)
{
    using Seconds = std::chrono::duration<double>;
    constexpr double MAX_SECONDS = 100.0 * 365 * 24 * 3600;
    const double seconds = std::chrono::duration_cast<Seconds>(d).count();
    if (!(seconds > 0.0)) // also catches NaN
        return std::chrono::nanoseconds{0};
    if (seconds >= MAX_SECONDS)
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds{MAX_SECONDS});
    if constexpr (std::is_floating_point_v<Rep>)
        return std::chrono::nanoseconds{static_cast<std::chrono::nanoseconds::rep>(std::ceil(seconds * 1e9))};
    else
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

} // namespace corvanta::util
