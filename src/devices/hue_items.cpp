/*
 * Turns the state of Hue items into the maps, trigger lists and command lists that other code
 * reads, and gives access to single fields by name. A name is tried first against the cases an
 * item handles itself, then against its field table, and last by DeviceItem, so the base is asked
 * only about names not claimed here. The lists are built anew on each call from the present
 * members, which lets them leave out readings that are unknown and features the light lacks. A
 * switch answers for its buttons too: its triggers and its map are put together from theirs.
 */
#include "devices/hue_items.h"

#include <array>

#include "color/color_tables.h"
#include "devices/descriptors.h"
#include "devices/device_item_fields.h"

namespace corvanta::devices {

using util::Value;

namespace {

// The first flag says whether the item is listed for triggers, the second whether it is listed for
// commands. The flags do not steer get_triggers(): HUB_KIND and PLUG_KIND have the first one
// false, yet both classes still return a trigger when asked.
constexpr ItemKind HUB_KIND{ItemType::HUB, false, false};
constexpr ItemKind LIGHT_KIND{ItemType::LIGHT, true, true};
constexpr ItemKind PLUG_KIND{ItemType::PLUG, false, true};
constexpr ItemKind BUTTON_KIND{ItemType::BUTTON, true, false};
constexpr ItemKind SWITCH_KIND{ItemType::SWITCH, true, false};
constexpr ItemKind SENSOR_KIND{ItemType::SENSOR, true, true};

// Lights and plugs share this descriptor, so both offer the same trigger id and the same labels.
Value on_off_trigger(bool is_on) { return bool_trigger("is_on", "on/off", is_on, "On", "Off"); }

// The names a light accepts in get_field() and set_field() on top of the base ones. The table is
// wider than to_dict(): last_color_name, the mirek limits, supports_brightness and
// supports_color_temperature can be read by name but are not put in that map. The array type is
// deduced from the entries, so every entry must have the same type, whatever the type of the
// member behind it.
const std::array LIGHT_FIELDS = {
    detail::read_only<HueLight, &HueLight::rid>("rid"),
    detail::writable<HueLight, &HueLight::is_on>("is_on"),
    detail::writable<HueLight, &HueLight::brightness>("brightness"),
    detail::writable<HueLight, &HueLight::color_xy>("color_xy"),
    detail::writable<HueLight, &HueLight::color_temperature>("color_temperature"),
    detail::writable<HueLight, &HueLight::color_temperature_valid>("color_temperature_valid"),
    detail::writable<HueLight, &HueLight::effect>("effect"),
    detail::read_only<HueLight, &HueLight::supports_color_xy>("supports_color_xy"),
    detail::read_only<HueLight, &HueLight::supports_color_temperature>("supports_color_temperature"),
    detail::read_only<HueLight, &HueLight::supports_brightness>("supports_brightness"),
    detail::read_only<HueLight, &HueLight::mirek_min>("mirek_min"),
    detail::read_only<HueLight, &HueLight::mirek_max>("mirek_max"),
    detail::writable<HueLight, &HueLight::last_color_name>("last_color_name"),
};

const std::array PLUG_FIELDS = {
    detail::read_only<HuePlug, &HuePlug::rid>("rid"),
    detail::writable<HuePlug, &HuePlug::is_on>("is_on"),
};

// The list of possible events is not in this table; HueButton handles that name itself before it
// looks here.
const std::array BUTTON_FIELDS = {
    detail::read_only<HueButton, &HueButton::control_id>("control_id"),
    detail::read_only<HueButton, &HueButton::owner_id>("owner_id"),
};

const std::array SENSOR_FIELDS = {
    detail::writable<HueSensor, &HueSensor::temperature>("temperature"),
    detail::writable<HueSensor, &HueSensor::light_level>("light_level"),
    detail::writable<HueSensor, &HueSensor::motion>("motion"),
    detail::writable<HueSensor, &HueSensor::contact>("contact"),
};

// Used by both to_dict() and get_field(), so the list has one shape wherever it is read. Without
// entries the result is an empty array, not null.
Value possible_events_value(const std::vector<PressEventEntry>& entries)
{
    Value list = Value::array();
    for (const PressEventEntry& entry : entries) {
        Value map = Value::object();
        map["name"] = entry.name;
        map["display_name"] = entry.display_name;
        list.push_back(std::move(map));
    }
    return list;
}

// Control ids become text keys, so button 1 is found under "1". The pointers are followed without
// a check, which relies on add_button() turning null away.
Value buttons_value(const std::vector<HueSwitch::ButtonEntry>& buttons)
{
    Value map = Value::object();
    for (const auto& [control_id, button] : buttons)
        map[std::to_string(control_id)] = button->to_dict();
    return map;
}

Value last_event_value(const std::optional<events::ButtonPress>& press)
{
    return press ? press->to_json() : Value(nullptr);
}

} // namespace

// HueHub

HueHub::HueHub(ItemFields fields)
    : DeviceItem(std::move(fields), HUB_KIND)
{
}

std::unique_ptr<DeviceItem> HueHub::clone() const { return std::make_unique<HueHub>(*this); }

Value HueHub::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["is_connected"] = is_connected;
    return map;
}

