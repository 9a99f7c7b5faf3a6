/*
 * Pins the text form of the event, device, item and connection enums and the link from item types
 * to event types. Each table lists the expected texts in the order of the matching ALL_ array and
 * is walked by index, so a changed text, a new member or a new order fails. Counts are asserted
 * before the loops, because the index runs over both arrays.
 */
#include <gtest/gtest.h>

#include "events/device_kinds.h"
#include "events/event_type.h"

namespace corvanta::events {
namespace {

TEST(EventTypeTest, every_member_round_trips_through_its_text)
{
    const char* texts[] = {"time", "settings_changed", "rule_executed", "devices_updated", "virtual_screen_updated",
        "sensor", "light", "plug", "switch", "key_press", "state_changed", "room_property_changed"};
    ASSERT_EQ(std::size(ALL_EVENT_TYPES), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(to_string(ALL_EVENT_TYPES[i]), texts[i]);
        EXPECT_EQ(event_type_from_string(texts[i]), ALL_EVENT_TYPES[i]);
        // Compares the enum with the text directly, without going through to_string.
        EXPECT_TRUE(ALL_EVENT_TYPES[i] == texts[i]);
    }
}

// Lookup is exact: neither another case nor a space in place of the underscore matches, and
// unknown text gives none.
TEST(EventTypeTest, unknown_or_differently_cased_text_is_no_member)
{
    for (const char* text : {"hub", "LIGHT", "Light", "", "key press"})
        EXPECT_EQ(event_type_from_string(text), std::nullopt) << text;
    EXPECT_FALSE(EventType::LIGHT == "plug");
    EXPECT_TRUE(EventType::LIGHT != "LIGHT");
}

TEST(DeviceKindsTest, device_types_texts_in_declaration_order)
{
    const char* texts[] = {"hue", "divoom", "virtual_screen", "mobile_device", "awair", "keyboard", "audio_manager"};
    ASSERT_EQ(std::size(ALL_DEVICE_TYPES), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(to_string(ALL_DEVICE_TYPES[i]), texts[i]);
        EXPECT_EQ(device_type_from_string(texts[i]), ALL_DEVICE_TYPES[i]);
    }
    // The member's name and its text differ here: PIXOO is stored as "divoom", so "pixoo" is not
    // found.
    EXPECT_TRUE(DeviceTypes::PIXOO == "divoom");
    EXPECT_FALSE(DeviceTypes::PIXOO == "pixoo");
    EXPECT_EQ(device_type_from_string("pixoo"), std::nullopt);
}

TEST(DeviceKindsTest, item_types_and_their_event_kinds)
{
    struct Case {
        const char* text;
        // None means that items of this type have no event type of their own.
        std::optional<EventType> event;
    };
    const Case cases[] = {{"hub", std::nullopt}, {"light", EventType::LIGHT}, {"sensor", EventType::SENSOR},
        {"switch", EventType::SWITCH}, {"button", std::nullopt}, {"plug", EventType::PLUG}, {"key", std::nullopt},
        {"screen", std::nullopt}, {"mobile", std::nullopt}};
    ASSERT_EQ(std::size(ALL_ITEM_TYPES), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(to_string(ALL_ITEM_TYPES[i]), cases[i].text);
        EXPECT_TRUE(ALL_ITEM_TYPES[i] == cases[i].text);
        EXPECT_EQ(item_type_from_string(cases[i].text), ALL_ITEM_TYPES[i]);
        EXPECT_EQ(event_type_for_item(ALL_ITEM_TYPES[i]), cases[i].event) << cases[i].text;
    }
    // Matches the four rows above that name an event: light, sensor, switch and plug.
    EXPECT_EQ(std::size(ITEMTYPE_TO_EVENTTYPE), 4u);
}

TEST(DeviceKindsTest, connection_state_texts)
{
    const char* texts[] = {"disconnected", "connecting", "connected", "error"};
    ASSERT_EQ(std::size(ALL_CONNECTION_STATES), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(to_string(ALL_CONNECTION_STATES[i]), texts[i]);
    // A state can be compared with its text directly, as event and device types can.
    EXPECT_TRUE(ConnectionState::CONNECTED == "connected");
}

} // namespace
} // namespace corvanta::events
