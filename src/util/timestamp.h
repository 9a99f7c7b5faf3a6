#pragma once
// An aware timestamp: an instant with microsecond precision plus the UTC offset
// that travels with it. Two timestamps compare as instants, whatever their
// offsets; the calendar fields are those of the carried offset.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::util {

using Microseconds = std::chrono::microseconds;
using SysMicros = std::chrono::sys_time<Microseconds>;

struct CivilFields {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    int weekday = 3; // Monday = 0 … Sunday = 6
};

class Timestamp {
public:
    Timestamp() = default;
    Timestamp(SysMicros instant, std::chrono::seconds offset)
        : m_instant(instant)
        , m_offset(offset)
    {
    }

    // Builds the timestamp whose wall-clock fields in `offset` are the given ones.
    static Timestamp from_civil(const CivilFields& fields, std::chrono::seconds offset = {});
    // Reads ISO 8601 text as written by isoformat ("YYYY-MM-DD[T ]HH:MM[:SS[.ffffff]][±HH:MM[:SS]|Z]");
    // text without an offset reads as UTC. Refuses (nullopt) what cannot be
    // written back: year 0, an offset of 24 hours or more, and a time that
    // its offset moves outside years 1 to 9999 in UTC.
    static std::optional<Timestamp> parse_iso(std::string_view text);

    // Whether both the UTC and the local fields fall in years 1 to 9999, the
    // years the text forms and the stored form can hold.
    bool in_calendar_range() const;

    SysMicros instant() const { return m_instant; }
    std::chrono::seconds offset() const { return m_offset; }
    CivilFields civil() const;

    // The same instant seen with another offset.
    Timestamp with_offset(std::chrono::seconds offset) const { return {m_instant, offset}; }
    Timestamp to_utc() const { return {m_instant, std::chrono::seconds{0}}; }

    // "2026-12-16T21:56:44.123456+00:00"; the fraction is left out when zero.
    std::string isoformat(char sep = 'T') const;

    Timestamp operator+(Microseconds d) const { return {m_instant + d, m_offset}; }
    Timestamp operator-(Microseconds d) const { return {m_instant - d, m_offset}; }
    Microseconds operator-(const Timestamp& other) const { return m_instant - other.m_instant; }

    friend bool operator==(const Timestamp& a, const Timestamp& b) { return a.m_instant == b.m_instant; }
    friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b)
    {
        return a.m_instant <=> b.m_instant;
    }

private:
    SysMicros m_instant{};
    std::chrono::seconds m_offset{0};
};

} // namespace corvanta::util
