#pragma once
// MobileDeviceDevice: every paired phone (data::MobileDevice) as one device
// "mobile_device" ("Mobile Devices") with one MobileDeviceItem per phone, in
// name order. A phone's item counts as connected while the phone was seen
// (its record's seen_last, written by the LAN API) less than
// SEEN_TTL_SECONDS ago; the flag is a snapshot taken at each reload. The
// device has no commands of its own.
//
// Building: make_device<MobileDeviceDevice>() (or with a clock for tests); the
// first connection loads the items (a database failure leaves the device in
// ERROR without items).
//
// Threads: every operation may be called from any thread; reload_from_db runs
// on the caller's thread (build thread, page, web and cloud threads).
#include <chrono>
#include <optional>

#include "core/clock.h"
#include "devices/stored_items_device.h"
#include "util/timestamp.h"

namespace corvanta::devices {

inline constexpr std::chrono::seconds SEEN_TTL_SECONDS{120};

// Whether a phone seen at `seen_last` counts as connected at `now`: never
// seen is false; otherwise true while now - seen_last < SEEN_TTL_SECONDS (a
// seen time after `now` is connected). The clock is read only when `now` is none.
bool mobile_device_is_connected(const std::optional<util::Timestamp>& seen_last,
    const std::optional<util::Timestamp>& now = std::nullopt);

class MobileDeviceDevice final : public StoredItemsDevice {
public:
    static constexpr DeviceTypes DEVICE_TYPE = DeviceTypes::MOBILE_DEVICE;
    static constexpr const char* DEVICE_ID = "mobile_device";
    static constexpr const char* DEVICE_NAME = "Mobile Devices";

    // Use make_device<MobileDeviceDevice>(). `clock` tells the reloads the
    // time; it must outlive the device.
    explicit MobileDeviceDevice(const core::Clock& clock = core::SystemClock::instance());

    // CONNECTING, loads the items, CONNECTED and "Mobile device manager
    // connected"; on a failure ERROR with its message, then throws it.
    void connect() override;
    // Sets DISCONNECTED; the items stay.
    void disconnect() override;

    // Rebuilds the items from the stored phones: kept phones keep their item
    // and take the stored name and a fresh connection flag, gone ones are
    // dropped, new ones are added. The new map is installed in one step. With
    // `notify`, a changed set of phones, name or flag is announced with one
    // DevicesUpdatedEvent (when the device has a bus). A database error throws
    // and leaves the items as they were.
    void reload_from_db(bool notify = true) override;

private:
    const core::Clock& m_clock;
};

} // namespace corvanta::devices
