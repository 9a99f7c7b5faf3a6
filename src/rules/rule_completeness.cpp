/*
 * Checks a rule's triggers, condition groups and actions for the values each kind needs, and
 * reports the kind of the first part lacking one. Each check visits a variant and picks its test
 * at compile time by the held type, building on the `blank` helpers. The search stops at the first
 * gap and changes nothing in the rule.
 */
#include "rules/rule_completeness.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "util/unicode.h"

namespace corvanta::rules {

namespace {

// Text of whitespace alone counts as blank, like empty text.
bool blank(const std::string& text) { return util::strip(text).empty(); }

bool blank(const std::optional<std::string>& text) { return !text || blank(*text); }
// Only absence is blank; a stored 0 counts as a given number.
bool blank(const std::optional<std::int64_t>& number) { return !number; }

// Types without a branch fall through to complete, so a new event type that needs a value must get
// a branch here; the compiler will not point it out.
bool trigger_complete(const events::Event& trigger)
{
    return std::visit(
        [](const auto& event) {
            using T = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<T, events::LightEvent> || std::is_same_v<T, events::PlugEvent>
                || std::is_same_v<T, events::SwitchEvent> || std::is_same_v<T, events::SensorEvent>)
                return !blank(event.device_id) && !blank(event.item_id);
            else if constexpr (std::is_same_v<T, events::KeyPressEvent>)
                return !blank(event.key_code) || !blank(event.key_name);
            else if constexpr (std::is_same_v<T, events::StateChangedEvent>)
                return !blank(event.state_id);
            else if constexpr (std::is_same_v<T, events::RoomPropertyChangedEvent>)
                return !blank(event.room_id) && !blank(event.property_key);
            else
                return true;
        },
        trigger);
}

bool condition_complete(const Condition& condition)
{
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // Only null means no value: false, 0 and empty text are values a condition can compare
            // with. An event condition is judged by its path alone.
            if constexpr (std::is_same_v<T, DeviceCondition>)
                return !blank(c.device_id()) && !blank(c.item_id()) && !blank(c.attribute()) && !c.value().is_null();
            else if constexpr (std::is_same_v<T, EventCondition>)
                return !blank(c.event_path());
            else if constexpr (std::is_same_v<T, StateCondition>)
                return !blank(c.state_id()) && !c.value().is_null();
            else if constexpr (std::is_same_v<T, RoomPropertyCondition>)
                return !blank(c.room_id()) && !blank(c.property_key()) && !c.value().is_null();
            else
                return true;
        },
        condition);
}

// all_of is true for an empty range, so a rule without groups, or a group without conditions, is
// complete.
bool groups_complete(const ConditionGroups& groups)
{
    return std::all_of(groups.begin(), groups.end(),
        [](const ConditionGroup& group) { return std::all_of(group.begin(), group.end(), condition_complete); });
}

bool action_complete(const Action& action)
{
    return std::visit(
        [](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            // Only SET needs a value; the other state operations pass with just the state id.
            if constexpr (std::is_same_v<T, DeviceCommandAction>)
                return !blank(a.device_id()) && !blank(a.item_id()) && !blank(a.method());
            else if constexpr (std::is_same_v<T, AudioAction>)
                return !a.file_ids().empty();
            else if constexpr (std::is_same_v<T, SetStateAction>)
                return !blank(a.state_id()) && (a.op() != SetStateOp::SET || !a.value().is_null());
            else
                return true;
        },
        action);
}

} // namespace

std::optional<RulePart> first_incomplete_part(const Rule& rule)
{
    if (!std::all_of(rule.events().begin(), rule.events().end(), trigger_complete))
        return RulePart::TRIGGER;
    if (!groups_complete(rule.conditions()))
        return RulePart::CONDITION;
    // Each action is finished, its own conditions included, before the next is looked at. If the
    // first action has an incomplete condition and the second lacks its command, the answer is
    // CONDITION.
    for (const Action& action : rule.actions()) {
        if (!action_complete(action))
            return RulePart::ACTION;
        if (!groups_complete(conditions_of(action)))
            return RulePart::CONDITION;
    }
    return std::nullopt;
}

} // namespace corvanta::rules
