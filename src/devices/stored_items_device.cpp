/*
 * Merges a fresh read of stored records into a device's item map and renders the device as a plain
 * map. The merge builds a second map beside the current one, moves over the items whose ids are
 * still stored, and swaps it in under the device lock. Only after that lock is released may the
 * event go out.
 */
#include "devices/stored_items_device.h"

#include <utility>

#include "events/event.h"
#include "events/event_bus.h"

namespace corvanta::devices {

util::Value StoredItemsDevice::to_dict() const
{
    util::Value map = util::Value::object();
    map["id"] = id();
    map["name"] = name();
    map["type"] = events::to_string(device_type());
    map["is_connected"] = is_connected();
    util::Value items = util::Value::array();
    for (const auto& item : get_items())
        items.push_back(item->to_dict());
    map["items"] = std::move(items);
    return map;
}

void StoredItemsDevice::install_stored_items(std::vector<StoredItem> stored, bool notify, const ItemFactory& make_item)
{
    const bool changed = with_items([&](ItemMap& items) {
        ItemMap fresh;
        bool differs = false;
        for (auto& record : stored) {
            // A kept record reuses the same item object, so state held only in the item survives
            // the reload.
            if (auto kept = items.find(record.id)) {
                differs = differs || kept->name != record.name;
                kept->name = std::move(record.name);
                if (record.is_connected) {
                    differs = differs || kept->is_connected != *record.is_connected;
                    kept->is_connected = *record.is_connected;
                }
                fresh.insert_or_assign(std::move(record.id), std::move(kept));
            } else {
                differs = true; // an id the old map lacks
                ItemFields fields{.id = record.id, .device_id = id(), .name = std::move(record.name),
                    .is_connected = record.is_connected.value_or(true)};
                fresh.insert_or_assign(std::move(record.id), make_item(std::move(fields)));
            }
        }
        // Every new id has already set the flag, so the sizes can differ alone only when records
        // are gone: old a and b, stored a, gives 1 against 2. A mere change of order is not
        // reported.
        differs = differs || fresh.size() != items.size();
        items = std::move(fresh);
        return differs;
    });
    if (!notify || !changed)
        return;
    if (auto* bus = event_bus())
        bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
}

} // namespace corvanta::devices
