/*
 * Decides when two events match and builds shared events. Each comparison reads only the
 * identifying fields, so a light's brightness or a sensor's readings never affect a match. Time
 * records are checked against their field bounds, both here in make_event and when the adapter
 * builds one from a mapping.
 */
#include "events/event.h"

#include <string>
#include <utility>

#include "events/event_fields.h"

namespace corvanta::events {

namespace {

bool same_item(const std::string& device_a, const std::string& item_a, const std::string& device_b,
    const std::string& item_b)
{
    return device_a == device_b && item_a == item_b;
}

} // namespace

bool operator==(const TimeEvent& a, const TimeEvent& b)
{
    // Starts true and can only drop to false; after the first mismatch the walk goes on, but
    // timefield_eq is no longer called.
    bool equal = true;
    detail::for_each_field<TimeEvent>(
        [&](const auto& field) { equal = equal && timefield_eq(a.*field.member, b.*field.member); });
    return equal;
}

bool operator==(const LightEvent& a, const LightEvent& b)
{
    return same_item(a.device_id, a.item_id, b.device_id, b.item_id);
}

bool operator==(const PlugEvent& a, const PlugEvent& b)
{
    return same_item(a.device_id, a.item_id, b.device_id, b.item_id);
}

bool operator==(const SwitchEvent& a, const SwitchEvent& b)
{
    return same_item(a.device_id, a.item_id, b.device_id, b.item_id) && a.last_event == b.last_event;
}

bool operator==(const SensorEvent& a, const SensorEvent& b)
{
    return same_item(a.device_id, a.item_id, b.device_id, b.item_id);
}

bool operator==(const KeyPressEvent& a, const KeyPressEvent& b)
{
    return a.key_code == b.key_code && a.key_name == b.key_name;
}

bool operator==(const SettingsChangedEvent& a, const SettingsChangedEvent& b)
{
    // Compares optionals, so an unset flag is not equal to false.
    return a.full_restart == b.full_restart;
}

bool operator==(const RuleExecutedEvent& a, const RuleExecutedEvent& b)
{
    return a.rule_id == b.rule_id && a.success == b.success;
}

bool operator==(const StateChangedEvent& a, const StateChangedEvent& b) { return a.state_id == b.state_id; }

EventType type_of(const Event& event)
{
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::type; }, event);
}

void check_time_field_ranges(const TimeEvent& event)
{
    auto range_error = [](std::string message) {
        return ValidationError(std::string(detail::RecordTable<TimeEvent>::name), {{"", std::move(message)}});
    };
    // A throw ends the walk, so only the first bad field is reported. With bounds 1..12, a month
    // list of 3 and 13 passes 3 and fails with "got 13".
    detail::for_each_field<TimeEvent>([&](const detail::TimeField& bounds) {
        const EventTimeField& field = event.*bounds.member;
        // Leaves only this field's call; the walk continues with the next field.
        if (field.is_wildcard())
            return;
        const std::string name(bounds.name);
        if (field.values().empty())
            throw range_error(name + ": list cannot be empty => use '*' for wildcard");
        for (std::int64_t value : field.values()) {
            if (value < bounds.low || value > bounds.high) {
                throw range_error(name + ": each value must be in " + std::to_string(bounds.low) + ".."
                    + std::to_string(bounds.high) + ", got " + std::to_string(value));
            }
        }
    });
}

EventPtr make_event(Event event)
{
    // Must run before the move below, since `time` points into `event`.
    if (const auto* time = std::get_if<TimeEvent>(&event))
        check_time_field_ranges(*time);
    return std::make_shared<const Event>(std::move(event));
}

} // namespace corvanta::events
