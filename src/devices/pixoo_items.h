#pragma once
// PixooItem: one Pixoo pixel display on the LAN. The Pixoo device ("divoom")
// builds it with the display's own id in both `id` and `device_id`; callers
// address the device as "divoom" and the display by the item id. Kind: screen,
// no triggers listed (a direct request still gets the "is_on" trigger),
// commands (nine display commands, then the base commands).
//
// Threads and ownership as for every DeviceItem: a plain value guarded by the
// owning device's lock. By name, others may write `is_on`, `last_action`,
// `brightness` and the flags of DeviceItem; the address and the capability
// flag are written through the typed members only.
#include <optional>
#include <string>

#include "devices/device_item.h"

namespace corvanta::devices {

class PixooItem : public DeviceItem {
public:
    PixooItem(ItemFields fields, bool is_on, std::string pixoo_ip, std::string last_action = "set_clock");

    std::unique_ptr<DeviceItem> clone() const override;
    // Base map, then "pixoo_ip", "device_id", "is_on", "last_action",
    // "brightness", "supports_brightness".
    util::Value to_dict() const override;
    // The "is_on" screen trigger.
    util::Value get_triggers() const override;
    // "set clock", "screen on", "screen off", "screen toggle", "show picture"
    // (image_id), "set brightness" (brightness), "brighter", "darker",
    // "play buzzer", then the base commands.
    util::Value get_commands() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    bool is_on = false;
    std::string pixoo_ip;
    // "set_clock", "screen_on", "screen_off" or "playgif:" and the picture id.
    std::string last_action = "set_clock";
    std::optional<int> brightness; // percent
    bool supports_brightness = true;
};

} // namespace corvanta::devices
