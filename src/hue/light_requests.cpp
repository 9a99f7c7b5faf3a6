/*
 * Turns each wanted change into JSON of the form {section: {field: value}} and hands it to the
 * CommandQueue under the light's id. Where a value has limits, they are tested before the change
 * is built, so a refused value never reaches the queue. No state is kept here; the queue supplies
 * both the logger for refusals and the answer for accepted changes.
 */
#include "hue/light_requests.h"

#include <algorithm>
#include <iterator>
#include <span>

#include <spdlog/spdlog.h>

#include "hue/command_queue.h"

namespace corvanta::hue {

using util::Value;

namespace {

// A change with the one section `section` holding {field: value}.
Value one_section(const char* section, const char* field, Value value)
{
    // For example, "dimming", "brightness" and 50 give {"dimming": {"brightness": 50}}. The value
    // is taken by copy or move, so the change shares nothing with the caller's value.
    Value fields = Value::object();
    fields[field] = std::move(value);
    Value change = Value::object();
    change[section] = std::move(fields);
    return change;
}

bool set_on(CommandQueue& queue, const std::string& id, bool on)
{
    // Section and field have the same name: the change is {"on": {"on": true}} or the same with
    // false.
    return queue.queue_light_operation(id, one_section("on", "on", on));
}

// Both bounds belong to the range; NaN fails both comparisons.
bool in_range(double value, double low, double high)
{
    return low <= value && value <= high;
}

// "['a', 'b']"
std::string name_list(std::span<const char* const> names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", '" : "'") + std::string(names[i]) + "'";
    return out + "]";
}

bool is_one_of(std::span<const char* const> names, const std::string& name)
{
    // Compares the text, not the pointers, and in full: "Fire" or "fire " does not match "fire".
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool set_light_status_on(CommandQueue& queue, const std::string& light_id)
{
    return set_on(queue, light_id, true);
}

bool set_light_status_off(CommandQueue& queue, const std::string& light_id)
{
    return set_on(queue, light_id, false);
}

bool set_plug_status_on(CommandQueue& queue, const std::string& plug_rid)
{
    // The same change as for a light, so the id must be that of the plug's light service, not of
    // its device.
    return set_on(queue, plug_rid, true);
}

bool set_plug_status_off(CommandQueue& queue, const std::string& plug_rid)
{
    return set_on(queue, plug_rid, false);
}

bool set_light_brightness(CommandQueue& queue, const std::string& light_id, const Value& brightness)
{
    // The kind is tested before get<double>(), which must not be reached with a text or a mapping.
    // Booleans are ruled out separately so that true cannot pass as a brightness of 1.
    if (!util::is_number(brightness) || brightness.is_boolean() || !in_range(brightness.get<double>(), 0, 100)) {
        queue.logger()->warn("Brightness must be 0-100, got {}", util::to_str(brightness));
        return false;
    }
    return queue.queue_light_operation(light_id, one_section("dimming", "brightness", brightness));
}

bool set_light_color_xy(CommandQueue& queue, const std::string& light_id, double x, double y)
{
    // One coordinate out of range refuses the pair; x and y are never sent singly.
    if (!in_range(x, 0, 1) || !in_range(y, 0, 1)) {
        queue.logger()->warn(
            "xy coordinates must be 0-1, got x={}, y={}", util::to_str(Value(x)), util::to_str(Value(y)));
        return false;
    }
    // This section nests one level deeper than the others: x 0.3 and y 0.6 give {"color": {"xy":
    // {"x": 0.3, "y": 0.6}}}.
    Value xy = Value::object();
    xy["x"] = x;
    xy["y"] = y;
    return queue.queue_light_operation(light_id, one_section("color", "xy", std::move(xy)));
}

bool set_color_temperature(CommandQueue& queue, const std::string& light_id, std::int64_t mirek)
{
    // The same fixed limits for any light; a light's own narrower range is not consulted, so 160
    // passes even for a light that starts at 200.
    if (mirek < 153 || mirek > 500) {
        queue.logger()->warn("Color temperature must be 153-500 mirek, got {}", mirek);
        return false;
    }
    return queue.queue_light_operation(light_id, one_section("color_temperature", "mirek", mirek));
}

bool flash_light(CommandQueue& queue, const std::string& light_id, std::int64_t duration)
{
    // Both ends are accepted, so a duration of 0 is queued as given.
    if (duration < 0 || duration > 60000) {
        queue.logger()->warn("Flash duration must be 0-60000ms, got {}", duration);
        return false;
    }
    return queue.queue_light_operation(light_id, one_section("dynamics", "duration", duration));
}

bool set_light_alert(CommandQueue& queue, const std::string& light_id, const std::string& alert_type)
{
    // The warning lists the accepted names from the same array that is tested, so extending
    // VALID_ALERTS updates both.
    if (!is_one_of(VALID_ALERTS, alert_type)) {
        queue.logger()->warn("Alert type must be one of {}, got {}", name_list(VALID_ALERTS), alert_type);
        return false;
    }
    return queue.queue_light_operation(light_id, one_section("alert", "action", alert_type));
}

bool set_light_effect(CommandQueue& queue, const std::string& light_id, const std::string& effect)
{
    if (!is_one_of(VALID_EFFECTS, effect)) {
        queue.logger()->warn("Effect must be one of {}, got {}", name_list(VALID_EFFECTS), effect);
        return false;
    }
    return queue.queue_light_operation(light_id, one_section("effects", "effect", effect));
}

bool set_light_gradient(CommandQueue& queue, const std::string& light_id, const Value& points)
{
    // With no test here, the answer is purely the queue's, and no warning comes from this call.
    return queue.queue_light_operation(light_id, one_section("gradient", "points", points));
}

} // namespace corvanta::hue
