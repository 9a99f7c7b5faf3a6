/*
 * Feeds event messages as JSON text through the stream parser and checks the updates and warnings
 * that come out. A small helper gives each message a fresh logger and returns the parser's updates
 * with the warning lines, so no state passes from one case to the next. A second helper wraps a
 * few item fields in a complete update event. The tables list field groups that give one update
 * and messages that give none. The remaining tests cover button reports, order across events, and
 * messages whose shape makes the parser throw.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "hue/change_parsing.h"
#include "support/log_capture.h"
#include "util/json_text.h"

using namespace corvanta;
using corvanta::util::parse_json;

namespace {

struct Parsed {
    std::vector<hue::HueUpdate> updates;
    std::vector<std::string> warnings;
};

Parsed parse(const std::string& message)
{
    // The capture is the logger's sink, so it must exist first. Lines of every level from debug up
    // reach it, but the loop below keeps just those at warn, so debug output cannot upset the
    // warning counts.
    auto capture = std::make_shared<corvanta::testing::LogCapture>();
    auto logger = std::make_shared<spdlog::logger>("changes_test", capture);
    logger->set_level(spdlog::level::debug);
    Parsed out;
    out.updates = hue::parse_stream_message(parse_json(message), logger);
    for (const auto& line : capture->lines())
        if (line.level == spdlog::level::warn)
            out.warnings.push_back(line.message);
    return out;
}

std::string item_event(const std::string& item_fields, const std::string& type = "light")
{
    // item_fields goes in straight after the owner object, so it has to start with a comma. The
    // item's own id is r1 and its owner is dev1; the different names let a test tell which of the
    // two ended up in a result.
    return R"([{"type": "update", "data": [{"id": "r1", "type": ")" + type
        + R"(", "owner": {"rid": "dev1", "rtype": "device"})" + item_fields + "}]}]";
}

TEST(ChangeParsingTest, field_groups_become_item_fields)
{
    struct Case {
        const char* fields;
        const char* type;
        const char* changes; // compact JSON of the change map
        const char* warning; // start of the one expected warning, or ""
    };
    // In the expected text the key order belongs to the parser: is_on comes before
    // color_temperature_valid even where the message gives them the other way round. The light
    // level 25001 becomes 10^((25001 - 1) / 10000) = 10^2.5, about 316.2, given as 316. Where a
    // group cannot be read, the groups beside it still produce their changes.
    const Case cases[] = {
        {R"(, "on": {"on": true})", "light", R"({"is_on":true})", ""},
        {R"(, "status": "connected")", "zigbee_connectivity", R"({"is_connected":true})", ""},
        {R"(, "status": "connectivity_issue")", "zigbee_connectivity", R"({"is_connected":false})", ""},
        {R"(, "dimming": {"brightness": 55.5})", "light", R"({"brightness":55.5})", ""},
        {R"(, "effects": {"status": "candle"})", "light", R"({"effect":"candle"})", ""},
        // An ended effect is a change like any other.
        {R"(, "effects": {"status": "no_effect"})", "light", R"({"effect":"no_effect"})", ""},
        {R"(, "color_temperature": {"mirek": 300, "mirek_valid": true})", "light",
            R"({"color_temperature_valid":true,"color_temperature":300})", ""},
        {R"(, "color_temperature": {"mirek": null, "mirek_valid": false})", "light",
            R"({"color_temperature_valid":false})", ""},
        {R"(, "color": {"xy": {"y": 0.2, "x": 0.1}})", "light", R"({"color_xy":{"x":0.1,"y":0.2}})", ""},
        {R"(, "motion": {"motion": true, "motion_report": {"motion": false}})", "motion", R"({"motion":false})", ""},
        {R"(, "enabled": false)", "motion", R"({"motion":null})", ""},
        {R"(, "light": {"light_level": 25001})", "light_level", R"({"light_level":316})", ""},
        {R"(, "temperature": {"temperature": 19.25})", "temperature", R"({"temperature":19.25})", ""},
        {R"(, "contact_report": {"state": "no_contact"})", "contact", R"({"contact":false})", ""},
        {R"(, "on": {"on": false}, "dimming": {})", "light", R"({"is_on":false})",
            "Could not parse item from Hue API: "},
        {R"(, "on": true, "dimming": {"brightness": 3})", "light", R"({"brightness":3})",
            "Could not parse 'on' field: True"},
        {R"(, "color_temperature": {"mirek_valid": true}, "on": {"on": true})", "light",
            R"({"is_on":true,"color_temperature_valid":true})", "Could not parse item from Hue API: "},
        {R"(, "light": {"light_level": "dark"}, "status": "connected")", "light_level", R"({"is_connected":true})",
            "Could not parse light level item from Hue API: "},
        {R"(, "contact_report": 5, "on": {"on": true})", "contact", R"({"is_on":true})",
            "Could not parse contact item from Hue API: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        auto parsed = parse(item_event(c.fields, c.type));
        ASSERT_EQ(parsed.updates.size(), 1u);
        EXPECT_EQ(parsed.updates[0].id, "dev1");
        EXPECT_EQ(parsed.updates[0].type, c.type);
        EXPECT_EQ(parsed.updates[0].changes.fields.dump(), c.changes);
        // An empty string marks a case without warnings. Where one is expected, rfind with
        // position 0 can match just at the start, so the result 0 means "begins with"; the rest of
        // the warning is left open.
        if (*c.warning) {
            ASSERT_EQ(parsed.warnings.size(), 1u);
            EXPECT_EQ(parsed.warnings[0].rfind(c.warning, 0), 0u) << parsed.warnings[0];
        } else {
            EXPECT_TRUE(parsed.warnings.empty());
        }
    }
}

TEST(ChangeParsingTest, button_report_becomes_a_press)
{
    auto parsed = parse(item_event(
        R"(, "button": {"button_report": {"event": "short_release", "updated": "2026-01-02T03:04:05.123Z"}})",
        "button"));
    ASSERT_EQ(parsed.updates.size(), 1u);
    const auto& press = parsed.updates[0].changes.last_event;
    // The event is optional, so its presence is asserted before it is dereferenced. The button id
    // below is the item's r1, whereas an update's id is the owner's dev1.
    ASSERT_TRUE(press);
    EXPECT_EQ(press->press_type(), "short_release");
    EXPECT_EQ(press->button_id(), "r1");
    ASSERT_TRUE(press->updated());

    // The same report without its "updated" time yields no press. As the item holds no other
    // change, no update is left either, just the warning.
    parsed = parse(item_event(R"(, "button": {"button_report": {"event": "short_release"}})", "button"));
    EXPECT_TRUE(parsed.updates.empty());
    ASSERT_EQ(parsed.warnings.size(), 1u);
    EXPECT_EQ(parsed.warnings[0].rfind("Could not parse button item from Hue API: ", 0), 0u);
}

TEST(ChangeParsingTest, items_that_give_no_record)
{
    struct Case {
        const char* message;
        // Zero stands for items and events that are passed over silently, one for an item that was
        // dropped with a warning.
        std::size_t warnings; // "Failed to parse item …" warnings
    };
    // A bad color_temperature or motion value loses the whole item here, even the valid "on"
    // beside it. That differs from the bad groups in the first table, which cost just their own
    // field.
    const Case cases[] = {
        // Owned by a room, not a device.
        {R"([{"type": "update", "data": [{"type": "grouped_light", "owner": {"rid": "x", "rtype": "room"}, "on": {"on": true}}]}])", 0},
        // Nothing that changes an item.
        {R"([{"type": "update", "data": [{"type": "light", "owner": {"rid": "x", "rtype": "device"}, "mode": "normal"}]}])", 0},
        // No type.
        {R"([{"type": "update", "data": [{"owner": {"rid": "x", "rtype": "device"}, "on": {"on": true}}]}])", 1},
        // A colour temperature that is not a mapping fails the whole item.
        {R"([{"type": "update", "data": [{"type": "light", "owner": {"rid": "x", "rtype": "device"}, "on": {"on": true}, "color_temperature": 3}]}])", 1},
        // A sensor nest that is no mapping fails the item.
        {R"([{"type": "update", "data": [{"type": "motion", "owner": {"rid": "x", "rtype": "device"}, "motion": [true]}]}])", 1},
        {R"([{"type": "add", "data": [{"type": "light", "owner": {"rid": "x", "rtype": "device"}, "on": {"on": true}}]}])", 0},
        {R"([])", 0},
        {R"({})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto parsed = parse(c.message);
        EXPECT_TRUE(parsed.updates.empty());
        ASSERT_EQ(parsed.warnings.size(), c.warnings);
        for (const auto& w : parsed.warnings)
            EXPECT_EQ(w.rfind("Failed to parse item ", 0), 0u) << w;
    }
}

TEST(ChangeParsingTest, records_keep_event_and_item_order_and_bad_items_stay_alone)
{
    // Item b has no type, so it is dropped with the one warning, while a and c from the same event
    // survive. The ids compared are those of the owners: d1 and d3 from the first event, then d4
    // from the second.
    auto parsed = parse(R"([
      {"type": "update", "data": [
        {"id": "a", "type": "light", "owner": {"rid": "d1", "rtype": "device"}, "on": {"on": true}},
        {"id": "b", "owner": {"rid": "d2", "rtype": "device"}, "on": {"on": true}},
        {"id": "c", "type": "light", "owner": {"rid": "d3", "rtype": "device"}, "dimming": {"brightness": 1}}]},
      {"type": "update", "data": [
        {"id": "e", "type": "contact", "owner": {"rid": "d4", "rtype": "device"}, "contact_report": {"state": "contact"}}]}
    ])");
    std::vector<std::string> ids;
    for (const auto& u : parsed.updates)
        ids.push_back(u.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d3", "d4"}));
    EXPECT_EQ(parsed.warnings.size(), 1u);
}

TEST(ChangeParsingTest, a_message_that_is_no_list_of_events_fails)
{
    // All four texts are valid JSON but have the wrong shape at the top, in the event or in its
    // data. These make the parser throw instead of warn, unlike an empty object, which gives no
    // updates. No logger is passed.
    for (const char* message : {R"("text")", "5", R"([5])", R"([{"type": "update", "data": 3}])"}) {
        SCOPED_TRACE(message);
        EXPECT_ANY_THROW(hue::parse_stream_message(parse_json(message), nullptr));
    }
}

} // namespace
