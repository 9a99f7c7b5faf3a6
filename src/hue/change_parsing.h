#pragma once
// Event-stream messages to Hue update records. A message is a JSON list of
// events; each "update" event carries fragments of changed resources, and each
// fragment owned by a device becomes one record naming that device with the
// changed item fields. Stateless; runs on the stream thread.
//
// Failures: a message that is not a list of events throws (the stream handles
// it); one unreadable fragment is logged and dropped; one unreadable field
// group is logged and left out of its fragment's changes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/button_press.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::hue {

struct ItemChanges {
    // Item field name → new value, in the order the groups are read: is_on,
    // is_connected, brightness, effect, color_temperature_valid,
    // color_temperature, color_xy, motion, light_level, temperature, contact.
    util::Value fields = util::Value::object();
    // A button press, which is no JSON value (the item field "last_event").
    std::optional<events::ButtonPress> last_event;

    bool empty() const { return fields.empty() && !last_event; }
};

struct HueUpdate {
    std::string id;   // the owning device's id
    std::string type; // the fragment's resource type ("light", "motion", …)
    ItemChanges changes;
};

std::vector<HueUpdate> parse_stream_message(const util::Value& message, const std::shared_ptr<spdlog::logger>& logger);
std::vector<HueUpdate> parse_update_event(const util::Value& event, const std::shared_ptr<spdlog::logger>& logger);
ItemChanges parse_changes(const util::Value& item, const std::shared_ptr<spdlog::logger>& logger);

} // namespace corvanta::hue
