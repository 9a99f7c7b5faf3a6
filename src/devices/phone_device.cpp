#include "devices/phone_device.h"

#include <memory>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "data/mobile_device_record.h"
#include "devices/phone_items.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "util/uuid.h"

namespace corvanta::devices {

using util::Value;

bool mobile_device_is_connected(const std::optional<util::Timestamp>& seen_last,
    const std::optional<util::Timestamp>& now)
{
    if (!seen_last)
        return false;
    const util::Timestamp at = now ? *now : core::utc_now();
    return at - *seen_last < std::chrono::duration_cast<util::Microseconds>(SEEN_TTL_SECONDS);
}

MobileDeviceDevice::MobileDeviceDevice(const core::Clock& clock)
    : Device(DEVICE_ID, DEVICE_NAME, DEVICE_TYPE)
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
    struct Phone {
        std::string key;
        std::string name;
        bool connected;
    };
    std::vector<Phone> phones;
    for (auto& record : data::MobileDevice::all()) {
        bool connected = mobile_device_is_connected(record.seen_last, m_clock.utc_now());
        phones.push_back({util::Uuid::parse(record.id).str(), std::move(record.name), connected});
    }

    const bool changed = with_items([&](ItemMap& items) {
        ItemMap fresh;
        bool differs = false;
        for (auto& phone : phones) {
            if (auto kept = items.find(phone.key)) {
                differs = differs || kept->name != phone.name || kept->is_connected != phone.connected;
                kept->name = std::move(phone.name);
                kept->is_connected = phone.connected;
                fresh.insert_or_assign(std::move(phone.key), std::move(kept));
            } else {
                differs = true; // a key the old map lacks
                ItemFields fields{
                    .id = phone.key, .device_id = DEVICE_ID, .name = std::move(phone.name), .is_connected = phone.connected};
                fresh.insert_or_assign(std::move(phone.key), std::make_shared<MobileDeviceItem>(std::move(fields)));
            }
        }
        differs = differs || fresh.size() != items.size();
        items = std::move(fresh);
        return differs;
    });
    if (!notify || !changed)
        return;
    if (auto* bus = event_bus())
        bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
}

Value MobileDeviceDevice::to_dict() const
{
    Value map = Value::object();
    map["id"] = id();
    map["name"] = name();
    map["type"] = events::to_string(device_type());
    map["is_connected"] = is_connected();
    Value items = Value::array();
    for (const auto& item : get_items())
        items.push_back(item->to_dict());
    map["items"] = std::move(items);
    return map;
}

} // namespace corvanta::devices
