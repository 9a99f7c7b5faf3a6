/*
 * Compares UTC and local wall-clock readings, local offsets around a daylight saving change, and
 * two monotonic readings. The tests that need a local zone pin it with TzScope, since TZ is shared
 * by the whole process and must be put back before another test reads it.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/clock.h"

using namespace corvanta;
using namespace std::chrono;

namespace {

// Runs a check with TZ set to `zone`, restoring the previous value afterwards.
class TzScope {
public:
    explicit TzScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            // A separate flag tells an unset variable from an empty one. The text is copied
            // because setenv may invalidate the pointer that getenv returned.
            m_had = true;
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TzScope()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(Clock, utc_and_local_readings_are_the_same_instant_with_different_fields)
{
    TzScope tz("Europe/Berlin");
    auto utc = core::utc_now();
    auto local = core::local_now();
    EXPECT_EQ(utc.offset(), seconds{0});
    EXPECT_TRUE(local.offset() == seconds{3600} || local.offset() == seconds{7200});
    EXPECT_LT(local - utc, seconds{5});
    EXPECT_GE(local - utc, microseconds{0});
    auto same = utc.with_offset(local.offset());
    // Equality compares the instants, so differing offsets don't matter.
    EXPECT_EQ(same, utc);
}

TEST(Clock, local_offset_follows_daylight_saving)
{
    TzScope tz("Europe/Berlin");
    // Berlin switches at 01:00 UTC on 29 March 2026: 00:59 UTC is 01:59 local, and a minute later
    // it is 03:00.
    struct Case {
        util::CivilFields utc;
        seconds offset;
        int local_hour;
    } cases[] = {
        {{2026, 1, 15, 12, 0, 0, 0}, seconds{3600}, 13},  // winter
        {{2026, 7, 15, 12, 0, 0, 0}, seconds{7200}, 14},  // summer
        {{2026, 3, 29, 0, 59, 0, 0}, seconds{3600}, 1},   // just before the switch
        {{2026, 3, 29, 1, 0, 0, 0}, seconds{7200}, 3},    // just after it
    };
    for (auto& c : cases) {
        auto instant = util::Timestamp::from_civil(c.utc);
        auto offset = core::local_offset_at(instant.instant());
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(instant.with_offset(offset).civil().hour, c.local_hour);
    }
}

TEST(Clock, system_clock_reads_the_real_clocks)
{
    auto& clock = core::SystemClock::instance();
    auto a = clock.monotonic_now();
    auto b = clock.monotonic_now();
    EXPECT_LE(a, b);
    EXPECT_EQ(clock.utc_now().offset(), seconds{0});
}
