/*
 * Checks how JSON mappings turn into typed event records, and which field errors come back when
 * they do not. JSON text goes through json() into a Value, which EventAdapter::parse turns into an
 * Event variant according to its "type" key. Tests of good input take the record out with
 * std::get, while tests of bad input compare the list from parse_errors(), or catch the
 * ValidationError themselves when its title or text matters. Error lists are compared as ordered
 * vectors, so the order of errors is pinned along with their wording. The tests share no state,
 * and the later ones call parse_record, make_event, FieldReader, ButtonPress and ActionResult
 * directly.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/field_reader.h"
#include "util/json_text.h"

namespace corvanta::events {
namespace {

using util::Value;

Value json(std::string_view text) { return util::parse_json(text); }

// The errors a parse reports; empty when it succeeds.
std::vector<FieldError> parse_errors(const Value& mapping)
{
    try {
        // The event built here is dropped, since only the failure matters. Just ValidationError is
        // caught, so an exception of another type leaves the helper and fails the calling test.
        EventAdapter::parse(mapping);
    } catch (const ValidationError& error) {
        // The list is returned by value, so it outlives the exception that carried it.
        return error.errors();
    }
    return {};
}

// Each mapping gives at least the fields its kind requires, so a row fails here when a field
// becomes required without being added to it.
TEST(EventParseTest, type_text_selects_the_record_and_each_kind_parses)
{
    struct Case {
        const char* mapping;
        EventType type;
    };
    const Case cases[] = {
        {R"({"type": "time"})", EventType::TIME},
        {R"({"type": "light", "device_id": "d", "item_id": "i"})", EventType::LIGHT},
        {R"({"type": "plug", "device_id": "d", "item_id": "i", "is_on": true})", EventType::PLUG},
        {R"({"type": "switch", "device_id": "d", "item_id": "i", "last_event": {"press_type": "short_release"}})",
            EventType::SWITCH},
        {R"({"type": "sensor", "device_id": "d", "item_id": "i", "co2": 600})", EventType::SENSOR},
        {R"({"type": "key_press", "key_code": 65})", EventType::KEY_PRESS},
        {R"({"type": "settings_changed"})", EventType::SETTINGS_CHANGED},
        {R"({"type": "devices_updated"})", EventType::DEVICES_UPDATED},
        {R"({"type": "virtual_screen_updated", "item_id": "s", "is_on": false})", EventType::VIRTUAL_SCREEN_UPDATED},
        {R"({"type": "rule_executed", "rule_id": "r", "execution_id": "e", "success": true, "action_results": [],
             "execution_count": 3})",
            EventType::RULE_EXECUTED},
        {R"({"type": "state_changed", "state_id": "s"})", EventType::STATE_CHANGED},
        {R"({"type": "room_property_changed", "room_id": "r", "property_key": "co2"})",
            EventType::ROOM_PROPERTY_CHANGED},
    };
    for (const Case& c : cases) {
        Event event = EventAdapter::parse(json(c.mapping));
        // The mapping is printed on failure because the row cannot be told from the two enum
        // values alone.
        EXPECT_EQ(type_of(event), c.type) << c.mapping;
    }
}

TEST(EventParseTest, unknown_keys_are_dropped_and_optional_fields_default_to_none)
{
    Event event = EventAdapter::parse(json(R"({"type": "light", "device_id": "d", "item_id": "i", "name": "Lamp"})"));
    // std::get throws if the variant holds another record, so this line also checks the kind. The
    // reference points into `event`, which must stay alive while `light` is used.
    const auto& light = std::get<LightEvent>(event);
    EXPECT_EQ(light.device_id, "d");
    EXPECT_EQ(light.item_id, "i");
    // Tests the seven optionals for presence, not for truth: an is_on holding false or a
    // brightness holding 0 would count as set and fail the check.
    EXPECT_FALSE(light.is_on || light.brightness || light.color_xy || light.color_temperature
        || light.color_temperature_valid || light.effect || light.dynamic_status);
    // The dropped key must not come back when the record is written out again.
    EXPECT_FALSE(to_json_mapping(event).contains("name"));
}

TEST(EventParseTest, defaults_of_settings_state_and_time_records)
{
    // The record is taken by value because the variant is a temporary; a reference into it would
    // dangle after this statement.
    auto settings = std::get<SettingsChangedEvent>(EventAdapter::parse(json(R"({"type": "settings_changed"})")));
    EXPECT_EQ(settings.full_restart, false);
    auto state = std::get<StateChangedEvent>(EventAdapter::parse(json(R"({"type": "state_changed", "state_id": "s"})")));
    // A value left out reads as JSON null, so the record does not tell it apart from a null that
    // was given.
    EXPECT_TRUE(state.value.is_null());
    EXPECT_EQ(state.chain_depth, 0);
    auto time = std::get<TimeEvent>(EventAdapter::parse(json(R"({"type": "time"})")));
    // Looping over pointers avoids copying the fields, and the braced list compiles only while all
    // six have the same type.
    for (const auto* field : {&time.year, &time.month, &time.day, &time.hour, &time.minute, &time.day_of_week})
        EXPECT_TRUE(field->is_wildcard());
}

// Numbers, booleans and numeric text convert into each other where nothing is lost: 65.0 gives 65
// and true gives 1, while 1.5 is refused as an integer in failing_fields_are_each_named.
TEST(EventParseTest, near_kinds_convert_leniently)
{
    auto key = std::get<KeyPressEvent>(EventAdapter::parse(json(R"({"type": "key_press", "key_code": 65.0})")));
    EXPECT_EQ(key.key_code, 65);
    auto key_true = std::get<KeyPressEvent>(EventAdapter::parse(json(R"({"type": "key_press", "key_code": true})")));
    EXPECT_EQ(key_true.key_code, 1);
    auto settings = std::get<SettingsChangedEvent>(
        EventAdapter::parse(json(R"({"type": "settings_changed", "full_restart": 1})")));
    // The 1 from the mapping must arrive as a real true, the reverse of the key code above.
    EXPECT_EQ(settings.full_restart, true);
    auto plug = std::get<PlugEvent>(
        EventAdapter::parse(json(R"({"type": "plug", "device_id": "d", "item_id": "i", "brightness": 40})")));
    EXPECT_EQ(plug.brightness, 40.0);
    // Leniency reaches the list elements, so 7.0 and "8" become 7 and 8. It does not reach the
    // field itself: a bare "5" in place of a list is an error.
    auto time = std::get<TimeEvent>(EventAdapter::parse(json(R"({"type": "time", "hour": [7.0, "8"]})")));
    EXPECT_EQ(time.hour, EventTimeField({7, 8}));
}

// Reading goes on after a failing field, so one exception reports them all. Nested fields are
// named by their path, with list positions counted from 0: the bad index in the second action
// result is "action_results.1.index".
TEST(EventParseTest, failing_fields_are_each_named)
{
    struct Case {
        const char* mapping;
        // Expected in the record's field order, not in the mapping's key order: the time row gives
        // minute before hour, yet hour.1 is reported first.
        std::vector<FieldError> errors;
    };
    // Null is not the same as left out. A state_changed without chain_depth gets 0, but one with a
    // null chain_depth is refused, as is a null execution_count.
    const Case cases[] = {
        {R"({"type": "room_property_changed"})",
            {{"room_id", "Field required"}, {"property_key", "Field required"}}},
        {R"({"type": "light", "item_id": 5, "is_on": "maybe", "brightness": "high"})",
            {{"device_id", "Field required"}, {"item_id", "Input should be a valid string"},
                {"is_on", "Input should be a valid boolean, unable to interpret input"},
                {"brightness", "Input should be a valid number, unable to parse string as a number"}}},
        {R"({"type": "key_press", "key_code": 1.5})",
            {{"key_code", "Input should be a valid integer, got a number with a fractional part"}}},
        {R"({"type": "switch", "device_id": "d", "item_id": "i", "last_event": {"press_type": 3, "updated": "x"}})",
            {{"last_event.press_type", "Input should be a valid string"},
                {"last_event.updated", "Input should be a valid datetime"}}},
        {R"({"type": "rule_executed", "rule_id": "r", "execution_id": "e", "success": true,
             "action_results": [{"index": 0, "success": true}, {"index": "x"}], "execution_count": null})",
            {{"action_results.1.index", "Input should be a valid integer, unable to parse string as an integer"},
                {"execution_count", "Input should be a valid integer"}}},
        {R"({"type": "state_changed", "state_id": "s", "chain_depth": null})",
            {{"chain_depth", "Input should be a valid integer"}}},
        {R"({"type": "time", "minute": "5", "hour": [1, "a"]})",
            {{"hour.1", "Input should be a valid integer, unable to parse string as an integer"},
                {"minute", "Input should be '*' or a list of integers"}}},
        {R"({"type": "virtual_screen_updated", "item_id": "s"})", {{"is_on", "Field required"}}},
    };
    // A mapping that parses after all yields an empty list, which matches no row, so an unexpected
    // success fails too.
    for (const Case& c : cases)
        EXPECT_EQ(parse_errors(json(c.mapping)), c.errors) << c.mapping;
}

// Every field of every kind, read three ways: left out, null, and an empty
// list. Pins each field's name, order, requiredness, type and null handling.
TEST(EventParseTest, every_field_of_every_kind_missing_null_and_of_another_kind)
{
    // These are the texts for a value of the wrong kind. Text that fails to convert gets a longer
    // message: "maybe" for a boolean adds "unable to interpret input", which null and [] do not.
    const char* const REQUIRED = "Field required";
    const char* const STR = "Input should be a valid string";
    const char* const BOOL = "Input should be a valid boolean";
    const char* const NUM = "Input should be a valid number";
    const char* const INT = "Input should be a valid integer";
    // Null is no substitute for '*': a time field may be left out to mean any value, but a null is
    // an error.
    const char* const TIME = "Input should be '*' or a list of integers";
    using Errors = std::vector<FieldError>;
    struct Case {
        const char* type;
        // Listed in the record's field order without "type". A misspelt name would be dropped as
        // an unknown key, which usually shows up as an expected error that is missing.
        std::vector<const char*> fields;
        Errors missing; // only "type" given
        Errors null;    // every field null
        Errors list;    // every field []
    };
    // Where a field is absent from the null or list column, that value is accepted. Null passes
    // for optional fields such as brightness, [] passes for action_results, and the state's value
    // takes both. For time, [] is a readable list, so all six fields get through reading and fail
    // only in the range check, which stops at year and gives a single message.
    const Case cases[] = {
        {"time", {"year", "month", "day", "hour", "minute", "day_of_week"}, {},
            {{"year", TIME}, {"month", TIME}, {"day", TIME}, {"hour", TIME}, {"minute", TIME}, {"day_of_week", TIME}},
            {{"", "year: list cannot be empty => use '*' for wildcard"}}},
        {"light",
            {"device_id", "item_id", "is_on", "brightness", "color_xy", "color_temperature",
                "color_temperature_valid", "effect", "dynamic_status"},
            {{"device_id", REQUIRED}, {"item_id", REQUIRED}}, {{"device_id", STR}, {"item_id", STR}},
            {{"device_id", STR}, {"item_id", STR}, {"is_on", BOOL}, {"brightness", NUM},
                {"color_xy", "Input should be a valid dictionary"}, {"color_temperature", INT},
                {"color_temperature_valid", BOOL}, {"effect", STR}, {"dynamic_status", STR}}},
        {"plug", {"device_id", "item_id", "is_on", "brightness"}, {{"device_id", REQUIRED}, {"item_id", REQUIRED}},
            {{"device_id", STR}, {"item_id", STR}},
            {{"device_id", STR}, {"item_id", STR}, {"is_on", BOOL}, {"brightness", NUM}}},
        {"switch", {"device_id", "item_id", "last_event"}, {{"device_id", REQUIRED}, {"item_id", REQUIRED}},
            {{"device_id", STR}, {"item_id", STR}},
            {{"device_id", STR}, {"item_id", STR},
                {"last_event", "Input should be a valid dictionary or instance of ButtonPress"}}},
        {"sensor",
            {"device_id", "item_id", "motion", "temperature", "light_level", "contact", "humidity", "co2", "pm25",
                "voc", "score"},
            {{"device_id", REQUIRED}, {"item_id", REQUIRED}}, {{"device_id", STR}, {"item_id", STR}},
            {{"device_id", STR}, {"item_id", STR}, {"motion", BOOL}, {"temperature", NUM}, {"light_level", NUM},
                {"contact", BOOL}, {"humidity", NUM}, {"co2", INT}, {"pm25", INT}, {"voc", INT}, {"score", INT}}},
        {"key_press", {"key_code", "key_name"}, {}, {}, {{"key_code", INT}, {"key_name", STR}}},
        {"settings_changed", {"full_restart"}, {}, {}, {{"full_restart", BOOL}}},
        {"devices_updated", {}, {}, {}, {}},
        {"virtual_screen_updated", {"item_id", "is_on", "image_id", "image_url"},
            {{"item_id", REQUIRED}, {"is_on", REQUIRED}}, {{"item_id", STR}, {"is_on", BOOL}},
            {{"item_id", STR}, {"is_on", BOOL}, {"image_id", STR}, {"image_url", STR}}},
        {"rule_executed", {"rule_id", "execution_id", "success", "action_results", "execution_count"},
            {{"rule_id", REQUIRED}, {"execution_id", REQUIRED}, {"success", REQUIRED}, {"action_results", REQUIRED},
                {"execution_count", REQUIRED}},
            {{"rule_id", STR}, {"execution_id", STR}, {"success", BOOL},
                {"action_results", "Input should be a valid list"},
                {"execution_count", INT}},
            {{"rule_id", STR}, {"execution_id", STR}, {"success", BOOL}, {"execution_count", INT}}},
        {"state_changed", {"state_id", "value", "chain_depth"}, {{"state_id", REQUIRED}},
            {{"state_id", STR}, {"chain_depth", INT}}, {{"state_id", STR}, {"chain_depth", INT}}},
        {"room_property_changed", {"room_id", "property_key"}, {{"room_id", REQUIRED}, {"property_key", REQUIRED}},
            {{"room_id", STR}, {"property_key", STR}}, {{"room_id", STR}, {"property_key", STR}}},
    };
    for (const Case& c : cases) {
        // Starting from an empty object keeps devices_updated, which has no fields of its own, a
        // valid mapping with just its type.
        Value null_fields = Value::object();
        Value list_fields = Value::object();
        null_fields["type"] = list_fields["type"] = c.type;
        // Given in reverse: errors come in field order, not in key order.
        for (auto it = c.fields.rbegin(); it != c.fields.rend(); ++it) {
            // A pointer to the text is stored in the table, so *it is the key itself; nullptr
            // becomes a JSON null.
            null_fields[*it] = nullptr;
            list_fields[*it] = Value::array();
        }
        Value only_type = Value::object();
        only_type["type"] = c.type;
        // For time, key_press, settings_changed and devices_updated the expected list is empty, so
        // the type alone makes a complete event.
        EXPECT_EQ(parse_errors(only_type), c.missing) << c.type;
        EXPECT_EQ(parse_errors(null_fields), c.null) << c.type;
        EXPECT_EQ(parse_errors(list_fields), c.list) << c.type;
    }
    // A new event type needs a row in this table, or the two counts differ.
    EXPECT_EQ(std::size(cases), std::size(ALL_EVENT_TYPES));
}

// Without a known type no record is chosen and no field is read, so there is exactly one error
// even when required fields are missing as well.
TEST(EventParseTest, mapping_without_a_valid_type_fails)
{
    for (const char* mapping : {R"({"device_id": "d"})", R"({"type": "hub"})", R"({"type": 3})", R"([1])"}) {
        auto errors = parse_errors(json(mapping));
        ASSERT_EQ(errors.size(), 1u) << mapping;
    }
    // The loop has already required exactly one error for this same mapping, so errors[0] exists.
    auto errors = parse_errors(json(R"({"type": "hub"})"));
    EXPECT_EQ(errors[0].field, "type");
    // rfind with position 0 returning 0 means "starts with". Only the first tags are pinned, so a
    // kind added at the end does not break this. They follow the order of the Event alternatives,
    // not of ALL_EVENT_TYPES, where settings_changed comes second.
    EXPECT_EQ(errors[0].message.rfind("Input tag 'hub' found using 'type' does not match any of the expected tags: "
                                      "'time', 'light', 'plug'",
                  0),
        0u);
}

TEST(EventParseTest, a_record_refuses_another_kind_as_its_type)
{
    try {
        // The mapping has every field a plug requires, so the type is the only thing that can
        // fail.
        EventAdapter::parse_record<PlugEvent>(json(R"({"type": "light", "device_id": "d", "item_id": "i"})"));
        FAIL() << "built a plug event with the light type";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.title(), "PlugEvent");
        EXPECT_EQ(error.errors(), (std::vector<FieldError>{{"type", "Input should be 'plug'"}}));
    }
    // The template argument already picks the record, so the type may be left out; it is checked
    // only when given.
    auto plug = EventAdapter::parse_record<PlugEvent>(json(R"({"device_id": "d", "item_id": "i"})"));
    EXPECT_EQ(plug.type, EventType::PLUG);
}

// Each record reports under its own class name, for a wrong "type" and for a
// value that is no mapping.
TEST(EventParseTest, each_record_reports_under_its_own_name)
{
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    // A templated lambda called at once, to get the indices of the Event alternatives as a pack.
    // The comma fold inside runs left to right, so titles and messages fill up in variant order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // The pointer only lets the compiler deduce Record; it is null and must not be
        // dereferenced.
        auto refuse = [&]<class Record>(Record*) {
            try {
                EventAdapter::parse_record<Record>(json(R"({"type": "other"})"));
            } catch (const ValidationError& error) {
                titles.push_back(error.title());
                // "type" comes first, before the required fields left out.
                ASSERT_FALSE(error.errors().empty());
                // Built from Record::type, so a record class tied to the wrong type text fails
                // here. A failed ASSERT in this lambda leaves only the current call, and the
                // remaining records are still tried.
                const std::string expected = "Input should be '" + std::string(to_string(Record::type)) + "'";
                EXPECT_EQ(error.errors()[0], (FieldError{"type", expected}));
            }
            try {
                EventAdapter::parse_record<Record>(json("[]"));
            } catch (const ValidationError& error) {
                // titles.back() is this record's own title only because the wrong type was tried
                // first and pushed it; the two attempts must keep this order.
                EXPECT_EQ(error.title(), titles.back());
                messages.push_back(error.errors().at(0).message);
            }
        };
        (refuse(static_cast<std::variant_alternative_t<I, Event>*>(nullptr)), ...);
    }(std::make_index_sequence<std::variant_size_v<Event>>{});
    // Also catches a record that did not throw: it would have pushed no title, leaving the list
    // one short. A new Event alternative must be added here at its place in the variant.
    EXPECT_EQ(titles, (std::vector<std::string>{"TimeEvent", "LightEvent", "PlugEvent", "SwitchEvent", "SensorEvent",
                          "KeyPressEvent", "SettingsChangedEvent", "DevicesUpdatedEvent", "VirtualScreenUpdatedEvent",
                          "RuleExecutedEvent", "StateChangedEvent", "RoomPropertyChangedEvent"}));
    // Must be an ASSERT, because the loop below indexes messages by the positions of titles.
    ASSERT_EQ(messages.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i)
        EXPECT_EQ(messages[i], "Input should be a valid dictionary or instance of " + titles[i]);
}

// Time ranges: the first failing field in the order year, month, day, hour,
// minute, day_of_week reports the one message; nothing is built.
TEST(EventParseTest, time_field_range_messages)
{
    struct Case {
        // A fragment of a mapping, pasted after the type when the JSON text is put together.
        const char* fields;
        const char* message; // nullptr: passes
    };
    // Bounds are inclusive: years 2026 and 3000 pass, 2025 and 3001 fail. Field order beats key
    // order, so hour 30 followed by year 1999 reports the year, and within a list the first bad
    // value is named, 99 before 100. Fields are checked apart from each other, so day 31 with
    // month 2 passes, and a repeated value is fine.
    const Case cases[] = {
        {R"("hour": [24])", "hour: each value must be in 0..23, got 24"},
        {R"("month": [])", "month: list cannot be empty => use '*' for wildcard"},
        {R"("year": [2025])", "year: each value must be in 2026..3000, got 2025"},
        {R"("year": [3001])", "year: each value must be in 2026..3000, got 3001"},
        {R"("hour": [30], "year": [1999])", "year: each value must be in 2026..3000, got 1999"},
        {R"("minute": [3, 99, 100])", "minute: each value must be in 0..59, got 99"},
        {R"("day_of_week": [0])", "day_of_week: each value must be in 1..7, got 0"},
        {R"("day": [-1])", "day: each value must be in 1..31, got -1"},
        {R"("day": [31], "month": [2])", nullptr},
        {R"("minute": [5, 5])", nullptr},
        {R"("year": "*", "month": "*", "day": "*", "hour": "*", "minute": "*", "day_of_week": "*")", nullptr},
        {R"("year": [2026, 3000], "day_of_week": [1, 7], "hour": [0, 23], "minute": [0, 59])", nullptr},
    };
    for (const Case& c : cases) {
        // The row "hour": [24] becomes {"type": "time", "hour": [24]}.
        const Value mapping = json(std::string(R"({"type": "time", )") + c.fields + "}");
        auto errors = parse_errors(mapping);
        if (!c.message) {
            EXPECT_TRUE(errors.empty()) << c.fields;
            continue;
        }
        // A range failure concerns the record as a whole, so the message itself names the field.
        EXPECT_EQ(errors, (std::vector<FieldError>{{"", c.message}})) << c.fields;
    }
}

// Records filled in by code skip the JSON reader, so make_event has to apply the same range rules
// before it shares the event.
TEST(EventParseTest, make_event_checks_time_ranges_of_records_built_in_code)
{
    // Only the year is out of range. The rest is a real date, as 1 January 2025 was a Wednesday,
    // day 3 counting from Monday as 1.
    TimeEvent clock_minute{.year = {2025}, .month = {1}, .day = {1}, .hour = {0}, .minute = {0}, .day_of_week = {3}};
    try {
        make_event(clock_minute);
        FAIL() << "built a minute event of 2025";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.errors()[0].message, "year: each value must be in 2026..3000, got 2025");
        // The message must be in what() too, so a caller that prints only the exception still
        // learns the cause.
        EXPECT_NE(std::string(error.what()).find("year: each value must be in 2026..3000, got 2025"),
            std::string::npos);
    }
    // Fields not named in the initializer keep their defaults, so this event is one for 07:00 on
    // any day.
    EventPtr shared = make_event(TimeEvent{.hour = {7}, .minute = {0}});
    EXPECT_EQ(type_of(*shared), EventType::TIME);
    EXPECT_THROW(make_event(TimeEvent{.month = EventTimeField::of({})}), ValidationError);
}

// A field that may hold none but must be given: no record has one yet, but
// the field tables admit it.
TEST(FieldReaderTest, required_field_that_may_be_none)
{
    struct Case {
        const char* mapping;
        // What the target holds after the read, whether or not the read wrote to it.
        std::optional<std::int64_t> read;
        std::vector<FieldError> errors;
    };
    // A missing key and unreadable text leave the 7 in place and add an error. Null is a valid
    // answer here and replaces 7 with none, and "3" converts to 3.
    const Case cases[] = {
        {R"({})", 7, {{"n", "Field required"}}},
        {R"({"n": null})", std::nullopt, {}},
        {R"({"n": "3"})", 3, {}},
        {R"({"n": "x"})", 7, {{"n", "Input should be a valid integer, unable to parse string as an integer"}}},
    };
    for (const Case& c : cases) {
        std::vector<FieldError> errors;
        // Starts at a number that no row contains, so an untouched target can be told from one
        // that was set to none.
        std::optional<std::int64_t> out = 7;
        const Value mapping = json(c.mapping);
        // The reader adds to the errors vector passed in, so the list can be checked once the
        // reader is gone.
        detail::FieldReader(mapping, "", errors).required("n", out);
        EXPECT_EQ(out, c.read) << c.mapping;
        EXPECT_EQ(errors, c.errors) << c.mapping;
    }
}

TEST(ButtonPressTest, reads_a_stored_press_with_its_time)
{
    // The extra key "x" is ignored, as unknown keys are in events.
    ButtonPress press = ButtonPress::from_json(
        json(R"({"press_type": "long_press", "button_id": "b1", "updated": "2026-03-01T10:20:30.5+00:00", "x": 1})"));
    EXPECT_EQ(press.press_type(), "long_press");
    EXPECT_EQ(press.button_id(), "b1");
    // Stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(press.updated());
    // The fraction is written with six digits, so .5 comes back as .500000.
    EXPECT_EQ(press.updated()->isoformat(), "2026-03-01T10:20:30.500000+00:00");
    // A bare string is refused even when its text is a press type, since from_json wants a
    // mapping.
    EXPECT_THROW(ButtonPress::from_json(json(R"("short_release")")), ValidationError);
}

TEST(ActionResultTest, reads_and_writes_only_the_keys_present)
{
    ActionResult ran = ActionResult::from_json(json(R"({"index": 1, "success": false})"));
    // A key left out stays none and is not turned into false, which is what lets to_json leave it
    // out again.
    EXPECT_EQ(ran, (ActionResult{.index = 1, .success = false, .skipped = std::nullopt}));
    // success is written although it is false, because a member's presence decides, not its value.
    // No indent and compact form give one line without spaces to compare.
    EXPECT_EQ(util::dump_json(ran.to_json(), {.indent = std::nullopt, .compact = true}),
        R"({"index":1,"success":false})");
    ActionResult skipped{.index = 2, .success = true, .skipped = true};
    EXPECT_EQ(util::dump_json(skipped.to_json(), {.indent = std::nullopt, .compact = true}),
        R"({"index":2,"success":true,"skipped":true})");
    // All three members may be absent, so an empty result is written as an empty object and is not
    // an error.
    EXPECT_EQ(util::dump_json(ActionResult{}.to_json()), "{}");
    EXPECT_THROW(ActionResult::from_json(json(R"({"index": "first"})")), ValidationError);
}

} // namespace
} // namespace corvanta::events
