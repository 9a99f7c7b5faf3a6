#include "events/event_time_field.h"

#include <algorithm>

namespace corvanta::events {

bool timefield_eq(const EventTimeField& a, const EventTimeField& b)
{
    if (a == b || a.is_wildcard() || b.is_wildcard())
        return true;
    // Lists are short (one value from the clock, a handful in a trigger).
    const auto& left = a.values();
    const auto& right = b.values();
    return std::any_of(left.begin(), left.end(),
        [&](std::int64_t value) { return std::find(right.begin(), right.end(), value) != right.end(); });
}

} // namespace corvanta::events
