#pragma once
// Light and plug items from the bridge's resources: a device resource names its
// light service and its Zigbee connectivity service; both are looked up in the
// whole resource list and copied into the item. Pure functions.
#include <memory>
#include <utility>

#include "devices/hue_items.h"
#include "util/value.h"

namespace corvanta::hue {

inline constexpr int DEFAULT_MIREK_MIN = 153;
inline constexpr int DEFAULT_MIREK_MAX = 500;

// Colour (xy) support: no fixed colour temperature, a "color" mapping, and a
// gamut or a gamut type A, B or C; gamut type "other" never counts.
bool light_supports_color_xy(const util::Value& light_resource);
// Colour-temperature support: no fixed colour temperature and a mirek schema.
bool light_supports_color_temperature(const util::Value& light_resource);
// The light's mirek range; a schema outside 153..500 or inverted gives 153..500.
std::pair<int, int> light_mirek_range(const util::Value& light_resource);

// Throw BridgeDataError when the light or Zigbee resource is missing or a
// section has the wrong kind.
std::shared_ptr<devices::HueLight> build_light(
    const std::string& bridge_id, const util::Value& device, const util::Value& all_data);
std::shared_ptr<devices::HuePlug> build_plug(
    const std::string& bridge_id, const util::Value& device, const util::Value& all_data);

} // namespace corvanta::hue
