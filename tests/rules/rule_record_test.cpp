/*
 * Checks how a rule is read from JSON or from a stored row, written back as JSON, and changed
 * while it runs. Reading validates the whole mapping, gathers the errors under dotted paths such
 * as events.1.item_id, and throws them together as one ValidationError, so no half-read rule
 * results. The tests compare dumped text or error lists, starting from one full and one minimal
 * rule that small helpers vary by a key. The last part covers the counters, the enable switch,
 * equality and what the type forbids at compile time.
 */
#include <chrono>
#include <type_traits>

#include <gtest/gtest.h>

#include "data/rule_record.h"
#include "rules/rule.h"
#include "rules_test_support.h"
#include "support/fake_clock.h"
#include "util/uuid.h"

namespace corvanta::rules {
namespace {

using corvanta::testing::FakeClock;
using testing::errors_of;
using testing::json;
using testing::text;

// The canonical spelling, lower case with hyphens, that the other spellings of the same UUID must
// come out as. FULL_RULE carries the same id.
const char* const RULE_ID = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

// A rule using every kind of record, as the stored format writes it.
const char* const FULL_RULE =
    R"({"id": "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", "name": "Evening lights", "description": "Lamp on at dusk", )"
    R"("group": "Living room", "created_at": "2026-01-05T08:00:00+00:00", "is_enabled": true, )"
    R"("events": [{"type": "state_changed", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "value": null, "chain_depth": 0}, )"
    R"({"type": "time", "year": "*", "month": "*", "day": "*", "hour": [18, 19], "minute": [0], "day_of_week": "*"}, )"
    R"({"type": "key_press", "key_code": 65, "key_name": "a"}, )"
    R"({"type": "room_property_changed", "room_id": "0e9d8c7b-6a5f-4e3d-9c2b-1a0f9e8d7c6b", "property_key": "occupancy"}], )"
    R"("actions": [{"conditions": [], "type": "device_action", "device_id": "divoom", "item_id": "a1b2c3", "method": "playgif", "parameters": {"image_id": "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"}}, )"
    R"({"conditions": [[{"type": "delay", "seconds": 5.0}]], "type": "set_state", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "op": "increment", "value": null, "amount": 2}, )"
    R"({"conditions": [], "type": "audio", "file_ids": ["2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f"], "playback_mode": "random"}, )"
    R"({"conditions": [], "type": "notification", "message": "Dusk \u00e9t\u00e9", "notification_type": "info"}], )"
    R"("conditions": [[{"operator": "less_than", "type": "room_property", "room_id": "0e9d8c7b-6a5f-4e3d-9c2b-1a0f9e8d7c6b", "property_key": "light_level", "value": 20.5}, )"
    R"({"operator": "equals", "type": "device", "device_id": "divoom", "item_id": "a1b2c3", "attribute": "is_on", "value": false}], )"
    R"([{"operator": "greater_than", "type": "time", "year": "*", "month": "*", "day": "*", "hour": 22, "minute": 0, "day_of_week": 5}, )"
    R"({"operator": "not_equals", "type": "event", "event_path": "value", "value": "off"}]], )"
    R"("last_executed": "2026-01-04T21:30:15.250000+00:00", "execution_count": 12, "rule_version": "0.0.29"})";

// The rule itself is dropped, since just the errors matter here. A mapping that is accepted gives
// an empty list.
std::vector<FieldError> rule_errors(const util::Value& mapping)
{
    return errors_of([&] { Rule::from_json(mapping); });
}

// Works on its own copy of the mapping, so calls can be nested to change several keys. A key
// already there is replaced, otherwise it is added.
util::Value with(util::Value mapping, const char* key, util::Value value)
{
    mapping[key] = std::move(value);
    return mapping;
}

// Holds just the keys that have no default: an empty mapping is refused for exactly name, events
// and actions.
const char* const MINIMAL = R"({"name": "Night", "events": [], "actions": []})";

TEST(RuleRecordTest, full_rule_dumps_back_to_the_same_text_in_key_order)
{
    const Rule rule = Rule::from_json(json(FULL_RULE));
    EXPECT_EQ(text(rule.to_json()), FULL_RULE);
    EXPECT_EQ(rule.events().size(), 4u);
    EXPECT_EQ(rule.actions().size(), 4u);
    EXPECT_EQ(rule.conditions().size(), 2u);
    EXPECT_EQ(rule.execution_count(), 12);
    // Fractions of a second are written with six digits, so a quarter second is .250000.
    EXPECT_EQ(rule.last_executed()->isoformat(), "2026-01-04T21:30:15.250000+00:00");

    std::vector<std::string> keys;
    const util::Value dump = rule.to_json();
    for (auto it = dump.begin(); it != dump.end(); ++it)
        keys.push_back(it.key());
    // The dump keeps the order in which keys were put in. A container that sorts its keys would
    // put actions first and break the comparison with stored text.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "group", "created_at", "is_enabled", "events",
                        "actions", "conditions", "last_executed", "execution_count", "rule_version"}));
}

