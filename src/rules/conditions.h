#pragma once
// The condition vocabulary of rules: the six condition records, the tagged
// union Condition that picks one by its "type" text, and condition groups (a
// list of groups, each a list of conditions). A rule's groups gate all of its
// actions; each action's own groups gate that action alone.
//
// Records are validated when built (from JSON or from their fields) and
// immutable afterwards: fields are read through getters only. Plain values,
// readable from any thread without a lock.
//
// JSON form: an object whose keys are the field names, in declaration order
// ("operator" first for the comparing conditions, then "type", then the
// record's own fields), every field present, defaults and nulls included.
// Reading ignores keys that name no field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "events/validation_error.h"
#include "util/value.h"

namespace corvanta::rules {

using events::FieldError;
using events::ValidationError;

// The "type" tag of a condition; declaration order is the order of the union.
enum class ConditionType {
    DEVICE,        // "device"
    EVENT,         // "event"
    TIME,          // "time"
    STATE,         // "state"
    ROOM_PROPERTY, // "room_property"
    DELAY,         // "delay"
};

enum class ConditionOperator {
    EQUALS,       // "equals"
    NOT_EQUALS,   // "not_equals"
    GREATER_THAN, // "greater_than"
    LESS_THAN,    // "less_than"
};

// The member's value text ("room_property", "not_equals").
std::string_view to_string(ConditionType type);
std::string_view to_string(ConditionOperator op);
// The member whose value text is exactly `text`; none otherwise.
std::optional<ConditionType> condition_type_from_string(std::string_view text);
std::optional<ConditionOperator> condition_operator_from_string(std::string_view text);

inline bool operator==(ConditionType type, std::string_view text) { return to_string(type) == text; }
inline bool operator==(ConditionOperator op, std::string_view text) { return to_string(op) == text; }

// One time field of a time condition: "*" (any value, the default) or an
// integer, without bounds.
class ConditionTimeField {
public:
    ConditionTimeField() = default;
    ConditionTimeField(std::int64_t value) // NOLINT: a time field is written as its number
        : m_value(value)
    {
    }
    static ConditionTimeField wildcard() { return {}; }

    bool is_wildcard() const { return !m_value; }
    // The integer; only for a field that is not "*".
    std::int64_t value() const { return *m_value; }
    // "*" or the integer, as dumped and as compared.
    util::Value to_json() const;

    friend bool operator==(const ConditionTimeField&, const ConditionTimeField&) = default;

private:
    std::optional<std::int64_t> m_value;
};

// Compares an attribute of a live device item with `value`.
class DeviceCondition {
public:
    static constexpr ConditionType type = ConditionType::DEVICE;
    struct Fields {
        ConditionOperator operator_{};
        std::string device_id{}; // at least 1 character, as the next two
        std::string item_id{};
        std::string attribute{};
        util::Value value{}; // any JSON value; null is a value
    };
    // Throws ValidationError naming each empty text.
    explicit DeviceCondition(Fields fields);

    ConditionOperator operator_() const { return m_fields.operator_; }
    const std::string& device_id() const { return m_fields.device_id; }
    const std::string& item_id() const { return m_fields.item_id; }
    const std::string& attribute() const { return m_fields.attribute; }
    const util::Value& value() const { return m_fields.value; }

    util::Value to_json() const;
    friend bool operator==(const DeviceCondition& a, const DeviceCondition& b);

private:
    Fields m_fields;
};

// Compares a value of the triggering event, found along a dotted path
// ("motion", "color_xy.x"), with `value`.
class EventCondition {
public:
    static constexpr ConditionType type = ConditionType::EVENT;
    struct Fields {
        ConditionOperator operator_{};
        std::string event_path{}; // at least 1 character
        util::Value value{};
    };
    explicit EventCondition(Fields fields);

    ConditionOperator operator_() const { return m_fields.operator_; }
    const std::string& event_path() const { return m_fields.event_path; }
    const util::Value& value() const { return m_fields.value; }

