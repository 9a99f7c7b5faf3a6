/*
 * Converts between calendar fields, ISO 8601 text and a UTC instant that carries its offset. Local
 * time is instant plus offset: from_civil subtracts the offset, civil adds it back, and isoformat
 * prints what civil returns. parse_iso goes the other way: small helpers move one shared position
 * through the text, the fields are checked, and only then is from_civil called, because it checks
 * nothing itself. The year bounds are tested last, on the finished timestamp.
 */
#include "util/timestamp.h"

#include <cstdio>

#include <date/date.h>

namespace corvanta::util {

using namespace std::chrono;

Timestamp Timestamp::from_civil(const CivilFields& f, seconds offset)
{
    // The fields must already form a real date, and f.weekday is not read.
    auto day = date::sys_days(date::year(f.year) / date::month(static_cast<unsigned>(f.month)) /
                              date::day(static_cast<unsigned>(f.day)));
    auto local = SysMicros(day) + hours(f.hour) + minutes(f.minute) + seconds(f.second) + microseconds(f.microsecond);
    // 12:00 with offset +02:00 is stored as the instant 10:00 UTC.
    return Timestamp(local - offset, offset);
}

namespace {

const SysMicros EARLIEST{date::sys_days(date::year(1) / 1 / 1)};
// The last microsecond of year 9999, so both bounds are inclusive.
const SysMicros LATEST = SysMicros{date::sys_days(date::year(10000) / 1 / 1)} - microseconds(1);

bool in_years_1_to_9999(SysMicros t) { return t >= EARLIEST && t <= LATEST; }

} // namespace

bool Timestamp::in_calendar_range() const
{
    // Both tests are needed: 0001-01-01T00:00+01:00 is in range locally, but its UTC time falls in
    // year 0.
    return in_years_1_to_9999(m_instant) && in_years_1_to_9999(m_instant + m_offset);
}

CivilFields Timestamp::civil() const
{
    auto local = m_instant + m_offset;
    // floor, not truncation, keeps the time of day non-negative before 1970: one microsecond
    // before the epoch is 1969-12-31 23:59:59.999999.
    auto day = floor<date::days>(local);
    date::year_month_day ymd(day);
    date::hh_mm_ss<microseconds> tod(local - day);
    CivilFields f;
    f.year = static_cast<int>(ymd.year());
    f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    f.hour = static_cast<int>(tod.hours().count());
    f.minute = static_cast<int>(tod.minutes().count());
    f.second = static_cast<int>(tod.seconds().count());
    f.microsecond = static_cast<int>(tod.subseconds().count());
    // ISO weekday: Monday = 1 … Sunday = 7; ours counts Monday = 0.
    f.weekday = static_cast<int>(date::weekday(day).iso_encoding()) - 1;
    return f;
}

std::string Timestamp::isoformat(char sep) const
{
    auto f = civil();
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", f.year, f.month, f.day, sep, f.hour,
                          f.minute, f.second);
    std::string out(buf, static_cast<size_t>(n));
    if (f.microsecond) {
        std::snprintf(buf, sizeof buf, ".%06d", f.microsecond);
        out += buf;
    }
    auto off = m_offset.count();
    char sign = off < 0 ? '-' : '+';
    // The sign is printed separately, so the divisions work on a positive count: -5400 s gives
    // "-01:30".
    if (off < 0)
        off = -off;
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, static_cast<long long>(off / 3600),
                  static_cast<long long>((off % 3600) / 60));
    out += buf;
    if (off % 60) {
        std::snprintf(buf, sizeof buf, ":%02lld", static_cast<long long>(off % 60));
        out += buf;
    }
    return out;
}

namespace {

// Takes exactly `count` digits. On failure neither pos nor out has changed.
bool read_digits(std::string_view s, size_t& pos, size_t count, int& out)
{
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

// Leaves pos alone on a mismatch, so the same call serves required and optional separators.
bool expect(std::string_view s, size_t& pos, char c)
{
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::optional<Timestamp> Timestamp::parse_iso(std::string_view s)
{
    CivilFields f;
    size_t pos = 0;
    if (!read_digits(s, pos, 4, f.year) || !expect(s, pos, '-') || !read_digits(s, pos, 2, f.month) ||
        !expect(s, pos, '-') || !read_digits(s, pos, 2, f.day))
        return std::nullopt;
    // A date alone is accepted and means midnight; an offset can only follow a time.
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != ' ')
            return std::nullopt;
        ++pos;
        if (!read_digits(s, pos, 2, f.hour) || !expect(s, pos, ':') || !read_digits(s, pos, 2, f.minute))
            return std::nullopt;
        if (expect(s, pos, ':')) {
            if (!read_digits(s, pos, 2, f.second))
                return std::nullopt;
            if (expect(s, pos, '.')) {
                size_t start = pos;
                int micro = 0, digits = 0;
                // Digits after the sixth are read but dropped, not rounded: ".1234567" gives
                // 123456.
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    if (digits < 6) {
                        micro = micro * 10 + (s[pos] - '0');
                        ++digits;
                    }
                    ++pos;
                }
                if (pos == start)
                    return std::nullopt;
                // Scales short fractions to microseconds: ".5" is multiplied by ten five times and
                // gives 500000.
                while (digits++ < 6)
                    micro *= 10;
                f.microsecond = micro;
            }
        }
    }
    seconds offset{0};
    if (pos < s.size()) {
        if (s[pos] == 'Z') {
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            int sign = s[pos] == '-' ? -1 : 1;
            ++pos;
            int oh = 0, om = 0, os = 0;
            if (!read_digits(s, pos, 2, oh))
                return std::nullopt;
            // The result is ignored because this colon is optional: "+0530" reads like "+05:30".
            // Offset seconds do need their colon.
            expect(s, pos, ':');
            if (!read_digits(s, pos, 2, om))
                return std::nullopt;
            if (expect(s, pos, ':') && !read_digits(s, pos, 2, os))
                return std::nullopt;
            // Two-digit minutes and seconds may exceed 59 ("+00:90" is 1 h 30 min),
            // but the whole offset stays below a day.
            offset = seconds(sign * (oh * 3600 + om * 60 + os));
            if (abs(offset) >= days(1))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Anything left after the offset makes the whole text invalid.
    if (pos != s.size())
        return std::nullopt;
    // Hour 24 and second 60 are refused. The day is left to ymd.ok() below, which knows month
    // lengths and leap years.
    if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 59)
        return std::nullopt;
    date::year_month_day ymd(date::year(f.year), date::month(static_cast<unsigned>(f.month)),
                             date::day(static_cast<unsigned>(f.day)));
    if (f.year < 1 || !ymd.ok())
        return std::nullopt;
    const auto parsed = from_civil(f, offset);
    if (!parsed.in_calendar_range())
        return std::nullopt;
    return parsed;
}

} // namespace corvanta::util
