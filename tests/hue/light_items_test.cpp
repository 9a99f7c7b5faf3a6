/*
 * Checks how build_light and build_plug join a device with the light and Zigbee resources its
 * services refer to, and how the smaller helpers read colour support and the mirek range from one
 * light. The shared list has a fixed order: device, light l2, light l1, Zigbee service z1. Tests
 * hand over entry 0 as the device and the whole list for lookup, and some change entries by index,
 * so that order has to stay.
 */
#include <string>

#include <gtest/gtest.h>

#include "color/color_math.h"
#include "hue/json_read.h"
#include "hue/light_items.h"
#include "util/json_text.h"

using namespace corvanta::hue;
using corvanta::util::parse_json;
using corvanta::util::Value;

namespace {

// A device with one light and one Zigbee service, and those two resources.
Value resources(const std::string& light_fields, const std::string& zigbee_status = "connected")
{
    // light_fields is pasted directly behind the id of l1, so text that isn't empty must begin
    // with a comma. l2 stands before l1 in the list but after it in the services: code that took
    // the first light resource, instead of the first light service, would return l2 and fail the
    // rid check.
    return parse_json(R"([
        {"type": "device", "id": "dev1", "metadata": {"name": "Desk", "archetype": "sultan_bulb"},
         "services": [{"rid": "l1", "rtype": "light"}, {"rid": "z1", "rtype": "zigbee_connectivity"},
                      {"rid": "l2", "rtype": "light"}]},
        {"type": "light", "id": "l2", "on": {"on": false}},
        {"type": "light", "id": "l1")" + light_fields + R"(},
        {"type": "zigbee_connectivity", "id": "z1", "status": ")" + zigbee_status + R"("}])");
}

TEST(LightItemsTest, light_fields_from_its_first_light_service)
{
    Value data = resources(R"(, "on": {"on": true}, "dimming": {"brightness": 42.5},
        "color": {"xy": {"x": 0.1, "y": 0.2}, "gamut_type": "C"},
        "color_temperature": {"mirek": null, "mirek_valid": false,
                              "mirek_schema": {"mirek_minimum": 153, "mirek_maximum": 454}},
        "effects": {"status": "candle"})");
    auto light = build_light("bridge1", data[0], data);
    // The item takes the id of the device resource, the bridge id becomes device_id, and the light
    // resource's own id is kept as rid.
    EXPECT_EQ(light->id, "dev1");
    EXPECT_EQ(light->device_id, "bridge1");
    EXPECT_EQ(light->name, "Desk");
    EXPECT_EQ(light->rid, "l1");
    EXPECT_TRUE(light->is_on);
    EXPECT_TRUE(light->is_connected);
    EXPECT_EQ(light->brightness, 42.5);
    EXPECT_TRUE(light->supports_brightness);
    ASSERT_TRUE(light->color_xy);
    EXPECT_EQ(light->color_xy->x, 0.1);
    // A null mirek leaves the value unset, yet temperature support below is still true, because
    // support follows from the schema and not from the current value.
    EXPECT_EQ(light->color_temperature, std::nullopt);
    EXPECT_FALSE(light->color_temperature_valid);
    EXPECT_TRUE(light->supports_color_xy);
    EXPECT_TRUE(light->supports_color_temperature);
    EXPECT_EQ(light->mirek_min, 153);
    EXPECT_EQ(light->mirek_max, 454);
    EXPECT_EQ(light->effect, "candle");
    // Compared with the colour function's own answer, so a change to the name table doesn't break
    // this test.
    EXPECT_EQ(light->last_color_name, corvanta::color::match_color_name_from_xy(0.1, 0.2));
}

TEST(LightItemsTest, defaults_and_temperature_mode)
{
    Value data = resources(R"(, "dimming": {"brightness": 0},
        "color": {"xy": {"x": 0.3, "y": 0.3}},
        "color_temperature": {"mirek": 366, "mirek_valid": true})", "connectivity_issue");
    // The default name is checked by removing the key from the parsed list, since the helper
    // writes "Desk" each time.
    data[0]["metadata"].erase("name");
    auto light = build_light("b", data[0], data);
    EXPECT_EQ(light->name, "");
    EXPECT_FALSE(light->is_on);
    EXPECT_FALSE(light->is_connected);
    // A brightness of 0 is read as no value, but the dimming block alone is enough for
    // supports_brightness.
    EXPECT_EQ(light->brightness, std::nullopt);
    EXPECT_TRUE(light->supports_brightness);
    EXPECT_EQ(light->color_temperature, 366);
    EXPECT_TRUE(light->color_temperature_valid);
    // An xy colour is present too, but the valid temperature of 366 wins and no colour name is
    // set.
    EXPECT_EQ(light->last_color_name, std::nullopt);
    EXPECT_EQ(light->effect, "no_effect");
    EXPECT_FALSE(light->supports_color_temperature); // no mirek schema
}

