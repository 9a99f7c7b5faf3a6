/*
 * Turns a bridge's flat resource list into the items the device caches. A first pass sorts the
 * resources into lists by type; the later passes build the switches, sensors, lights and plugs
 * from them. Button and sensor services come last, because each looks up its owner in the map
 * being filled. Each resource is handled through for_resource, so a standard exception from one is
 * logged and the pass goes on with the next.
 */
#include "hue/inventory.h"

#include <exception>
#include <functional>
#include <vector>

#include <spdlog/spdlog.h>

#include "hue/json_read.h"
#include "hue/light_items.h"
#include "hue/sensor_readers.h"

namespace corvanta::hue {

namespace {

// Applied both to the "rtype" of a device's service references and to a resource's own "type", so
// the two stages agree on what counts as a sensor.
bool is_sensor_service(const Value& type)
{
    return type == "motion" || type == "light_level" || type == "temperature" || type == "contact";
}

std::string resource_id(const Value& resource)
{
    // An id that is not text is printed in its repr form, because get<std::string>() would throw
    // while the warning is being built.
    const Value& id = member(resource, "id");
    return id.is_string() ? id.get<std::string>() : util::repr(id);
}

// Runs `build` for one resource; a failure is logged with the resource's id
// and the resource is skipped.
void for_resource(const Value& resource, const std::shared_ptr<spdlog::logger>& logger,
    const std::function<void()>& build)
{
    try {
        build();
    } catch (const std::exception& e) {
        if (logger)
            logger->warn("Skipped Hue resource {}: {}", resource_id(resource), e.what());
    }
}

} // namespace

// An empty map comes back for a list that is not an array or is empty, for an empty bridge id, and
// also when no resource yields an item; the result alone does not tell these apart.
devices::ItemMap build_inventory(
    const std::string& bridge_id, const Value& resources, const std::shared_ptr<spdlog::logger>& logger)
{
    devices::ItemMap items;
    if (!resources.is_array() || resources.empty() || bridge_id.empty())
        return items;

    // These point into `resources`, which must stay unchanged until the last loop is done.
    std::vector<const Value*> lights, plugs, sensors, switches, buttons, sensor_services;
    for (const auto& resource : resources) {
        for_resource(resource, logger, [&] {
            const Value& type = member(resource, "type");
            if (type == "device") {
                const Value& services = member(resource, "services");
                // A device without services is accepted and lands in no list; any other value that
                // is not a list throws before the device is sorted.
                if (!services.is_null() && !services.is_array())
                    throw BridgeDataError("'services' is not a list");
                bool button = false, sensor = false, light = false;
                for (const auto& service : services.is_array() ? services : Value::array()) {
                    const Value& rtype = member(service, "rtype");
                    button = button || rtype == "button";
                    sensor = sensor || is_sensor_service(rtype);
                    light = light || rtype == "light";
                }
                // Buttons win over sensors: a device with both "button" and "motion" services is
                // listed as a switch only.
                if (button)
                    switches.push_back(&resource);
                else if (sensor)
                    sensors.push_back(&resource);
                // Tested apart from the chain above, so a device with a light and a motion service
                // is in two lists.
                if (light)
                    (text_or(section(resource, "metadata"), "archetype") == "plug" ? plugs : lights).push_back(&resource);
            } else if (type == "button") {
                buttons.push_back(&resource);
            } else if (is_sensor_service(type)) {
                sensor_services.push_back(&resource);
            }
        });
    }

    for (const Value* device : switches)
        for_resource(*device, logger, [&] {
            auto item = std::make_shared<devices::HueSwitch>(devices::ItemFields{
                .id = text_or(*device, "id"),
                .device_id = bridge_id,
                .name = text_or(section(*device, "metadata"), "name"),
                .is_connected = true,
            });
            items.insert_or_assign(item->id, item);
        });
    for (const Value* device : sensors)
        for_resource(*device, logger, [&] {
            auto item = std::make_shared<devices::HueSensor>(devices::ItemFields{
                .id = text_or(*device, "id"),
                .device_id = bridge_id,
                .name = text_or(section(*device, "metadata"), "name"),
                .is_connected = true,
            });
            items.insert_or_assign(item->id, item);
        });
    for (const Value* device : lights)
        for_resource(*device, logger, [&] {
            auto item = build_light(bridge_id, *device, resources);
            items.insert_or_assign(item->id, item);
        });
    for (const Value* device : plugs)
        for_resource(*device, logger, [&] {
            auto item = build_plug(bridge_id, *device, resources);
            items.insert_or_assign(item->id, item);
        });

    for (const Value* service : buttons)
        for_resource(*service, logger, [&] {
            std::string owner = text_or(section(*service, "owner"), "rid");
            // The cast gives null when the owner is not in the map or is no switch; such a button
            // is dropped without a warning.
            auto owner_switch = std::dynamic_pointer_cast<devices::HueSwitch>(items.find(owner));
            if (owner.empty() || !owner_switch)
                return;
            const Value& control_id = member(section(*service, "metadata"), "control_id");
            // A missing control_id becomes 0. One that fails to convert throws here, before the
            // switch or the map has changed.
            auto button = std::make_shared<devices::HueButton>(
                devices::ItemFields{
                    .id = text_or(*service, "id"), .device_id = bridge_id, .name = "", .is_connected = true},
                control_id.is_null() ? 0 : static_cast<int>(util::to_int(control_id)), owner);
            owner_switch->add_button(button);
            items.insert_or_assign(button->id, button);
        });

    for (const Value* service : sensor_services)
        for_resource(*service, logger, [&] {
            std::string owner = text_or(section(*service, "owner"), "rid");
            auto sensor = std::dynamic_pointer_cast<devices::HueSensor>(items.find(owner));
            if (owner.empty() || !sensor)
                return;
            const Value& type = member(*service, "type");
            // Read everything first, so a failing reading changes nothing.
            auto light_level = sensor->light_level;
            // Starting from the sensor's present values lets several services fill one sensor: a
            // temperature service keeps the motion value an earlier one set.
            auto temperature = sensor->temperature;
            auto motion = sensor->motion;
            auto contact = sensor->contact;
            if (type == "light_level" || service->contains("light")) {
                // Cleared first, so a light service without a readable level leaves no old value
                // behind.
                light_level.reset();
                if (auto lux = parse_light_level(*service))
                    light_level = static_cast<int>(*lux);
            }
            if (type == "temperature" || service->contains("temperature"))
                temperature = parse_temperature(*service);
            if (type == "motion" || service->contains("motion"))
                motion = parse_motion(*service);
            // Decided by the report, not the service type: "contact" gives true, any other state
            // such as "no_contact" gives false, and a missing state keeps the earlier value.
            const Value& state = member(member(*service, "contact_report"), "state");
            if (!state.is_null())
                contact = state == "contact";
            sensor->light_level = light_level;
            sensor->temperature = temperature;
            sensor->motion = motion;
            sensor->contact = contact;
        });
    return items;
}

} // namespace corvanta::hue
