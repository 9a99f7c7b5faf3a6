/*
 * Pins down the JSON form of rule conditions: which mappings are accepted, how values are
 * normalised, which field errors come back and what text a record is dumped to. Most tests are
 * tables that send mapping text through json and a parse function, then compare either the dump or
 * the full list of errors. Later tests build records directly in code and expect the same checks,
 * equality and tags as for parsed ones. The tests share no state, so each can run alone.
 */
#include <type_traits>

#include <gtest/gtest.h>

#include "rules/conditions.h"
#include "rules_test_support.h"

namespace corvanta::rules {
namespace {

using testing::errors_of;
using testing::json;
using testing::text;

// Runs the parse inside errors_of, so that a table row can state a refusal as plain pairs of field
// path and message. The parsed condition is dropped; only the errors matter here.
std::vector<FieldError> condition_errors(std::string_view mapping)
{
    return errors_of([&] { parse_condition(json(mapping)); });
}

// Each kind as the stored rule format writes it reads back to the same text.
TEST(ConditionModelTest, each_kind_dumps_exactly_as_stored)
{
    // The comparison is on text, so key order counts: operator first, then type, then the record's
    // own fields, and no operator at all for a delay. Number forms count too, since the integer 5
    // must stay 5 while the delay keeps its 30.0.
    const char* const dumps[] = {
        R"({"operator": "equals", "type": "device", "device_id": "divoom", "item_id": "a1b2c3", "attribute": "is_on", "value": true})",
        R"({"operator": "equals", "type": "event", "event_path": "motion", "value": true})",
        R"({"operator": "equals", "type": "time", "year": "*", "month": "*", "day": "*", "hour": 7, "minute": 30, "day_of_week": "*"})",
        R"({"operator": "less_than", "type": "state", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "value": 5})",
        R"({"operator": "greater_than", "type": "room_property", "room_id": "0e9d8c7b-6a5f-4e3d-9c2b-1a0f9e8d7c6b", "property_key": "temperature", "value": 24})",
        R"({"type": "delay", "seconds": 30.0})",
        R"({"operator": "not_equals", "type": "state", "state_id": "s", "value": {"nested": [1, 2.5, null, "x"]}})",
    };
    for (const char* dump : dumps)
        EXPECT_EQ(text(to_json(parse_condition(json(dump)))), dump);
}

TEST(ConditionModelTest, the_tag_text_selects_the_record)
{
    struct Case {
        const char* mapping;
        ConditionType type;
    };
    // These mappings put type before operator, the reverse of the dump order, and the time row
    // sets the hour alone. Neither may influence which record is chosen.
    const Case cases[] = {
        {R"({"type": "device", "operator": "equals", "device_id": "d", "item_id": "i", "attribute": "a", "value": 1})",
            ConditionType::DEVICE},
        {R"({"type": "event", "operator": "equals", "event_path": "motion", "value": 1})", ConditionType::EVENT},
        {R"({"type": "time", "operator": "equals", "hour": 7})", ConditionType::TIME},
        {R"({"type": "state", "operator": "equals", "state_id": "s", "value": 1})", ConditionType::STATE},
        {R"({"type": "room_property", "operator": "equals", "room_id": "r", "property_key": "co2", "value": 1})",
            ConditionType::ROOM_PROPERTY},
        {R"({"type": "delay", "seconds": 1})", ConditionType::DELAY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(type_of(parse_condition(json(c.mapping))), c.type) << c.mapping;
}

TEST(ConditionModelTest, lenient_values_and_defaults_are_dumped_in_their_own_form)
{
    // Accepted input and its dump may differ, so a row holds both. A time condition given only
    // "hour": "7" comes back with the number 7 there and "*" in the five other time fields.
    struct Case {
        const char* mapping;
        const char* dump;
    };
    const Case cases[] = {
        // A text or a zero-fraction number in a time field is the integer.
        {R"({"type": "time", "operator": "equals", "hour": "7"})",
            R"({"operator": "equals", "type": "time", "year": "*", "month": "*", "day": "*", "hour": 7, "minute": "*", "day_of_week": "*"})"},
        {R"({"type": "time", "operator": "equals", "hour": 7.0, "day_of_week": " 6 "})",
            R"({"operator": "equals", "type": "time", "year": "*", "month": "*", "day": "*", "hour": 7, "minute": "*", "day_of_week": 6})"},
        // Set counts from 0 on; no bounds.
        {R"({"type": "time", "operator": "equals", "minute": 0})",
            R"({"operator": "equals", "type": "time", "year": "*", "month": "*", "day": "*", "hour": "*", "minute": 0, "day_of_week": "*"})"},
        {R"({"type": "time", "operator": "less_than", "hour": 25, "month": 0})",
            R"({"operator": "less_than", "type": "time", "year": "*", "month": 0, "day": "*", "hour": 25, "minute": "*", "day_of_week": "*"})"},
        // Seconds are a number with a fraction whatever form they came in.
        {R"({"type": "delay", "seconds": 30})", R"({"type": "delay", "seconds": 30.0})"},
        {R"({"type": "delay", "seconds": "30"})", R"({"type": "delay", "seconds": 30.0})"},
        {R"({"type": "delay", "seconds": 0})", R"({"type": "delay", "seconds": 0.0})"},
        {R"({"type": "delay", "seconds": 86400})", R"({"type": "delay", "seconds": 86400.0})"},
        {R"({"type": "delay", "seconds": 0.25})", R"({"type": "delay", "seconds": 0.25})"},
        // Keys that name no field are dropped, "operator" of a delay among them.
        {R"({"type": "delay", "operator": "equals", "seconds": 5})", R"({"type": "delay", "seconds": 5.0})"},
        {R"({"name": "Cold", "value": 5, "state_id": "s", "type": "state", "operator": "less_than"})",
            R"({"operator": "less_than", "type": "state", "state_id": "s", "value": 5})"},
        // Null is a value; "value" texts are kept unchanged.
        {R"({"type": "device", "operator": "equals", "device_id": "d", "item_id": "i", "attribute": "a", "value": null})",
            R"({"operator": "equals", "type": "device", "device_id": "d", "item_id": "i", "attribute": "a", "value": null})"},
        {R"({"type": "event", "operator": "equals", "event_path": "color_xy.x", "value": " 0.3 "})",
            R"({"operator": "equals", "type": "event", "event_path": "color_xy.x", "value": " 0.3 "})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(to_json(parse_condition(json(c.mapping)))), c.dump) << c.mapping;
}

// Error lists are compared whole and in order, so a row fails on a missing, extra or reordered
// error. An empty path marks a fault of the mapping itself, such as a missing tag, rather than of
// one field.
TEST(ConditionModelTest, refusals_name_the_field_and_the_reason)
{
    // Two rows share this text: writing "*" in all six fields and leaving them all out must be
    // refused alike, because both leave nothing to compare with the clock.
    const std::string no_time_field = "At least one time field must be set (not '*')";
    struct Case {
        const char* mapping;
        std::vector<FieldError> errors;
    };
    // Both delay bounds are inclusive: 0 and 86400 are accepted in the table of the test above,
    // while -0.5 and 86400.5 are refused here. The text "nan" does parse as a number and then
    // fails the lower bound, since NaN is not greater than or equal to 0. Checking goes on after a
    // bad field, so the device row with a numeric device_id, an empty item_id and no attribute
    // yields three errors. An unknown tag yields the tag error alone, as it selects no record
    // whose fields could be checked.
    const std::vector<Case> cases = {
        {R"({"type": "time", "operator": "equals", "year": "*", "month": "*", "day": "*", "hour": "*", "minute": "*", "day_of_week": "*"})",
            {{"", no_time_field}}},
        {R"({"type": "time", "operator": "equals"})", {{"", no_time_field}}},
        {R"({"type": "delay", "seconds": -0.5})", {{"seconds", "Input should be greater than or equal to 0"}}},
        {R"({"type": "delay", "seconds": 86400.5})", {{"seconds", "Input should be less than or equal to 86400"}}},
        {R"({"type": "delay", "seconds": "nan"})", {{"seconds", "Input should be greater than or equal to 0"}}},
        {R"({"type": "delay", "seconds": "soon"})",
            {{"seconds", "Input should be a valid number, unable to parse string as a number"}}},
        {R"({"type": "delay"})", {{"seconds", "Field required"}}},
        {R"({"type": "state", "state_id": "s", "value": 1})", {{"operator", "Field required"}}},
        {R"({"type": "time", "hour": 7})", {{"operator", "Field required"}}},
        {R"({"type": "state", "operator": "bigger", "state_id": "s", "value": 1})",
            {{"operator", "Input should be 'equals', 'not_equals', 'greater_than' or 'less_than'"}}},
        {R"({"type": "device", "operator": "equals", "device_id": "d", "item_id": "i", "attribute": "", "value": 1})",
            {{"attribute", "String should have at least 1 character"}}},
        {R"({"type": "device", "operator": "equals", "device_id": "d", "item_id": "i", "attribute": "is_on"})",
            {{"value", "Field required"}}},
        {R"({"type": "device", "operator": "equals", "device_id": 7, "item_id": "", "value": 1})",
            {{"device_id", "Input should be a valid string"}, {"item_id", "String should have at least 1 character"},
                {"attribute", "Field required"}}},
        {R"({"type": "state", "operator": "equals", "state_id": null, "value": 1})",
            {{"state_id", "Input should be a valid string"}}},
        {R"({"type": "room_property", "operator": "equals", "room_id": "", "property_key": "", "value": 1})",
            {{"room_id", "String should have at least 1 character"},
                {"property_key", "String should have at least 1 character"}}},
        {R"({"type": "event", "operator": "equals", "value": 1})", {{"event_path", "Field required"}}},
        {R"({"type": "time", "operator": "equals", "hour": 7.5})",
            {{"hour", "Input should be a valid integer, got a number with a fractional part"}}},
        {R"({"type": "time", "operator": "equals", "hour": "seven", "minute": [5]})",
            {{"hour", "Input should be a valid integer, unable to parse string as an integer"},
                {"minute", "Input should be '*' or a valid integer"}}},
        {R"({"operator": "equals", "state_id": "s", "value": 1})",
            {{"", "Unable to extract tag using discriminator 'type'"}}},
        {R"({"type": "audio", "file_ids": []})",
            {{"type", "Input tag 'audio' found using 'type' does not match any of the expected tags: "
                      "'device', 'event', 'time', 'state', 'room_property', 'delay'"}}},
        {R"({"type": 3})",
            {{"type", "Input tag '3' found using 'type' does not match any of the expected tags: "
                      "'device', 'event', 'time', 'state', 'room_property', 'delay'"}}},
        {R"(["state"])", {{"", "Input should be a valid dictionary"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(condition_errors(c.mapping), c.errors) << c.mapping;
}

TEST(ConditionModelTest, refusal_text_carries_the_check_message)
{
    // The exception is caught by hand because its title and text are inspected, not just its type.
    // The error has an empty path, so the text shows the message with no field name in front.
    try {
        parse_condition(json(R"({"type": "time", "operator": "equals"})"));
        FAIL() << "a time condition without a set field was built";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.title(), "Condition");
        EXPECT_STREQ(error.what(), "1 validation error for Condition\n  At least one time field must be set (not '*')");
    }
}

TEST(ConditionModelTest, groups_keep_their_shape_and_report_paths_inside_it)
{
    // The text is already in dump form, so the same constant serves as input and as the expected
    // output of the round trip. The outer list holds groups and each inner list holds the
    // conditions of one group.
    const char* const groups =
        R"([[{"operator": "less_than", "type": "state", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "value": 5}, )"
        R"({"type": "delay", "seconds": 30.0}], )"
        R"([{"operator": "equals", "type": "time", "year": "*", "month": "*", "day": "*", "hour": 7, "minute": 30, "day_of_week": "*"}]])";
    const ConditionGroups parsed = parse_condition_groups(json(groups));
    // The sizes are asserted rather than expected, because the lines after them index into the
    // lists and would read out of bounds if a group were lost.
    ASSERT_EQ(parsed.size(), 2u);
    ASSERT_EQ(parsed[0].size(), 2u);
    EXPECT_EQ(type_of(parsed[0][0]), ConditionType::STATE);
    EXPECT_EQ(type_of(parsed[0][1]), ConditionType::DELAY);
    EXPECT_EQ(type_of(parsed[1][0]), ConditionType::TIME);
    EXPECT_EQ(text(condition_groups_to_json(parsed)), groups);

    // No groups and one empty group are different values and must stay so: "[[]]" may not collapse
    // to "[]" on the way in or out.
    EXPECT_TRUE(parse_condition_groups(json("[]")).empty());
    const ConditionGroups one_empty = parse_condition_groups(json("[[]]"));
    ASSERT_EQ(one_empty.size(), 1u);
    EXPECT_TRUE(one_empty[0].empty());
    EXPECT_EQ(text(condition_groups_to_json(one_empty)), "[[]]");

    struct Case {
        const char* groups;
        std::vector<FieldError> errors;
    };
    // Paths start with the group index and then the condition index, both from 0. In the third row
    // the time condition is the second entry of the second group, hence "1.1", with no field name
    // after it because the whole condition is at fault. The last row shows that a bad condition in
    // group 0 does not stop group 1 from being checked.
    const std::vector<Case> cases = {
        {R"({"type": "delay", "seconds": 1})", {{"", "Input should be a valid list"}}},
        {R"([{"type": "delay", "seconds": 1}])", {{"0", "Input should be a valid list"}}},
        {R"([[], [{"type": "delay", "seconds": 1}, {"type": "time", "operator": "equals"}]])",
            {{"1.1", "At least one time field must be set (not '*')"}}},
        {R"([[{"type": "delay", "seconds": -1}], [7]])",
            {{"0.0.seconds", "Input should be greater than or equal to 0"},
                {"1.0", "Input should be a valid dictionary"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errors_of([&] { parse_condition_groups(json(c.groups)); }), c.errors) << c.groups;
}

TEST(ConditionModelTest, records_built_in_code_run_the_same_checks)
{
    // Minute 0 is the case that would break if a field counted as set only when it is non-zero:
    // the record would then be refused for having no time field. The hour, left out, must read as
    // the wildcard.
    const TimeCondition at_minute_zero({.operator_ = ConditionOperator::EQUALS, .minute = 0});
    EXPECT_FALSE(at_minute_zero.minute().is_wildcard());
    EXPECT_EQ(at_minute_zero.minute().value(), 0);
    EXPECT_TRUE(at_minute_zero.hour().is_wildcard());
    EXPECT_EQ(type_of(Condition(at_minute_zero)), ConditionType::TIME);

    EXPECT_EQ(errors_of([] { TimeCondition({.operator_ = ConditionOperator::GREATER_THAN}); }),
        (std::vector<FieldError>{{"", "At least one time field must be set (not '*')"}}));
    EXPECT_EQ(errors_of([] { DelayCondition({.seconds = 86400.5}); }),
        (std::vector<FieldError>{{"seconds", "Input should be less than or equal to 86400"}}));
    // Only device_id is reported although operator and value are left out as well. Records built
    // in code do not report those two as missing, whereas a JSON mapping without them is refused
    // with "Field required".
    EXPECT_EQ(errors_of([] { DeviceCondition({.device_id = "", .item_id = "i", .attribute = "a"}); }),
        (std::vector<FieldError>{{"device_id", "String should have at least 1 character"}}));
    EXPECT_EQ(errors_of([] { StateCondition({.state_id = ""}); }),
        (std::vector<FieldError>{{"state_id", "String should have at least 1 character"}}));
    // Building a record directly puts its own type name in the error title, while parse_condition
    // uses the title "Condition".
    try {
        EventCondition({.event_path = ""});
        FAIL() << "an event condition without a path was built";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.title(), "EventCondition");
    }

    // Built by kind, the tag is the record's own and the dump is the same as read.
    const StateCondition cold({.operator_ = ConditionOperator::LESS_THAN, .state_id = "s", .value = 5});
    EXPECT_EQ(text(to_json(cold)), R"({"operator": "less_than", "type": "state", "state_id": "s", "value": 5})");
    // A record wrapped by hand and one parsed from its dump must be equal, which ties the two ways
    // of making a Condition together.
    EXPECT_EQ(Condition(cold), parse_condition(to_json(cold)));
}

TEST(ConditionModelTest, equality_compares_values_loosely_and_fields_exactly)
{
    // The value is spliced in as raw JSON, so the caller picks its type by quoting: state("1")
    // holds a number and state("\"1\"") holds a text.
    auto state = [](const char* value) {
        return parse_condition(json(std::string(R"({"type": "state", "operator": "equals", "state_id": "s", "value": )")
            + value + "}"));
    };
    // Numbers compare by value across types, so 1 equals 1.0 and also true. A text never equals a
    // number that it spells, and null is not the same as 0.
    EXPECT_EQ(state("1"), state("1.0"));
    EXPECT_EQ(state("1"), state("true"));
    EXPECT_NE(state("1"), state("\"1\""));
    EXPECT_NE(state("null"), state("0"));
    EXPECT_NE(parse_condition(json(R"({"type": "delay", "seconds": 1})")),
        parse_condition(json(R"({"type": "delay", "seconds": 2})")));
}

// Built records are read-only: no getter hands out a field that can be assigned.
static_assert(!std::is_assignable_v<decltype(std::declval<StateCondition&>().value()), util::Value>);
// The checks start from a non-const record, so it is the getter's return type that must forbid
// assignment. Returning a plain std::string by value would fail here too, because a temporary of
// class type can be assigned to. A breach stops the build instead of failing a test.
static_assert(!std::is_assignable_v<decltype(std::declval<DeviceCondition&>().attribute()), std::string>);
static_assert(!std::is_assignable_v<decltype(std::declval<TimeCondition&>().hour()), ConditionTimeField>);

TEST(ConditionModelTest, enumeration_texts_read_back_to_their_members)
{
    // The members are listed by hand, so a new one has to be added here to be covered; the loop
    // cannot notice that it is absent.
    for (ConditionType type : {ConditionType::DEVICE, ConditionType::EVENT, ConditionType::TIME, ConditionType::STATE,
             ConditionType::ROOM_PROPERTY, ConditionType::DELAY})
        EXPECT_EQ(condition_type_from_string(to_string(type)), type);
    for (ConditionOperator op : {ConditionOperator::EQUALS, ConditionOperator::NOT_EQUALS,
             ConditionOperator::GREATER_THAN, ConditionOperator::LESS_THAN})
        EXPECT_EQ(condition_operator_from_string(to_string(op)), op);
    // Members also compare directly with their stored text, without a call to to_string.
    EXPECT_TRUE(ConditionType::ROOM_PROPERTY == "room_property");
    EXPECT_TRUE(ConditionOperator::NOT_EQUALS == "not_equals");
    // Reading is case-sensitive: "Device" and "EQUALS" must give an empty result, not the nearest
    // member.
    EXPECT_FALSE(condition_type_from_string("Device"));
    EXPECT_FALSE(condition_operator_from_string("EQUALS"));
}

} // namespace
} // namespace corvanta::rules
