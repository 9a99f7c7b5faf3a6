/*
 * Checks which part of an already accepted rule is reported as unfinished. Each case puts a
 * trigger, a condition list and an action together as JSON text, has Rule::from_json build the
 * rule, and compares what first_incomplete_part returns. The parts are judged in a fixed order,
 * trigger, then conditions, then actions, so a rule with several gaps names the earliest one;
 * nullopt means nothing is lacking.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/rule.h"
#include "rules/rule_completeness.h"
#include "rules_test_support.h"

namespace corvanta::rules {
namespace {

using testing::json;

// TIME and NOTIFY are complete on their own, so in a case that uses them the reported part comes
// from the piece under test.
const char* const TIME = R"({"type": "time", "hour": [7]})";
const char* const NOTIFY = R"({"type": "notification", "message": "hi"})";

// A rule of one trigger, one condition group and one action, each given as JSON.
Rule rule_of(const std::string& trigger, const std::string& conditions, const std::string& action)
{
    // The trigger and the action are wrapped in list brackets here, but conditions is inserted as
    // it is: the caller passes the whole list of groups, or "[]" for none.
    return Rule::from_json(json(R"({"name": "R", "events": [)" + trigger + R"(], "conditions": )" + conditions +
        R"(, "actions": [)" + action + "]}"));
}

TEST(RuleCompleteness, names_the_first_part_that_lacks_what_its_kind_needs)
{
    struct Case {
        const char* what;
        std::string trigger;
        std::string conditions;
        std::string action;
        std::optional<RulePart> part;
    };
    // The value is pasted in as raw JSON, so "null" becomes a JSON null and not a string. The
    // result is one group holding one condition.
    const auto state_condition = [](const std::string& value) {
        return R"([[{"operator": "equals", "type": "state", "state_id": "s", "value": )" + value + "}]]";
    };
    // Missing can mean null, an empty string, a blank " " or an empty list, depending on the
    // field. A value of false counts as present, and an event condition may compare with null. An
    // action's own conditions are reported as CONDITION, not ACTION. A key trigger needs just one
    // of code and name.
    const std::vector<Case> cases = {
        {"complete", TIME, "[]", NOTIFY, std::nullopt},
        {"a key trigger with its code", R"({"type": "key_press", "key_code": 38})", "[]", NOTIFY, std::nullopt},
        {"a key trigger with its name", R"({"type": "key_press", "key_name": "a"})", "[]", NOTIFY, std::nullopt},
        {"a key trigger without a key", R"({"type": "key_press", "key_code": null, "key_name": null})", "[]", NOTIFY,
            RulePart::TRIGGER},
        {"a device trigger without its item", R"({"type": "light", "device_id": "hue", "item_id": ""})", "[]", NOTIFY,
            RulePart::TRIGGER},
        {"a state trigger without its state", R"({"type": "state_changed", "state_id": " "})", "[]", NOTIFY,
            RulePart::TRIGGER},
        {"a room trigger without its property",
            R"({"type": "room_property_changed", "room_id": "r", "property_key": ""})", "[]", NOTIFY,
            RulePart::TRIGGER},
        {"a state condition with a value", TIME, state_condition("false"), NOTIFY, std::nullopt},
        {"a state condition without its value", TIME, state_condition("null"), NOTIFY, RulePart::CONDITION},
        {"a device condition without its value", TIME,
            R"([[{"operator": "equals", "type": "device", "device_id": "hue", "item_id": "l", "attribute": "is_on", "value": null}]])", NOTIFY,
            RulePart::CONDITION},
        {"a room condition without its value", TIME,
            R"([[{"operator": "equals", "type": "room_property", "room_id": "r", "property_key": "temperature", "value": null}]])", NOTIFY,
            RulePart::CONDITION},
        {"an event condition compares with null", TIME, R"([[{"operator": "equals", "type": "event", "event_path": "motion", "value": null}]])", NOTIFY,
            std::nullopt},
        {"a device action without its command", TIME, "[]",
            R"({"type": "device_action", "device_id": "hue", "item_id": "l", "method": ""})", RulePart::ACTION},
        {"a sound action without a sound", TIME, "[]", R"({"type": "audio", "file_ids": []})", RulePart::ACTION},
        {"a state set without its value", TIME, "[]", R"({"type": "set_state", "state_id": "s", "op": "set"})",
            RulePart::ACTION},
        {"a state toggle needs no value", TIME, "[]", R"({"type": "set_state", "state_id": "s", "op": "toggle"})",
            std::nullopt},
        {"an action's own condition without its value", TIME, "[]",
            R"({"type": "notification", "conditions": )" + state_condition("null") + "}", RulePart::CONDITION},
        {"the trigger comes first", R"({"type": "key_press"})", state_condition("null"),
            R"({"type": "audio", "file_ids": []})", RulePart::TRIGGER},
        {"the rule's conditions before the actions", TIME, state_condition("null"),
            R"({"type": "audio", "file_ids": []})", RulePart::CONDITION},
    };
    // Every case must get through Rule::from_json first: these gaps are accepted on reading, and a
    // rule refused there would throw before the comparison.
    for (const Case& c : cases)
        EXPECT_EQ(first_incomplete_part(rule_of(c.trigger, c.conditions, c.action)), c.part) << c.what;
}

} // namespace
} // namespace corvanta::rules