TEST(RuleRecordTest, a_name_and_empty_lists_take_every_default)
{
    FakeClock clock;
    // The clock is passed in so that created_at can be known beforehand; the 08:00 in the expected
    // text below is the time this fake clock starts with.
    const Rule rule = Rule::from_json(json(MINIMAL), clock);
    ASSERT_EQ(rule.id().size(), 36u);
    // Parsing the id and writing it again gives the same string only if it was already canonical.
    // Version 4 is the random kind of UUID.
    EXPECT_EQ(util::Uuid::parse(rule.id()).str(), rule.id());
    EXPECT_EQ(util::Uuid::parse(rule.id()).version(), 4);
    EXPECT_EQ(rule.created_at(), clock.utc_now());
    // The id differs on each run, so the expected text takes it from the rule itself.
    EXPECT_EQ(text(rule.to_json()),
        R"({"id": ")" + rule.id()
            + R"(", "name": "Night", "description": null, "group": "", "created_at": "2026-01-05T08:00:00+00:00", )"
              R"("is_enabled": true, "events": [], "actions": [], "conditions": [], "last_executed": null, )"
              R"("execution_count": 0, "rule_version": "0.0.30"})");

    // Each validation without an id makes a new one.
    EXPECT_NE(Rule::from_json(json(MINIMAL)).id(), Rule::from_json(json(MINIMAL)).id());
}

TEST(RuleRecordTest, unknown_keys_are_dropped_and_lenient_values_converted)
{
    util::Value mapping = json(MINIMAL);
    mapping["owner"] = "Ann";
    // Strings that clearly mean a number or a switch are converted: "4" becomes 4 and "no" becomes
    // false. Text such as "3.5" for the count or "perhaps" for the switch is refused in a later
    // test.
    mapping["execution_count"] = "4";
    mapping["is_enabled"] = "no";
    // A time without an offset is read as UTC, which is why the dump ends in +00:00 with the hour
    // unchanged.
    mapping["created_at"] = "2026-02-01T10:00:00";
    const Rule rule = Rule::from_json(mapping);
    const util::Value dump = rule.to_json();
    EXPECT_FALSE(dump.contains("owner"));
    EXPECT_EQ(rule.execution_count(), 4);
    EXPECT_FALSE(rule.is_enabled());
    EXPECT_EQ(dump["created_at"], "2026-02-01T10:00:00+00:00");
}

