#include "hue/sensor_readers.h"

#include <cmath>
#include <string>

#include "hue/json_read.h"

namespace corvanta::hue {

namespace {

// A nest or report that counts as false reads as empty; one that counts as
// true must be a mapping.
const Value& nested(const Value& value, std::string_view key)
{
    static const Value EMPTY = Value::object();
    const Value& found = member(value, key);
    if (!filled(found))
        return EMPTY;
    if (!found.is_object())
        throw BridgeDataError("'" + std::string(key) + "' is not a mapping");
    return found;
}

} // namespace

Value sensor_reading(const Value& resource, std::string_view nest_key, std::string_view field)
{
    const Value& enabled = member(resource, "enabled");
    if (enabled.is_boolean() && !enabled.get<bool>())
        return nullptr;
    const Value& body = nested(resource, nest_key);
    const std::string name(field);
    const Value& valid = member(body, name + "_valid");
    if (valid.is_boolean() && !valid.get<bool>())
        return nullptr;
    const Value& report = nested(body, name + "_report");
    if (report.contains(name))
        return report.at(name);
    return member(body, name);
}

std::optional<bool> parse_motion(const Value& resource)
{
    Value raw = sensor_reading(resource, "motion", "motion");
    if (raw.is_null())
        return std::nullopt;
    return util::truthy(raw);
}

std::optional<std::int64_t> parse_light_level(const Value& resource)
{
    Value raw = sensor_reading(resource, "light", "light_level");
    if (raw.is_null())
        return std::nullopt;
    return light_level_to_lux(util::to_int(raw));
}

std::optional<double> parse_temperature(const Value& resource)
{
    Value raw = sensor_reading(resource, "temperature", "temperature");
    if (raw.is_null())
        return std::nullopt;
    return util::to_float(raw);
}

std::int64_t light_level_to_lux(std::int64_t light_level)
{
    return static_cast<std::int64_t>(std::pow(10.0, static_cast<double>(light_level - 1) / 10000.0));
}

} // namespace corvanta::hue
