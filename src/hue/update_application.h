#pragma once
// Applying the bridge's stream updates to a Hue device's cached items, and the
// item events that follow. The device's stream handler runs it in two steps:
//
//   auto pending = with_items([&](ItemMap& items) {            // under the lock
//       return apply_device_updates(items, updates, logger); });
//   publish_item_events(event_bus(), id(), pending, logger);  // outside it
//
// A value equal to the cached one is not written and publishes nothing, so the
// bridge's echo of the hub's own command (whose value the command already
// cached) stays silent. A button press counts as new when its press type,
// button or time stamp differs from the cached press. A light that takes a
// saturated colour stops showing its colour temperature and takes the colour's
// name; a light that starts showing its temperature loses its colour name.
//
// Stateless; call apply_device_updates under the owning device's lock and
// publish_item_events without it (publishing only queues).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_item.h"
#include "devices/item_map.h"
#include "events/button_press.h"
#include "hue/change_parsing.h"
#include "util/value.h"

namespace spdlog {
class logger;
}
namespace corvanta::events {
class EventBus;
}

namespace corvanta::hue {

// What one record changed in its item, in the order written; a light's colour
// rules append "color_temperature_valid" and "last_color_name".
struct AppliedChanges {
    util::Value fields = util::Value::object();
    std::optional<events::ButtonPress> last_event;

    bool empty() const { return fields.empty() && !last_event; }
};

// Writes into `item` each change that differs from its present value ("Skipping
// update: " debug line for a field the item lacks; "Updated …" debug line for
// each write), then applies a light's colour rules.
AppliedChanges update_item_state(devices::DeviceItem& item, const ItemChanges& changes,
    const std::shared_ptr<spdlog::logger>& logger);

// An item event not yet published.
struct PendingItemEvent {
    std::string item_id;
    std::optional<devices::ItemType> item_type;
    AppliedChanges changes;
};

// Applies each record, in order, to the item cached under its id ("Unknown
// item: " warning when there is none). Answers one pending event per record
// that changed an enabled item.
std::vector<PendingItemEvent> apply_device_updates(devices::ItemMap& items, const std::vector<HueUpdate>& updates,
    const std::shared_ptr<spdlog::logger>& logger);

// Builds each item's event (light, plug, sensor or switch; none for other
// kinds) and publishes it on `bus`. A failure (no bus, a value the event record
// refuses) is logged as "Hue event validation failed: …" and drops that event.
void publish_item_events(events::EventBus* bus, const std::string& device_id,
    const std::vector<PendingItemEvent>& pending, const std::shared_ptr<spdlog::logger>& logger);

} // namespace corvanta::hue
