#pragma once
// Readers of the bridge's sensor services. Motion, light level and temperature
// nest their reading alike: {"enabled", <nest>: {<field>, <field>_valid,
// <field>_report: {<field>}}}; the report wins over the plain reading. Pure
// functions; a reading that cannot be converted throws (util::ValueError or
// BridgeDataError), which callers report per resource.
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/value.h"

namespace corvanta::hue {

// The raw reading, or null when the service is disabled, the reading is
// flagged invalid, or none is given.
util::Value sensor_reading(const util::Value& resource, std::string_view nest_key, std::string_view field);

std::optional<bool> parse_motion(const util::Value& resource);
// Lux.
std::optional<std::int64_t> parse_light_level(const util::Value& resource);
// Degrees Celsius.
std::optional<double> parse_temperature(const util::Value& resource);

// The bridge's logarithmic light level to lux: 10^((level - 1) / 10000), truncated.
std::int64_t light_level_to_lux(std::int64_t light_level);

} // namespace corvanta::hue