TEST(LightItemsTest, nested_dimming_brightness_is_the_fallback)
{
    Value data = resources(R"(, "dimming": {"dimming": {"brightness": 12}})");
    EXPECT_EQ(build_light("b", data[0], data)->brightness, 12.0);
    data = resources("");
    auto light = build_light("b", data[0], data);
    EXPECT_EQ(light->brightness, std::nullopt);
    EXPECT_FALSE(light->supports_brightness);
}

TEST(LightItemsTest, color_support_by_gamut)
{
    // Red coordinates are enough without a gamut type, while an empty red under type "other" is
    // not. A fixed_mired entry in the metadata turns support off even for gamut C and even when
    // its value is 0, so its presence decides and not its truth.
    const std::pair<const char*, bool> cases[] = {
        {R"({"color": {"gamut_type": "other", "gamut": {"red": {}}}})", false},
        {R"({"color": {"gamut": {"red": {"x": 0.7}}}})", true},
        {R"({"color": {"gamut_type": "C"}})", true},
        {R"({"color": {"gamut_type": "D"}})", false},
        {R"({"on": {"on": true}})", false},
        {R"({"color": {"gamut_type": "C"}, "metadata": {"fixed_mired": 0}})", false},
        {R"({})", false},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(light_supports_color_xy(parse_json(text)), expected) << text;
    EXPECT_FALSE(light_supports_color_temperature(
        parse_json(R"({"color_temperature": {"mirek_schema": {}}, "metadata": {"fixed_mired": 0}})")));
    // An empty schema object is enough for support, unlike an absent one.
    EXPECT_TRUE(light_supports_color_temperature(parse_json(R"({"color_temperature": {"mirek_schema": {}}})")));
}

TEST(LightItemsTest, mirek_range_is_kept_or_replaced_whole)
{
    struct Case {
        const char* schema;
        int low, high;
    };
    // The reversed pair 400 to 300 gives 153 to 500: the ends are neither swapped nor kept singly.
    // Equal ends, 250 to 250, are a valid range. If just the minimum is absent, it becomes 153 and
    // the given 370 stays.
    const Case cases[] = {
        {R"({"mirek_minimum": 153, "mirek_maximum": 454})", 153, 454},
        {R"({"mirek_minimum": 50, "mirek_maximum": 1000})", 153, 500},
        {R"({"mirek_minimum": 250, "mirek_maximum": 250})", 250, 250},
        {R"({"mirek_minimum": 400, "mirek_maximum": 300})", 153, 500},
        {R"({"mirek_minimum": 153.9, "mirek_maximum": 500})", 153, 500},
        {R"({"mirek_maximum": 370})", 153, 370},
        {R"(null)", 153, 500},
    };
    for (const auto& c : cases) {
        auto range = light_mirek_range(parse_json(std::string(R"({"color_temperature": {"mirek_schema": )") + c.schema + "}}"));
        EXPECT_EQ(range, std::make_pair(c.low, c.high)) << c.schema;
    }
}

TEST(LightItemsTest, plug_and_missing_resources)
{
    Value data = resources(R"(, "on": {"on": true}, "dimming": {"brightness": 50})");
    auto plug = build_plug("b", data[0], data);
    EXPECT_EQ(plug->rid, "l1");
    EXPECT_TRUE(plug->is_on);
    EXPECT_TRUE(plug->is_connected);

    // Each failing case edits its own copy. Erasing index 3 removes z1; renaming index 2 leaves
    // the service reference to l1 without a resource, and build_plug must then throw instead of
    // falling back to l2.
    Value no_zigbee = data;
    no_zigbee.erase(3);
    EXPECT_THROW(build_light("b", no_zigbee[0], no_zigbee), BridgeDataError);
    Value no_light = data;
    no_light[2]["id"] = "other";
    EXPECT_THROW(build_plug("b", no_light[0], no_light), BridgeDataError);
}

} // namespace
