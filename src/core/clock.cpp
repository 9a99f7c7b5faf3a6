/*
 * Reads the system clock in microseconds and pairs each instant with a UTC offset: zero for UTC,
 * the system zone's own offset for local time.
 */
#include "core/clock.h"

#include <ctime>

namespace corvanta::core {

using namespace std::chrono;

std::chrono::seconds local_offset_at(util::SysMicros instant)
{
    // floor rounds towards the past, so half a second before 1970 becomes second -1, not 0.
    std::time_t t = static_cast<std::time_t>(floor<seconds>(instant).time_since_epoch().count());
    std::tm tm{};
    if (!::localtime_r(&t, &tm))
        return seconds{0};
    return seconds{tm.tm_gmtoff};
}

Timestamp utc_now()
{
    return Timestamp(time_point_cast<microseconds>(system_clock::now()), seconds{0});
}

Timestamp local_now()
{
    auto now = time_point_cast<microseconds>(system_clock::now());
    return Timestamp(now, local_offset_at(now));
}

SystemClock& SystemClock::instance()
{
    static SystemClock* clock = new SystemClock(); // never destroyed: threads may read it at exit
    return *clock;
}

} // namespace corvanta::core
