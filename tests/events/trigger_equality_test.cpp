/*
 * Checks when an incoming event counts as equal to a trigger event. A table row holds two events
 * and the expected answer, and a loop compares them in both directions. Equality looks at what
 * identifies a happening, such as ids, key codes or a button press, and passes over readings such
 * as brightness or motion. Time events match field by field, with an unset field acting as a
 * wildcard. Rows built from JSON text pass through the adapter first.
 */
#include <gtest/gtest.h>

#include "events/event.h"
#include "util/json_text.h"

namespace corvanta::events {
namespace {

// Lets a row keep the JSON spelling of a value, such as 1.0 or true for a key code, until the
// adapter reads it.
Event parse(std::string_view text) { return EventAdapter::parse(util::parse_json(text)); }

// The minute event the clock publishes for this local time.
TimeEvent clock_at(std::int64_t day_of_week, std::int64_t hour, std::int64_t minute)
{
    // The day follows from the weekday, so clock_at(3, 7, 0) gives day 13 at 07:00. Every field
    // holds exactly one value, which a trigger must name or cover with a wildcard.
    return TimeEvent{.year = {2026}, .month = {6}, .day = {10 + day_of_week}, .hour = {hour}, .minute = {minute},
        .day_of_week = {day_of_week}};
}

ButtonPress press(const char* type, const char* button, const char* iso = nullptr)
{
    return ButtonPress(type, button, iso ? util::Timestamp::parse_iso(iso) : std::nullopt);
}

// Rows are filled by position, so the fields must stay in the order name, incoming, trigger,
// equal.
struct EqualityCase {
    const char* name;
    Event incoming;
    Event trigger;
    bool equal;
};

TEST(TriggerEqualityTest, compares_only_what_names_the_happening)
{
    // Holds the two ids alone and leaves the readings at their defaults; an event with is_on and
    // brightness set must still equal it.
    const LightEvent light_trigger{.device_id = "hub", .item_id = "lamp"};
    // Numbers compare by value: key code 1 equals 1.0 and true, and 0 equals false, but 2 does not
    // equal true. An absent optional is a value of its own, so a key press with a name differs
    // from one without, and a full_restart of none differs from false. Two rule runs need the same
    // rule_id and success, while execution ids and counts may differ. For time, Saturday's {6}
    // shares a value with {6, 7} and matches at 09:30, but Friday's {5} does not; 19:00 fails
    // against 07:00 on the hour although the minute agrees.
    const EqualityCase cases[] = {
        {"light readings are not compared",
            LightEvent{.device_id = "hub", .item_id = "lamp", .is_on = true, .brightness = 80.0,
                .color_xy = ColorXY{{"x", 0.4}, {"y", 0.4}}},
            light_trigger, true},
        {"another light item", LightEvent{.device_id = "hub", .item_id = "lamp2"}, light_trigger, false},
        {"another device", LightEvent{.device_id = "hub2", .item_id = "lamp"}, light_trigger, false},
        {"a plug of the same item is no light", PlugEvent{.device_id = "hub", .item_id = "lamp"}, light_trigger,
            false},
        {"plug readings are not compared", PlugEvent{.device_id = "hub", .item_id = "p", .is_on = false},
            PlugEvent{.device_id = "hub", .item_id = "p", .is_on = true}, true},
        {"sensor readings are not compared", SensorEvent{.device_id = "a", .item_id = "m", .motion = true, .co2 = 900},
            SensorEvent{.device_id = "a", .item_id = "m"}, true},
        {"switch trigger without a press vs a press",
            SwitchEvent{.device_id = "hub", .item_id = "sw", .last_event = press("short_release", "b1")},
            SwitchEvent{.device_id = "hub", .item_id = "sw"}, false},
        {"switch presses equal whatever their times",
            SwitchEvent{.device_id = "hub", .item_id = "sw",
                .last_event = press("short_release", "b1", "2026-02-02T10:00:00+00:00")},
            SwitchEvent{.device_id = "hub", .item_id = "sw",
                .last_event = press("short_release", "b1", "2026-01-01T08:00:00+00:00")},
            true},
        {"switch press of another type",
            SwitchEvent{.device_id = "hub", .item_id = "sw", .last_event = press("long_press", "b1")},
            SwitchEvent{.device_id = "hub", .item_id = "sw", .last_event = press("short_release", "b1")}, false},
        {"switch press of another button",
            SwitchEvent{.device_id = "hub", .item_id = "sw", .last_event = press("short_release", "b2")},
            SwitchEvent{.device_id = "hub", .item_id = "sw", .last_event = press("short_release", "b1")}, false},
        {"switch without presses on both sides", SwitchEvent{.device_id = "hub", .item_id = "sw"},
            SwitchEvent{.device_id = "hub", .item_id = "sw"}, true},
        {"key code without name vs both", KeyPressEvent{.key_code = 65, .key_name = "a"},
            KeyPressEvent{.key_code = 65}, false},
        {"same key", KeyPressEvent{.key_code = 65, .key_name = "a"}, KeyPressEvent{.key_code = 65, .key_name = "a"},
            true},
        {"key code 1 stored as 1.0", parse(R"({"type": "key_press", "key_code": 1})"),
            parse(R"({"type": "key_press", "key_code": 1.0})"), true},
        {"key code 1 stored as true", parse(R"({"type": "key_press", "key_code": 1})"),
            parse(R"({"type": "key_press", "key_code": true})"), true},
        {"key code 0 vs false", KeyPressEvent{.key_code = 0}, parse(R"({"type": "key_press", "key_code": false})"),
            true},
        {"key code 2 vs true", KeyPressEvent{.key_code = 2}, parse(R"({"type": "key_press", "key_code": true})"),
            false},
        {"full restart stored as 1", SettingsChangedEvent{.full_restart = true},
            parse(R"({"type": "settings_changed", "full_restart": 1})"), true},
        {"full restart stored as 0.0", SettingsChangedEvent{.full_restart = false},
            parse(R"({"type": "settings_changed", "full_restart": 0.0})"), true},
        {"settings trigger false vs saved settings", SettingsChangedEvent{.full_restart = true},
            SettingsChangedEvent{}, false},
        {"full restart none vs false", SettingsChangedEvent{.full_restart = std::nullopt}, SettingsChangedEvent{},
            false},
        {"successful run of the rule",
            RuleExecutedEvent{.rule_id = "r", .execution_id = "e9", .success = true,
                .action_results = {{.index = 0, .success = true, .skipped = std::nullopt}}, .execution_count = 7},
            RuleExecutedEvent{.rule_id = "r", .execution_id = "e1", .success = true}, true},
        {"failed run of the rule", RuleExecutedEvent{.rule_id = "r", .execution_id = "e1", .success = false},
            RuleExecutedEvent{.rule_id = "r", .execution_id = "e1", .success = true}, false},
        {"run of another rule", RuleExecutedEvent{.rule_id = "r2", .success = true},
            RuleExecutedEvent{.rule_id = "r", .success = true}, false},
        {"any change of the state", StateChangedEvent{.state_id = "s", .value = 42, .chain_depth = 3},
            StateChangedEvent{.state_id = "s", .value = "old"}, true},
        {"another state", StateChangedEvent{.state_id = "s2"}, StateChangedEvent{.state_id = "s"}, false},
        {"room property records compare by kind only",
            RoomPropertyChangedEvent{.room_id = "kitchen", .property_key = "co2"},
            RoomPropertyChangedEvent{.room_id = "hall", .property_key = "occupancy"}, true},
        {"virtual screen records compare by kind only", VirtualScreenUpdatedEvent{.item_id = "a", .is_on = true},
            VirtualScreenUpdatedEvent{.item_id = "b", .is_on = false}, true},
        {"devices updated", DevicesUpdatedEvent{}, DevicesUpdatedEvent{}, true},
        {"different kinds never equal", DevicesUpdatedEvent{}, VirtualScreenUpdatedEvent{}, false},
        {"07:00 trigger at 07:00", clock_at(3, 7, 0), TimeEvent{.hour = {7}, .minute = {0}}, true},
        {"07:00 trigger at 07:00 on Sunday", clock_at(7, 7, 0), TimeEvent{.hour = {7}, .minute = {0}}, true},
        {"07:00 trigger at 07:01", clock_at(3, 7, 1), TimeEvent{.hour = {7}, .minute = {0}}, false},
        {"07:00 trigger at 19:00", clock_at(3, 19, 0), TimeEvent{.hour = {7}, .minute = {0}}, false},
        {"weekend 09:30 on Saturday", clock_at(6, 9, 30),
            TimeEvent{.hour = {9}, .minute = {30}, .day_of_week = {6, 7}}, true},
        {"weekend 09:30 on Friday", clock_at(5, 9, 30),
            TimeEvent{.hour = {9}, .minute = {30}, .day_of_week = {6, 7}}, false},
        {"all wildcards match every minute", clock_at(2, 13, 47), TimeEvent{}, true},
        {"year trigger", clock_at(1, 0, 0), TimeEvent{.year = {2027}}, false},
    };
    // EXPECT rather than ASSERT lets the loop go on after a failed row, so one run reports every
    // broken case by name.
    for (const EqualityCase& c : cases) {
        EXPECT_EQ(c.incoming == c.trigger, c.equal) << c.name;
        // Equality must be symmetric: a wildcard or a differently stored number may stand on
        // either side.
        EXPECT_EQ(c.trigger == c.incoming, c.equal) << c.name << " (swapped)";
        EXPECT_EQ(c.incoming != c.trigger, !c.equal) << c.name;
    }
}

// Two fields match when they share at least one value or when either is a wildcard.
TEST(TriggerEqualityTest, time_field_matching)
{
    struct Case {
        EventTimeField a;
        EventTimeField b;
        bool match;
    };
    // {1, 2, 3} matches {9, 3} through the shared 3, {5, 5} matches {5} because duplicates do not
    // count, and {1, 2} matches {2, 1} because order does not either. A field with no values is
    // not a wildcard: it matches another empty field but fails against {4}.
    const Case cases[] = {
        {{1, 2}, {2, 1}, true},
        {{5, 5}, {5}, true},
        {{7}, {8}, false},
        {EventTimeField::wildcard(), {3}, true},
        {EventTimeField::wildcard(), EventTimeField::wildcard(), true},
        {{1, 2, 3}, {9, 3}, true},
        {EventTimeField::of({}), EventTimeField::of({}), true},
        {EventTimeField::of({}), {4}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timefield_eq(c.a, c.b), c.match);
        EXPECT_EQ(timefield_eq(c.b, c.a), c.match);
    }
}

TEST(ButtonPressTest, equal_by_type_and_button_never_to_none)
{
    EXPECT_EQ(press("short_release", "b1", "2026-01-01T00:00:00+00:00"),
        press("short_release", "b1", "2027-01-01T00:00:00+00:00"));
    EXPECT_NE(press("short_release", "b1"), press("short_release", "b2"));
    EXPECT_NE(press("short_release", "b1"), press("long_press", "b1"));
    EXPECT_EQ(ButtonPress(), ButtonPress());
    // An optional that holds a press differs from nullopt even when that press is default-built,
    // just as a switch event with a press differs from one without.
    EXPECT_NE(std::optional<ButtonPress>(ButtonPress()), std::nullopt);
}

TEST(TriggerEqualityTest, shared_events_compare_through_their_records)
{
    EventPtr incoming = make_event(LightEvent{.device_id = "hub", .item_id = "lamp", .is_on = true});
    EventPtr trigger = EventAdapter::parse_shared(util::parse_json(R"({"type": "light", "device_id": "hub",
        "item_id": "lamp", "is_on": false})"));
    // Comparing the pointers themselves would ask whether both share one object; dereferencing
    // compares the events, which differ in is_on alone.
    EXPECT_TRUE(*incoming == *trigger);
}

} // namespace
} // namespace corvanta::events
