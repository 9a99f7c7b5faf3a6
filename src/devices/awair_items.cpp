/*
 * Presents one air monitor to the rest of the program: as a map, as triggers for its known
 * readings, as commands, and as fields reachable by name. Access by name tries the table
 * AWAIR_FIELDS first and then falls back to DeviceItem. The cloud id is the only source of the
 * device type and number, which are parsed again on each call. The local URL builds on that type
 * and the MAC suffix when no LAN address is known.
 */
#include "devices/awair_items.h"

#include <array>

#include "devices/descriptors.h"
#include "devices/device_item_fields.h"

namespace corvanta::devices {

using util::Value;

namespace {

constexpr ItemKind AWAIR_KIND{ItemType::SENSOR, true, true};

// Serves both get_field and set_field. A read_only entry can be read by name but not written, so
// the address and capability fields change only through the typed members. A new member can't be
// reached by name until it is listed here.
const std::array AWAIR_FIELDS = {
    detail::read_only<AwairItem, &AwairItem::mac_address>("mac_address"),
    detail::read_only<AwairItem, &AwairItem::local_ip>("local_ip"),
    detail::writable<AwairItem, &AwairItem::temperature>("temperature"),
    detail::writable<AwairItem, &AwairItem::humidity>("humidity"),
    detail::writable<AwairItem, &AwairItem::co2>("co2"),
    detail::writable<AwairItem, &AwairItem::pm25>("pm25"),
    detail::writable<AwairItem, &AwairItem::voc>("voc"),
    detail::writable<AwairItem, &AwairItem::score>("score"),
    detail::writable<AwairItem, &AwairItem::last_update>("last_update"),
    detail::writable<AwairItem, &AwairItem::brightness>("brightness"),
    detail::writable<AwairItem, &AwairItem::is_on>("is_on"),
    detail::writable<AwairItem, &AwairItem::last_brightness>("last_brightness"),
    detail::read_only<AwairItem, &AwairItem::supports_brightness>("supports_brightness"),
    detail::read_only<AwairItem, &AwairItem::supports_display_mode>("supports_display_mode"),
};

// Keys in the order "id", "name", "type", "unit", "min", "max", "step", "current_value".
Value reading_trigger(std::string_view id, std::string_view name, std::string_view type, std::string_view unit,
    Value min, Value max, Value step, Value current_value)
{
    Value trigger = Value::object();
    trigger["id"] = id;
    trigger["name"] = name;
    trigger["type"] = type;
    trigger["unit"] = unit;
    trigger["min"] = std::move(min);
    trigger["max"] = std::move(max);
    trigger["step"] = std::move(step);
    trigger["current_value"] = std::move(current_value);
    return trigger;
}

// Uses the id as the display name too, and a fixed step of 0.01.
Value float_reading(std::string_view id, std::string_view unit, double min, double max, double value)
{
    return reading_trigger(id, id, "float", unit, min, max, 0.01, value);
}

// The range starts at 0 and moves in steps of 1. The name is separate from the id because the
// score is shown as "air quality score".
Value int_reading(std::string_view id, std::string_view name, std::string_view unit, int max, int value)
{
    return reading_trigger(id, name, "int", unit, 0, max, 1, value);
}

Value mode_option(std::string_view display_name, std::string_view value)
{
    Value option = Value::object();
    option["display_name"] = display_name;
    option["value"] = value;
    return option;
}

// Without an underscore find returns npos, and substr then yields the whole text:
// "awair-element_7" gives "awair-element", "awair" stays "awair".
std::string_view before_underscore(std::string_view id) { return id.substr(0, id.find('_')); }

} // namespace

AwairItem::AwairItem(ItemFields fields, std::string mac_address_)
    : DeviceItem(std::move(fields), AWAIR_KIND)
    , mac_address(std::move(mac_address_))
{
}

std::unique_ptr<DeviceItem> AwairItem::clone() const { return std::make_unique<AwairItem>(*this); }

Value AwairItem::to_dict() const
{
    // Starts from the base map, so a key set below would replace a base entry of the same name.
    // last_brightness is left out of the map, though it can be read by name.
    Value map = DeviceItem::to_dict();
    map["temperature"] = detail::to_value(temperature);
    map["humidity"] = detail::to_value(humidity);
    map["co2"] = detail::to_value(co2);
    map["pm25"] = detail::to_value(pm25);
    map["voc"] = detail::to_value(voc);
    map["score"] = detail::to_value(score);
    map["last_update"] = detail::to_value(last_update);
    map["brightness"] = detail::to_value(brightness);
    map["is_on"] = detail::to_value(is_on);
    map["supports_brightness"] = supports_brightness;
    map["supports_display_mode"] = supports_display_mode;
    return map;
}

Value AwairItem::get_triggers() const
{
    Value triggers = Value::array();
    // Tests whether the reading is present, not its value, so 0 degrees still gives a trigger
    // while an unknown reading gives none.
    if (temperature)
        triggers.push_back(float_reading("temperature", UNIT_CELSIUS, -40.0, 45.0, *temperature));
    if (humidity)
        triggers.push_back(float_reading("humidity", UNIT_PERCENT, 0.0, 100.0, *humidity));
    if (co2)
        triggers.push_back(int_reading("co2", "co2", UNIT_PPM, 10000, *co2));
    if (pm25)
        triggers.push_back(int_reading("pm25", "pm25", UNIT_MICROGRAMS_PER_CUBIC_METRE, 1000, *pm25));
    if (voc)
        triggers.push_back(int_reading("voc", "voc", UNIT_PPB, 5000, *voc));
    if (score)
        triggers.push_back(int_reading("score", "air quality score", UNIT_SCORE, 100, *score));
    return triggers;
}

Value AwairItem::get_commands() const
{
    Value commands = Value::array();
    commands.push_back(
        command_descriptor("set brightness", "set_brightness", Value::array({labelled_brightness_parameter()})));

    Value mode = Value::object();
    mode["name"] = "mode";
    mode["type"] = "string";
    // The shown name and the value sent can differ, as in "temperature" and "temp". The values
    // match AWAIR_DISPLAY_MODES in content and order; keep the two lists in step.
    mode["options"] = Value::array({
        mode_option("score", "score"),
        mode_option("clock", "clock"),
        mode_option("temperature", "temp"),
        mode_option("humidity", "humid"),
        mode_option("co2", "co2"),
        mode_option("voc", "voc"),
        mode_option("pm2.5", "pm25"),
    });
    commands.push_back(command_descriptor("set mode", "set_mode", Value::array({mode})));

    append_base_commands(commands);
    return commands;
}

std::optional<Value> AwairItem::get_field(std::string_view field) const
{
    if (auto value = detail::read_field<AwairItem>(AWAIR_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite AwairItem::set_field(std::string_view field, const Value& value)
{
    // Any result from the table is final; the base class sees only names that the table doesn't
    // hold.
    if (auto result = detail::write_field<AwairItem>(AWAIR_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

std::string AwairItem::get_device_type() const { return std::string(before_underscore(id)); }

// For "awair-element_7" the rest after the first underscore is "7", giving 7. A further part is
// cut off, so "awair_12_x" gives 12. An id such as "awair_" passes the underscore check but fails
// in parse_int.
std::int64_t AwairItem::get_device_id() const
{
    std::string_view text = id;
    std::size_t first = text.find('_');
    if (first == std::string_view::npos)
        throw util::ValueError("Awair item id '" + id + "' has no device number");
    std::string_view rest = text.substr(first + 1);
    return util::parse_int(rest.substr(0, rest.find('_')));
}

std::string AwairItem::get_local_host() const { return awair_local_host(get_device_type(), mac_address); }

std::string awair_local_host(std::string_view device_type, std::string_view suffix)
{
    std::string host;
    constexpr std::string_view LONG_FORM = "-element";
    std::size_t pos = 0;
    // Each round copies the text before a match, adds the short form and resumes after the match.
    // In "awair-element" the match is at 5, so host becomes "awair-elem" and pos 13, the end of
    // the text. The append after the loop then adds nothing; for a type without a match it copies
    // everything.
    for (std::size_t hit; (hit = device_type.find(LONG_FORM, pos)) != std::string_view::npos;
         pos = hit + LONG_FORM.size())
        host.append(device_type.substr(pos, hit - pos)).append("-elem");
    host.append(device_type.substr(pos));
    return host + "-" + std::string(suffix);
}

std::string AwairItem::get_local_url() const
{
    // An empty address counts as unknown, as it would leave a URL without a host. The fallback for
    // "awair-element_7" with suffix "a1b2c3" is "awair-elem-a1b2c3.local".
    std::string host = local_ip && !local_ip->empty() ? *local_ip : get_local_host() + ".local";
    return "http://" + host + "/air-data/latest";
}

} // namespace corvanta::devices
