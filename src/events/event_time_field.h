#pragma once
// One time field of a time event: the wildcard "*" or a list of allowed values
// (order and repetition carry no meaning). The minute clock fills one-element
// lists; a time trigger holds "*" or the values it fires on.
//
// Plain value: usable from any thread.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvanta::events {

class EventTimeField {
public:
    // "*".
    EventTimeField() = default;
    // The list of these values (EventTimeField{7} is [7]).
    EventTimeField(std::initializer_list<std::int64_t> values)
        : m_wildcard(false)
        , m_values(values)
    {
    }

    static EventTimeField wildcard() { return {}; }
    static EventTimeField of(std::vector<std::int64_t> values)
    {
        EventTimeField field;
        field.m_wildcard = false;
        field.m_values = std::move(values);
        return field;
    }

    bool is_wildcard() const { return m_wildcard; }
    // The listed values; empty for "*".
    const std::vector<std::int64_t>& values() const { return m_values; }

    // Same form: both "*", or the same values in the same order.
    friend bool operator==(const EventTimeField&, const EventTimeField&) = default;

private:
    bool m_wildcard = true;
    std::vector<std::int64_t> m_values;
};

// The match of a time trigger's field with an event's: true when both are the
// same, when either is "*", or when the two lists share a value. Symmetric.
bool timefield_eq(const EventTimeField& a, const EventTimeField& b);

} // namespace corvanta::events
