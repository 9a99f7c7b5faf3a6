#include "events/event.h"

#include <string>

namespace corvanta::events {

namespace {

bool same_item(const std::string& device_a, const std::string& item_a, const std::string& device_b,
    const std::string& item_b)
{
    return device_a == device_b && item_a == item_b;
}

const EventTimeField& time_field(const TimeEvent& event, std::string_view name)
{
    if (name == "year")
        return event.year;
    if (name == "month")
        return event.month;
    if (name == "day")
        return event.day;
    if (name == "hour")
        return event.hour;
    if (name == "minute")
        return event.minute;
    return event.day_of_week;
}

} // namespace

bool operator==(const TimeEvent& a, const TimeEvent& b)
{
    return timefield_eq(a.year, b.year) && timefield_eq(a.month, b.month) && timefield_eq(a.day, b.day)
        && timefield_eq(a.hour, b.hour) && timefield_eq(a.minute, b.minute)
        && timefield_eq(a.day_of_week, b.day_of_week);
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
    for (const TimeFieldBounds& bounds : TIME_FIELD_BOUNDS) {
        const EventTimeField& field = time_field(event, bounds.field);
        if (field.is_wildcard())
            continue;
        const std::string name(bounds.field);
        if (field.values().empty())
            throw ValidationError("TimeEvent", {{"", name + ": list cannot be empty => use '*' for wildcard"}});
        for (std::int64_t value : field.values()) {
            if (value < bounds.low || value > bounds.high) {
                throw ValidationError("TimeEvent",
                    {{"", name + ": each value must be in " + std::to_string(bounds.low) + ".."
                            + std::to_string(bounds.high) + ", got " + std::to_string(value)}});
            }
        }
    }
}

EventPtr make_event(Event event)
{
    if (const auto* time = std::get_if<TimeEvent>(&event))
        check_time_field_ranges(*time);
    return std::make_shared<const Event>(std::move(event));
}

} // namespace corvanta::events
