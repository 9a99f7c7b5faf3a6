/*
 * Checks the behaviour shared by all device items: the map they produce, their type and flags,
 * access to fields by name, and copying. The plain DeviceItem is tested on its own, and KIND_ROWS
 * then runs the same checks over the concrete kinds through base-class pointers. Each test builds
 * its own items from fields(), so nothing carries over from one test to the next.
 */
#include <memory>

#include <gtest/gtest.h>

#include "devices/awair_items.h"
#include "devices/device_item.h"
#include "devices/hue_items.h"
#include "devices/phone_items.h"
#include "devices/pixoo_items.h"
#include "devices/screen_items.h"
#include "item_test_support.h"

using namespace corvanta::devices;
using corvanta::devices::item_tests::BASE_COMMANDS_TEXT;
using corvanta::devices::item_tests::text;
using corvanta::util::Value;

namespace {

ItemFields fields() { return {.id = "i1", .device_id = "dev", .name = "Item", .is_connected = true}; }

TEST(DeviceItem, base_map_has_no_device_id_and_null_type)
{
    // No kind is passed, so the type is null and both flags are false. The owning device's id is
    // left out of the map, although get_field can still read it.
    DeviceItem item(fields());
    EXPECT_EQ(text(item.to_dict()), R"({"id": "i1", "name": "Item", "type": null, "is_connected": true, )"
                                    R"("is_enabled": true, "has_triggers": false, "accepts_commands": false})");
    EXPECT_EQ(text(item.get_triggers()), "[]");
    EXPECT_EQ(text(item.get_commands()), "[" + BASE_COMMANDS_TEXT + "]");
}

TEST(DeviceItem, base_item_may_carry_a_kind)
{
    // The braces hold the type, has_triggers and accepts_commands, in that order.
    DeviceItem item(fields(), {ItemType::LIGHT, true, false});
    EXPECT_EQ(item.to_dict()["type"], "light");
    EXPECT_TRUE(item.has_triggers());
    EXPECT_FALSE(item.accepts_commands());
}

struct KindRow {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. Each call returns a
    // new item owned by the caller.
    std::unique_ptr<DeviceItem> (*make)();
    ItemType type;
    bool has_triggers;
    bool accepts_commands;
};

// Three tests loop over this table, so a row for a new kind brings it under all of them. The two
// flags are independent: a plug accepts commands without having triggers, and a button is the
// reverse.
const KindRow KIND_ROWS[] = {
    {"hub", [] { return std::unique_ptr<DeviceItem>(new HueHub(fields())); }, ItemType::HUB, false, false},
    {"light", [] { return std::unique_ptr<DeviceItem>(new HueLight(fields(), "r", true)); }, ItemType::LIGHT, true,
        true},
    {"plug", [] { return std::unique_ptr<DeviceItem>(new HuePlug(fields(), "r", true)); }, ItemType::PLUG, false,
        true},
    {"button", [] { return std::unique_ptr<DeviceItem>(new HueButton(fields(), 1, "s")); }, ItemType::BUTTON, true,
        false},
    {"switch", [] { return std::unique_ptr<DeviceItem>(new HueSwitch(fields())); }, ItemType::SWITCH, true, false},
    {"sensor", [] { return std::unique_ptr<DeviceItem>(new HueSensor(fields())); }, ItemType::SENSOR, true, true},
    {"awair", [] { return std::unique_ptr<DeviceItem>(new AwairItem(fields(), "a1b2c3")); }, ItemType::SENSOR, true,
        true},
    {"pixoo", [] { return std::unique_ptr<DeviceItem>(new PixooItem(fields(), true, "10.0.0.2")); },
        ItemType::SCREEN, false, true},
    {"screen", [] { return std::unique_ptr<DeviceItem>(new VirtualScreenItem(fields(), true)); }, ItemType::SCREEN,
        true, true},
    {"phone", [] { return std::unique_ptr<DeviceItem>(new MobileDeviceItem(fields())); }, ItemType::MOBILE, false,
        false},
};

TEST(DeviceItem, every_kind_fixes_its_type_and_flags_and_keeps_them_read_only)
{
    for (const KindRow& row : KIND_ROWS) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<DeviceItem> item = row.make();
        EXPECT_EQ(item->type(), row.type);
        EXPECT_EQ(item->has_triggers(), row.has_triggers);
        EXPECT_EQ(item->accepts_commands(), row.accepts_commands);
        // The map has to agree with the accessors, otherwise a reader of the JSON would see other
        // flags than the C++ code does.
        Value map = item->to_dict();
        EXPECT_EQ(map["type"], corvanta::events::to_string(row.type));
        EXPECT_EQ(map["has_triggers"], row.has_triggers);
        EXPECT_EQ(map["accepts_commands"], row.accepts_commands);
        // The write is refused whatever the value, even when it equals the current one, as "hub"
        // does for the hub row.
        EXPECT_EQ(item->set_field("type", "hub"), FieldWrite::READ_ONLY);
        EXPECT_EQ(item->set_field("has_triggers", true), FieldWrite::READ_ONLY);
        EXPECT_EQ(item->set_field("accepts_commands", true), FieldWrite::READ_ONLY);
        EXPECT_EQ(item->set_field("id", "x"), FieldWrite::READ_ONLY);
        EXPECT_EQ(item->get_field("has_triggers"), Value(row.has_triggers));
    }
}

