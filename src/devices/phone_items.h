#pragma once
// MobileDeviceItem: one paired phone. `id` is its MobileDevice record's id as
// text; `device_id` is "mobile_device"; `is_connected` is true while the phone
// has been seen recently, as the phone device decides. Kind: mobile, neither
// triggers nor commands listed; it answers the base map, no triggers and the
// three base commands.
//
// Threads and ownership as for every DeviceItem: a plain value guarded by the
// owning device's lock.
#include "devices/device_item.h"

namespace corvanta::devices {

class MobileDeviceItem : public DeviceItem {
public:
    explicit MobileDeviceItem(ItemFields fields);

    std::unique_ptr<DeviceItem> clone() const override;
};

} // namespace corvanta::devices