Value HueHub::get_triggers() const
{
    Value triggers = Value::array();
    triggers.push_back(bool_trigger("is_connected", "connected", is_connected, "connected", "disconnected"));
    return triggers;
}

Value HueHub::get_commands() const { return Value::array(); }

// HueLight

HueLight::HueLight(ItemFields fields, std::string rid_, bool is_on_)
    : DeviceItem(std::move(fields), LIGHT_KIND)
    , rid(std::move(rid_))
    , is_on(is_on_)
{
}

std::unique_ptr<DeviceItem> HueLight::clone() const { return std::make_unique<HueLight>(*this); }

Value HueLight::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["rid"] = rid;
    map["is_on"] = is_on;
    map["brightness"] = detail::to_value(brightness);
    map["color_temperature"] = detail::to_value(color_temperature);
    map["color_temperature_valid"] = color_temperature_valid;
    map["color_xy"] = detail::to_value(color_xy);
    map["effect"] = detail::to_value(effect);
    map["supports_color_xy"] = supports_color_xy;
    return map;
}

Value HueLight::get_triggers() const
{
    Value triggers = Value::array();
    triggers.push_back(on_off_trigger(is_on));
    // This tests whether a brightness is known, not its size, so a light at 0 percent still gets
    // the trigger.
    if (brightness) {
        // Typed "int" for the editors, while the value itself stays the light's float.
        Value trigger = Value::object();
        trigger["id"] = "brightness";
        trigger["name"] = "brightness";
        trigger["type"] = "int";
        trigger["unit"] = UNIT_PERCENT;
        trigger["min"] = 0;
        trigger["max"] = 100;
        trigger["step"] = 1;
        trigger["current_value"] = *brightness;
        triggers.push_back(std::move(trigger));
    }
    return triggers;
}

