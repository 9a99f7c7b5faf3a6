/*
 * Picks one reading out of a bridge sensor resource and converts it to a C++ type. The parsers
 * share sensor_reading(), which decides whether there is a usable reading and from which place;
 * its null becomes nullopt, so "no reading" stays distinct from false or 0.
 */
#include "hue/sensor_readers.h"

#include <cmath>
#include <string>

#include "hue/json_read.h"

namespace corvanta::hue {

Value sensor_reading(const Value& resource, std::string_view nest_key, std::string_view field)
{
    // Only an explicit false disables the service; a missing "enabled" counts as enabled. The
    // _valid flag below works the same way.
    const Value& enabled = member(resource, "enabled");
    if (enabled.is_boolean() && !enabled.get<bool>())
        return nullptr;
    const Value& body = filled_section(resource, nest_key);
    const std::string name(field);
    const Value& valid = member(body, name + "_valid");
    if (valid.is_boolean() && !valid.get<bool>())
        return nullptr;
    const Value& report = filled_section(body, name + "_report");
    // Presence decides, not content: a report holding null gives null, without falling back to the
    // plain reading.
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
    // Level 1 gives 10^0 = 1 lux, 10001 gives 10, and 5001 gives 3.16, cut to 3. Level 0 falls
    // just below 1 and becomes 0.
    return static_cast<std::int64_t>(std::pow(10.0, static_cast<double>(light_level - 1) / 10000.0));
}

} // namespace corvanta::hue