// A rule id is the key of the engine's registry and of the stored row: any
// UUID spelling is kept in one form, so a later delete or toggle finds the
// running rule; an id that is no UUID could never be stored and is refused.
TEST(RuleRecordTest, a_uuid_id_is_kept_in_canonical_form_and_other_ids_are_refused)
{
    // Upper case, no hyphens, braces and the urn prefix are all accepted on input.
    const char* const spellings[] = {
        "3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B",
        "3f2b8c1e9a4d4e6f8b7a1c2d3e4f5a6b",
        "{3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b}",
        "urn:uuid:3F2B8C1E-9A4D-4E6F-8B7A-1C2D3E4F5A6B",
        RULE_ID,
    };
    for (const char* id : spellings) {
        const Rule rule = Rule::from_json(with(json(MINIMAL), "id", id));
        EXPECT_EQ(rule.id(), RULE_ID) << id;
        EXPECT_EQ(rule.to_json()["id"], RULE_ID) << id;
    }

    const std::string not_a_uuid = "Input should be a valid UUID, badly formed hexadecimal UUID string";
    struct Case {
        util::Value id;
        std::vector<FieldError> errors;
    };
    // Nothing is trimmed or padded: a leading space or a last group of 11 digits instead of 12 is
    // refused. 42 and null fail earlier, as not being strings. An explicit null is therefore an
    // error, while leaving the id out creates one.
    const std::vector<Case> cases = {
        {"rule-1", {{"id", not_a_uuid}}},
        {"", {{"id", not_a_uuid}}},
        {" 3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", {{"id", not_a_uuid}}},
        {"3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6", {{"id", not_a_uuid}}},
        {42, {{"id", "Input should be a valid string"}}},
        {nullptr, {{"id", "Input should be a valid string"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rule_errors(with(json(MINIMAL), "id", c.id)), c.errors) << c.id.dump();
}

TEST(RuleRecordTest, null_is_refused_except_for_description_and_last_executed)
{
    struct Case {
        const char* key;
        const char* message; // nullptr: null is accepted
    };
    // Null gets the plain type message, without the "unable to interpret input" ending that an
    // unreadable string gets for the same field.
    const Case cases[] = {
        {"name", "Input should be a valid string"},
        {"description", nullptr},
        {"group", "Input should be a valid string"},
        {"created_at", "Input should be a valid datetime"},
        {"is_enabled", "Input should be a valid boolean"},
        {"events", "Input should be a valid list"},
        {"actions", "Input should be a valid list"},
        {"conditions", "Input should be a valid list"},
        {"last_executed", nullptr},
        {"execution_count", "Input should be a valid integer"},
        {"rule_version", "Input should be a valid string"},
    };
    // The base is the full rule with a single key set to null, so exactly one error may appear, or
    // none where null is allowed.
    for (const Case& c : cases) {
        const auto errors = rule_errors(with(json(FULL_RULE), c.key, nullptr));
        if (!c.message)
            EXPECT_TRUE(errors.empty()) << c.key;
        else
            EXPECT_EQ(errors, (std::vector<FieldError>{{c.key, c.message}})) << c.key;
    }
    const Rule rule = Rule::from_json(with(with(json(FULL_RULE), "description", nullptr), "last_executed", nullptr));
    EXPECT_FALSE(rule.description());
    EXPECT_FALSE(rule.last_executed());
}

// Rules come from the editor, the database and outside files: any part of the
// wrong shape refuses the whole rule, naming where it failed.
TEST(RuleRecordTest, wrong_shapes_refuse_the_whole_rule_with_each_field_named)
{
    struct Case {
        const char* mapping;
        // Compared as a whole list, so a missing error, an extra one or another order fails the
        // case.
        std::vector<FieldError> errors;
    };
    // Errors follow the order of the record's fields, not of the input: the case that gives
    // execution_count first still reports is_enabled, last_executed, execution_count. Numbers in a
    // path count from 0, so conditions.0.1.seconds is the second condition of the first group. A
    // fault in an hour list is reported on its event, events.0, with the field named in the
    // message.
    const std::vector<Case> cases = {
        {R"({})", {{"name", "Field required"}, {"events", "Field required"}, {"actions", "Field required"}}},
        {R"([{"name": "x"}])", {{"", "Input should be a valid dictionary"}}},
        {R"("rule")", {{"", "Input should be a valid dictionary"}}},
        {R"({"name": 5, "events": {}, "actions": "none"})",
            {{"name", "Input should be a valid string"}, {"events", "Input should be a valid list"},
                {"actions", "Input should be a valid list"}}},
        {R"({"name": "x", "events": [{"device_id": "d"}], "actions": []})",
            {{"events.0", "Unable to extract tag using discriminator 'type'"}}},
        {R"({"name": "x", "events": [{"type": "time"}, {"type": "light", "item_id": 5}], "actions": []})",
            {{"events.1.device_id", "Field required"}, {"events.1.item_id", "Input should be a valid string"}}},
        {R"({"name": "x", "events": [{"type": "time", "hour": [24]}], "actions": []})",
            {{"events.0", "hour: each value must be in 0..23, got 24"}}},
        {R"({"name": "x", "events": [7], "actions": []})", {{"events.0", "Input should be a valid dictionary"}}},
        {R"({"name": "x", "events": [], "actions": [["notification"]]})",
            {{"actions.0", "Input should be a valid dictionary"}}},
        {R"({"name": "x", "events": [], "actions": [{"type": "notification"}, {"type": "bogus"}]})",
            {{"actions.1.type", "Input tag 'bogus' found using 'type' does not match any of the expected tags: "
                                "'device_action', 'audio', 'notification', 'set_state'"}}},
        {R"({"name": "x", "events": [], "actions": [{"type": "audio", "conditions": [[{"type": "time", "operator": "equals", "hour": "*"}]]}]})",
            {{"actions.0.conditions.0.0", "At least one time field must be set (not '*')"}}},
        {R"({"name": "x", "events": [], "actions": [], "conditions": [{"type": "delay", "seconds": 1}]})",
            {{"conditions.0", "Input should be a valid list"}}},
        {R"({"name": "x", "events": [], "actions": [], "conditions": [[{"type": "delay", "seconds": 1}, {"type": "delay", "seconds": 90000}]]})",
            {{"conditions.0.1.seconds", "Input should be less than or equal to 86400"}}},
        {R"({"name": "x", "events": [], "actions": [], "execution_count": "3.5", "last_executed": "yesterday", "is_enabled": "perhaps"})",
            {{"is_enabled", "Input should be a valid boolean, unable to interpret input"},
                {"last_executed", "Input should be a valid datetime"},
                {"execution_count", "Input should be a valid integer, unable to parse string as an integer"}}},
        {R"({"id": "x", "name": "x", "events": [{}], "actions": [{}], "conditions": [[{}]]})",
            {{"id", "Input should be a valid UUID, badly formed hexadecimal UUID string"},
                {"events.0", "Unable to extract tag using discriminator 'type'"},
                {"actions.0", "Unable to extract tag using discriminator 'type'"},
                {"conditions.0.0", "Unable to extract tag using discriminator 'type'"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rule_errors(json(c.mapping)), c.errors) << c.mapping;

    // Caught by hand because the title and the what() text are checked here too, not just the
    // error list.
    try {
        Rule::from_json(json(R"({"name": "x", "events": [{"type": "switch"}], "actions": []})"));
        // Without this line the test would pass silently if from_json returned normally.
        FAIL() << "a switch trigger without its item was taken";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.title(), "Rule");
        EXPECT_STREQ(error.what(), "2 validation errors for Rule\nevents.0.device_id\n  Field required\n"
                                   "events.0.item_id\n  Field required");
    }
}

TEST(RuleRecordTest, executed_stamps_the_time_and_counts)
{
    FakeClock clock;
    // Starts from 3, so two runs must give 5: executed() adds to the count that was read and does
    // not restart it.
    Rule rule = Rule::from_json(with(json(MINIMAL), "execution_count", 3));
    rule.executed(clock);
    // Moving the clock between the runs makes the two stamps differ, so the check on last_executed
    // proves that the second run replaced the first stamp.
    clock.advance(std::chrono::minutes(5));
    rule.executed(clock);
    EXPECT_EQ(rule.execution_count(), 5);
    EXPECT_EQ(rule.last_executed(), clock.utc_now());
    EXPECT_EQ(rule.last_executed()->offset(), std::chrono::seconds(0));
}

TEST(RuleRecordTest, disable_and_enable_change_only_the_switch)
{
    Rule rule = Rule::from_json(json(FULL_RULE));
    // The full rule starts enabled, so after the final enable() the text must match again. A
    // change to the count or the time along the way would show up here.
    const std::string before = text(rule.to_json());
    rule.disable();
    EXPECT_FALSE(rule.is_enabled());
    // Disabling a rule that is already disabled must leave it disabled, not flip it back.
    rule.disable();
    EXPECT_FALSE(rule.is_enabled());
    rule.enable();
    EXPECT_TRUE(rule.is_enabled());
    EXPECT_EQ(text(rule.to_json()), before);
}

TEST(RuleRecordTest, stored_counters_merge_into_the_larger_count_and_the_known_time)
{
    const auto earlier = util::Timestamp::parse_iso("2026-01-01T00:00:00+00:00");
    const auto later = util::Timestamp::parse_iso("2026-01-03T00:00:00+00:00");
    Rule fresh = Rule::from_json(json(MINIMAL));
    // The fresh rule has count 0 and no time, so it takes both stored values.
    fresh.merge_stored_counters(7, earlier);
    EXPECT_EQ(fresh.execution_count(), 7);
    EXPECT_EQ(fresh.last_executed(), earlier);

    // This rule has run further than the stored row: 10 against 7, and a later time. The merge
    // must not set either of them back, and the counts are not added to 17.
    Rule ahead = Rule::from_json(with(with(json(MINIMAL), "execution_count", 10), "last_executed",
        later->isoformat()));
    ahead.merge_stored_counters(7, earlier);
    EXPECT_EQ(ahead.execution_count(), 10);
    EXPECT_EQ(ahead.last_executed(), later);
}

TEST(RuleRecordTest, records_of_the_same_json_are_equal_and_differ_by_any_field)
{
    // Parsed twice from text that includes an id. MINIMAL has none, so each parse would get its
    // own id.
    const Rule a = Rule::from_json(json(FULL_RULE));
    const Rule b = Rule::from_json(json(FULL_RULE));
    EXPECT_TRUE(a == b);
    Rule copy(a);
    EXPECT_TRUE(copy == a);
    // The count goes from 12 to 13, so the copy differs whatever time the clock gives.
    copy.executed();
    EXPECT_FALSE(copy == a);
    EXPECT_FALSE(Rule::from_json(with(json(FULL_RULE), "group", "Hall")) == a);
    EXPECT_FALSE(Rule::from_json(with(json(FULL_RULE), "conditions", util::Value::array())) == a);
}

TEST(RuleRecordTest, a_row_reads_as_the_same_fields)
{
    // Group, conditions, last_executed and rule_version are not assigned below; the dump shows
    // them as "", [], null and 0.0.30.
    data::Rule row;
    row.id = RULE_ID;
    row.name = "From row";
    // An empty description stays an empty string and is not turned into null.
    row.description = "";
    row.created_at = util::Timestamp::parse_iso("2025-12-24T18:00:00+00:00");
    row.is_enabled = false;
    row.events = json(R"([{"type": "devices_updated"}])");
    // The action gives just its type. The message "Rule executed" and the kind "info" in the
    // expected text are filled in on reading.
    row.actions = json(R"([{"type": "notification"}])");
    row.execution_count = 2;
    const Rule rule = Rule::from_row(row);
    EXPECT_EQ(text(rule.to_json()),
        R"({"id": "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b", "name": "From row", "description": "", "group": "", )"
        R"("created_at": "2025-12-24T18:00:00+00:00", "is_enabled": false, "events": [{"type": "devices_updated"}], )"
        R"("actions": [{"conditions": [], "type": "notification", "message": "Rule executed", "notification_type": "info"}], )"
        R"("conditions": [], "last_executed": null, "execution_count": 2, "rule_version": "0.0.30"})");

    // A row without actions gets the same error as a null in JSON; it is neither read as an empty
    // list nor reported as a missing field.
    row.actions.reset();
    EXPECT_EQ(errors_of([&] { Rule::from_row(row); }),
        (std::vector<FieldError>{{"actions", "Input should be a valid list"}}));
}

// Only the run-time state changes after validation, and only through its operations.
static_assert(!std::is_assignable_v<decltype(std::declval<Rule&>().name()), std::string>);
// Checked by the compiler, so a break stops the build. An accessor that returned a non-const
// reference, or a plain std::string by value, would be assignable and fail here.
static_assert(!std::is_assignable_v<decltype(std::declval<Rule&>().rule_version()), std::string>);
static_assert(!std::is_assignable_v<decltype(std::declval<Rule&>().actions()), std::vector<Action>>);
// Assigning one rule over another would replace the id and the other fixed fields at once. Copy
// construction stays possible, and the equality test above uses it.
static_assert(!std::is_copy_assignable_v<Rule> && !std::is_move_assignable_v<Rule>);

} // namespace
} // namespace corvanta::rules
