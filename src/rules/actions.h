#pragma once
// The action vocabulary of rules: the four action records, each with condition
// groups of its own that gate that action alone, and the tagged union Action
// that picks one by its "type" text.
//
// Records are validated when read and immutable afterwards: fields are read
// through getters only. Texts of actions have no length check (an empty id is
// accepted here and fails only when the action runs). Plain values, readable
// from any thread without a lock.
//
// JSON form: an object whose keys are the field names, "conditions" first,
// then "type", then the record's own fields, every field present, defaults
// and nulls included. Reading ignores keys that name no field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/conditions.h"
#include "util/value.h"

namespace corvanta::rules {

// The "type" tag of an action.
enum class ActionType {
    DEVICE_ACTION, // "device_action"
    NOTIFICATION,  // "notification"
    AUDIO,         // "audio"
    SET_STATE,     // "set_state"
};

// What a set-state action does with its state.
enum class SetStateOp {
    SET,       // "set": the state takes `value`
    TOGGLE,    // "toggle"
    INCREMENT, // "increment": adds `amount`
    DECREMENT, // "decrement": subtracts `amount`
};

// How an audio action plays its sounds.
enum class PlaybackMode {
    SEQUENTIAL, // "sequential": all, one after another
    RANDOM,     // "random": one picked at random
};

// The member's value text ("device_action", "increment", "random").
std::string_view to_string(ActionType type);
std::string_view to_string(SetStateOp op);
std::string_view to_string(PlaybackMode mode);
std::optional<ActionType> action_type_from_string(std::string_view text);

// The member as log lines name it: "ActionType.SET_STATE".
std::string qualified_name(ActionType type);

inline bool operator==(ActionType type, std::string_view text) { return to_string(type) == text; }
inline bool operator==(SetStateOp op, std::string_view text) { return to_string(op) == text; }
inline bool operator==(PlaybackMode mode, std::string_view text) { return to_string(mode) == text; }

// Calls the device command `method` on an item, with `parameters` as its
// named arguments.
class DeviceCommandAction {
public:
    static constexpr ActionType type = ActionType::DEVICE_ACTION;
    struct Fields {
        ConditionGroups conditions{};
        std::string device_id{};
        std::string item_id{};
        std::string method{};
        util::Value parameters = util::Value::object(); // text keys to any JSON values
    };
    explicit DeviceCommandAction(Fields fields)
        : m_fields(std::move(fields))
    {
    }

    const ConditionGroups& conditions() const { return m_fields.conditions; }
    const std::string& device_id() const { return m_fields.device_id; }
    const std::string& item_id() const { return m_fields.item_id; }
    const std::string& method() const { return m_fields.method; }
    const util::Value& parameters() const { return m_fields.parameters; }

    util::Value to_json() const;
    friend bool operator==(const DeviceCommandAction& a, const DeviceCommandAction& b);

private:
    Fields m_fields;
};

// Plays sound files of the media library.
class AudioAction {
public:
    static constexpr ActionType type = ActionType::AUDIO;
    struct Fields {
        ConditionGroups conditions{};
        std::vector<std::string> file_ids{}; // ids of the sounds; may be empty
        PlaybackMode playback_mode = PlaybackMode::SEQUENTIAL;
        friend bool operator==(const Fields&, const Fields&) = default;
    };
    explicit AudioAction(Fields fields)
        : m_fields(std::move(fields))
    {
    }

    const ConditionGroups& conditions() const { return m_fields.conditions; }
    const std::vector<std::string>& file_ids() const { return m_fields.file_ids; }
    PlaybackMode playback_mode() const { return m_fields.playback_mode; }

    util::Value to_json() const;
    friend bool operator==(const AudioAction&, const AudioAction&) = default;

private:
    Fields m_fields;
};

// Writes a notification line.
class NotificationAction {
public:
    static constexpr ActionType type = ActionType::NOTIFICATION;
    struct Fields {
        ConditionGroups conditions{};
        std::string message = "Rule executed";
        std::string notification_type = "info"; // any text
        friend bool operator==(const Fields&, const Fields&) = default;
    };
    explicit NotificationAction(Fields fields)
        : m_fields(std::move(fields))
    {
    }

    const ConditionGroups& conditions() const { return m_fields.conditions; }
    const std::string& message() const { return m_fields.message; }
    const std::string& notification_type() const { return m_fields.notification_type; }

    util::Value to_json() const;
    friend bool operator==(const NotificationAction&, const NotificationAction&) = default;

private:
    Fields m_fields;
};

// Changes a state: sets it to `value`, toggles it, or steps it by `amount`.
class SetStateAction {
public:
    static constexpr ActionType type = ActionType::SET_STATE;
    struct Fields {
        ConditionGroups conditions{};
        std::string state_id{};
        SetStateOp op = SetStateOp::SET;
        util::Value value{};      // any JSON value or null; the new value for SET
        std::int64_t amount = 1; // any integer; the step of INCREMENT and DECREMENT
    };
    explicit SetStateAction(Fields fields)
        : m_fields(std::move(fields))
    {
    }

    const ConditionGroups& conditions() const { return m_fields.conditions; }
    const std::string& state_id() const { return m_fields.state_id; }
    SetStateOp op() const { return m_fields.op; }
    const util::Value& value() const { return m_fields.value; }
    std::int64_t amount() const { return m_fields.amount; }

    util::Value to_json() const;
    friend bool operator==(const SetStateAction& a, const SetStateAction& b);

private:
    Fields m_fields;
};

using Action = std::variant<DeviceCommandAction, AudioAction, NotificationAction, SetStateAction>;

ActionType type_of(const Action& action);
// The action's own condition groups, whatever its kind.
const ConditionGroups& conditions_of(const Action& action);

// Validates one action mapping through the union: "type" must name one of the
// four kinds; its conditions are read as condition groups. Throws
// ValidationError ("Action") naming every failing field.
Action parse_action(const util::Value& mapping);

util::Value to_json(const Action& action);

} // namespace corvanta::rules
