/*
 * Pins the JSON maps, triggers, commands and access to fields by name of the screen and phone
 * items. The items are built directly, with no device or manager around them. Results are mostly
 * compared as text, so a changed key order fails too. The Pixoo and the virtual screen share their
 * on/off trigger and four commands, so both are checked against the same constants.
 */
#include <gtest/gtest.h>

#include "devices/phone_items.h"
#include "devices/pixoo_items.h"
#include "devices/screen_items.h"
#include "item_test_support.h"

using namespace corvanta::devices;
using corvanta::devices::item_tests::BASE_COMMANDS_TEXT;
using corvanta::devices::item_tests::text;
using corvanta::util::Value;

namespace {

// Has current_value false, so it fits an item that is switched off.
const char* const SCREEN_TRIGGER_OFF = R"([{"id": "is_on", "name": "screen on/off", "type": "bool", )"
                                       R"("current_value": false, "true_name": "screen on", )"
                                       R"("false_name": "screen off"}])";

// Ends with a separator because another command always follows it, whereas PLAY_GIF has none and
// can close a list.
const char* const SCREEN_COMMANDS =
    R"({"name": "screen on", "method": "screen_on", "parameters": []}, )"
    R"({"name": "screen off", "method": "screen_off", "parameters": []}, )"
    R"({"name": "screen toggle", "method": "screen_toggle", "parameters": []}, )";

const char* const PLAY_GIF = R"({"name": "show picture", "method": "playgif", "parameters": [{"name": "image_id", )"
                             R"("display_name": "Image file", "type": "string", "required": true}]})";

// Gives a new item on each call, switched off and with no brightness set, so changes in one test
// do not reach another.
PixooItem display()
{
    return PixooItem({.id = "pix-1", .device_id = "pix-1", .name = "Desk", .is_connected = true}, false, "10.0.0.2");
}

// Before anything is written, last_action is already "set_clock" and brightness is null. Later
// writes to the members show up in the next map.
TEST(PixooItem, map_adds_device_id)
{
    PixooItem item = display();
    EXPECT_EQ(text(item.to_dict()),
        R"({"id": "pix-1", "name": "Desk", "type": "screen", "is_connected": true, "is_enabled": true, )"
        R"("has_triggers": false, "accepts_commands": true, "pixoo_ip": "10.0.0.2", "device_id": "pix-1", )"
        R"("is_on": false, "last_action": "set_clock", "brightness": null, "supports_brightness": true})");
    item.brightness = 80;
    item.last_action = "playgif:abc";
    EXPECT_EQ(item.to_dict()["brightness"], 80);
    EXPECT_EQ(item.to_dict()["last_action"], "playgif:abc");
}

// The flag and the list are independent: has_triggers is false, yet get_triggers still answers.
// Code that wants trigger sources has to check the flag and not whether the list is empty.
TEST(PixooItem, triggers_answer_although_not_a_trigger_source)
{
    PixooItem item = display();
    EXPECT_FALSE(item.has_triggers());
    EXPECT_EQ(text(item.get_triggers()), SCREEN_TRIGGER_OFF);
}

// Twelve in all: set clock, three screen commands, the picture, three for brightness and the
// buzzer make nine, followed by the three base commands.
TEST(PixooItem, nine_commands_then_base)
{
    Value commands = display().get_commands();
    EXPECT_EQ(commands.size(), 12u);
    EXPECT_EQ(text(commands),
        std::string(R"([{"name": "set clock", "method": "set_clock", "parameters": []}, )") + SCREEN_COMMANDS
            + PLAY_GIF
            + R"(, {"name": "set brightness", "method": "set_brightness", "parameters": [{"name": "brightness", )"
              R"("display_name": "brightness", "type": "int", "min": 0, "max": 100, "unit": "%", "step": 1}]}, )"
              R"({"name": "brighter", "method": "brighter", "parameters": []}, )"
              R"({"name": "darker", "method": "darker", "parameters": []}, )"
              R"({"name": "play buzzer", "method": "play_buzzer", "parameters": []}, )"
            + BASE_COMMANDS_TEXT + "]");
}

TEST(PixooItem, fields_by_name)
{
    PixooItem item = display();
    EXPECT_EQ(item.set_field("is_on", true), FieldWrite::OK);
    EXPECT_EQ(item.set_field("last_action", "screen_on"), FieldWrite::OK);
    EXPECT_EQ(item.set_field("pixoo_ip", "10.0.0.3"), FieldWrite::READ_ONLY);
    EXPECT_EQ(item.get_field("is_on"), Value(true));
    EXPECT_EQ(item.get_field("last_action"), Value("screen_on"));
    EXPECT_EQ(item.get_field("pixoo_ip"), Value("10.0.0.2"));
}

// Unlike the Pixoo, this item has triggers, puts no device_id in its map and offers no enable,
// disable or toggle: its list is the three screen commands and the picture.
TEST(VirtualScreenItem, map_triggers_and_four_commands_without_base)
{
    VirtualScreenItem screen({.id = "0f8e", .device_id = "virtual_screen", .name = "Hall", .is_connected = true},
        false);
    EXPECT_EQ(text(screen.to_dict()),
        R"({"id": "0f8e", "name": "Hall", "type": "screen", "is_connected": true, "is_enabled": true, )"
        R"("has_triggers": true, "accepts_commands": true, "is_on": false, "current_image_id": null})");
    EXPECT_EQ(text(screen.get_triggers()), SCREEN_TRIGGER_OFF);
    EXPECT_EQ(text(screen.get_commands()), std::string("[") + SCREEN_COMMANDS + PLAY_GIF + "]");

    EXPECT_EQ(screen.set_field("current_image_id", "img-1"), FieldWrite::OK);
    EXPECT_EQ(screen.set_field("is_on", true), FieldWrite::OK);
    EXPECT_EQ(screen.to_dict()["current_image_id"], "img-1");
    // The trigger is built from the item's present state, so it follows the write to is_on.
    EXPECT_EQ(screen.get_triggers()[0]["current_value"], true);
    // Writing null is accepted and clears the image again.
    EXPECT_EQ(screen.set_field("current_image_id", nullptr), FieldWrite::OK);
    EXPECT_EQ(screen.get_field("current_image_id"), Value(nullptr));
}

// The base commands are listed even though accepts_commands is false, so here too the flag and the
// list are separate answers.
TEST(MobileDeviceItem, answers_the_base)
{
    MobileDeviceItem phone({.id = "7c1d", .device_id = "mobile_device", .name = "Pixel", .is_connected = false});
    EXPECT_EQ(text(phone.to_dict()),
        R"({"id": "7c1d", "name": "Pixel", "type": "mobile", "is_connected": false, "is_enabled": true, )"
        R"("has_triggers": false, "accepts_commands": false})");
    EXPECT_EQ(text(phone.get_triggers()), "[]");
    EXPECT_EQ(text(phone.get_commands()), "[" + BASE_COMMANDS_TEXT + "]");
    // The connection can be written by name, and the write reaches the member itself.
    EXPECT_EQ(phone.set_field("is_connected", true), FieldWrite::OK);
    EXPECT_TRUE(phone.is_connected);
}

} // namespace
