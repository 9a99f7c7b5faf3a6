/*
 * Gives each phone item its fixed MOBILE kind and lets it be copied as its own type.
 */
#include "devices/phone_items.h"

namespace corvanta::devices {

MobileDeviceItem::MobileDeviceItem(ItemFields fields)
    : DeviceItem(std::move(fields), ItemKind{ItemType::MOBILE, false, false})
{
}

std::unique_ptr<DeviceItem> MobileDeviceItem::clone() const { return std::make_unique<MobileDeviceItem>(*this); }

} // namespace corvanta::devices
