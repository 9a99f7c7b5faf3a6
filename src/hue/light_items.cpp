/*
 * Builds light and plug items by following a device's service references into the full resource
 * list. read_common() does the part both kinds share and throws when the light or the Zigbee
 * resource is not found; build_light() then reads brightness, colour and temperature from the
 * light resource found there. That resource is held as a pointer into the list, so the list must
 * stay alive and unchanged during a build. The support tests and the mirek range need only a light
 * resource and answer with defaults for an empty one.
 */
#include "hue/light_items.h"

#include <string>

#include "color/color_math.h"
#include "hue/json_read.h"

namespace corvanta::hue {

namespace {

bool is_gamut_type(const Value& type)
{
    return type == "A" || type == "B" || type == "C";
}

// Tests presence, not truth: a fixed_mired of 0 or false still counts, only null or absent does
// not.
bool has_fixed_mired(const Value& light)
{
    return !member(filled_section(light, "metadata"), "fixed_mired").is_null();
}

// The rid of the first service of that type, "" when none.
std::string service_id(const Value& device, std::string_view rtype)
{
    const Value& services = member(device, "services");
    if (services.is_null())
        return {};
    if (!services.is_array())
        throw BridgeDataError("'services' is not a list");
    for (const auto& service : services) {
        if (!service.is_object())
            throw BridgeDataError("a service reference is not a mapping");
        // The first match wins, so a second service of the same type is not looked at.
        if (member(service, "rtype") == rtype)
            return text_or(service, "rid");
    }
    return {};
}

const Value& find_resource(const Value& all_data, std::string_view type, const std::string& id)
{
    // An empty id, which service_id() gives for a missing service, must not be searched for: it
    // would match a resource whose own id is an empty text.
    if (filled(all_data) && all_data.is_array() && !id.empty())
        for (const auto& resource : all_data)
            if (member(resource, "type") == type && member(resource, "id") == id)
                return resource;
    throw BridgeDataError("no " + std::string(type) + " resource for the device");
}

struct Common {
    devices::ItemFields fields;
    std::string rid;
    bool is_on;
    // Points into the all_data given to read_common(); not owned.
    const Value* light;
};

Common read_common(const std::string& bridge_id, const Value& device, const Value& all_data)
{
    std::string rid = service_id(device, "light");
    std::string zigbee_id = service_id(device, "zigbee_connectivity");
    const Value& light = find_resource(all_data, "light", rid);
    const Value& zigbee = find_resource(all_data, "zigbee_connectivity", zigbee_id);
    // The state is nested under the same key twice, {"on": {"on": true}}. Only a real boolean true
    // makes the item on; absent or another kind in the inner place reads as off.
    const Value& on = member(section(light, "on"), "on");
    return Common{
        devices::ItemFields{
            .id = text_or(device, "id"),
            .device_id = bridge_id,
            .name = text_or(section(device, "metadata"), "name"),
            .is_connected = member(zigbee, "status") == "connected",
        },
        rid,
        on.is_boolean() && on.get<bool>(),
        &light,
    };
}

// A value that counts as false gives no number, and that includes 0: a brightness of 0 becomes
// nullopt, not 0.0.
std::optional<double> number(const Value& value)
{
    if (!filled(value))
        return std::nullopt;
    return util::to_float(value);
}

} // namespace

bool light_supports_color_xy(const Value& light)
{
    if (!filled(light) || has_fixed_mired(light))
        return false;
    const Value& color = member(light, "color");
    if (!color.is_object())
        return false;
    const Value& gamut_type = member(color, "gamut_type");
    // Tested before the gamut, so type "other" is refused even when the light lists a gamut.
    if (gamut_type == "other")
        return false;
    // A listed gamut is enough by itself; the type letter matters only without one.
    if (filled(member(color, "gamut")))
        return true;
    return is_gamut_type(gamut_type);
}

bool light_supports_color_temperature(const Value& light)
{
    if (!filled(light) || has_fixed_mired(light))
        return false;
    const Value& temperature = member(light, "color_temperature");
    return temperature.is_object() && member(temperature, "mirek_schema").is_object();
}

std::pair<int, int> light_mirek_range(const Value& light)
{
    const std::pair<int, int> fallback{DEFAULT_MIREK_MIN, DEFAULT_MIREK_MAX};
    if (!filled(light))
        return fallback;
    // An absent section reads as an empty mapping, so both bounds then take their defaults below.
    const Value& schema = filled_section(filled_section(light, "color_temperature"), "mirek_schema");
    const Value& low_value = member(schema, "mirek_minimum");
    const Value& high_value = member(schema, "mirek_maximum");
    double low = low_value.is_null() ? DEFAULT_MIREK_MIN : util::to_float(low_value);
    double high = high_value.is_null() ? DEFAULT_MIREK_MAX : util::to_float(high_value);
    auto in_range = [](double v) { return v >= DEFAULT_MIREK_MIN && v <= DEFAULT_MIREK_MAX; };
    // One bad bound discards both, nothing is clipped: 200..454 is kept, while 100..454 gives
    // 153..500. NaN fails in_range() and also ends here.
    if (!in_range(low) || !in_range(high) || low > high)
        return fallback;
    return {static_cast<int>(low), static_cast<int>(high)};
}

std::shared_ptr<devices::HueLight> build_light(const std::string& bridge_id, const Value& device, const Value& all_data)
{
    Common common = read_common(bridge_id, device, all_data);
    const Value& light = *common.light;
    // Only the fields are moved out of common; the light reference taken above stays valid because
    // it refers to the list.
    auto item = std::make_shared<devices::HueLight>(std::move(common.fields), common.rid, common.is_on);

    const Value& dimming = section(light, "dimming");
    item->brightness = number(member(dimming, "brightness"));
    // Second place to look: a dimming mapping nested in the first. It is also tried when the outer
    // brightness is 0, since number() gives no value for that.
    if (!item->brightness)
        item->brightness = number(member(filled_section(dimming, "dimming"), "brightness"));
    // Any non-empty dimming section counts as support, even one without a usable brightness.
    item->supports_brightness = filled(dimming);
    std::tie(item->mirek_min, item->mirek_max) = light_mirek_range(light);
    item->supports_color_xy = light_supports_color_xy(light);
    item->supports_color_temperature = light_supports_color_temperature(light);

    const Value& xy = member(section(light, "color"), "xy");
    if (filled(xy)) {
        if (!xy.is_object())
            throw BridgeDataError("'xy' is not a mapping");
        // A coordinate can be missing alone; the item then still gets a color_xy with the other
        // one, and the name matching below is skipped.
        color::XyMapping point;
        if (!member(xy, "x").is_null())
            point.x = util::to_float(member(xy, "x"));
        if (!member(xy, "y").is_null())
            point.y = util::to_float(member(xy, "y"));
        item->color_xy = point;
    }
    const Value& temperature = section(light, "color_temperature");
    const Value& mirek_valid = member(temperature, "mirek_valid");
    item->color_temperature_valid = mirek_valid.is_boolean() && mirek_valid.get<bool>();
    // The colour name is derived from xy only while the colour temperature is not the valid mode,
    // and only with both coordinates, since both are dereferenced.
    if (!item->color_temperature_valid && item->color_xy && item->color_xy->x && item->color_xy->y)
        item->last_color_name = color::match_color_name_from_xy(*item->color_xy->x, *item->color_xy->y);
    if (filled(temperature) && !member(temperature, "mirek").is_null())
        item->color_temperature = static_cast<int>(util::to_int(member(temperature, "mirek")));
    item->effect = text_or(section(light, "effects"), "status", "no_effect");
    return item;
}

// Needs the same two resources as a light, so a plug without its Zigbee resource throws too.
std::shared_ptr<devices::HuePlug> build_plug(const std::string& bridge_id, const Value& device, const Value& all_data)
{
    Common common = read_common(bridge_id, device, all_data);
    return std::make_shared<devices::HuePlug>(std::move(common.fields), common.rid, common.is_on);
}

} // namespace corvanta::hue
