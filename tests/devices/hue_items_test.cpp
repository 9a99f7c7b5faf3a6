/*
 * Pins down what the Hue items report and accept: their maps, triggers and commands as exact text,
 * writes and reads of fields by name, and the way a switch names, orders, replaces and copies its
 * buttons. A test builds an item from the shared field builders, sets members directly or through
 * set_field(), and compares the serialized result with a literal. Because the comparison is on
 * text, key order and the difference between 50 and 50.0 matter as well. Fragments that recur are
 * kept in constants and joined into the full expected string.
 */
#include <gtest/gtest.h>

#include "devices/hue_items.h"
#include "item_test_support.h"
#include "util/timestamp.h"

using namespace corvanta::devices;
using corvanta::devices::item_tests::BASE_COMMANDS_TEXT;
using corvanta::devices::item_tests::text;
using corvanta::events::ButtonPress;
using corvanta::util::Timestamp;
using corvanta::util::Value;

namespace {

// Only these members are given; the maps below expect an item built this way to be enabled.
ItemFields fields(const char* id, const char* name = "Item")
{
    return {.id = id, .device_id = "bridge", .name = name, .is_connected = true};
}

// Differs from fields() in being disconnected and unnamed by default. A button inside a connected
// switch can therefore be seen to report its own connection flag.
ItemFields button_fields(const char* id, const char* name = "")
{
    return {.id = id, .device_id = "bridge", .name = name, .is_connected = false};
}

// Has no enclosing braces, so that each test can add the light's own keys behind it. It fits only
// a light with id "l1" and the name "Lamp".
const char* const BASE_OF_LIGHT = R"("id": "l1", "name": "Lamp", "type": "light", "is_connected": true, )"
                                  R"("is_enabled": true, "has_triggers": true, "accepts_commands": true)";

// Ends with a comma and a space because BASE_COMMANDS_TEXT is joined directly behind it.
const char* const LIGHT_OWN_COMMANDS =
    R"({"name": "turn on", "method": "turn_on_light", "parameters": []}, )"
    R"({"name": "turn off", "method": "turn_off_light", "parameters": []}, )"
    R"({"name": "set brightness", "method": "set_brightness", "parameters": [{"name": "brightness", )"
    R"("type": "int", "min": 0, "max": 100, "unit": "%", "step": 1}]}, )"
    R"({"name": "brighter", "method": "brighter", "parameters": []}, )"
    R"({"name": "darker", "method": "darker", "parameters": []}, )";

TEST(HueLight, plain_light_map_triggers_and_commands)
{
    HueLight light(fields("l1", "Lamp"), "rid-1", false);
    EXPECT_EQ(text(light.to_dict()),
        std::string("{") + BASE_OF_LIGHT
            + R"(, "rid": "rid-1", "is_on": false, "brightness": null, "color_temperature": null, )"
              R"("color_temperature_valid": false, "color_xy": null, "effect": null, "supports_color_xy": false})");
    // With brightness unset there is just the on/off trigger; the next test shows the brightness
    // entry appear once a value is known.
    EXPECT_EQ(text(light.get_triggers()), R"([{"id": "is_on", "name": "on/off", "type": "bool", )"
                                          R"("current_value": false, "true_name": "On", "false_name": "Off"}])");
    EXPECT_EQ(text(light.get_commands()), std::string("[") + LIGHT_OWN_COMMANDS + BASE_COMMANDS_TEXT + "]");
    // Five commands of the light itself followed by the three shared ones.
    EXPECT_EQ(light.get_commands().size(), 8u);
}

TEST(HueLight, full_light_keeps_floats_and_integers_apart)
{
    HueLight light(fields("l1", "Lamp"), "rid-1", true);
    // Brightness is kept as a floating-point number and colour temperature as an integer, so the
    // map must show 50.0 beside 300. The brightness trigger calls itself "int" and still carries
    // 50.0 as its current value.
    light.brightness = 50.0;
    light.color_xy = corvanta::color::XyMapping{0.3, 0.4};
    light.color_temperature = 300;
    light.effect = "candle";
    light.supports_color_xy = true;
    // This member and mirek_min are set to show that neither of them reaches the map.
    light.last_color_name = "red";
    light.mirek_min = 153;
    // The temperature is listed as 300 although color_temperature_valid is false: the map shows
    // both and does not hide the value.
    EXPECT_EQ(text(light.to_dict()),
        std::string("{") + BASE_OF_LIGHT
            + R"(, "rid": "rid-1", "is_on": true, "brightness": 50.0, "color_temperature": 300, )"
              R"("color_temperature_valid": false, "color_xy": {"x": 0.3, "y": 0.4}, "effect": "candle", )"
              R"("supports_color_xy": true})");
    EXPECT_EQ(text(light.get_triggers()),
        R"([{"id": "is_on", "name": "on/off", "type": "bool", "current_value": true, "true_name": "On", )"
        R"("false_name": "Off"}, {"id": "brightness", "name": "brightness", "type": "int", "unit": "%", )"
        R"("min": 0, "max": 100, "step": 1, "current_value": 50.0}])");
}

TEST(HueLight, colour_commands_follow_capabilities)
{
    HueLight light(fields("l1"), "rid-1", true);
    light.supports_color_xy = true;
    light.supports_color_temperature = true;
    light.mirek_min = 160;
    light.mirek_max = 454;
    light.color_temperature = 366;

    Value commands = light.get_commands();
    // Five basic commands at 0 to 4, colour at 5, temperature at 6 and the shared ones at 7 to 9.
    // The checks below index by these places, hence the assert.
    ASSERT_EQ(commands.size(), 10u);
    EXPECT_EQ(commands[5]["name"], "set color");
    EXPECT_EQ(commands[5]["method"], "set_color");
    // A reference into commands, so that list must stay alive and unchanged while it is used.
    const Value& color = commands[5]["parameters"][0];
    // Cuts a copy down to its first option so that the shape of the parameter fits in a short
    // literal; the length and the last option are checked separately.
    Value first_option_only = color;
    first_option_only["options"] = Value::array({color["options"][0]});
    EXPECT_EQ(text(first_option_only), R"({"name": "color", "type": "string", "options": )"
                                       R"([{"value": "#b22222", "display_name": "firebrick"}]})");
    // Stops the test before index 90, the last of 91, is read from a shorter list.
    ASSERT_EQ(color["options"].size(), 91u);
    EXPECT_EQ(text(color["options"][90]), R"({"value": "#ffffff", "display_name": "white"})");

    // No current_value appears here although the temperature is 366, because its valid flag is
    // still false. The range comes from the light's own 160 and 454.
    EXPECT_EQ(text(commands[6]), R"({"name": "set color temperature", "method": "set_color_temperature", )"
                                 R"("parameters": [{"name": "mirek", "type": "int", "min": 160, "max": 454, )"
                                 R"("step": 1, "unit": "mirek"}]})");
    // The current value needs both the flag and a stored temperature: setting the flag brings 366
    // in, and clearing the temperature takes it out again with the flag still set.
    light.color_temperature_valid = true;
    EXPECT_EQ(light.get_commands()[6]["parameters"][0]["current_value"], 366);
    light.color_temperature.reset();
    EXPECT_FALSE(light.get_commands()[6]["parameters"][0].contains("current_value"));

    // Without colour support its command is left out entirely, so temperature moves up from index
    // 6 to 5 and the total falls from 10 to 9.
    light.supports_color_xy = false;
    Value only_temperature = light.get_commands();
    ASSERT_EQ(only_temperature.size(), 9u);
    EXPECT_EQ(only_temperature[5]["name"], "set color temperature");
}

TEST(HueLight, fields_by_name)
{
    HueLight light(fields("l1"), "rid-1", true);
    // A whole number is accepted for a floating-point field and converted, so 40 reads back as
    // 40.0.
    EXPECT_EQ(light.set_field("brightness", 40), FieldWrite::OK);
    EXPECT_EQ(text(*light.get_field("brightness")), "40.0");
    // Null is a valid write for an optional field and clears it.
    EXPECT_EQ(light.set_field("brightness", nullptr), FieldWrite::OK);
    EXPECT_EQ(light.get_field("brightness"), Value(nullptr));
    // A bool does not pass as a number, so true is refused and not stored as 1.
    EXPECT_EQ(light.set_field("brightness", true), FieldWrite::BAD_VALUE);
    // An integer field refuses a fraction instead of cutting 2.5 down to 2.
    EXPECT_EQ(light.set_field("color_temperature", 2.5), FieldWrite::BAD_VALUE);
    EXPECT_EQ(light.set_field("color_xy", Value::parse(R"({"x": 0.5, "y": 0.25})")), FieldWrite::OK);
    EXPECT_EQ(text(*light.get_field("color_xy")), R"({"x": 0.5, "y": 0.25})");
    // An object without x and y is refused, so the value cannot become a half-filled colour point.
    EXPECT_EQ(light.set_field("color_xy", Value::parse(R"({"z": 1})")), FieldWrite::BAD_VALUE);
    // Identity and capability fields can be read by name but not written, even with a value of the
    // right type.
    EXPECT_EQ(light.set_field("rid", "other"), FieldWrite::READ_ONLY);
    EXPECT_EQ(light.set_field("supports_color_xy", true), FieldWrite::READ_ONLY);
    // Nothing set this member, so 500 is the default upper limit.
    EXPECT_EQ(light.get_field("mirek_max"), Value(500));
    EXPECT_EQ(light.get_field("is_on"), Value(true));
    EXPECT_EQ(light.get_field("last_color_name"), Value(nullptr));
}

TEST(HueHub, answers_connection_trigger_and_no_commands)
{
    HueHub hub(fields("bridge", "Bridge"));
    EXPECT_EQ(text(hub.to_dict()), R"({"id": "bridge", "name": "Bridge", "type": "hub", "is_connected": true, )"
                                   R"("is_enabled": true, "has_triggers": false, "accepts_commands": false})");
    // The list and the map flag are separate: the hub offers its connection trigger while
    // has_triggers is false in its map.
    EXPECT_EQ(text(hub.get_triggers()),
        R"([{"id": "is_connected", "name": "connected", "type": "bool", "current_value": true, )"
        R"("true_name": "connected", "false_name": "disconnected"}])");
    EXPECT_EQ(text(hub.get_commands()), "[]");
}

TEST(HuePlug, map_trigger_and_commands)
{
    HuePlug plug(fields("p1", "Kettle"), "rid-p", true);
    EXPECT_EQ(text(plug.to_dict()), R"({"id": "p1", "name": "Kettle", "type": "plug", "is_connected": true, )"
                                    R"("is_enabled": true, "has_triggers": false, "accepts_commands": true, )"
                                    R"("rid": "rid-p", "is_on": true})");
    EXPECT_EQ(text(plug.get_triggers()), R"([{"id": "is_on", "name": "on/off", "type": "bool", )"
                                         R"("current_value": true, "true_name": "On", "false_name": "Off"}])");
    // The display names match those of a light, but the method names differ, so a caller must send
    // the method and not the name.
    EXPECT_EQ(text(plug.get_commands()), R"([{"name": "turn on", "method": "turn_on_plug", "parameters": []}, )"
                                         R"({"name": "turn off", "method": "turn_off_plug", "parameters": []}, )"
            + BASE_COMMANDS_TEXT + "]");
}

struct SensorRow {
    const char* label;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*fill)(HueSensor&);
    const char* triggers;
};

// A reading counts as known once it has any value, including false or 0: motion = false still
// yields a trigger, and so does light_level = 0 in the last row. The triggers follow a fixed order
// of temperature, light level, motion and contact.
const SensorRow SENSOR_ROWS[] = {
    {"nothing yet", [](HueSensor&) {}, "[]"},
    {"motion only", [](HueSensor& s) { s.motion = false; },
        R"([{"id": "motion", "name": "motion", "type": "bool", "current_value": false, "true_name": "motion", )"
        R"("false_name": "no motion"}])"},
    {"every reading",
        [](HueSensor& s) {
            s.temperature = 21.5;
            s.light_level = 0;
            s.motion = true;
            s.contact = true;
        },
        R"([{"id": "temperature", "name": "temperature", "type": "float", "unit": "°C", "current_value": 21.5, )"
        R"("min": -40.0, "max": 45.0, "step": 0.01}, )"
        R"({"id": "light_level", "name": "light level", "type": "int", "unit": "lux", "current_value": 0, )"
        R"("min": 0, "max": 100000, "step": 1}, )"
        R"({"id": "motion", "name": "motion", "type": "bool", "current_value": true, "true_name": "motion", )"
        R"("false_name": "no motion"}, )"
        R"({"id": "contact", "name": "contact", "type": "bool", "current_value": true, "true_name": "contact", )"
        R"("false_name": "no contact"}])"},
};

TEST(HueSensor, lists_triggers_for_known_readings_only)
{
    for (const SensorRow& row : SENSOR_ROWS) {
        SCOPED_TRACE(row.label);
        // A fresh sensor for each row, so readings from the row before cannot leak into this one.
        HueSensor sensor(fields("s1", "Hall"));
        row.fill(sensor);
        EXPECT_EQ(text(sensor.get_triggers()), row.triggers);
        EXPECT_EQ(text(sensor.get_commands()), "[" + BASE_COMMANDS_TEXT + "]");
        // The map is the same for every row: it carries no readings, and has_triggers stays true
        // even while the trigger list is empty.
        EXPECT_EQ(text(sensor.to_dict()), R"({"id": "s1", "name": "Hall", "type": "sensor", "is_connected": true, )"
                                          R"("is_enabled": true, "has_triggers": true, "accepts_commands": true})");
    }
}

TEST(HueSensor, readings_by_name)
{
    HueSensor sensor(fields("s1"));
    // A reading that has not arrived reads as null, which keeps it apart from a motion value of
    // false.
    EXPECT_EQ(sensor.get_field("motion"), Value(nullptr));
    EXPECT_EQ(sensor.set_field("motion", true), FieldWrite::OK);
    EXPECT_EQ(sensor.set_field("light_level", 250), FieldWrite::OK);
    // The integer 19 is stored as a floating-point number, as the text 19.0 below shows.
    EXPECT_EQ(sensor.set_field("temperature", 19), FieldWrite::OK);
    // Text is not turned into a bool, whatever it says.
    EXPECT_EQ(sensor.set_field("contact", "yes"), FieldWrite::BAD_VALUE);
    EXPECT_EQ(sensor.motion, true);
    EXPECT_EQ(sensor.light_level, 250);
    EXPECT_EQ(text(*sensor.get_field("temperature")), "19.0");
}

const char* const POSSIBLE_EVENTS_TEXT =
    R"([{"name": "initial_press", "display_name": "Initial Press"}, )"
    R"({"name": "short_release", "display_name": "Short Release"}, )"
    R"({"name": "long_release", "display_name": "Long Release"}, )"
    R"({"name": "long_press", "display_name": "Long Press"}])";

// The same four presses in the same order as above, but in the form used by triggers: name becomes
// id, display_name becomes name, and a type is added.
const char* const PRESS_OPTIONS_TEXT = R"([{"id": "initial_press", "name": "Initial Press", "type": "string"}, )"
                                       R"({"id": "short_release", "name": "Short Release", "type": "string"}, )"
                                       R"({"id": "long_release", "name": "Long Release", "type": "string"}, )"
                                       R"({"id": "long_press", "name": "Long Press", "type": "string"}])";

TEST(HueButton, unnamed_button_map_and_selection_trigger)
{
    // Control id 5 with an empty name, and built without a switch, so nothing has given the button
    // a name.
    HueButton button({.id = "b1", .device_id = "bridge", .name = "", .is_connected = true}, 5, "sw1");
    EXPECT_EQ(text(button.to_dict()),
        std::string(R"({"id": "b1", "name": "", "type": "button", "is_connected": true, "is_enabled": true, )"
                    R"("has_triggers": true, "accepts_commands": false, "control_id": 5, "owner_id": "sw1", )"
                    R"("possible_events": )")
            + POSSIBLE_EVENTS_TEXT + "}");
    // The trigger falls back to "Button" when the name is empty, while the map above keeps the
    // empty string.
    EXPECT_EQ(text(button.get_triggers()),
        std::string(R"([{"id": "press_type", "name": "Button", "type": "selection", "options": )")
            + PRESS_OPTIONS_TEXT + "}]");
    EXPECT_EQ(text(button.get_commands()), "[" + BASE_COMMANDS_TEXT + "]");
    EXPECT_EQ(text(*button.get_field("possible_events")), POSSIBLE_EVENTS_TEXT);
    EXPECT_EQ(button.set_field("control_id", 2), FieldWrite::READ_ONLY);
}

TEST(HueButton, every_button_owns_its_press_list)
{
    HueButton first(button_fields("b1"), 1, "sw1");
    HueButton second(button_fields("b2"), 2, "sw1");
    // Shortens one button's list; the other button and the default list must both keep four
    // entries, which would fail if they shared storage.
    first.possible_events.pop_back();
    EXPECT_EQ(second.possible_events.size(), 4u);
    EXPECT_EQ(default_possible_events().size(), 4u);
}

struct NamingRow {
    int control_id;
    const char* given;
    const char* expected;
};

// Control ids 1 to 4 get a fixed name that replaces a given one, so "Custom" on 1 becomes "on/off
// button". Ids outside that range keep what they had: "Custom" on 5 stays, and so does the empty
// name on 0.
TEST(HueSwitch, add_button_names_buttons_one_to_four)
{
    const NamingRow rows[] = {
        {1, "Custom", "on/off button"},
        {2, "", "brightness up button"},
        {3, "x", "brightness down button"},
        {4, "", "hue button"},
        {5, "Custom", "Custom"},
        {0, "", ""},
    };
    for (const NamingRow& row : rows) {
        SCOPED_TRACE(row.control_id);
        HueSwitch sw(fields("sw1"));
        auto button = std::make_shared<HueButton>(button_fields("b", row.given), row.control_id, "sw1");
        sw.add_button(button);
        // Read through the test's own pointer: add_button() renames the very object it is handed,
        // and the next check shows that the switch keeps that same object.
        EXPECT_EQ(button->name, row.expected);
        EXPECT_EQ(sw.get_button(row.control_id), button);
    }
}

TEST(HueSwitch, buttons_keep_their_place_when_replaced)
{
    HueSwitch sw(fields("sw1", "Dimmer"));
    EXPECT_EQ(text(sw.get_triggers()), "[]");
    // Adds 3 before 1 so that insertion order can be told from numeric order.
    sw.add_button(std::make_shared<HueButton>(button_fields("b3"), 3, "sw1"));
    sw.add_button(std::make_shared<HueButton>(button_fields("b1"), 1, "sw1"));
    auto replacement = std::make_shared<HueButton>(button_fields("b3-new"), 3, "sw1");
    // Has the same control id as the first button, so it takes over that place at the front and
    // does not go to the end.
    sw.add_button(replacement);
    // A null button is ignored: the count stays at 2.
    sw.add_button(nullptr);

    EXPECT_EQ(sw.get_button_count(), 2u);
    EXPECT_EQ(sw.get_button_ids(), (std::vector<std::string>{"b3-new", "b1"}));
    EXPECT_EQ(sw.get_button(3), replacement);
    EXPECT_EQ(sw.get_button(7), nullptr);

    // One trigger per button, in button order. All of them have the id "press_type", so the name
    // is what tells them apart.
    Value triggers = sw.get_triggers();
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_EQ(triggers[0]["id"], "press_type");
    EXPECT_EQ(triggers[0]["name"], "brightness down button");
    EXPECT_EQ(triggers[1]["name"], "on/off button");
    EXPECT_EQ(text(sw.get_commands()), "[" + BASE_COMMANDS_TEXT + "]");
}

TEST(HueSwitch, map_shows_buttons_and_last_press)
{
    HueSwitch sw(fields("sw1", "Dimmer"));
    const std::string base = R"({"id": "sw1", "name": "Dimmer", "type": "switch", "is_connected": true, )"
                             R"("is_enabled": true, "has_triggers": true, "accepts_commands": false, )";
    EXPECT_EQ(text(sw.to_dict()), base + R"("buttons": {}, "last_event": null})");

    // The button was built unnamed; the map below shows the name it received for control id 1.
    sw.add_button(std::make_shared<HueButton>(button_fields("b1"), 1, "sw1"));
    Timestamp at = Timestamp::from_civil({2026, 1, 5, 8, 0, 0, 0, 0});
    sw.record_press(ButtonPress("short_release", "b1", at));
    // Buttons are keyed by control id written as text, here "1", and not by the button id "b1".
    // The time is given in UTC with its offset.
    EXPECT_EQ(text(sw.to_dict()),
        base
            + R"("buttons": {"1": {"id": "b1", "name": "on/off button", "type": "button", "is_connected": false, )"
              R"("is_enabled": true, "has_triggers": true, "accepts_commands": false, "control_id": 1, )"
              R"("owner_id": "sw1", "possible_events": )"
            + POSSIBLE_EVENTS_TEXT
            + R"(}}, "last_event": {"press_type": "short_release", "button_id": "b1", )"
              R"("updated": "2026-01-05T08:00:00+00:00"}})");
    // This field is taken from the last press, so it has a value only after one was recorded.
    EXPECT_EQ(sw.get_field("press_type"), Value("short_release"));
    EXPECT_EQ(sw.set_field("last_event", nullptr), FieldWrite::READ_ONLY);
}

TEST(HueSwitch, a_repeated_press_keeps_the_record_and_its_time)
{
    HueSwitch sw(fields("sw1"));
    EXPECT_EQ(sw.get_field("press_type"), Value(nullptr));
    Timestamp first_time = Timestamp::from_civil({2026, 1, 5, 8, 0, 0, 0, 0});
    Timestamp later = Timestamp::from_civil({2026, 1, 5, 8, 0, 5, 0, 0});

    EXPECT_TRUE(sw.record_press(ButtonPress("short_release", "b1", first_time)));
    // Same press type and same button: the time alone does not make a new event, so the result is
    // false and the first time is kept.
    EXPECT_FALSE(sw.record_press(ButtonPress("short_release", "b1", later)));
    EXPECT_EQ(sw.last_event->updated(), first_time);

    EXPECT_TRUE(sw.record_press(ButtonPress("long_press", "b1", later)));
    EXPECT_EQ(sw.last_event->press_type(), "long_press");
    // The press type is unchanged, but another button is enough to count as a new event.
    EXPECT_TRUE(sw.record_press(ButtonPress("long_press", "b2", later)));
    EXPECT_EQ(sw.last_event->button_id(), "b2");
}

TEST(HueSwitch, copies_own_their_buttons)
{
    HueSwitch sw(fields("sw1"));
    auto button = std::make_shared<HueButton>(button_fields("b1"), 1, "sw1");
    sw.add_button(button);
    std::unique_ptr<DeviceItem> snapshot = sw.clone();
    // Renames the original after the clone was taken; a clone that shared its buttons would show
    // "renamed" too.
    button->name = "renamed";
    // The cast to a reference throws if clone() returned another type, which fails the test. The
    // snapshot still owns the object.
    auto& copy = dynamic_cast<HueSwitch&>(*snapshot);
    EXPECT_NE(copy.get_button(1), button);
    EXPECT_EQ(copy.get_button(1)->name, "on/off button");
    EXPECT_EQ(sw.get_button(1)->name, "renamed");
}

} // namespace
