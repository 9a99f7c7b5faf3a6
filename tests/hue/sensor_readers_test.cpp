/*
 * Checks the functions that turn raw motion, temperature and light level resources into plain
 * values. Their results fall into three kinds: a value, nullopt where a reading is absent,
 * disabled or invalid, and an exception where the data has a shape or text that can't be read.
 */
#include <optional>

#include <gtest/gtest.h>

#include "hue/sensor_readers.h"
#include "util/json_text.h"

using namespace corvanta::hue;
using corvanta::util::parse_json;

namespace {

TEST(SensorReadersTest, light_level_to_lux)
{
    // The pairs fit 10^((level - 1) / 10000) cut to a whole number: 10000 gives about 9.998 and so
    // 9, 25001 gives about 316.2 and so 316.
    const std::pair<long, long> cases[] = {{1, 1}, {10000, 9}, {10001, 10}, {25001, 316}, {40001, 10000}, {0, 0}};
    for (auto [level, lux] : cases)
        EXPECT_EQ(light_level_to_lux(level), lux) << level;
}

TEST(SensorReadersTest, motion_rules)
{
    // A null "enabled" counts as enabled. When both are present, motion_report overrides the plain
    // motion value.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {R"({"enabled": false, "motion": {"motion": true}})", std::nullopt},
        {R"({"motion": {"motion": true}})", true},
        {R"({"enabled": null, "motion": {"motion": true}})", true},
        {R"({"motion": {"motion": true, "motion_valid": false}})", std::nullopt},
        {R"({"motion": {"motion": true, "motion_report": {"motion": false}}})", false},
        {R"({"motion": {"motion_report": {}}})", std::nullopt},
        {R"({"motion": {"motion": 1}})", true},
        {R"({"motion": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(parse_motion(parse_json(text)), expected) << text;
}

TEST(SensorReadersTest, temperature_and_light_level_rules)
{
    // A report wins even when its temperature is null: the plain 20 beside it is not used as a
    // fallback.
    EXPECT_EQ(parse_temperature(parse_json(R"({"temperature": {"temperature": 20, "temperature_report": {"temperature": null}}})")),
        std::nullopt);
    EXPECT_EQ(parse_temperature(parse_json(R"({"temperature": {"temperature": 20, "temperature_report": {"temperature": 21.5}}})")),
        21.5);
    EXPECT_EQ(parse_temperature(parse_json(R"({"temperature": {"temperature": "19.5"}})")), 19.5);
    EXPECT_EQ(parse_light_level(parse_json(R"({"light": {"light_level_report": {"light_level": 25001}}})")), 316);
    EXPECT_EQ(parse_light_level(parse_json(R"({"enabled": false, "light": {"light_level": 25001}})")), std::nullopt);
    EXPECT_ANY_THROW(parse_light_level(parse_json(R"({"light": {"light_level": "dark"}})")));
    EXPECT_ANY_THROW(parse_motion(parse_json(R"({"motion": [1]})")));
    EXPECT_ANY_THROW(parse_motion(parse_json(R"({"motion": {"motion_report": "x"}})")));
}

} // namespace
