#pragma once
// The event records: every happening the hub reacts to, and every rule trigger.
// A producer fills a record, hands it to make_event (which validates it and
// makes it immutable and shareable) and publishes the EventPtr; stored triggers
// come back through EventAdapter::parse.
//
// Each record's `type` is a static member fixed to its own kind. Records
// compare with the rules engine's trigger match, not field by field: only what
// names the happening takes part (the kind, the device item, the key, the rule,
// the state), and time records match as patterns (see each record).
//
// The fields of each record are listed once more, in event_fields.h, the table
// the mapping reader and writer walk: a new field goes into both places.
//
// An EventPtr is immutable and can be read from any thread without a lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/action_result.h"
#include "events/button_press.h"
#include "events/event_time_field.h"
#include "events/event_type.h"
#include "events/validation_error.h"
#include "util/value.h"

namespace corvanta::events {

// The clock's minute event and time-of-day triggers. Each field is "*" or a
// list of values (year 2026..3000, month 1..12, day 1..31, hour 0..23,
// minute 0..59, day_of_week 1 = Monday .. 7 = Sunday).
// Equal when every field matches by timefield_eq.
struct TimeEvent {
    static constexpr EventType type = EventType::TIME;
    EventTimeField year{};
    EventTimeField month{};
    EventTimeField day{};
    EventTimeField hour{};
    EventTimeField minute{};
    EventTimeField day_of_week{};

    friend bool operator==(const TimeEvent& a, const TimeEvent& b);
};

// Colour point of a light: producers fill "x" and "y" (CIE xy).
using ColorXY = std::map<std::string, double>;

// A light item's state after a change. Equal when device and item are equal.
struct LightEvent {
    static constexpr EventType type = EventType::LIGHT;
    std::string device_id{};
    std::string item_id{};
    std::optional<bool> is_on{};
    std::optional<double> brightness{};
    std::optional<ColorXY> color_xy{};
    std::optional<std::int64_t> color_temperature{}; // mirek
    std::optional<bool> color_temperature_valid{};
    std::optional<std::string> effect{};
    std::optional<std::string> dynamic_status{};

    friend bool operator==(const LightEvent& a, const LightEvent& b);
};

// A plug item's state after a change. Equal when device and item are equal.
struct PlugEvent {
    static constexpr EventType type = EventType::PLUG;
    std::string device_id{};
    std::string item_id{};
    std::optional<bool> is_on{};
    std::optional<double> brightness{};

    friend bool operator==(const PlugEvent& a, const PlugEvent& b);
};

// A switch's last press. Equal when device and item are equal and the presses
// are equal (both none, or the same press type and button).
struct SwitchEvent {
    static constexpr EventType type = EventType::SWITCH;
    std::string device_id{};
    std::string item_id{};
    std::optional<ButtonPress> last_event{};

    friend bool operator==(const SwitchEvent& a, const SwitchEvent& b);
};

// A sensor item's readings. Equal when device and item are equal.
struct SensorEvent {
    static constexpr EventType type = EventType::SENSOR;
    std::string device_id{};
    std::string item_id{};
    std::optional<bool> motion{};
    std::optional<double> temperature{}; // °C
    std::optional<double> light_level{}; // lux
    std::optional<bool> contact{};
    std::optional<double> humidity{}; // %
    std::optional<std::int64_t> co2{};  // ppm
    std::optional<std::int64_t> pm25{}; // μg/m³
    std::optional<std::int64_t> voc{};  // ppb
    std::optional<std::int64_t> score{};

    friend bool operator==(const SensorEvent& a, const SensorEvent& b);
};

// A global key press. Equal when key code and key name are equal. Its key
// fields never reach a log line (see to_log_text).
struct KeyPressEvent {
    static constexpr EventType type = EventType::KEY_PRESS;
    std::optional<std::int64_t> key_code{};
    std::optional<std::string> key_name{};

    friend bool operator==(const KeyPressEvent& a, const KeyPressEvent& b);
};

// Saved settings; `full_restart` true asks for a reload and restart.
// Equal when `full_restart` is equal.
struct SettingsChangedEvent {
    static constexpr EventType type = EventType::SETTINGS_CHANGED;
    std::optional<bool> full_restart = false;

