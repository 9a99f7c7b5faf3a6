/*
 * Turns the stored phone records into the items of one device. Both connect and later reloads run
 * through reload_from_db, which judges each phone's connection from its last seen time and hands
 * the finished list to StoredItemsDevice to install.
 */
#include "devices/phone_device.h"

#include <memory>
#include <utility>
#include <vector>

#include "data/mobile_device_record.h"
#include "devices/phone_items.h"
#include "util/uuid.h"

namespace corvanta::devices {

bool mobile_device_is_connected(const std::optional<util::Timestamp>& seen_last,
    const std::optional<util::Timestamp>& now)
{
    // A phone without a seen time has no age to compare.
    if (!seen_last)
        return false;
    const util::Timestamp at = now ? *now : core::utc_now();
    // The limit itself is excluded: seen 119 seconds ago is connected, exactly 120 seconds ago is
    // not. A seen time ahead of the clock gives a negative age, which passes.
    return at - *seen_last < std::chrono::duration_cast<util::Microseconds>(SEEN_TTL_SECONDS);
}

MobileDeviceDevice::MobileDeviceDevice(const core::Clock& clock)
    : StoredItemsDevice(DEVICE_ID, DEVICE_NAME, DEVICE_TYPE)
    , m_clock(clock)
{
}

void MobileDeviceDevice::connect()
{
    connect_by_loading([this] { reload_from_db(true); }, "Mobile device manager connected");
}

void MobileDeviceDevice::disconnect() { set_connection_state(ConnectionState::DISCONNECTED); }

void MobileDeviceDevice::reload_from_db(bool notify)
{
    // The list is complete before install_stored_items runs, so a failing database read leaves the
    // installed items untouched.
    std::vector<StoredItem> phones;
    for (auto& record : data::MobileDevice::all()) {
        const bool connected = mobile_device_is_connected(record.seen_last, m_clock.utc_now());
        // The id goes through Uuid so that items are keyed by its text form, whatever spelling the
        // record holds.
        phones.push_back({util::Uuid::parse(record.id).str(), std::move(record.name), connected});
    }
    install_stored_items(std::move(phones), notify,
        [](ItemFields fields) { return std::make_shared<MobileDeviceItem>(std::move(fields)); });
}

} // namespace corvanta::devices