TEST(DeviceItem, descriptors_are_new_values_on_every_call)
{
    for (const KindRow& row : KIND_ROWS) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<DeviceItem> item = row.make();
        Value commands = item->get_commands();
        std::string before = text(commands);
        // The nested parameter lists are changed first and the first command is removed
        // afterwards, so shared data would be noticed at either level. The text in "before" was
        // taken earlier and is not affected.
        for (Value& command : commands)
            command["parameters"].push_back("changed");
        if (!commands.empty())
            commands.erase(0);
        EXPECT_EQ(text(item->get_commands()), before);

        Value triggers = item->get_triggers();
        std::string triggers_before = text(triggers);
        for (Value& trigger : triggers)
            trigger["name"] = "changed";
        EXPECT_EQ(text(item->get_triggers()), triggers_before);
    }
}

TEST(DeviceItem, clone_is_a_deep_copy_of_the_same_kind)
{
    for (const KindRow& row : KIND_ROWS) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<DeviceItem> item = row.make();
        std::unique_ptr<DeviceItem> copy = item->clone();
        EXPECT_EQ(text(copy->to_dict()), text(item->to_dict()));
        // With dereferenced pointers typeid compares the dynamic types, so a clone cut down to the
        // base class would fail here even if its map looked the same.
        EXPECT_EQ(typeid(*copy), typeid(*item));
        item->name = "renamed";
        EXPECT_EQ(copy->name, "Item");
    }
}

struct BaseFieldRow {
    const char* field;
    Value value;
    FieldWrite expected;
};

TEST(DeviceItem, base_fields_by_name)
{
    // Values are not converted: 0 is refused for a boolean and null for a string. A field that
    // exists but is fixed answers READ_ONLY, and a name that does not exist answers UNKNOWN_FIELD.
    const BaseFieldRow rows[] = {
        {"name", "Lamp", FieldWrite::OK},
        {"is_connected", false, FieldWrite::OK},
        {"is_enabled", false, FieldWrite::OK},
        {"is_enabled", 0, FieldWrite::BAD_VALUE},
        {"name", nullptr, FieldWrite::BAD_VALUE},
        {"device_id", "x", FieldWrite::READ_ONLY},
        {"colour", "red", FieldWrite::UNKNOWN_FIELD},
    };
    for (const BaseFieldRow& row : rows) {
        SCOPED_TRACE(row.field);
        DeviceItem item(fields());
        // The placeholder makes an unknown field comparable before and after the write. A refused
        // write must leave the old value, so is_enabled stays true after the attempt with 0.
        Value before = item.get_field(row.field).value_or(Value("absent"));
        EXPECT_EQ(item.set_field(row.field, row.value), row.expected);
        Value after = item.get_field(row.field).value_or(Value("absent"));
        EXPECT_EQ(after, row.expected == FieldWrite::OK ? row.value : before);
    }
    DeviceItem item(fields());
    EXPECT_EQ(item.get_field("device_id"), Value("dev"));
    // A null type is still a present value, whereas the unknown "colour" gives an empty optional.
    EXPECT_EQ(item.get_field("type"), Value(nullptr));
    EXPECT_FALSE(item.get_field("colour").has_value());
}

} // namespace
