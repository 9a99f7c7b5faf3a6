#pragma once
// Internal to the events library: the one list of fields of each event record.
// The mapping reader (event_adapter.cpp), the mapping writer (event_json.cpp),
// and the time range check and match (event.cpp) all walk these tables, so a
// new field is one line here. Include this only from those .cpp files.
//
// A table lists a record's fields in declaration order, which is the order of
// the keys written and of the errors reported. Each entry names the key and
// the member. A missing key fails with "Field required" when the entry says
// REQUIRED and keeps the member's default otherwise. A null reads as none into
// a std::optional member and as null into a util::Value; any other member
// refuses it. The writer writes every field; none and null are written as
// null or left out (see to_json_mapping).
#include <cstdint>
#include <string_view>
#include <tuple>

#include "events/event.h"

namespace corvanta::events::detail {

enum class Presence {
    DEFAULTED, // a missing key keeps the member's default
    REQUIRED,  // a missing key fails with "Field required"
};
inline constexpr Presence REQUIRED = Presence::REQUIRED;

template <class Record, class T>
struct Field {
    std::string_view name;
    T Record::*member;
    Presence presence = Presence::DEFAULTED;
};

// A time field with the inclusive bounds of its listed values.
struct TimeField {
    std::string_view name;
    EventTimeField TimeEvent::*member;
    std::int64_t low;
    std::int64_t high;
    static constexpr Presence presence = Presence::DEFAULTED;
};

// RecordTable<R>::name is the class name validation errors report;
// RecordTable<R>::fields is the tuple of its field entries.
template <class Record>
struct RecordTable;

template <>
struct RecordTable<TimeEvent> {
    static constexpr std::string_view name = "TimeEvent";
    // Also the order in which the range check reports the first failing field.
    static constexpr std::tuple fields{
        TimeField{"year", &TimeEvent::year, 2026, 3000},
        TimeField{"month", &TimeEvent::month, 1, 12},
        TimeField{"day", &TimeEvent::day, 1, 31},
        TimeField{"hour", &TimeEvent::hour, 0, 23},
        TimeField{"minute", &TimeEvent::minute, 0, 59},
        TimeField{"day_of_week", &TimeEvent::day_of_week, 1, 7},
    };
};

template <>
struct RecordTable<LightEvent> {
    static constexpr std::string_view name = "LightEvent";
    static constexpr std::tuple fields{
        Field{"device_id", &LightEvent::device_id, REQUIRED},
        Field{"item_id", &LightEvent::item_id, REQUIRED},
        Field{"is_on", &LightEvent::is_on},
        Field{"brightness", &LightEvent::brightness},
        Field{"color_xy", &LightEvent::color_xy},
        Field{"color_temperature", &LightEvent::color_temperature},
        Field{"color_temperature_valid", &LightEvent::color_temperature_valid},
        Field{"effect", &LightEvent::effect},
        Field{"dynamic_status", &LightEvent::dynamic_status},
    };
};

template <>
struct RecordTable<PlugEvent> {
    static constexpr std::string_view name = "PlugEvent";
    static constexpr std::tuple fields{
        Field{"device_id", &PlugEvent::device_id, REQUIRED},
        Field{"item_id", &PlugEvent::item_id, REQUIRED},
        Field{"is_on", &PlugEvent::is_on},
        Field{"brightness", &PlugEvent::brightness},
    };
};

template <>
struct RecordTable<SwitchEvent> {
    static constexpr std::string_view name = "SwitchEvent";
    static constexpr std::tuple fields{
        Field{"device_id", &SwitchEvent::device_id, REQUIRED},
        Field{"item_id", &SwitchEvent::item_id, REQUIRED},
        Field{"last_event", &SwitchEvent::last_event},
    };
};

template <>
struct RecordTable<SensorEvent> {
    static constexpr std::string_view name = "SensorEvent";
    static constexpr std::tuple fields{
        Field{"device_id", &SensorEvent::device_id, REQUIRED},
        Field{"item_id", &SensorEvent::item_id, REQUIRED},
        Field{"motion", &SensorEvent::motion},
        Field{"temperature", &SensorEvent::temperature},
        Field{"light_level", &SensorEvent::light_level},
        Field{"contact", &SensorEvent::contact},
        Field{"humidity", &SensorEvent::humidity},
        Field{"co2", &SensorEvent::co2},
        Field{"pm25", &SensorEvent::pm25},
        Field{"voc", &SensorEvent::voc},
        Field{"score", &SensorEvent::score},
    };
};

template <>
struct RecordTable<KeyPressEvent> {
    static constexpr std::string_view name = "KeyPressEvent";
    static constexpr std::tuple fields{
        Field{"key_code", &KeyPressEvent::key_code},
        Field{"key_name", &KeyPressEvent::key_name},
    };
};

template <>
struct RecordTable<SettingsChangedEvent> {
    static constexpr std::string_view name = "SettingsChangedEvent";
    static constexpr std::tuple fields{
        Field{"full_restart", &SettingsChangedEvent::full_restart},
    };
};

template <>
struct RecordTable<DevicesUpdatedEvent> {
    static constexpr std::string_view name = "DevicesUpdatedEvent";
    static constexpr std::tuple<> fields{};
};

template <>
struct RecordTable<VirtualScreenUpdatedEvent> {
    static constexpr std::string_view name = "VirtualScreenUpdatedEvent";
    static constexpr std::tuple fields{
        Field{"item_id", &VirtualScreenUpdatedEvent::item_id, REQUIRED},
        Field{"is_on", &VirtualScreenUpdatedEvent::is_on, REQUIRED},
        Field{"image_id", &VirtualScreenUpdatedEvent::image_id},
        Field{"image_url", &VirtualScreenUpdatedEvent::image_url},
    };
};

template <>
struct RecordTable<RuleExecutedEvent> {
    static constexpr std::string_view name = "RuleExecutedEvent";
    static constexpr std::tuple fields{
        Field{"rule_id", &RuleExecutedEvent::rule_id, REQUIRED},
        Field{"execution_id", &RuleExecutedEvent::execution_id, REQUIRED},
        Field{"success", &RuleExecutedEvent::success, REQUIRED},
        Field{"action_results", &RuleExecutedEvent::action_results, REQUIRED},
        Field{"execution_count", &RuleExecutedEvent::execution_count, REQUIRED},
    };
};

template <>
struct RecordTable<StateChangedEvent> {
    static constexpr std::string_view name = "StateChangedEvent";
    static constexpr std::tuple fields{
        Field{"state_id", &StateChangedEvent::state_id, REQUIRED},
        Field{"value", &StateChangedEvent::value},
        Field{"chain_depth", &StateChangedEvent::chain_depth},
    };
};

template <>
struct RecordTable<RoomPropertyChangedEvent> {
    static constexpr std::string_view name = "RoomPropertyChangedEvent";
    static constexpr std::tuple fields{
        Field{"room_id", &RoomPropertyChangedEvent::room_id, REQUIRED},
        Field{"property_key", &RoomPropertyChangedEvent::property_key, REQUIRED},
    };
};

// Calls visit(entry) for each field entry of Record, in table order.
template <class Record, class Visit>
void for_each_field(Visit&& visit)
{
    std::apply([&](const auto&... entry) { (visit(entry), ...); }, RecordTable<Record>::fields);
}

} // namespace corvanta::events::detail
