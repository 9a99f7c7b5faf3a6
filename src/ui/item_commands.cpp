// The dashboard's item commands and its colour list. A command finds the
// device and the item, picks a command name from the tables below or from
// the caller, looks it up in the device's command table and runs it on the
// shared asynchronous loop; its boolean outcome becomes the reply.
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "color/color_tables.h"
#include "core/async_loop.h"
#include "devices/device.h"
#include "devices/device_manager.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "ui/dashboard_service.h"

namespace corvanta::ui {

namespace {

using devices::ItemType;

struct TogglePair {
    std::string_view when_off;
    std::string_view when_on;
};

// The commands that switch an item of each type off and on. A screen's device
// decides the direction itself.
std::optional<TogglePair> toggle_commands(ItemType type)
{
    switch (type) {
    case ItemType::LIGHT:
        return TogglePair{"turn_on_light", "turn_off_light"};
    case ItemType::PLUG:
        return TogglePair{"turn_on_plug", "turn_off_plug"};
    case ItemType::SCREEN:
        return TogglePair{"screen_toggle", "screen_toggle"};
    case ItemType::SENSOR:
        return TogglePair{"turn_on_display", "turn_off_display"};
    default:
        return std::nullopt;
    }
}

// The command that switches an item on before its colour, colour temperature
// or brightness changes; none for types that are not switched on first.
std::optional<std::string_view> turn_on_command(ItemType type)
{
    switch (type) {
    case ItemType::LIGHT:
        return "turn_on_light";
    case ItemType::SCREEN:
        return "screen_on";
    case ItemType::SENSOR:
        return "turn_on_display";
    default:
        return std::nullopt;
    }
}

// The device and a copy of its item, or the reply that says which is missing.
struct Target {
    std::shared_ptr<devices::Device> device;
    std::shared_ptr<const devices::DeviceItem> item;
    std::optional<Value> failure;
};

Target find_target(devices::DeviceManager& manager, const std::string& device_id, const std::string& item_id)
{
    Target target;
    target.device = manager.get_device(device_id);
    if (!target.device) {
        target.failure = dashboard_reply(false, "Device not found: " + device_id);
        return target;
    }
    target.item = target.device->get_item(item_id);
    if (!target.item)
        target.failure = dashboard_reply(false, "Item not found: " + item_id);
    return target;
}

Value named(std::string_view name, Value value)
{
    Value args = Value::object();
    args[std::string(name)] = std::move(value);
    return args;
}

} // namespace

Value DashboardService::run_device_method(
    const std::string& device_id, const std::string& item_id, std::string_view method, Value args)
{
    const Target target = find_target(m_dependencies->device_manager(), device_id, item_id);
    if (target.failure)
        return *target.failure;
    const auto& device = target.device;
    if (!target.item->is_connected && device->device_type() != devices::DeviceTypes::AWAIR)
        return dashboard_reply(false, "Item not connected: " + item_id);
    const devices::CommandEntry* command = device->find_command_entry(method);
    if (!command)
        return dashboard_reply(false, "Method not available: " + std::string(method));

    bool done = false;
    try {
        devices::check_command_arguments(*command, args);
        done = core::run_sync(command->handler(device, item_id, std::move(args)));
    } catch (const std::exception& error) {
        return dashboard_reply(false, error.what());
    }
    const std::string& shown = target.item->name.empty() ? item_id : target.item->name;
    if (!done)
        return dashboard_reply(false, "Failed to update " + shown);
    m_dependencies->event_bus().publish(events::make_event(events::DevicesUpdatedEvent{}));
    return dashboard_reply(true, "Updated " + shown);
}

std::optional<Value> DashboardService::ensure_item_on(const std::string& device_id, const std::string& item_id)
{
    const Target target = find_target(m_dependencies->device_manager(), device_id, item_id);
    if (target.failure)
        return target.failure;
    // No on-state: nothing to switch. An on-state not read yet counts as off.
    const auto is_on = target.item->get_field("is_on");
    if (!is_on || util::truthy(*is_on))
        return std::nullopt;
    const auto type = target.item->type();
    const auto command = type ? turn_on_command(*type) : std::nullopt;
    if (!command)
        return std::nullopt;
    Value reply = run_device_method(device_id, item_id, *command, Value::object());
    if (reply["success"] == true)
        return std::nullopt;
    return reply;
}

Value DashboardService::switch_on_then_run(
    const std::string& device_id, const std::string& item_id, std::string_view method, Value args)
{
    if (auto failure = ensure_item_on(device_id, item_id))
        return std::move(*failure);
    return run_device_method(device_id, item_id, method, std::move(args));
}

Value DashboardService::toggle_item(const std::string& device_id, const std::string& item_id)
{
    const Target target = find_target(m_dependencies->device_manager(), device_id, item_id);
    if (target.failure)
        return *target.failure;
    const auto type = target.item->type();
    const auto is_on = target.item->get_field("is_on");
    const auto pair = type ? toggle_commands(*type) : std::nullopt;
    // Hue motion, light and temperature sensors have no on-state to flip.
    if (!pair || (*type == ItemType::SENSOR && !is_on)) {
        const std::string type_text = type ? std::string(events::to_string(*type)) : "None";
        return dashboard_reply(false, "Item type cannot be toggled: " + type_text);
    }
    const bool on = is_on && util::truthy(*is_on);
    return run_device_method(device_id, item_id, on ? pair->when_on : pair->when_off, Value::object());
}

Value DashboardService::set_light_color(const std::string& device_id, const std::string& item_id, const Value& color)
{
    return switch_on_then_run(device_id, item_id, "set_color", named("color", color));
}

// The value is converted before the light is switched on, so a value that
// cannot be sent leaves the light as it was.
Value DashboardService::set_light_color_temperature(
    const std::string& device_id, const std::string& item_id, const Value& mirek)
{
    const std::int64_t value = util::to_int(mirek);
    return switch_on_then_run(device_id, item_id, "set_color_temperature", named("mirek", value));
}

Value DashboardService::set_item_brightness(
    const std::string& device_id, const std::string& item_id, const Value& brightness)
{
    const std::int64_t value = util::to_int(brightness);
    return switch_on_then_run(device_id, item_id, "set_brightness", named("brightness", value));
}

Value DashboardService::set_item_display_mode(
    const std::string& device_id, const std::string& item_id, const Value& mode)
{
    return run_device_method(device_id, item_id, "set_mode", named("mode", mode));
}

Value DashboardService::get_colors_grouped()
{
    Value groups = Value::array();
    for (const color::ColorFamily& family : color::get_colors_grouped_by_family()) {
        Value colors = Value::array();
        for (const color::ColorName color : family.colors) {
            const std::string_view hex = color::HEX_BY_COLOR[color];
            if (hex.empty())
                continue;
            Value entry = Value::object();
            entry["name"] = color::to_string(color);
            entry["hex"] = hex;
            colors.push_back(std::move(entry));
        }
        Value group = Value::object();
        group["family"] = family.label;
        group["colors"] = std::move(colors);
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace corvanta::ui
