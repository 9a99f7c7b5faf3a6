/*
 * Checks the JSON lists that DeviceManager builds from its registered devices: item rows, device
 * rows, and the trigger and action lists. Each test starts with an empty registry from SetUp,
 * registers fake devices holding real item types through add, and compares names or whole rows.
 * Rows are compared as text, so key order and number form count as well. The log captured since
 * SetUp tells the last two tests what the manager reported.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "color/color_math.h"
#include "devices/awair_items.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/hue_items.h"
#include "devices/item_test_support.h"
#include "devices/phone_items.h"
#include "devices/pixoo_items.h"
#include "devices/screen_items.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "support/log_capture.h"

using namespace corvanta;
using namespace corvanta::devices;
using corvanta::devices::fakes::FakeBackedDevice;
using corvanta::devices::fakes::FakeDevice;
using corvanta::devices::item_tests::text;
using util::Value;

namespace {

// The part common to all item types; items start connected, and a test sets what else it needs on
// the item itself.
ItemFields fields(const std::string& id, const std::string& device_id, const std::string& name)
{
    return ItemFields{.id = id, .device_id = device_id, .name = name, .is_connected = true};
}

// The device id is fixed, so these lights belong in a device registered as "bridge". The id "l1"
// gives the second argument "rid-l1".
std::shared_ptr<HueLight> light(const std::string& id, const std::string& name, bool is_on)
{
    return std::make_shared<HueLight>(fields(id, "bridge", name), "rid-" + id, is_on);
}

// One text per row, so that a failed comparison points at the row that differs.
std::vector<std::string> texts(const Value& list)
{
    std::vector<std::string> out;
    for (const auto& element : list)
        out.push_back(text(element));
    return out;
}

// Keeps the list order, for tests that care about sorting and numbering rather than whole rows.
std::vector<std::string> names(const Value& list)
{
    std::vector<std::string> out;
    for (const auto& element : list)
        out.push_back(element["name"].get<std::string>());
    return out;
}

// A registry whose build adds nothing (no builders, no database); the tests
// register their devices themselves.
class ListingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = std::make_unique<DeviceManager>(m_bus, m_accessor, DeviceBuilders{});
        // The build has to be over before a test registers devices, so that the two do not
        // overlap.
        ASSERT_TRUE(m_manager->wait_for_builds(std::chrono::seconds(10)));
        m_log = corvanta::testing::LogCapture::attach("device_manager");
        // Drops what was logged up to here; the tests check levels and line counts of their own
        // calls only.
        m_log->clear();
    }

    // Fills the device before registering it, so the manager gets it with its items in place. The
    // device is returned for tests that change its state later, and T selects a fake with other
    // behaviour, such as one that counts reloads.
    template <class T = FakeDevice>
    std::shared_ptr<T> add(const std::string& id, const std::string& name, DeviceTypes kind,
        std::vector<std::shared_ptr<DeviceItem>> items = {})
    {
        auto device = make_device<T>(id, name, kind);
        for (auto& item : items)
            device->put(std::move(item));
        m_manager->add_device(device);
        return device;
    }

    // The bus and the accessor are declared ahead of the manager that is built with them, so they
    // are destroyed after it.
    events::EventBus m_bus;
    SettingsAccessor m_accessor;
    std::unique_ptr<DeviceManager> m_manager;
    std::shared_ptr<corvanta::testing::LogCapture> m_log;
};

} // namespace

// An empty list must be a JSON array, not null.
TEST_F(ListingsTest, empty_registry_lists_nothing)
{
    for (const Value& list : {m_manager->get_all_items_info(), m_manager->get_available_devices(),
             m_manager->get_trigger_devices(), m_manager->get_action_devices()})
        EXPECT_EQ(list, Value::array());
}

// Pins the whole row of each item type. Six keys are common, from device_id to is_enabled, and the
// rest depends on the item's class rather than its type text: HueSensor and AwairItem are both
// "sensor", but one adds contact and the other is_on, brightness and two support flags.
TEST_F(ListingsTest, item_rows_carry_the_keys_of_their_kind)
{
    auto on = light("l1", "Desk", true);
    on->brightness = 80.0;
    on->color_xy = color::XyMapping{0.6, 0.3};
    on->supports_color_xy = on->supports_brightness = true;
    on->last_color_name = "red";
    auto off = light("l2", "Plain", false);
    auto sensor = std::make_shared<HueSensor>(fields("s1", "bridge", "Hall"));
    auto plug = std::make_shared<HuePlug>(fields("p1", "bridge", "Plug"), "rid-p1", true);
    // A disabled item stays in the list and just shows is_enabled as false.
    plug->is_enabled = false;
    add("bridge", "Bridge", DeviceTypes::HUE,
        {std::make_shared<HueHub>(fields("bridge", "bridge", "Bridge")), on, off, sensor, plug,
            std::make_shared<HueSwitch>(fields("sw", "bridge", "Switch"))});
    add("awair", "Awair", DeviceTypes::AWAIR, {std::make_shared<AwairItem>(fields("a1", "awair", "Air"), "aa")});
    auto pixoo = std::make_shared<PixooItem>(fields("x1", "divoom", "Pix"), true, "10.0.0.9");
    // Shows as 50, while the light's brightness above shows as 80.0: the text keeps whole numbers
    // and floating-point ones apart.
    pixoo->brightness = 50;
    add("divoom", "Divoom", DeviceTypes::PIXOO, {pixoo});
    add<FakeBackedDevice>("virtual_screen", "Virtual Screens", DeviceTypes::VIRTUAL_SCREEN,
        {std::make_shared<VirtualScreenItem>(fields("v1", "virtual_screen", "Screen"), false)});
    add<FakeBackedDevice>("mobile_device", "Mobile Devices", DeviceTypes::MOBILE_DEVICE,
        {std::make_shared<MobileDeviceItem>(fields("m1", "mobile_device", "Phone"))});

    // Calculated with the same function and the light's own values, so the test pins what goes
    // into the icon colour and not the colour formula.
    const auto icon = color::light_icon_hex(
        {.is_on = true, .color_xy = color::XyMapping{0.6, 0.3}, .color_name = std::string("red")});
    // Has to stop the test on failure, since the expected row below dereferences the icon.
    ASSERT_TRUE(icon);
    // Values never set appear as null instead of being left out, and the mirek range shows its
    // defaults.
    const std::string light_keys_off = R"("brightness": null, "color_xy": null, "color_temperature": null, )"
                                       R"("color_temperature_valid": false, "supports_color_xy": false, )"
                                       R"("supports_color_temperature": false, "supports_brightness": false, )"
                                       R"("mirek_min": 153, "mirek_max": 500, "icon_color": null)";
    // Rows come device by device in the order of registration, and within a device in the order
    // the items were put.
    const std::vector<std::string> expected = {
        R"({"device_id": "bridge", "item_id": "bridge", "name": "Bridge", "type": "hub", "is_connected": true, "is_enabled": true})",
        R"({"device_id": "bridge", "item_id": "l1", "name": "Desk", "type": "light", "is_connected": true, "is_enabled": true, )"
        R"("is_on": true, "brightness": 80.0, "color_xy": {"x": 0.6, "y": 0.3}, "color_temperature": null, )"
        R"("color_temperature_valid": false, "supports_color_xy": true, "supports_color_temperature": false, )"
        R"("supports_brightness": true, "mirek_min": 153, "mirek_max": 500, "icon_color": ")" + *icon + R"("})",
        R"({"device_id": "bridge", "item_id": "l2", "name": "Plain", "type": "light", "is_connected": true, "is_enabled": true, )"
        R"("is_on": false, )" + light_keys_off + "}",
        R"({"device_id": "bridge", "item_id": "s1", "name": "Hall", "type": "sensor", "is_connected": true, "is_enabled": true, "contact": null})",
        R"({"device_id": "bridge", "item_id": "p1", "name": "Plug", "type": "plug", "is_connected": true, "is_enabled": false, "is_on": true})",
        R"({"device_id": "bridge", "item_id": "sw", "name": "Switch", "type": "switch", "is_connected": true, "is_enabled": true})",
        R"({"device_id": "awair", "item_id": "a1", "name": "Air", "type": "sensor", "is_connected": true, "is_enabled": true, )"
        R"("is_on": null, "brightness": null, "supports_brightness": true, "supports_display_mode": true})",
        R"({"device_id": "divoom", "item_id": "x1", "name": "Pix", "type": "screen", "is_connected": true, "is_enabled": true, )"
        R"("is_on": true, "brightness": 50, "supports_brightness": true})",
        R"({"device_id": "virtual_screen", "item_id": "v1", "name": "Screen", "type": "screen", "is_connected": true, "is_enabled": true, "is_on": false})",
        R"({"device_id": "mobile_device", "item_id": "m1", "name": "Phone", "type": "mobile", "is_connected": true, "is_enabled": true})",
    };
    EXPECT_EQ(texts(m_manager->get_all_items_info()), expected);

    // Listing the items makes each of these two devices reload exactly once, with last_notify
    // false. This is checked before the next listing call, so the count belongs to
    // get_all_items_info alone.
    for (const char* id : {"virtual_screen", "mobile_device"}) {
        auto backed = std::dynamic_pointer_cast<FakeBackedDevice>(m_manager->get_device(id));
        EXPECT_EQ(backed->reloads, 1) << id;
        EXPECT_FALSE(backed->last_notify) << id;
    }
    EXPECT_EQ(texts(m_manager->get_available_devices())[0],
        R"({"id": "bridge", "name": "Bridge", "type": "hue", "is_connected": true})");
}

// Trigger names are numbered per exact name: "Hue" from a, c and f becomes "Hue", "Hue (2)" and
// "Hue (3)". Case matters, so "hue" stays as it is. The number is not compared with names already
// in use, so the device really called "Hue (3)" appears beside the numbered one. Device b is left
// out and takes no number.
TEST_F(ListingsTest, trigger_devices_number_equal_names_and_action_devices_keep_them)
{
    // A virtual screen item both has triggers and accepts commands, so a single one puts its
    // device in both lists.
    auto trigger_item = [] { return std::make_shared<VirtualScreenItem>(fields("v", "x", "V"), true); };
    add("a", "Hue", DeviceTypes::HUE, {trigger_item()});
    add("b", "Hue", DeviceTypes::HUE); // neither trigger nor action device
    add("c", "Hue", DeviceTypes::HUE, {trigger_item()});
    add("d", "hue", DeviceTypes::HUE, {trigger_item()});
    add("e", "Hue (3)", DeviceTypes::HUE, {trigger_item()});
    add("f", "Hue", DeviceTypes::HUE, {trigger_item()});
    auto disconnected = add("g", "Awair", DeviceTypes::AWAIR);
    // A device in error stays listed, with is_connected false.
    disconnected->force_state(ConnectionState::ERROR, "down");

    EXPECT_EQ(names(m_manager->get_trigger_devices()),
        (std::vector<std::string>{"Hue", "Hue (2)", "hue", "Hue (3)", "Hue (3)", "Awair"}));
    EXPECT_EQ(names(m_manager->get_action_devices()),
        (std::vector<std::string>{"Hue", "Hue", "hue", "Hue (3)", "Hue", "Awair"}));
    EXPECT_EQ(text(m_manager->get_trigger_devices()[5]),
        R"({"id": "g", "name": "Awair", "type": "awair", "is_connected": false})");
    // This list does not filter, so b counts here as well.
    EXPECT_EQ(m_manager->get_available_devices().size(), 7u);
}

// The trigger list leaves out the hub and the plug, the action list the hub and the switch.
// "Alpha" and "alpha" are equal in lower case and keep the order in which they were put, l2 before
// l3. The umlaut name comes last, even after "Switch", because characters are ordered by code and
// not by a language's alphabet.
TEST_F(ListingsTest, item_listings_filter_by_capability_and_sort_by_lower_case_name)
{
    add("bridge", "Bridge", DeviceTypes::HUE,
        {std::make_shared<HueHub>(fields("bridge", "bridge", "Bridge")), light("l1", "beta", true),
            light("l2", "Alpha", false), light("l3", "alpha", true), light("l4", "\u00c4rmel", true),
            std::make_shared<HuePlug>(fields("p1", "bridge", "Plug"), "rid-p1", true),
            std::make_shared<HueSwitch>(fields("sw", "bridge", "Switch"))});
    add("virtual_screen", "Virtual Screens", DeviceTypes::VIRTUAL_SCREEN,
        {std::make_shared<VirtualScreenItem>(fields("virtual_screen", "virtual_screen", "Screen"), true)});

    const Value triggers = m_manager->get_trigger_items("bridge");
    EXPECT_EQ(names(triggers), (std::vector<std::string>{"Alpha", "alpha", "beta", "Switch", "\u00c4rmel"}));
    const Value actions = m_manager->get_action_items("bridge");
    EXPECT_EQ(names(actions), (std::vector<std::string>{"Alpha", "alpha", "beta", "Plug", "\u00c4rmel"}));

    const Value& first = triggers[0];
    EXPECT_EQ(first["id"], "l2");
    EXPECT_EQ(first["type"], "light");
    EXPECT_EQ(first["event_type"], "light");
    EXPECT_EQ(first["is_device_itself"], false);
    EXPECT_EQ(first["attributes"], m_manager->get_item_triggers("bridge", "l2"));
    // A find result of 0 means that the row starts with this text. That pins the key order up to
    // the attributes, whose content is compared separately above.
    EXPECT_EQ(texts(Value::array({first}))[0].find(R"({"id": "l2", "name": "Alpha", "type": "light", "event_type": "light", "is_device_itself": false, "is_connected": true, "attributes": [)"), 0u);
    // Index 3 is the plug, after the three lights. Action rows carry neither type nor event_type.
    EXPECT_EQ(actions[3]["commands"], m_manager->get_item_commands("bridge", "p1"));
    EXPECT_EQ(text(actions[3]).find(R"({"id": "p1", "name": "Plug", "is_device_itself": false, "is_connected": true, "commands": [)"), 0u);

    // The item has the same id as its device, which is what is_device_itself reports. A screen has
    // no event type, and the key is then null rather than missing.
    const Value screen = m_manager->get_trigger_items("virtual_screen")[0];
    EXPECT_TRUE(screen["event_type"].is_null());
    EXPECT_EQ(screen["is_device_itself"], true);
    // Ordinary listings must not log anything at warning level or above.
    for (const auto& line : m_log->lines())
        EXPECT_LT(line.level, spdlog::level::warn) << line.message;
}

// An unknown device gives an empty array and no exception. Four calls leave two log lines, so two
// of them stay silent; the text is compared in full, leading space included.
TEST_F(ListingsTest, unknown_ids_give_empty_lists)
{
    EXPECT_EQ(m_manager->get_trigger_items("nope"), Value::array());
    EXPECT_EQ(m_manager->get_action_items("nope"), Value::array());
    EXPECT_EQ(m_manager->get_item_triggers("nope", "x"), Value::array());
    EXPECT_EQ(m_manager->get_item_commands("nope", "x"), Value::array());
    auto lines = m_log->lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, spdlog::level::err);
        EXPECT_EQ(line.message, " Device not found: nope");
    }
}
