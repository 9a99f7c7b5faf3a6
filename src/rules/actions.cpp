/*
 * Converts between JSON mappings and the four action records. parse_action opens one error list
 * and passes it to detail::read_action, which picks the record kind from the "type" tag and has
 * the matching read_fields overload fill that record's Fields. Failures gather in the shared list
 * and are thrown together at the end. Dumping goes the other way: to_json visits the variant, and
 * each record adds its own fields to what action_head has begun. The choice tables serve both
 * directions.
 */
#include "rules/actions.h"

#include "rules/rule_json.h"

namespace corvanta::rules {

namespace {

using detail::Errors;
using detail::FieldReader;

// The rows follow the Action variant, not the ActionType enum, which puts NOTIFICATION before
// AUDIO. The texts are both what read_action accepts and what action_head writes, so changing one
// changes the JSON form.
constexpr detail::ChoiceTable<ActionType, 4> ACTION_TYPES{{{
    // The order of the union: how a refused tag lists the expected ones.
    {ActionType::DEVICE_ACTION, "device_action"},
    {ActionType::AUDIO, "audio"},
    {ActionType::NOTIFICATION, "notification"},
    {ActionType::SET_STATE, "set_state"},
}}};

constexpr detail::ChoiceTable<SetStateOp, 4> SET_STATE_OPS{{{
    {SetStateOp::SET, "set"},
    {SetStateOp::TOGGLE, "toggle"},
    {SetStateOp::INCREMENT, "increment"},
    {SetStateOp::DECREMENT, "decrement"},
}}};

constexpr detail::ChoiceTable<PlaybackMode, 2> PLAYBACK_MODES{{{
    {PlaybackMode::SEQUENTIAL, "sequential"},
    {PlaybackMode::RANDOM, "random"},
}}};

bool read_file_ids(const util::Value& value, std::vector<std::string>& out, const std::string& path, Errors& errors)
{
    return detail::read_list(value, out, path, errors,
        [](const util::Value& item, std::optional<std::string>& id, const std::string& at, Errors& errs) {
            // The text is read into a local first, so the optional stays empty when the item
            // fails. No length check is added here.
            std::string text;
            if (!detail::read_text(item, text, at, errs))
                return false;
            id = std::move(text);
            return true;
        });
}

// The fields of each kind read from a mapping, in declaration order
// ("conditions" first, as every action inherits it).

void read_fields(FieldReader& r, DeviceCommandAction::Fields& f)
{
    // This reader is the one behind parse_condition_groups, so an action's own groups pass the
    // same checks as groups parsed alone.
    r.with_default("conditions", f.conditions, detail::read_condition_groups);
    r.required("device_id", f.device_id, detail::read_text);
    r.required("item_id", f.item_id, detail::read_text);
    r.required("method", f.method, detail::read_text);
    r.with_default("parameters", f.parameters, detail::read_object);
}

void read_fields(FieldReader& r, AudioAction::Fields& f)
{
    // Nothing is required here: a mapping with just its "type" gives an action with no files that
    // plays sequentially.
    r.with_default("conditions", f.conditions, detail::read_condition_groups);
    r.with_default("file_ids", f.file_ids, read_file_ids);
    r.with_default("playback_mode", f.playback_mode, PLAYBACK_MODES);
}

void read_fields(FieldReader& r, NotificationAction::Fields& f)
{
    r.with_default("conditions", f.conditions, detail::read_condition_groups);
    r.with_default("message", f.message, detail::read_text);
    r.with_default("notification_type", f.notification_type, detail::read_text);
}

void read_fields(FieldReader& r, SetStateAction::Fields& f)
{
    r.with_default("conditions", f.conditions, detail::read_condition_groups);
    // Only the state id is required. Without the other keys the action is a SET to null with an
    // amount of 1. No check ties "value" or "amount" to the op, so a toggle may carry an amount of
    // 5 and keeps it when dumped.
    r.required("state_id", f.state_id, detail::read_text);
    r.with_default("op", f.op, SET_STATE_OPS);
    r.with_default("value", f.value, detail::read_any);
    r.with_default("amount", f.amount, detail::read_int);
}

// Any kind's fields, for detail::read_record.
constexpr auto READ_FIELDS = [](FieldReader& reader, auto& fields) { read_fields(reader, fields); };

// The head every action's dump starts with.
util::Value action_head(const ConditionGroups& conditions, ActionType type)
{
    // These two keys go in before the caller's own, which gives the key order promised in the
    // header.
    util::Value object = util::Value::object();
    object["conditions"] = condition_groups_to_json(conditions);
    object["type"] = std::string(to_string(type));
    return object;
}

} // namespace

std::string_view to_string(ActionType type) { return ACTION_TYPES.text(type); }
std::string_view to_string(SetStateOp op) { return SET_STATE_OPS.text(op); }
std::string_view to_string(PlaybackMode mode) { return PLAYBACK_MODES.text(mode); }
std::optional<ActionType> action_type_from_string(std::string_view text) { return ACTION_TYPES.find(text); }

std::string qualified_name(ActionType type)
{
    switch (type) {
    case ActionType::DEVICE_ACTION: return "ActionType.DEVICE_ACTION";
    case ActionType::NOTIFICATION: return "ActionType.NOTIFICATION";
    case ActionType::AUDIO: return "ActionType.AUDIO";
    case ActionType::SET_STATE: return "ActionType.SET_STATE";
    }
    // Reached only by a value outside the enum. With no default label above, compilers can warn
    // when a new kind lacks its case.
    return "ActionType";
}

util::Value DeviceCommandAction::to_json() const
{
    // The tag comes from the class constant, not from a stored field, so a record cannot be dumped
    // under another kind's tag.
    util::Value object = action_head(m_fields.conditions, type);
    object["device_id"] = m_fields.device_id;
    object["item_id"] = m_fields.item_id;
    object["method"] = m_fields.method;
    object["parameters"] = m_fields.parameters;
    return object;
}

bool operator==(const DeviceCommandAction& a, const DeviceCommandAction& b)
{
    // Spelled out rather than defaulted, because the parameters go through util::loose_equal. A
    // field added to Fields must be added here too, or two records differing only in it compare
    // equal.
    return a.conditions() == b.conditions() && a.device_id() == b.device_id() && a.item_id() == b.item_id()
        && a.method() == b.method() && util::loose_equal(a.parameters(), b.parameters());
}

util::Value AudioAction::to_json() const
{
    util::Value object = action_head(m_fields.conditions, type);
    object["file_ids"] = m_fields.file_ids;
    object["playback_mode"] = std::string(to_string(m_fields.playback_mode));
    return object;
}

util::Value NotificationAction::to_json() const
{
    util::Value object = action_head(m_fields.conditions, type);
    object["message"] = m_fields.message;
    object["notification_type"] = m_fields.notification_type;
    return object;
}

util::Value SetStateAction::to_json() const
{
    util::Value object = action_head(m_fields.conditions, type);
    object["state_id"] = m_fields.state_id;
    object["op"] = std::string(to_string(m_fields.op));
    object["value"] = m_fields.value;
    object["amount"] = m_fields.amount;
    return object;
}

bool operator==(const SetStateAction& a, const SetStateAction& b)
{
    // The amount counts whatever the op is: two SET actions with amounts 1 and 2 are unequal
    // although SET takes only the value.
    return a.conditions() == b.conditions() && a.state_id() == b.state_id() && a.op() == b.op()
        && util::loose_equal(a.value(), b.value()) && a.amount() == b.amount();
}

ActionType type_of(const Action& action)
{
    // decltype(record) is a const reference, and a static member cannot be named through a
    // reference type, so decay_t strips it first.
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::type; }, action);
}