    util::Value to_json() const;
    friend bool operator==(const EventCondition& a, const EventCondition& b);

private:
    Fields m_fields;
};

// Compares the local date and time with the fields that are set; at least one
// must be (0 counts as set).
class TimeCondition {
public:
    static constexpr ConditionType type = ConditionType::TIME;
    struct Fields {
        ConditionOperator operator_{};
        ConditionTimeField year{};
        ConditionTimeField month{};
        ConditionTimeField day{};
        ConditionTimeField hour{};
        ConditionTimeField minute{};
        ConditionTimeField day_of_week{}; // ISO weekday, Monday 1 .. Sunday 7
    };
    // Throws ValidationError "At least one time field must be set (not '*')"
    // when every field is "*".
    explicit TimeCondition(Fields fields);

    ConditionOperator operator_() const { return m_fields.operator_; }
    const ConditionTimeField& year() const { return m_fields.year; }
    const ConditionTimeField& month() const { return m_fields.month; }
    const ConditionTimeField& day() const { return m_fields.day; }
    const ConditionTimeField& hour() const { return m_fields.hour; }
    const ConditionTimeField& minute() const { return m_fields.minute; }
    const ConditionTimeField& day_of_week() const { return m_fields.day_of_week; }

    util::Value to_json() const;
    friend bool operator==(const TimeCondition&, const TimeCondition&);

private:
    Fields m_fields;
};

// Compares the current value of a state with `value`.
class StateCondition {
public:
    static constexpr ConditionType type = ConditionType::STATE;
    struct Fields {
        ConditionOperator operator_{};
        std::string state_id{}; // at least 1 character
        util::Value value{};
    };
    explicit StateCondition(Fields fields);

    ConditionOperator operator_() const { return m_fields.operator_; }
    const std::string& state_id() const { return m_fields.state_id; }
    const util::Value& value() const { return m_fields.value; }

    util::Value to_json() const;
    friend bool operator==(const StateCondition& a, const StateCondition& b);

private:
    Fields m_fields;
};

// Compares the value of a room property ("temperature", "occupancy", …) with `value`.
class RoomPropertyCondition {
public:
    static constexpr ConditionType type = ConditionType::ROOM_PROPERTY;
    struct Fields {
        ConditionOperator operator_{};
        std::string room_id{};      // at least 1 character
        std::string property_key{}; // at least 1 character
        util::Value value{};
    };
    explicit RoomPropertyCondition(Fields fields);

    ConditionOperator operator_() const { return m_fields.operator_; }
    const std::string& room_id() const { return m_fields.room_id; }
    const std::string& property_key() const { return m_fields.property_key; }
    const util::Value& value() const { return m_fields.value; }

    util::Value to_json() const;
    friend bool operator==(const RoomPropertyCondition& a, const RoomPropertyCondition& b);

private:
    Fields m_fields;
};

// Makes the evaluation wait at its place in the group. Has no operator.
class DelayCondition {
public:
    static constexpr ConditionType type = ConditionType::DELAY;
    static constexpr double MAX_SECONDS = 86400.0; // one day
    struct Fields {
        double seconds = 0.0; // 0 ≤ seconds ≤ MAX_SECONDS
        friend bool operator==(const Fields&, const Fields&) = default;
    };
    // Throws ValidationError for seconds outside 0 .. MAX_SECONDS.
    explicit DelayCondition(Fields fields);

    double seconds() const { return m_fields.seconds; }

    util::Value to_json() const;
    friend bool operator==(const DelayCondition&, const DelayCondition&) = default;

private:
    Fields m_fields;
};

using Condition = std::variant<DeviceCondition, EventCondition, TimeCondition, StateCondition,
    RoomPropertyCondition, DelayCondition>;

// Any number of groups, each any number of conditions; both may be empty.
using ConditionGroup = std::vector<Condition>;
using ConditionGroups = std::vector<ConditionGroup>;

ConditionType type_of(const Condition& condition);

// Validates one condition mapping through the union: "type" must name one of
// the six kinds. Throws ValidationError ("Condition") naming every failing field.
Condition parse_condition(const util::Value& mapping);
// Validates a list of lists of condition mappings. Throws ValidationError
// ("ConditionGroups"); one failing condition fails the whole.
ConditionGroups parse_condition_groups(const util::Value& groups);

util::Value to_json(const Condition& condition);
// An array of arrays of condition objects.
util::Value condition_groups_to_json(const ConditionGroups& groups);

} // namespace corvanta::rules
