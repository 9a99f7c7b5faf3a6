/*
 * Describes a Pixoo display to the rest of the hub: its state as a map, its trigger and commands,
 * and its fields by name. Named access goes through one field table first and falls back to
 * DeviceItem, so the shared fields need no entries here.
 */
#include "devices/pixoo_items.h"

#include <array>

#include "devices/descriptors.h"
#include "devices/device_item_fields.h"

namespace corvanta::devices {

using util::Value;

namespace {

// The flags say that triggers are not listed and commands are. get_triggers still answers when
// called directly.
constexpr ItemKind PIXOO_KIND{ItemType::SCREEN, false, true};

// The one place that decides which fields can be reached by name and which of them can be written.
// A new member stays unreachable through get_field and set_field until it has an entry here.
const std::array PIXOO_FIELDS = {
    detail::writable<PixooItem, &PixooItem::is_on>("is_on"),
    detail::read_only<PixooItem, &PixooItem::pixoo_ip>("pixoo_ip"),
    detail::writable<PixooItem, &PixooItem::last_action>("last_action"),
    detail::writable<PixooItem, &PixooItem::brightness>("brightness"),
    detail::read_only<PixooItem, &PixooItem::supports_brightness>("supports_brightness"),
};

} // namespace

PixooItem::PixooItem(ItemFields fields, bool is_on_, std::string pixoo_ip_, std::string last_action_)
    : DeviceItem(std::move(fields), PIXOO_KIND)
    , is_on(is_on_)
    , pixoo_ip(std::move(pixoo_ip_))
    , last_action(std::move(last_action_))
{
}

// Copies through the concrete type; a copy made as a plain DeviceItem would lose the display's
// members.
std::unique_ptr<DeviceItem> PixooItem::clone() const { return std::make_unique<PixooItem>(*this); }

Value PixooItem::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["pixoo_ip"] = pixoo_ip;
    map["device_id"] = device_id;
    map["is_on"] = is_on;
    map["last_action"] = last_action;
    // The key is present even when the brightness is unknown: it then holds null, so readers must
    // not expect a number.
    map["brightness"] = brightness ? Value(*brightness) : Value(nullptr);
    map["supports_brightness"] = supports_brightness;
    return map;
}

Value PixooItem::get_triggers() const { return Value::array({screen_on_trigger(is_on)}); }

Value PixooItem::get_commands() const
{
    Value commands = Value::array();
    commands.push_back(command_descriptor("set clock", "set_clock"));
    commands.push_back(command_descriptor("screen on", "screen_on"));
    commands.push_back(command_descriptor("screen off", "screen_off"));
    commands.push_back(command_descriptor("screen toggle", "screen_toggle"));
    // The picture command carries the name "playgif" and takes an image id as its parameter.
    commands.push_back(command_descriptor("show picture", "playgif", Value::array({image_id_parameter()})));
    commands.push_back(
        command_descriptor("set brightness", "set_brightness", Value::array({labelled_brightness_parameter()})));
    commands.push_back(command_descriptor("brighter", "brighter"));
    commands.push_back(command_descriptor("darker", "darker"));
    commands.push_back(command_descriptor("play buzzer", "play_buzzer"));
    // Appended last, so the display's own commands come first in the list.
    append_base_commands(commands);
    return commands;
}

std::optional<Value> PixooItem::get_field(std::string_view field) const
{
    // An empty result means that the table has no answer for this name, and the base class is
    // asked.
    if (auto value = detail::read_field<PixooItem>(PIXOO_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite PixooItem::set_field(std::string_view field, const Value& value)
{
    // Any result from the table is final, whatever its outcome; the base class sees the write only
    // when the table gives none.
    if (auto result = detail::write_field<PixooItem>(PIXOO_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

} // namespace corvanta::devices
