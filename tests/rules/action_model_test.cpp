/*
 * Pins down the JSON form of rule actions: what parsing accepts, fills in, converts or refuses,
 * and how a parsed action is written back. Round trips go through parse_action() and to_json() and
 * compare the final text, so key order and number form count as well as values. Refusals are
 * compared as whole lists of field path and message. The remaining tests cover typed access
 * through the action variant and the enum names, and compile-time checks keep the accessors from
 * handing out something that can be assigned to.
 */
#include <type_traits>

#include <gtest/gtest.h>

#include "rules/actions.h"
#include "rules_test_support.h"

namespace corvanta::rules {
namespace {

using testing::errors_of;
using testing::json;
using testing::text;

// Gives the field errors that parsing raises, so the refusal table can compare path and message
// together.
std::vector<FieldError> action_errors(std::string_view mapping)
{
    return errors_of([&] { parse_action(json(mapping)); });
}

TEST(ActionModelTest, each_kind_dumps_exactly_as_stored)
{
    // These texts are already in stored form: "conditions" and "type" first, then the kind's own
    // fields, with "value": null written out. Parsing and dumping must give back the same text,
    // down to 5.0 staying 5.0.
    const char* const dumps[] = {
        R"({"conditions": [], "type": "device_action", "device_id": "divoom", "item_id": "a1b2c3", "method": "playgif", "parameters": {"image_id": "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"}})",
        R"({"conditions": [], "type": "audio", "file_ids": ["2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f", "7e6d5c4b-3a2f-4e1d-8c0b-9a8f7e6d5c4b"], "playback_mode": "random"})",
        R"({"conditions": [], "type": "notification", "message": "Rule executed", "notification_type": "info"})",
        R"({"conditions": [[{"type": "delay", "seconds": 5.0}]], "type": "set_state", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "op": "increment", "value": null, "amount": 2})",
    };
    for (const char* dump : dumps)
        EXPECT_EQ(text(to_json(parse_action(json(dump)))), dump);
}

TEST(ActionModelTest, missing_keys_take_their_defaults_and_unknown_keys_are_dropped)
{
    struct Case {
        const char* mapping;
        const char* dump;
    };
    // Required ids may be empty strings. The unknown "name" and the condition's "extra" vanish,
    // and keys come out in stored order whatever their order in the input. An amount of "3" or 3.0
    // becomes the integer 3, while "value" is kept as given, nested data included. An empty
    // condition group is kept too.
    const Case cases[] = {
        {R"({"type": "device_action", "device_id": "d", "item_id": "i", "method": "screen_off"})",
            R"({"conditions": [], "type": "device_action", "device_id": "d", "item_id": "i", "method": "screen_off", "parameters": {}})"},
        {R"({"type": "device_action", "device_id": "", "item_id": "", "method": "", "name": "Off"})",
            R"({"conditions": [], "type": "device_action", "device_id": "", "item_id": "", "method": "", "parameters": {}})"},
        {R"({"type": "audio"})", R"({"conditions": [], "type": "audio", "file_ids": [], "playback_mode": "sequential"})"},
        {R"({"type": "notification"})",
            R"({"conditions": [], "type": "notification", "message": "Rule executed", "notification_type": "info"})"},
        {R"({"type": "notification", "notification_type": "anything at all", "message": ""})",
            R"({"conditions": [], "type": "notification", "message": "", "notification_type": "anything at all"})"},
        {R"({"type": "set_state", "state_id": "s"})",
            R"({"conditions": [], "type": "set_state", "state_id": "s", "op": "set", "value": null, "amount": 1})"},
        {R"({"type": "set_state", "state_id": "s", "op": "decrement", "amount": -1})",
            R"({"conditions": [], "type": "set_state", "state_id": "s", "op": "decrement", "value": null, "amount": -1})"},
        {R"({"type": "set_state", "state_id": "s", "op": "increment", "amount": "3"})",
            R"({"conditions": [], "type": "set_state", "state_id": "s", "op": "increment", "value": null, "amount": 3})"},
        {R"({"type": "set_state", "state_id": "s", "amount": 3.0, "value": {"a": [1, "b"]}})",
            R"({"conditions": [], "type": "set_state", "state_id": "s", "op": "set", "value": {"a": [1, "b"]}, "amount": 3})"},
        {R"({"type": "set_state", "state_id": "s", "op": "toggle", "amount": 0, "conditions": [[], [{"type": "state", "operator": "equals", "state_id": "t", "value": "on", "extra": 1}]]})",
            R"({"conditions": [[], [{"operator": "equals", "type": "state", "state_id": "t", "value": "on"}]], "type": "set_state", "state_id": "s", "op": "toggle", "value": null, "amount": 0})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(to_json(parse_action(json(c.mapping)))), c.dump) << c.mapping;
}

TEST(ActionModelTest, refusals_name_the_field_and_the_reason)
{
    struct Case {
        const char* mapping;
        // Holds all errors of one mapping in field order, not just the first: a device_action with
        // nothing but its type gives three.
        std::vector<FieldError> errors;
    };
    // Paths join field names and zero-based positions with dots, so a 2 as the second entry of
    // file_ids is reported at file_ids.1. An empty path means the input as a whole, as when the
    // type is absent or the input is no object. A null is not an absent key: for "amount" or
    // "conditions" it is refused, not replaced by the default.
    const std::vector<Case> cases = {
        {R"({"device_id": "d"})", {{"", "Unable to extract tag using discriminator 'type'"}}},
        {R"({"type": "time", "hour": 7})",
            {{"type", "Input tag 'time' found using 'type' does not match any of the expected tags: "
                      "'device_action', 'audio', 'notification', 'set_state'"}}},
        {R"({"type": "device_action", "device_id": "d", "item_id": "i"})", {{"method", "Field required"}}},
        {R"({"type": "device_action"})",
            {{"device_id", "Field required"}, {"item_id", "Field required"}, {"method", "Field required"}}},
        {R"({"type": "device_action", "device_id": 1, "item_id": "i", "method": "m", "parameters": [1]})",
            {{"device_id", "Input should be a valid string"}, {"parameters", "Input should be a valid dictionary"}}},
        {R"({"type": "audio", "playback_mode": "toggle"})",
            {{"playback_mode", "Input should be 'sequential' or 'random'"}}},
        {R"({"type": "audio", "file_ids": ["a", 2, null]})",
            {{"file_ids.1", "Input should be a valid string"}, {"file_ids.2", "Input should be a valid string"}}},
        {R"({"type": "audio", "file_ids": "a"})", {{"file_ids", "Input should be a valid list"}}},
        {R"({"type": "notification", "message": 5})", {{"message", "Input should be a valid string"}}},
        {R"({"type": "set_state"})", {{"state_id", "Field required"}}},
        {R"({"type": "set_state", "state_id": "s", "op": "random"})",
            {{"op", "Input should be 'set', 'toggle', 'increment' or 'decrement'"}}},
        {R"({"type": "set_state", "state_id": "s", "amount": 1.5})",
            {{"amount", "Input should be a valid integer, got a number with a fractional part"}}},
        {R"({"type": "set_state", "state_id": "s", "amount": null})", {{"amount", "Input should be a valid integer"}}},
        {R"({"type": "notification", "conditions": [[{"type": "time", "operator": "equals"}]]})",
            {{"conditions.0.0", "At least one time field must be set (not '*')"}}},
        {R"({"type": "notification", "conditions": [{"type": "delay", "seconds": 1}]})",
            {{"conditions.0", "Input should be a valid list"}}},
        {R"({"type": "notification", "conditions": null})", {{"conditions", "Input should be a valid list"}}},
        {R"("notification")", {{"", "Input should be a valid dictionary"}}},
    };
    // The lists must match exactly, so an additional error breaks a row just as a lost one does.
    for (const Case& c : cases)
        EXPECT_EQ(action_errors(c.mapping), c.errors) << c.mapping;
}

// type_of and conditions_of take the variant itself, so a caller needs std::get only for the
// fields of one kind.
TEST(ActionModelTest, kind_and_own_conditions_read_alike_for_every_kind)
{
    const Action action = parse_action(json(
        R"({"type": "audio", "file_ids": ["f"], "conditions": [[{"type": "delay", "seconds": 2}]]})"));
    EXPECT_EQ(type_of(action), ActionType::AUDIO);
    // Has to hold before the next line indexes into the first group.
    ASSERT_EQ(conditions_of(action).size(), 1u);
    EXPECT_EQ(type_of(conditions_of(action)[0][0]), ConditionType::DELAY);
    const auto& audio = std::get<AudioAction>(action);
    EXPECT_EQ(audio.file_ids(), std::vector<std::string>{"f"});
    EXPECT_EQ(audio.playback_mode(), PlaybackMode::SEQUENTIAL);

    // Copied out by value: the parsed action is a temporary that ends with this statement, so a
    // reference into it would dangle.
    const auto set = std::get<SetStateAction>(parse_action(json(R"({"type": "set_state", "state_id": "s"})")));
    EXPECT_EQ(set.op(), SetStateOp::SET);
    // A set action without a "value" key is accepted and carries null.
    EXPECT_TRUE(set.value().is_null());
    EXPECT_EQ(set.amount(), 1);
    EXPECT_TRUE(set.conditions().empty());

    // Built by kind, the tag is the record's own.
    const NotificationAction note({});
    // Placing the record in the variant is enough to select its type; no "type" text is given.
    EXPECT_EQ(type_of(Action(note)), ActionType::NOTIFICATION);
    EXPECT_EQ(text(to_json(note)),
        R"({"conditions": [], "type": "notification", "message": "Rule executed", "notification_type": "info"})");
    // Equality compares contents, so a record built from empty fields equals one parsed from the
    // bare type: both routes must share the same defaults.
    EXPECT_EQ(Action(note), parse_action(json(R"({"type": "notification"})")));
}

TEST(ActionModelTest, type_names_as_texts_and_as_log_lines_show_them)
{
    struct Case {
        ActionType type;
        const char* text;
        const char* qualified;
    };
    const Case cases[] = {
        {ActionType::DEVICE_ACTION, "device_action", "ActionType.DEVICE_ACTION"},
        {ActionType::NOTIFICATION, "notification", "ActionType.NOTIFICATION"},
        {ActionType::AUDIO, "audio", "ActionType.AUDIO"},
        {ActionType::SET_STATE, "set_state", "ActionType.SET_STATE"},
    };
    // The plain text has to convert both ways, while the qualified form is checked only from enum
    // to text.
    for (const Case& c : cases) {
        EXPECT_EQ(to_string(c.type), c.text);
        EXPECT_EQ(qualified_name(c.type), c.qualified);
        EXPECT_EQ(action_type_from_string(c.text), c.type);
    }
    // "delay" names a condition type, not an action type. An unknown name gives an empty result
    // instead of an exception.
    EXPECT_FALSE(action_type_from_string("delay"));
    // These enumerators compare directly with the text used for them in JSON.
    EXPECT_TRUE(SetStateOp::DECREMENT == "decrement");
    EXPECT_TRUE(PlaybackMode::RANDOM == "random");
}

// Checked at compile time: if one of these accessors returned a non-const reference, a caller
// could change a record after it was validated, and the build would stop here.
static_assert(!std::is_assignable_v<decltype(std::declval<SetStateAction&>().value()), util::Value>);
static_assert(!std::is_assignable_v<decltype(std::declval<DeviceCommandAction&>().parameters()), util::Value>);
static_assert(!std::is_assignable_v<decltype(std::declval<AudioAction&>().file_ids()), std::vector<std::string>>);

} // namespace
} // namespace corvanta::rules
