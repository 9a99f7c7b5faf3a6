/*
 * Pins down how AwairItem turns its state into maps, triggers, commands and network addresses, and
 * how its fields are read and written by name. Most checks compare the complete JSON text, so key
 * order, units and the difference between 40.0 and 40 are part of what is tested. The tests build
 * an item without readings through monitor() and add sample values with fill_readings() where they
 * need them. Addresses are table-driven, because they depend on the form of the id and on whether
 * a local IP is set.
 */
#include <gtest/gtest.h>

#include "devices/awair_items.h"
#include "devices/descriptors.h"
#include "item_test_support.h"
#include "util/json_text.h"
#include "util/timestamp.h"

using namespace corvanta::devices;
using corvanta::devices::item_tests::BASE_COMMANDS_TEXT;
using corvanta::devices::item_tests::text;
using corvanta::util::Timestamp;
using corvanta::util::Value;

namespace {

// The id joins a device type and a number with an underscore, so the default splits into
// "awair-element" and 7. The last constructor argument can be read back as mac_address and ends up
// in the local host name.
AwairItem monitor(const char* id = "awair-element_7")
{
    return AwairItem({.id = id, .device_id = "awair", .name = "Office", .is_connected = true}, "a1b2c3");
}

void fill_readings(AwairItem& item)
{
    // Temperature and humidity are floats and the other readings integers, which the JSON text
    // keeps apart as 40.0 and 600.
    item.temperature = 21.5;
    item.humidity = 40.0;
    item.co2 = 600;
    item.pm25 = 5;
    item.voc = 120;
    item.score = 88;
}

// The shared beginning of every expected map. It ends with a comma and a space, so a test can
// append the sensor keys directly.
const std::string AWAIR_BASE = R"({"id": "awair-element_7", "name": "Office", "type": "sensor", )"
                               R"("is_connected": true, "is_enabled": true, "has_triggers": true, )"
                               R"("accepts_commands": true, )";

TEST(AwairItem, empty_map_lists_every_key_as_null)
{
    AwairItem item = monitor();
    // Neither value may show up in the map: local_ip has no key there, and last_brightness must
    // not stand in for the unset brightness, which stays null.
    item.local_ip = "192.168.1.20";
    item.last_brightness = 40;
    EXPECT_EQ(text(item.to_dict()),
        AWAIR_BASE + R"("temperature": null, "humidity": null, "co2": null, "pm25": null, "voc": null, )"
                     R"("score": null, "last_update": null, "brightness": null, "is_on": null, )"
                     R"("supports_brightness": true, "supports_display_mode": true})");
}

TEST(AwairItem, full_map_keeps_floats_integers_and_iso_time)
{
    AwairItem item = monitor();
    fill_readings(item);
    // The 250000 microseconds appear as ".250000" and the one-hour offset as "+01:00", while the
    // clock time stays at 08:00.
    item.last_update = Timestamp::from_civil({2026, 1, 5, 8, 0, 0, 250000, 0}, std::chrono::hours(1));
    item.brightness = 50;
    item.is_on = true;
    EXPECT_EQ(text(item.to_dict()),
        AWAIR_BASE + R"("temperature": 21.5, "humidity": 40.0, "co2": 600, "pm25": 5, "voc": 120, "score": 88, )"
                     R"("last_update": "2026-01-05T08:00:00.250000+01:00", "brightness": 50, "is_on": true, )"
                     R"("supports_brightness": true, "supports_display_mode": true})");
}

TEST(AwairItem, triggers_with_units_and_bounds)
{
    AwairItem item = monitor();
    // Without readings there is nothing to trigger on, so the list is empty. Once filled, each
    // reading gives one entry with bounds and step in its own number type, such as 0.01 for
    // humidity and 1 for co2.
    EXPECT_EQ(text(item.get_triggers()), "[]");
    fill_readings(item);
    EXPECT_EQ(text(item.get_triggers()),
        R"([{"id": "temperature", "name": "temperature", "type": "float", "unit": "°C", "min": -40.0, )"
        R"("max": 45.0, "step": 0.01, "current_value": 21.5}, )"
        R"({"id": "humidity", "name": "humidity", "type": "float", "unit": "%", "min": 0.0, "max": 100.0, )"
        R"("step": 0.01, "current_value": 40.0}, )"
        R"({"id": "co2", "name": "co2", "type": "int", "unit": "ppm", "min": 0, "max": 10000, "step": 1, )"
        R"("current_value": 600}, )"
        R"({"id": "pm25", "name": "pm25", "type": "int", "unit": "μg/m³", "min": 0, "max": 1000, "step": 1, )"
        R"("current_value": 5}, )"
        R"({"id": "voc", "name": "voc", "type": "int", "unit": "ppb", "min": 0, "max": 5000, "step": 1, )"
        R"("current_value": 120}, )"
        R"({"id": "score", "name": "air quality score", "type": "int", "unit": "score", "min": 0, "max": 100, )"
        R"("step": 1, "current_value": 88}])");
}

TEST(AwairItem, units_use_the_exact_code_points)
{
    // The escaped output makes the exact characters visible. The unit uses the Greek letter mu,
    // U+03BC, which looks the same as the micro sign U+00B5 but would compare as a different
    // string.
    EXPECT_EQ(corvanta::util::dump_json(Value(UNIT_MICROGRAMS_PER_CUBIC_METRE)), R"("\u03bcg/m\u00b3")");
    EXPECT_EQ(corvanta::util::dump_json(Value(UNIT_CELSIUS)), R"("\u00b0C")");
}

TEST(AwairItem, a_zero_reading_still_counts)
{
    AwairItem item = monitor();
    // Zero is a reading, not a missing one. Testing the value for truth instead of for presence
    // would drop this trigger.
    item.co2 = 0;
    EXPECT_EQ(text(item.get_triggers()), R"([{"id": "co2", "name": "co2", "type": "int", "unit": "ppm", "min": 0, )"
                                         R"("max": 10000, "step": 1, "current_value": 0}])");
}

TEST(AwairItem, commands_brightness_mode_then_base)
{
    // The item's own commands come before the shared base commands. Some modes carry a value that
    // differs from the displayed name, such as "temp" for "temperature" and "pm25" for "pm2.5".
    EXPECT_EQ(text(monitor().get_commands()),
        R"([{"name": "set brightness", "method": "set_brightness", "parameters": [{"name": "brightness", )"
        R"("display_name": "brightness", "type": "int", "min": 0, "max": 100, "unit": "%", "step": 1}]}, )"
        R"({"name": "set mode", "method": "set_mode", "parameters": [{"name": "mode", "type": "string", )"
        R"("options": [{"display_name": "score", "value": "score"}, {"display_name": "clock", "value": "clock"}, )"
        R"({"display_name": "temperature", "value": "temp"}, {"display_name": "humidity", "value": "humid"}, )"
        R"({"display_name": "co2", "value": "co2"}, {"display_name": "voc", "value": "voc"}, )"
        R"({"display_name": "pm2.5", "value": "pm25"}]}]}, )"
            + BASE_COMMANDS_TEXT + "]");
    // The offered options must match AWAIR_DISPLAY_MODES in number and order. The size check is an
    // ASSERT so that the loop cannot index past the end of the array.
    Value modes = monitor().get_commands()[1]["parameters"][0]["options"];
    ASSERT_EQ(modes.size(), std::size(AWAIR_DISPLAY_MODES));
    for (std::size_t i = 0; i < modes.size(); ++i)
        EXPECT_EQ(modes[i]["value"], AWAIR_DISPLAY_MODES[i]);
}

struct AddressRow {
    const char* id;
    const char* local_ip; // nullptr: none
    const char* device_type;
    std::optional<std::int64_t> device_number; // none: get_device_id throws
    const char* host;
    const char* url;
};

// Only "awair-element" is shortened in the host name, to "awair-elem". The id "awair-element_12_3"
// yields 12, the part between the two underscores. An empty local_ip counts as none, so the URL
// uses the ".local" name, while a real IP changes the URL but not the host. Ids with no number or
// with "x" still have a type and an address.
const AddressRow ADDRESS_ROWS[] = {
    {"awair-element_7", nullptr, "awair-element", 7, "awair-elem-a1b2c3",
        "http://awair-elem-a1b2c3.local/air-data/latest"},
    {"awair-r2_7", "", "awair-r2", 7, "awair-r2-a1b2c3", "http://awair-r2-a1b2c3.local/air-data/latest"},
    {"awair-element_12_3", "192.168.1.20", "awair-element", 12, "awair-elem-a1b2c3",
        "http://192.168.1.20/air-data/latest"},
    {"awair", nullptr, "awair", std::nullopt, "awair-a1b2c3", "http://awair-a1b2c3.local/air-data/latest"},
    {"awair-r2_x", nullptr, "awair-r2", std::nullopt, "awair-r2-a1b2c3",
        "http://awair-r2-a1b2c3.local/air-data/latest"},
};

TEST(AwairItem, address_operations)
{
    for (const AddressRow& row : ADDRESS_ROWS) {
        SCOPED_TRACE(row.id);
        AwairItem item = monitor(row.id);
        // A null entry leaves the field unset, while the empty string is really assigned, so both
        // forms of "no address" are tested.
        if (row.local_ip)
            item.local_ip = row.local_ip;
        EXPECT_EQ(item.get_device_type(), row.device_type);
        if (row.device_number)
            EXPECT_EQ(item.get_device_id(), *row.device_number);
        else
            EXPECT_THROW(item.get_device_id(), corvanta::util::ValueError);
        EXPECT_EQ(item.get_local_host(), row.host);
        EXPECT_EQ(item.get_local_url(), row.url);
    }
}

TEST(AwairItem, readings_by_name)
{
    AwairItem item = monitor();
    // An integer field refuses 700.5 and keeps 700, while a float field accepts the integer 41 and
    // gives it back as 41.0. In the same way "yesterday" is refused and the earlier timestamp
    // stays.
    EXPECT_EQ(item.set_field("co2", 700), FieldWrite::OK);
    EXPECT_EQ(item.set_field("co2", 700.5), FieldWrite::BAD_VALUE);
    EXPECT_EQ(item.set_field("humidity", 41), FieldWrite::OK);
    EXPECT_EQ(item.set_field("last_update", "2026-01-05T08:00:00+00:00"), FieldWrite::OK);
    EXPECT_EQ(item.set_field("last_update", "yesterday"), FieldWrite::BAD_VALUE);
    EXPECT_EQ(item.set_field("mac_address", "ffffff"), FieldWrite::READ_ONLY);
    EXPECT_EQ(item.get_field("co2"), Value(700));
    EXPECT_EQ(text(*item.get_field("humidity")), "41.0");
    EXPECT_EQ(item.get_field("last_update"), Value("2026-01-05T08:00:00+00:00"));
    EXPECT_EQ(item.get_field("mac_address"), Value("a1b2c3"));
    // A known field without a value reads as a null Value, which differs from the empty optional
    // returned for an unknown name.
    EXPECT_EQ(item.get_field("local_ip"), Value(nullptr));
    EXPECT_EQ(item.get_field("pm25"), Value(nullptr));
}

} // namespace
