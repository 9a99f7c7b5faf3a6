// The read side of the registry: device and item listings for the pages, the
// rule editors, the phone and the cloud snapshot. Every call builds its lists
// afresh from copies of the devices' items; nothing is cached.
#include <algorithm>
#include <map>
#include <string_view>

#include <spdlog/logger.h>

#include "color/color_math.h"
#include "core/logger.h"
#include "devices/device_manager.h"
#include "events/event_type.h"
#include "util/unicode.h"

namespace corvanta::devices {

using util::Value;

namespace {

Value item_type_value(const DeviceItem& item)
{
    // An item without a kind is listed with a null type, so the "type" key is present on every
    // record.
    auto kind = item.type();
    return kind ? Value(events::to_string(*kind)) : Value(nullptr);
}

// The fallback stands in only for a field the item does not have. A field that exists but holds
// null comes back as null, so a "mirek_min" that is present and unset stays null and does not
// become 153.
Value field_or(const DeviceItem& item, std::string_view name, Value fallback)
{
    auto value = item.get_field(name);
    return value ? std::move(*value) : std::move(fallback);
}

// A value that is not a number, such as null or a string, gives nullopt, so a half-filled colour
// leaves that coordinate unset and raises no error.
std::optional<double> number_or_none(const Value& value)
{
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

// Gathers what the icon colour depends on. The record is const and is indexed directly, so the
// caller must have put "is_on", "color_xy", "color_temperature" and "color_temperature_valid" into
// it, with null for what is unknown.
color::LightColorState light_color_state(const Value& record, const DeviceItem& item)
{
    color::LightColorState state;
    // A null leaves the state's own default in place. A value that is neither boolean nor null is
    // judged by its truthiness.
    if (const Value& is_on = record["is_on"]; is_on.is_boolean())
        state.is_on = is_on.get<bool>();
    else if (!is_on.is_null())
        state.is_on = util::truthy(is_on);
    if (const Value& xy = record["color_xy"]; xy.is_object()) {
        color::XyMapping mapping;
        if (auto x = xy.find("x"); x != xy.end())
            mapping.x = number_or_none(*x);
        if (auto y = xy.find("y"); y != xy.end())
            mapping.y = number_or_none(*y);
        // Set as soon as the field is an object, even when one coordinate is absent or not a
        // number.
        state.color_xy = mapping;
    }
    if (const Value& mirek = record["color_temperature"]; mirek.is_number())
        state.color_temperature = mirek.get<int>();
    state.color_temperature_valid = util::truthy(record["color_temperature_valid"]);
    // Read from the item because the record does not carry the colour name.
    if (auto name = item.get_field("last_color_name"); name && name->is_string())
        state.color_name = name->get<std::string>();
    return state;
}

// Builds one row of the full item listing. "is_on" and "contact" appear only for items that have
// such a field, so a reader must test for the key and not just for null.
Value item_info(const Device& device, const DeviceItem& item)
{
    Value record = Value::object();
    record["device_id"] = device.id();
    record["item_id"] = item.id;
    record["name"] = item.name;
    record["type"] = item_type_value(item);
    record["is_connected"] = item.is_connected;
    record["is_enabled"] = item.is_enabled;
    if (auto is_on = item.get_field("is_on"))
        record["is_on"] = *is_on;
    if (auto contact = item.get_field("contact"))
        record["contact"] = *contact;

    // Lights get the whole set of light keys, with null, false or the default mirek limits where a
    // field is missing. Other items get brightness keys only if they have a brightness field.
    if (item.type() == events::ItemType::LIGHT) {
        record["brightness"] = field_or(item, "brightness", nullptr);
        record["color_xy"] = field_or(item, "color_xy", nullptr);
        record["color_temperature"] = field_or(item, "color_temperature", nullptr);
        record["color_temperature_valid"] = field_or(item, "color_temperature_valid", false);
        record["supports_color_xy"] = field_or(item, "supports_color_xy", false);
        record["supports_color_temperature"] = field_or(item, "supports_color_temperature", false);
        record["supports_brightness"] = field_or(item, "supports_brightness", false);
        record["mirek_min"] = field_or(item, "mirek_min", 153);
        record["mirek_max"] = field_or(item, "mirek_max", 500);
        // The icon lookup needs an "is_on" key. It is added to a copy, so the listed record still
        // leaves the key out for a light that has no such field.
        Value for_icon = record;
        if (!for_icon.contains("is_on"))
            for_icon["is_on"] = nullptr;
        auto icon = color::light_icon_hex(light_color_state(for_icon, item));
        record["icon_color"] = icon ? Value(*icon) : Value(nullptr);
    } else if (auto brightness = item.get_field("brightness")) {
        record["brightness"] = *brightness;
        record["supports_brightness"] = field_or(item, "supports_brightness", false);
        // Written only when true; for other items the key is absent, never false.
        if (auto display_mode = item.get_field("supports_display_mode"); display_mode && util::truthy(*display_mode))
            record["supports_display_mode"] = true;
    }
    return record;
}

// The name is passed in separately from the device so that the trigger listing can hand over a
// numbered one.
Value device_summary(const Device& device, std::string name)
{
    Value summary = Value::object();
    summary["id"] = device.id();
    summary["name"] = std::move(name);
    summary["type"] = events::to_string(device.device_type());
    summary["is_connected"] = device.is_connected();
    return summary;
}

// Stable sort by the Unicode lower-case form of "name", by code point (UTF-8
// byte order is code point order).
Value sorted_by_name(std::vector<Value> records)
{
    // The lower-case key is worked out once per record and not in every comparison. "lamp" and
    // "Lamp" share a key and keep their incoming order, while "Éclair" comes after "Zebra" because
    // é has the higher code point. Each record needs a string under "name", as the conversion
    // throws otherwise.
    std::vector<std::pair<std::string, Value>> keyed;
    keyed.reserve(records.size());
    for (auto& record : records)
        keyed.emplace_back(util::to_lower(record["name"].get<std::string>()), std::move(record));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Value list = Value::array();
    for (auto& [key, record] : keyed)
        list.push_back(std::move(record));
    return list;
}

} // namespace

Value DeviceManager::get_all_items_info() const
{
    // Devices kept in the database are refreshed first so that the rows show their stored state.
    // An id that is not registered gives a null pointer, the cast of which is null too, so it is
    // skipped.
    for (const char* id : {"virtual_screen", "mobile_device"}) {
        auto device = get_device(id);
        if (auto* backed = dynamic_cast<DatabaseBackedDevice*>(device.get()))
            backed->reload_from_db(false);
    }
    Value rows = Value::array();
    for (const auto& listed : devices()) {
        // Looked up again by id because the list is a snapshot: a device removed since it was
        // taken gives null and contributes no rows.
        auto device = get_device(listed->id());
        if (!device)
            continue;
        for (const auto& item : device->get_items())
            rows.push_back(item_info(*device, *item));
    }
    return rows;
}

Value DeviceManager::get_available_devices() const
{
    Value list = Value::array();
    for (const auto& device : devices())
        list.push_back(device_summary(*device, device->name()));
    return list;
}

Value DeviceManager::get_trigger_devices() const
{
    Value list = Value::array();
    std::map<std::string, int> seen;
    for (const auto& device : devices()) {
        if (!device->can_be_trigger_device())
            continue;
        // Repeated names are numbered from the second on: three devices called "Lamp" are listed
        // as "Lamp", "Lamp (2)" and "Lamp (3)". Devices that cannot be triggers are skipped before
        // this count, so they use up no number.
        const int count = ++seen[device->name()];
        std::string name = count == 1 ? device->name() : device->name() + " (" + std::to_string(count) + ")";
        list.push_back(device_summary(*device, std::move(name)));
    }
    return list;
}

Value DeviceManager::get_action_devices() const
{
    Value list = Value::array();
    for (const auto& device : devices())
        if (device->can_be_action_device())
            list.push_back(device_summary(*device, device->name()));
    return list;
}

Value DeviceManager::get_trigger_items(const std::string& device_id) const
{
    auto device = get_device(device_id);
    if (!device) {
        core::get_logger("device_manager")->error(" Device not found: {}", device_id);
        return Value::array();
    }
    std::vector<Value> records;
    for (const auto& item : device->get_items()) {
        if (!item->has_triggers())
            continue;
        Value record = Value::object();
        record["id"] = item->id;
        record["name"] = item->name;
        record["type"] = item_type_value(*item);
        // Both steps can come out empty: an item may have no kind, and a kind may have no matching
        // event. Either way "event_type" is null.
        auto event_kind = item->type() ? events::event_type_for_item(*item->type()) : std::nullopt;
        record["event_type"] = event_kind ? Value(events::to_string(*event_kind)) : Value(nullptr);
        // True for the item that shares its device's id and so stands for the device as a whole.
        record["is_device_itself"] = item->id == device->id();
        record["is_connected"] = item->is_connected;
        // Finds the device by id once more, so if it is removed during this loop the item is still
        // listed, with an empty attribute list.
        record["attributes"] = get_item_triggers(device_id, item->id);
        records.push_back(std::move(record));
    }
    return sorted_by_name(std::move(records));
}

// Works like the trigger listing but picks the items that accept commands and attaches those
// commands. An unknown device is logged and gives an empty array, so callers always receive an
// array.
Value DeviceManager::get_action_items(const std::string& device_id) const
{
    auto device = get_device(device_id);
    if (!device) {
        core::get_logger("device_manager")->error(" Device not found: {}", device_id);
        return Value::array();
    }
    std::vector<Value> records;
    for (const auto& item : device->get_items()) {
        if (!item->accepts_commands())
            continue;
        Value record = Value::object();
        record["id"] = item->id;
        record["name"] = item->name;
        record["is_device_itself"] = item->id == device->id();
        record["is_connected"] = item->is_connected;
        record["commands"] = get_item_commands(device_id, item->id);
        records.push_back(std::move(record));
    }
    return sorted_by_name(std::move(records));
}

// An unknown device gives an empty array without a log entry; the item listings above do the
// logging for their own lookup.
Value DeviceManager::get_item_triggers(const std::string& device_id, const std::string& item_id) const
{
    auto device = get_device(device_id);
    return device ? device->get_item_triggers(item_id) : Value::array();
}

Value DeviceManager::get_item_commands(const std::string& device_id, const std::string& item_id) const
{
    auto device = get_device(device_id);
    return device ? device->get_item_commands(item_id) : Value::array();
}

} // namespace corvanta::devices