    friend bool operator==(const SettingsChangedEvent& a, const SettingsChangedEvent& b);
};

// The device list, a device's items or a connection changed. Equal to every
// other devices-updated event.
struct DevicesUpdatedEvent {
    static constexpr EventType type = EventType::DEVICES_UPDATED;

    friend bool operator==(const DevicesUpdatedEvent&, const DevicesUpdatedEvent&) { return true; }
};

// A virtual screen item changed. Equal to every other virtual-screen event.
struct VirtualScreenUpdatedEvent {
    static constexpr EventType type = EventType::VIRTUAL_SCREEN_UPDATED;
    std::string item_id{};
    bool is_on = false;
    std::optional<std::string> image_id{};
    std::optional<std::string> image_url{};

    friend bool operator==(const VirtualScreenUpdatedEvent&, const VirtualScreenUpdatedEvent&) { return true; }
};

// The end of a rule run. Equal when rule id and success are equal.
struct RuleExecutedEvent {
    static constexpr EventType type = EventType::RULE_EXECUTED;
    std::string rule_id{};
    std::string execution_id{};
    bool success = false;
    std::vector<ActionResult> action_results{};
    std::int64_t execution_count = 0;

    friend bool operator==(const RuleExecutedEvent& a, const RuleExecutedEvent& b);
};

// A state's new value. Equal when the state id is equal.
struct StateChangedEvent {
    static constexpr EventType type = EventType::STATE_CHANGED;
    std::string state_id{};
    util::Value value{}; // null when none
    std::int64_t chain_depth = 0;

    friend bool operator==(const StateChangedEvent& a, const StateChangedEvent& b);
};

// A room property trigger (never published). Equal to every other
// room-property event: rules match these through the backing state.
struct RoomPropertyChangedEvent {
    static constexpr EventType type = EventType::ROOM_PROPERTY_CHANGED;
    std::string room_id{};
    std::string property_key{};

    friend bool operator==(const RoomPropertyChangedEvent&, const RoomPropertyChangedEvent&) { return true; }
};

// The twelve records, selected by "type" in mappings. Two events of different
// kinds are never equal (std::variant compares the kind first).
using Event = std::variant<TimeEvent, LightEvent, PlugEvent, SwitchEvent, SensorEvent, KeyPressEvent,
    SettingsChangedEvent, DevicesUpdatedEvent, VirtualScreenUpdatedEvent, RuleExecutedEvent, StateChangedEvent,
    RoomPropertyChangedEvent>;

// A built event: immutable, shared between the bus, its handlers and the page.
using EventPtr = std::shared_ptr<const Event>;

EventType type_of(const Event& event);

// Validates a record filled in code (the range check of time fields) and
// shares it. Throws ValidationError; then nothing is built.
EventPtr make_event(Event event);

// Runs the range check of a time record: the first field out of bounds fails
// with "<field>: list cannot be empty => use '*' for wildcard" or
// "<field>: each value must be in <lo>..<hi>, got <value>". Throws ValidationError.
void check_time_field_ranges(const TimeEvent& event);

// The parser of mappings (stored triggers, named field values).
class EventAdapter {
public:
    // Builds the record that the mapping's "type" selects; keys that name no
    // field are dropped, missing optional fields take their defaults. Throws
    // ValidationError naming each failing field (a missing or unknown "type",
    // missing required fields, values of the wrong kind, time ranges).
    static Event parse(const util::Value& mapping);
    static EventPtr parse_shared(const util::Value& mapping) { return make_event(parse(mapping)); }

    // Builds one given kind from named field values; "type" may be left out
    // and must otherwise be the record's own kind.
    template <class Record>
    static Record parse_record(const util::Value& fields);
};

// JSON mapping form: every field in declaration order ("type" first), none as
// null; with `exclude_none`, keys holding null are left out at every depth.
util::Value to_json_mapping(const Event& event, bool exclude_none = false);

// JSON text form, as the page receives it: the mapping without null, compact
// (no blank between tokens), UTF-8 kept.
std::string to_json_text(const Event& event);

// The text of a log line: "name=value" pairs in field order, separated by
// single blanks. Key-press events show their type only: typed keys never reach
// a log file.
std::string to_log_text(const Event& event);

} // namespace corvanta::events