Value HueLight::get_commands() const
{
    Value commands = Value::array();
    commands.push_back(command_descriptor("turn on", "turn_on_light"));
    commands.push_back(command_descriptor("turn off", "turn_off_light"));

    Value brightness_parameter = Value::object();
    brightness_parameter["name"] = "brightness";
    brightness_parameter["type"] = "int";
    brightness_parameter["min"] = 0;
    brightness_parameter["max"] = 100;
    brightness_parameter["unit"] = UNIT_PERCENT;
    brightness_parameter["step"] = 1;
    commands.push_back(command_descriptor("set brightness", "set_brightness", Value::array({brightness_parameter})));
    commands.push_back(command_descriptor("brighter", "brighter"));
    commands.push_back(command_descriptor("darker", "darker"));

    if (supports_color_xy) {
        Value options = Value::array();
        for (const color::ColorOption& option : color::color_command_options()) {
            Value entry = Value::object();
            entry["value"] = option.value;
            entry["display_name"] = option.display_name;
            options.push_back(std::move(entry));
        }
        Value color_parameter = Value::object();
        color_parameter["name"] = "color";
        color_parameter["type"] = "string";
        color_parameter["options"] = std::move(options);
        commands.push_back(command_descriptor("set color", "set_color", Value::array({color_parameter})));
    }

    if (supports_color_temperature) {
        Value mirek_parameter = Value::object();
        mirek_parameter["name"] = "mirek";
        mirek_parameter["type"] = "int";
        // The range comes from the light's own limits, so editors offer only what this light is
        // said to reach; with the default members that is 153 to 500.
        mirek_parameter["min"] = mirek_min;
        mirek_parameter["max"] = mirek_max;
        mirek_parameter["step"] = 1;
        mirek_parameter["unit"] = UNIT_MIREK;
        // The stored temperature describes the light only while it is showing a temperature. With
        // 250 stored and the valid flag set, the parameter carries current_value 250; once the
        // flag is false the key is left out, although 250 may still be stored.
        if (color_temperature_valid && color_temperature)
            mirek_parameter["current_value"] = *color_temperature;
        commands.push_back(
            command_descriptor("set color temperature", "set_color_temperature", Value::array({mirek_parameter})));
    }

    append_base_commands(commands);
    return commands;
}

