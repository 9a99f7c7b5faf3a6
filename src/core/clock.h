#pragma once
// The program's readers of time. utc_now() is for times that are stored, compared
// with stored times or put into file names; local_now() for time-of-day decisions;
// elapsed time is measured on the monotonic clock. Components that need to be
// tested without waiting take a Clock& (SystemClock in production, a fake in tests).
#include <chrono>

#include "util/timestamp.h"

namespace corvanta::core {

using util::Timestamp;
using MonotonicTime = std::chrono::steady_clock::time_point;

// Timezone-aware UTC now — persisted fields, events, filenames.
Timestamp utc_now();
// Timezone-aware local wall clock — time-of-day rules and scheduling.
Timestamp local_now();
// UTC offset of the operating system's local time zone at `instant` (DST included).
std::chrono::seconds local_offset_at(util::SysMicros instant);

class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp utc_now() const = 0;
    virtual Timestamp local_now() const = 0;
    virtual MonotonicTime monotonic_now() const = 0;
};

class SystemClock final : public Clock {
public:
    Timestamp utc_now() const override { return core::utc_now(); }
    Timestamp local_now() const override { return core::local_now(); }
    MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }

    // The process-wide instance.
    static SystemClock& instance();
};

} // namespace corvanta::core
