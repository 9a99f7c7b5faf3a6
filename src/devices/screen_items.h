#pragma once
// VirtualScreenItem: one virtual screen, a picture frame the hub shows in a
// window of its own. `id` is its VirtualScreen record's id as text;
// `device_id` is "virtual_screen". Kind: screen, triggers ("is_on"), commands
// ("screen on", "screen off", "screen toggle", "show picture", without the base
// commands). The virtual-screen device builds it from the database.
//
// Threads and ownership as for every DeviceItem: a plain value guarded by the
// owning device's lock. By name, others may write `is_on`,
// `current_image_id` and the flags of DeviceItem.
#include <optional>
#include <string>

#include "devices/device_item.h"

namespace corvanta::devices {

class VirtualScreenItem : public DeviceItem {
public:
    VirtualScreenItem(ItemFields fields, bool is_on, std::optional<std::string> current_image_id = std::nullopt);

    std::unique_ptr<DeviceItem> clone() const override;
    // Base map, then "is_on", "current_image_id".
    util::Value to_dict() const override;
    // The "is_on" screen trigger.
    util::Value get_triggers() const override;
    // Its four screen commands only.
    util::Value get_commands() const override;
    std::optional<util::Value> get_field(std::string_view field) const override;
    FieldWrite set_field(std::string_view field, const util::Value& value) override;

    bool is_on = false;
    std::optional<std::string> current_image_id; // the ImageFile id shown
};

} // namespace corvanta::devices
