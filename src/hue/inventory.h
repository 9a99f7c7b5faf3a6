#pragma once
// The hub's items from one read of the bridge's resource list: a switch per
// device with a button service (with its buttons), a sensor per device with a
// motion, light-level, temperature or contact service (with its readings), and
// a light or plug per device with a light service (a light or plug replaces a
// switch or sensor of the same device). Order: switches, sensors, lights,
// plugs, buttons, each in list order.
//
// One odd resource never spoils the rest: a device or service that cannot be
// read is skipped with a warning naming its resource id.
#include <memory>
#include <string>

#include "devices/item_map.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::hue {

devices::ItemMap build_inventory(
    const std::string& bridge_id, const util::Value& resources, const std::shared_ptr<spdlog::logger>& logger);

} // namespace corvanta::hue
