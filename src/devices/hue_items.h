#pragma once
// The items of one Hue bridge: the bridge itself (HueHub), its lights, smart
// plugs, switches with their buttons, and sensors. The Hue integration builds
// them from the bridge's resources, attaches each button to its switch with
// `add_button` and writes their fields as the bridge reports changes.
//
// Threads and ownership as for every DeviceItem: plain values guarded by the
// owning device's lock. A HueButton is held (as the same shared pointer) by its
// switch and by the device's item map; copying or cloning a switch copies its
// buttons.
//
// By name, others may write the state a bridge reports (on/off, brightness,
// colour, effect, readings, names, connection and enabled flags); bridge ids,
// capabilities, button structure and presses are written through the typed
// members and operations only.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "color/color_types.h"
#include "devices/device_item.h"
#include "events/button_press.h"

namespace corvanta::devices {

// The bridge as an item: `id` and `device_id` are the bridge id. Kind: hub,
// no triggers listed, no commands.
class HueHub : public DeviceItem {
public:
    explicit HueHub(ItemFields fields);

    std::unique_ptr<DeviceItem> clone() const override;
    util::Value to_dict() const override;
    // The "is_connected" bool trigger ("connected" / "disconnected").
    util::Value get_triggers() const override;
    // Always empty: a hub takes no commands.
    util::Value get_commands() const override;
};

// A light. Kind: light, triggers, commands.
class HueLight : public DeviceItem {
public:
    HueLight(ItemFields fields, std::string rid, bool is_on);

    std::unique_ptr<DeviceItem> clone() const override;
    // Base map, then "rid", "is_on", "brightness", "color_temperature",
    // "color_temperature_valid", "color_xy", "effect", "supports_color_xy".
    util::Value to_dict() const override;
    // "is_on", then "brightness" while it is known.
    util::Value get_triggers() const override;
    // "turn on", "turn off", "set brightness", "brighter", "darker", "set color"
    // (with xy support), "set color temperature" (with temperature support),
    // then the base commands.
    util::Value get_commands() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    std::string rid; // the light service on the bridge, which commands address
    bool is_on = false;
    std::optional<double> brightness;              // percent, 0 to 100
    std::optional<color::XyMapping> color_xy;      // present CIE xy
    std::optional<int> color_temperature;          // mirek
    bool color_temperature_valid = false;          // showing the temperature, not xy
    std::optional<std::string> effect;             // running effect, as the bridge names it
    bool supports_color_xy = false;
    bool supports_color_temperature = false;
    bool supports_brightness = false;
    int mirek_min = 153;
    int mirek_max = 500;
    std::optional<std::string> last_color_name;    // the colour name the present xy matches
};

// A smart plug. Kind: plug, no triggers listed, commands.
class HuePlug : public DeviceItem {
public:
    HuePlug(ItemFields fields, std::string rid, bool is_on);

    std::unique_ptr<DeviceItem> clone() const override;
    // Base map, then "rid", "is_on".
    util::Value to_dict() const override;
    // The "is_on" trigger (as a light's).
    util::Value get_triggers() const override;
    // "turn on", "turn off", then the base commands.
    util::Value get_commands() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    std::string rid;
    bool is_on = false;
};

// A press type a rule can choose for a button.
struct PressEventEntry {
    std::string name;         // as a ButtonPress carries it ("short_release")
    std::string display_name; // label ("Short Release")
    bool operator==(const PressEventEntry&) const = default;
};

// initial_press, short_release, long_release, long_press with their labels; a new list each call.
std::vector<PressEventEntry> default_possible_events();

// One button of a switch. Kind: button, triggers, no commands listed.
// `fields.name` may stay empty: `HueSwitch::add_button` names buttons 1 to 4.
class HueButton : public DeviceItem {
public:
    HueButton(ItemFields fields, int control_id, std::string owner_id);

    std::unique_ptr<DeviceItem> clone() const override;
    // Base map, then "control_id", "owner_id", "possible_events".
    util::Value to_dict() const override;
    // One "press_type" selection trigger named after the button ("Button" when unnamed).
    util::Value get_triggers() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    int control_id = 0;   // the button's number on its switch
    std::string owner_id; // the switch item's id
    std::vector<PressEventEntry> possible_events = default_possible_events();
};

// A switch with its buttons. Kind: switch, triggers, no commands listed.
class HueSwitch : public DeviceItem {
public:
    using ButtonEntry = std::pair<int, std::shared_ptr<HueButton>>;

    explicit HueSwitch(ItemFields fields);
    HueSwitch(const HueSwitch& other);
    HueSwitch& operator=(const HueSwitch& other);

    std::unique_ptr<DeviceItem> clone() const override;

    // Stores `button` under its control id (an existing entry keeps its place)
    // and names buttons 1 to 4 "on/off button", "brightness up button",
    // "brightness down button", "hue button". A null button is ignored.
    void add_button(std::shared_ptr<HueButton> button);
    // The button under `control_id`, or null.
    std::shared_ptr<HueButton> get_button(int control_id) const;
    std::size_t get_button_count() const { return m_buttons.size(); }
    // The buttons' item ids, in the order of the buttons.
    std::vector<std::string> get_button_ids() const;
    // The buttons in the order they were added, keyed by control id.
    const std::vector<ButtonEntry>& buttons() const { return m_buttons; }

    // Takes a newly reported press as `last_event` only when it differs from the
    // present one (press type or button); a repeat keeps the record and its
    // time. True when the record was replaced.
    bool record_press(events::ButtonPress press);

    // The triggers of all buttons, in button order.
    util::Value get_triggers() const override;
    // Base map, then "buttons" (control id text → the button's map) and
    // "last_event" ({"press_type", "button_id", "updated" as ISO 8601 text} or null).
    util::Value to_dict() const override;
    // Adds "last_event", "buttons" and "press_type" (the last press's type, the
    // field a button trigger names).
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    std::optional<events::ButtonPress> last_event; // replaced as a whole, never edited

private:
    std::vector<ButtonEntry> m_buttons;
};

// A sensor device, combining the readings the bridge offers for it. Kind:
// sensor, triggers, commands (the base ones).
class HueSensor : public DeviceItem {
public:
    explicit HueSensor(ItemFields fields);

    std::unique_ptr<DeviceItem> clone() const override;
    // "temperature", "light_level", "motion", "contact", each only while known.
    util::Value get_triggers() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    std::optional<double> temperature; // °C
    std::optional<int> light_level;    // lux
    std::optional<bool> motion;
    std::optional<bool> contact;
};

} // namespace corvanta::devices
