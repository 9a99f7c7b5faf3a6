#pragma once
// AwairItem: one Awair air-quality monitor of the user's account, with its
// latest readings and its display state. `id` is the monitor's cloud id,
// device type, "_", device number ("awair-element_7"); `device_id` is "awair".
// Kind: sensor, triggers, commands ("set brightness", "set mode", then the base
// commands). The Awair device builds and updates it.
//
// Threads and ownership as for every DeviceItem: a plain value guarded by the
// owning device's lock. By name, others may write the readings, the display
// state and the flags of DeviceItem; the address and capability fields are
// written through the typed members only.
#include <cstdint>
#include <optional>
#include <string>

#include "devices/device_item.h"
#include "util/timestamp.h"

namespace corvanta::devices {

class AwairItem : public DeviceItem {
public:
    AwairItem(ItemFields fields, std::string mac_address);

    std::unique_ptr<DeviceItem> clone() const override;
    // Base map, then "temperature", "humidity", "co2", "pm25", "voc", "score",
    // "last_update" (ISO 8601 text or null), "brightness", "is_on",
    // "supports_brightness", "supports_display_mode".
    util::Value to_dict() const override;
    // One number trigger per reading that is known (0 counts as known), in the
    // order temperature, humidity, co2, pm25, voc, score.
    util::Value get_triggers() const override;
    // "set brightness" (brightness), "set mode" (mode), then the base commands.
    util::Value get_commands() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    // The part of `id` before its first "_" (all of it without one).
    std::string get_device_type() const;
    // The decimal number between the first and the second "_" of `id`. Throws
    // util::ValueError when `id` has no "_" or that part is no integer.
    std::int64_t get_device_id() const;
    // The device type with "-element" shortened to "-elem", "-", the MAC suffix
    // ("awair-elem-a1b2c3").
    std::string get_local_host() const;
    // "http://<local_ip, or the local host + ".local">/air-data/latest".
    std::string get_local_url() const;

    std::string mac_address;             // last six hex digits, lower case
    std::optional<std::string> local_ip; // LAN address once found
    std::optional<double> temperature;   // °C
    std::optional<double> humidity;      // %
    std::optional<int> co2;              // ppm
    std::optional<int> pm25;             // μg/m³
    std::optional<int> voc;              // ppb
    std::optional<int> score;            // 0 to 100
    std::optional<util::Timestamp> last_update;
    std::optional<int> brightness;       // display brightness, percent
    std::optional<bool> is_on;           // display on
    std::optional<int> last_brightness;  // restored when the display comes back on
    bool supports_brightness = true;
    bool supports_display_mode = true;
};

// A monitor's LAN host name without ".local": `device_type` with every
// "-element" shortened to "-elem", "-", `suffix` (the MAC suffix, taken as it is).
std::string awair_local_host(std::string_view device_type, std::string_view suffix);

// The display modes "set mode" accepts, in the order the command lists them.
inline constexpr std::string_view AWAIR_DISPLAY_MODES[] = {"score", "clock", "temp", "humid", "co2", "voc", "pm25"};

} // namespace corvanta::devices
