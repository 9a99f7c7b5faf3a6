/*
 * Describes a virtual screen to the rest of the hub: its on state and current picture as a map, a
 * trigger and a short command list. Reads and writes by name try the screen's own field table,
 * then DeviceItem.
 */
#include "devices/screen_items.h"

#include <array>

#include "devices/descriptors.h"
#include "devices/device_item_fields.h"

namespace corvanta::devices {

using util::Value;

namespace {

// Unlike the Pixoo kind, this one lists its triggers as well as its commands.
constexpr ItemKind SCREEN_KIND{ItemType::SCREEN, true, true};

// Both fields can be written by name. to_dict does not use this table, so a new field must be
// added in both places to appear in both.
const std::array SCREEN_FIELDS = {
    detail::writable<VirtualScreenItem, &VirtualScreenItem::is_on>("is_on"),
    detail::writable<VirtualScreenItem, &VirtualScreenItem::current_image_id>("current_image_id"),
};

} // namespace

VirtualScreenItem::VirtualScreenItem(ItemFields fields, bool is_on_, std::optional<std::string> current_image_id_)
    : DeviceItem(std::move(fields), SCREEN_KIND)
    , is_on(is_on_)
    , current_image_id(std::move(current_image_id_))
{
}

// Keeps the concrete type, so the copy carries the on state and the picture id.
std::unique_ptr<DeviceItem> VirtualScreenItem::clone() const { return std::make_unique<VirtualScreenItem>(*this); }

Value VirtualScreenItem::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["is_on"] = is_on;
    // The key is written whether or not a picture is set.
    map["current_image_id"] = detail::to_value(current_image_id);
    return map;
}

// The trigger is built from the current is_on at each call, so an earlier result does not follow
// later changes.
Value VirtualScreenItem::get_triggers() const { return Value::array({screen_on_trigger(is_on)}); }

Value VirtualScreenItem::get_commands() const
{
    // There is no append_base_commands call, so the list ends with "show picture".
    Value commands = Value::array();
    commands.push_back(command_descriptor("screen on", "screen_on"));
    commands.push_back(command_descriptor("screen off", "screen_off"));
    commands.push_back(command_descriptor("screen toggle", "screen_toggle"));
    commands.push_back(command_descriptor("show picture", "playgif", Value::array({image_id_parameter()})));
    return commands;
}

std::optional<Value> VirtualScreenItem::get_field(std::string_view field) const
{
    // Own fields take precedence over base fields of the same name.
    if (auto value = detail::read_field<VirtualScreenItem>(SCREEN_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite VirtualScreenItem::set_field(std::string_view field, const Value& value)
{
    // DeviceItem gets the write only if the table returned no result.
    if (auto result = detail::write_field<VirtualScreenItem>(SCREEN_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

} // namespace corvanta::devices