std::optional<Value> HueLight::get_field(std::string_view field) const
{
    // The condition asks whether the table knew the name, not what the Value holds, so a field
    // that is false or zero is still returned from here and does not fall through to the base.
    if (auto value = detail::read_field<HueLight>(LIGHT_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite HueLight::set_field(std::string_view field, const Value& value)
{
    // Any result from the table is final, a refusal included. The base is tried only when the
    // table has no such name, so it cannot accept a write that the table turned down.
    if (auto result = detail::write_field<HueLight>(LIGHT_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

// HuePlug

HuePlug::HuePlug(ItemFields fields, std::string rid_, bool is_on_)
    : DeviceItem(std::move(fields), PLUG_KIND)
    , rid(std::move(rid_))
    , is_on(is_on_)
{
}

std::unique_ptr<DeviceItem> HuePlug::clone() const { return std::make_unique<HuePlug>(*this); }

Value HuePlug::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["rid"] = rid;
    map["is_on"] = is_on;
    return map;
}

Value HuePlug::get_triggers() const { return Value::array({on_off_trigger(is_on)}); }

// The labels are those of a light, but the command ids end in "_plug" rather than "_light", so the
// ids of the two kinds cannot be swapped.
Value HuePlug::get_commands() const
{
    Value commands = Value::array();
    commands.push_back(command_descriptor("turn on", "turn_on_plug"));
    commands.push_back(command_descriptor("turn off", "turn_off_plug"));
    append_base_commands(commands);
    return commands;
}

std::optional<Value> HuePlug::get_field(std::string_view field) const
{
    if (auto value = detail::read_field<HuePlug>(PLUG_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite HuePlug::set_field(std::string_view field, const Value& value)
{
    if (auto result = detail::write_field<HuePlug>(PLUG_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

// HueButton

std::vector<PressEventEntry> default_possible_events()
{
    // The order here is the order of the options in a button's trigger. The names have to match
    // the text that HueSwitch::get_field() gives for "press_type", since that is the field the
    // trigger names.
    return {
        {"initial_press", "Initial Press"},
        {"short_release", "Short Release"},
        {"long_release", "Long Release"},
        {"long_press", "Long Press"},
    };
}

HueButton::HueButton(ItemFields fields, int control_id_, std::string owner_id_)
    : DeviceItem(std::move(fields), BUTTON_KIND)
    , control_id(control_id_)
    , owner_id(std::move(owner_id_))
{
}

std::unique_ptr<DeviceItem> HueButton::clone() const { return std::make_unique<HueButton>(*this); }

Value HueButton::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["name"] = name;
    map["control_id"] = control_id;
    map["owner_id"] = owner_id;
    map["possible_events"] = possible_events_value(possible_events);
    return map;
}

// The id is "press_type" for every button, so within a switch's combined list it is the name that
// tells the triggers apart. There is no current_value here; the last press is kept by the switch,
// not by the button.
Value HueButton::get_triggers() const
{
    Value options = Value::array();
    for (const PressEventEntry& entry : possible_events)
        options.push_back(trigger_option(entry.name, entry.display_name));
    Value trigger = Value::object();
    trigger["id"] = "press_type";
    trigger["name"] = name.empty() ? std::string("Button") : name;
    trigger["type"] = "selection";
    trigger["options"] = std::move(options);
    return Value::array({trigger});
}

std::optional<Value> HueButton::get_field(std::string_view field) const
{
    if (field == "possible_events")
        return possible_events_value(possible_events);
    if (auto value = detail::read_field<HueButton>(BUTTON_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite HueButton::set_field(std::string_view field, const Value& value)
{
    // Refused whatever the value is, and before the base sees the name, because the field table
    // does not contain it and would let it pass on.
    if (field == "possible_events")
        return FieldWrite::READ_ONLY;
    if (auto result = detail::write_field<HueButton>(BUTTON_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

// HueSwitch

HueSwitch::HueSwitch(ItemFields fields)
    : DeviceItem(std::move(fields), SWITCH_KIND)
{
}

// Each button is copied into a new object; a default copy would share the pointers, and a change
// to a button of the copy would then show in the original. The keys and their order stay the same.
// The new buttons belong to the copy alone and are not the ones held in a device's item map.
HueSwitch::HueSwitch(const HueSwitch& other)
    : DeviceItem(other)
    , last_event(other.last_event)
{
    for (const auto& [control_id, button] : other.m_buttons)
        m_buttons.emplace_back(control_id, std::make_shared<HueButton>(*button));
}

// The full copy is made before this switch is touched, so a failure while copying the buttons
// leaves it as it was. The self-assignment test matters for more than speed: without it the switch
// would swap its buttons for fresh copies and lose the objects it shares with the device's item
// map. Assigning from another switch does replace the button objects, and pointers handed out
// earlier keep referring to the old ones.
HueSwitch& HueSwitch::operator=(const HueSwitch& other)
{
    if (this != &other) {
        HueSwitch copy(other);
        DeviceItem::operator=(copy);
        last_event = std::move(copy.last_event);
        m_buttons = std::move(copy.m_buttons);
    }
    return *this;
}

std::unique_ptr<DeviceItem> HueSwitch::clone() const { return std::make_unique<HueSwitch>(*this); }

// Control ids are unique in the list: adding buttons 1, 2 and then another 1 leaves two entries,
// with the newer button in first place. The key is taken when the button is added, so changing
// control_id on a stored button later would not move it.
void HueSwitch::add_button(std::shared_ptr<HueButton> button)
{
    if (!button)
        return;
    // For ids 1 to 4 a name the button already has is overwritten; with any other id it keeps its
    // own, which may be empty.
    switch (button->control_id) {
    case 1: button->name = "on/off button"; break;
    case 2: button->name = "brightness up button"; break;
    case 3: button->name = "brightness down button"; break;
    case 4: button->name = "hue button"; break;
    default: break;
    }
    for (ButtonEntry& entry : m_buttons) {
        if (entry.first == button->control_id) {
            entry.second = std::move(button);
            return;
        }
    }
    // The id is copied out first, so the key is not read through the pointer that the next call
    // moves from.
    int control_id = button->control_id;
    m_buttons.emplace_back(control_id, std::move(button));
}

std::shared_ptr<HueButton> HueSwitch::get_button(int control_id) const
{
    for (const ButtonEntry& entry : m_buttons) {
        if (entry.first == control_id)
            return entry.second;
    }
    return nullptr;
}

std::vector<std::string> HueSwitch::get_button_ids() const
{
    std::vector<std::string> ids;
    ids.reserve(m_buttons.size());
    for (const ButtonEntry& entry : m_buttons)
        ids.push_back(entry.second->id);
    return ids;
}

// The first press is always taken, as there is nothing to compare it with. After that, a
// short_release following an initial_press of the same button replaces the record and returns
// true, while a second short_release in a row returns false.
bool HueSwitch::record_press(events::ButtonPress press)
{
    if (last_event && *last_event == press)
        return false;
    last_event = std::move(press);
    return true;
}

Value HueSwitch::get_triggers() const
{
    Value triggers = Value::array();
    for (const ButtonEntry& entry : m_buttons) {
        // The list returned by the button is a temporary that lives until the loop ends, so its
        // elements can be moved out instead of copied. The result is one flat list, not one list
        // per button.
        for (Value& trigger : entry.second->get_triggers())
            triggers.push_back(std::move(trigger));
    }
    return triggers;
}

Value HueSwitch::to_dict() const
{
    Value map = DeviceItem::to_dict();
    map["buttons"] = buttons_value(m_buttons);
    map["last_event"] = last_event_value(last_event);
    return map;
}

std::optional<Value> HueSwitch::get_field(std::string_view field) const
{
    if (field == "last_event")
        return last_event_value(last_event);
    if (field == "buttons")
        return buttons_value(m_buttons);
    // Gives null both when no press has been recorded and when the recorded press has no type.
    // Either way the name counts as known, and the base is not asked.
    if (field == "press_type")
        return last_event && last_event->press_type() ? Value(*last_event->press_type()) : Value(nullptr);
    return DeviceItem::get_field(field);
}

FieldWrite HueSwitch::set_field(std::string_view field, const Value& value)
{
    // These names are views of the recorded press and the button list. Presses change through
    // record_press() and buttons through add_button(), so writes by name are refused without
    // looking at the value.
    if (field == "last_event" || field == "buttons" || field == "press_type")
        return FieldWrite::READ_ONLY;
    return DeviceItem::set_field(field, value);
}

// HueSensor

HueSensor::HueSensor(ItemFields fields)
    : DeviceItem(std::move(fields), SENSOR_KIND)
{
}

std::unique_ptr<DeviceItem> HueSensor::clone() const { return std::make_unique<HueSensor>(*this); }

Value HueSensor::get_triggers() const
{
    Value triggers = Value::array();
    // A reading that has not been reported has no trigger at all, so a sensor with only a
    // temperature offers one trigger and a sensor with no readings gives an empty array.
    if (temperature) {
        Value trigger = Value::object();
        trigger["id"] = "temperature";
        trigger["name"] = "temperature";
        trigger["type"] = "float";
        trigger["unit"] = UNIT_CELSIUS;
        trigger["current_value"] = *temperature;
        trigger["min"] = -40.0;
        trigger["max"] = 45.0;
        trigger["step"] = 0.01;
        triggers.push_back(std::move(trigger));
    }
    if (light_level) {
        Value trigger = Value::object();
        trigger["id"] = "light_level";
        trigger["name"] = "light level";
        trigger["type"] = "int";
        trigger["unit"] = UNIT_LUX;
        trigger["current_value"] = *light_level;
        trigger["min"] = 0;
        trigger["max"] = 100000;
        trigger["step"] = 1;
        triggers.push_back(std::move(trigger));
    }
    // For both flags the test is whether a reading exists, not whether it is true: a sensor that
    // reports no motion still gets its trigger, with false as the present state.
    if (motion)
        triggers.push_back(bool_trigger("motion", "motion", *motion, "motion", "no motion"));
    if (contact)
        triggers.push_back(bool_trigger("contact", "contact", *contact, "contact", "no contact"));
    return triggers;
}

// HueSensor has no to_dict() of its own, so by name its readings are served from the table used
// here.
std::optional<Value> HueSensor::get_field(std::string_view field) const
{
    if (auto value = detail::read_field<HueSensor>(SENSOR_FIELDS, *this, field))
        return value;
    return DeviceItem::get_field(field);
}

FieldWrite HueSensor::set_field(std::string_view field, const Value& value)
{
    if (auto result = detail::write_field<HueSensor>(SENSOR_FIELDS, *this, field, value))
        return *result;
    return DeviceItem::set_field(field, value);
}

} // namespace corvanta::devices
