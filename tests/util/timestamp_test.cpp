/*
 * Checks how timestamps are built from calendar fields, written as ISO text and read back. A
 * Timestamp stands for an instant together with a UTC offset: comparison looks at the instant,
 * while calendar fields and text follow the offset. Because equality says nothing about the
 * offset, the round trips compare offsets separately. Text that can't be read gives an empty
 * result, so each parse is tested for a value before it is used.
 */
#include <gtest/gtest.h>

#include "util/timestamp.h"

using corvanta::util::CivilFields;
using corvanta::util::Timestamp;
using namespace std::chrono;

TEST(Timestamp, isoformat_matches_familiar_form)
{
    // The fields are local time at the given offset. Microseconds are written with six digits, 500
    // as ".000500", and left out with their point when zero.
    struct Case {
        CivilFields fields;
        seconds offset;
        const char* text;
    } cases[] = {
        {{2026, 12, 16, 21, 56, 44, 0}, seconds{0}, "2026-12-16T21:56:44+00:00"},
        {{2026, 12, 16, 21, 56, 44, 123456}, seconds{0}, "2026-12-16T21:56:44.123456+00:00"},
        {{2026, 7, 1, 9, 5, 0, 500}, seconds{7200}, "2026-07-01T09:05:00.000500+02:00"},
        {{2026, 1, 1, 0, 0, 0, 0}, seconds{-(5 * 3600 + 30 * 60)}, "2026-01-01T00:00:00-05:30"},
    };
    for (auto& c : cases) {
        auto ts = Timestamp::from_civil(c.fields, c.offset);
        EXPECT_EQ(ts.isoformat(), c.text);
        auto back = Timestamp::parse_iso(c.text);
        // ASSERT and not EXPECT, since the lines below dereference the result.
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, ts);
        EXPECT_EQ(back->offset(), c.offset);
    }
}

TEST(Timestamp, same_instant_in_two_offsets_compares_equal)
{
    // Without an offset the fields are taken as UTC.
    auto utc = Timestamp::from_civil({2026, 3, 29, 0, 30, 0, 0});
    // Keeps the instant and moves the local fields: 00:30 becomes 01:30 at one hour east.
    auto local = utc.with_offset(seconds{3600});
    EXPECT_EQ(utc, local);
    EXPECT_EQ(local.civil().hour, 1);
    EXPECT_EQ(utc.civil().hour, 0);
    EXPECT_LT(utc, utc + microseconds{1});
}

TEST(Timestamp, weekday_counts_monday_as_zero)
{
    EXPECT_EQ(Timestamp::from_civil({2026, 12, 14, 12, 0, 0, 0}).civil().weekday, 0); // Monday
    EXPECT_EQ(Timestamp::from_civil({2026, 12, 20, 12, 0, 0, 0}).civil().weekday, 6); // Sunday
    // Local fields decide: Sunday 23:30 UTC is Monday 00:30 at +01:00.
    auto ts = Timestamp::from_civil({2026, 12, 20, 23, 30, 0, 0}).with_offset(seconds{3600});
    EXPECT_EQ(ts.civil().weekday, 0);
}

TEST(Timestamp, parse_rejects_malformed_text)
{
    // The entries fail on an empty text, month 13, 30 February, hour 25, a stray letter, a
    // two-digit year, a cut offset and a decimal point without digits.
    for (const char* bad : {"", "2026-13-01", "2026-02-30T00:00:00", "2026-01-01T25:00", "2026-01-01X", "26-01-01",
                            "2026-01-01T00:00:00+0", "2026-01-01T00:00:00.+00:00"})
        EXPECT_FALSE(Timestamp::parse_iso(bad)) << bad;
    auto z = Timestamp::parse_iso("2026-01-01T00:00:00Z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->offset(), seconds{0});
    // A space may stand in place of the T, and seconds and offset may be left out.
    auto naive = Timestamp::parse_iso("2026-01-01 10:00");
    ASSERT_TRUE(naive);
    EXPECT_EQ(naive->civil().hour, 10);
}

// What the text forms and the stored form can hold: an offset below a day and
// years 1 to 9999 both locally and in UTC. Everything read writes back as the
// same instant and offset.
TEST(Timestamp, parse_refuses_what_cannot_be_written_back)
{
    // The day limit applies to the offset as a whole, not to its parts: 00:90 is 5400 seconds and
    // passes, 23:59:60 adds up to 86400, a full day, and is refused. The year limit applies twice:
    // 0000-12-31T23:00 at -02:00 is already year 1 in UTC but fails on its local year.
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"2026-01-01T00:00:00+23:59", true},
        {"2026-01-01T00:00:00-23:59:59", true},
        {"2026-01-01T00:00:00+00:90", true}, // 1 h 30 min
        {"2026-01-01T00:00:00+24:00", false},
        {"2026-01-01T00:00:00-24:00", false},
        {"2026-01-01T00:00:00+23:59:60", false},
        {"2026-01-01T00:00:00+99:99", false},
        {"0001-01-01T00:00:00", true},
        {"0001-01-01T00:00:00-01:00", true},
        {"9999-12-31T23:59:59.999999", true},
        {"9999-12-31T20:00:00+05:00", true},
        {"0000-01-01T00:00:00", false},
        {"0000-12-31T23:00:00-02:00", false},
        {"0001-01-01T00:59:59+01:00", false}, // UTC is in year 0
        {"9999-12-31T23:00:00-05:00", false}, // UTC is in year 10000
    };
    for (const auto& c : cases) {
        const auto parsed = Timestamp::parse_iso(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
        // A refused text has nothing to write back.
        if (!parsed)
            continue;
        EXPECT_TRUE(parsed->in_calendar_range()) << c.text;
        const auto back = Timestamp::parse_iso(parsed->isoformat());
        ASSERT_TRUE(back) << c.text << " wrote " << parsed->isoformat();
        EXPECT_EQ(*back, *parsed) << c.text;
        EXPECT_EQ(back->offset(), parsed->offset()) << c.text;
        // Moving to UTC changes the written year near both ends of the range, so that form has to
        // be readable as well.
        const auto utc = Timestamp::parse_iso(parsed->to_utc().isoformat());
        ASSERT_TRUE(utc) << c.text << " wrote " << parsed->to_utc().isoformat();
        EXPECT_EQ(*utc, *parsed) << c.text;
    }
}