const ConditionGroups& conditions_of(const Action& action)
{
    // The explicit return type is needed: without it the lambda would return a copy, and this
    // function a reference to a dead temporary. The reference is valid as long as the action is
    // unchanged and alive.
    return std::visit([](const auto& record) -> const ConditionGroups& { return record.conditions(); }, action);
}

util::Value to_json(const Action& action)
{
    return std::visit([](const auto& record) { return record.to_json(); }, action);
}

Action parse_action(const util::Value& mapping)
{
    Errors errors;
    std::optional<Action> action;
    detail::read_action(mapping, action, "", errors);
    // Must come before the dereference below, since the optional is empty when reading failed.
    detail::throw_if_failed("Action", errors);
    return std::move(*action);
}

namespace detail {

bool read_action(const util::Value& value, std::optional<Action>& out, const std::string& path, Errors& errors)
{
    // The mapping check comes first because the tag is looked up inside the value. Without a valid
    // tag there is no telling which fields to expect, so reading stops there with just that error.
    if (!expect_mapping(value, path, errors))
        return false;
    auto type = read_tag(value, ACTION_TYPES, path, errors);
    if (!type)
        return false;
    switch (*type) {
    case ActionType::DEVICE_ACTION: return read_record<DeviceCommandAction>(value, out, path, errors, READ_FIELDS);
    case ActionType::NOTIFICATION: return read_record<NotificationAction>(value, out, path, errors, READ_FIELDS);
    case ActionType::AUDIO: return read_record<AudioAction>(value, out, path, errors, READ_FIELDS);
    case ActionType::SET_STATE: return read_record<SetStateAction>(value, out, path, errors, READ_FIELDS);
    }
    return false;
}

} // namespace detail

} // namespace corvanta::rules
