/*
 * Checks the two halves of handling a Hue update. apply_device_updates writes changed values into
 * the cached items and returns the pending changes; publish_item_events then turns those into
 * events on the bus. Most tests stop after the first half and look at the pending list, the cache
 * and the log, while the last two run both halves, with a bus and without one. The colour rules
 * are checked one level lower, by calling update_item_state on a single light.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus_probe.h"
#include "devices/hue_items.h"
#include "events/event_bus.h"
#include "hue/update_application.h"
#include "stream_test_support.h"
#include "util/timestamp.h"

using namespace corvanta;
using devices::ItemFields;
using util::Value;

namespace {

// Serves both as the device id of the items and as the item id of the hub, so a record with this
// id reaches the hub item.
constexpr const char* BRIDGE = "bridge1";

// One item of each kind, held twice: the typed pointers and the map share the same objects. A test
// can therefore prepare or read a field directly while the code under test reaches the item
// through the map.
struct Cache {
    devices::ItemMap items;
    std::shared_ptr<devices::HueLight> light;
    std::shared_ptr<devices::HuePlug> plug;
    std::shared_ptr<devices::HueSwitch> a_switch;
    std::shared_ptr<devices::HueSensor> sensor;

    Cache()
    {
        light = std::make_shared<devices::HueLight>(ItemFields{"lamp", BRIDGE, "Lamp", true}, "l1", false);
        // These four values are the starting point the expectations count on. An update to
        // brightness 50 is an echo, and "old name" shows whether a colour rule touched the name.
        light->brightness = 50.0;
        light->color_temperature_valid = true;
        light->color_temperature = 300;
        light->last_color_name = "old name";
        plug = std::make_shared<devices::HuePlug>(ItemFields{"plug", BRIDGE, "Kettle", true}, "l2", false);
        a_switch = std::make_shared<devices::HueSwitch>(ItemFields{"sw", BRIDGE, "Dimmer", true});
        sensor = std::make_shared<devices::HueSensor>(ItemFields{"sen", BRIDGE, "", true});
        items.insert_or_assign("lamp", light);
        items.insert_or_assign("plug", plug);
        items.insert_or_assign("sw", a_switch);
        items.insert_or_assign("sen", sensor);
        items.insert_or_assign(BRIDGE, std::make_shared<devices::HueHub>(ItemFields{BRIDGE, BRIDGE, "Bridge", true}));
    }
};

// The type stays "light" whatever the id is, and records for the plug, the sensor and the hub
// still land on their items, so the id alone has to select the item.
hue::HueUpdate update(std::string id, Value fields)
{
    hue::HueUpdate record;
    record.id = std::move(id);
    record.type = "light";
    record.changes.fields = std::move(fields);
    return record;
}

events::ButtonPress press(const char* type, const char* button, const char* when)
{
    return events::ButtonPress(type, button, util::Timestamp::parse_iso(when));
}

// A press travels in last_event, beside the fields and not among them, so the fields stay an empty
// object.
hue::HueUpdate press_update(events::ButtonPress pressed)
{
    hue::HueUpdate record = update("sw", Value::object());
    record.type = "button";
    record.changes.last_event = std::move(pressed);
    return record;
}

// Returns the keys in the order the object yields them. The expected lists rely on that being
// insertion order: "color_xy" comes before "color_temperature_valid" in one case and after it in
// another.
std::vector<std::string> keys(const Value& fields)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : fields.items())
        out.push_back(key);
    return out;
}

} // namespace

// Which records publish: only an enabled item whose cached value differs.
TEST(UpdateApplicationTest, only_a_real_change_of_an_enabled_item_is_pending)
{
    struct Case {
        const char* name;
        std::vector<hue::HueUpdate> updates;
        bool disable_lamp;
        std::vector<std::string> pending_items;
        const char* logged; // a line the case must log, or ""
    };
    // The echo case sends the integer 50 against a cached 50.0, so numbers must compare by value
    // and not by type. In the plug case the unknown brightness is dropped alone and is_on from the
    // same record still applies. The hub is listed as pending because the lack of an event for it
    // shows up later, when publishing.
    const Case cases[] = {
        {"values equal to the cache (the echo of our own command)",
            {update("lamp", Value{{"is_on", false}, {"brightness", 50}})}, false, {}, ""},
        {"a changed value", {update("lamp", Value{{"is_on", true}})}, false, {"lamp"}, "Updated Lamp lamp.is_on: False -> True"},
        {"disabled item keeps the value quietly", {update("lamp", Value{{"is_on", true}})}, true, {}, ""},
        {"unknown id", {update("ghost", Value{{"is_on", true}})}, false, {}, "Unknown item: ghost"},
        {"a field the plug lacks", {update("plug", Value{{"brightness", 20.0}, {"is_on", true}})}, false, {"plug"},
            "Skipping update: brightness since it is not an attribute of plug"},
        {"unnamed item", {update("sen", Value{{"motion", true}})}, false, {"sen"}, "Updated sen.motion: None -> True"},
        {"hub item changes but has no event", {update(BRIDGE, Value{{"is_connected", false}})}, false, {BRIDGE}, ""},
        {"records in batch order",
            {update("sen", Value{{"temperature", 21.5}}), update("lamp", Value{{"effect", "candle"}})}, false,
            {"sen", "lamp"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Applying updates changes the items, so each case needs a new cache.
        Cache cache;
        cache.light->is_enabled = !c.disable_lamp;
        corvanta::testing::CapturedLog log("update_application_test");
        auto pending = hue::apply_device_updates(cache.items, c.updates, log.logger);
        std::vector<std::string> ids;
        for (const auto& entry : pending)
            ids.push_back(entry.item_id);
        EXPECT_EQ(ids, c.pending_items);
        // An empty text means that the log is not checked, not that nothing may be logged.
        if (*c.logged)
            EXPECT_TRUE(log.mentions(c.logged)) << c.logged;
        // Disabling an item holds back its event but not its cached value, so the state is current
        // if the item is enabled again.
        if (c.disable_lamp)
            EXPECT_TRUE(cache.light->is_on) << "the cache still takes the value";
    }
}

TEST(UpdateApplicationTest, a_press_is_new_when_type_button_or_time_differs)
{
    struct Case {
        const char* name;
        events::ButtonPress next;
        bool applied;
    };
    // Each case after the first differs from the cached press in exactly one part: time, type or
    // button. One difference is enough to make a press new.
    const Case cases[] = {
        {"the same press again", press("short_release", "b1", "2026-12-17T08:00:00Z"), false},
        {"the same press at a later time", press("short_release", "b1", "2026-12-17T08:00:05Z"), true},
        {"another press type", press("long_press", "b1", "2026-12-17T08:00:00Z"), true},
        {"another button", press("short_release", "b2", "2026-12-17T08:00:00Z"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cache cache;
        cache.a_switch->last_event = press("short_release", "b1", "2026-12-17T08:00:00Z");
        auto pending = hue::apply_device_updates(cache.items, {press_update(c.next)}, nullptr);
        EXPECT_EQ(pending.size(), c.applied ? 1u : 0u);
        // A refused press must leave the cached time at 08:00:00, while an applied one replaces it
        // with its own.
        EXPECT_EQ(cache.a_switch->last_event->updated(), c.applied ? c.next.updated()
                                                                   : util::Timestamp::parse_iso("2026-12-17T08:00:00Z"));
    }
    // A new cache has no press to compare with, so the first one must count as new.
    Cache cache;
    auto first = hue::apply_device_updates(cache.items, {press_update(press("initial_press", "b1", "2026-12-17T08:00:00Z"))}, nullptr);
    EXPECT_EQ(first.size(), 1u) << "a first press against no cached press";
}

TEST(UpdateApplicationTest, light_colour_rules)
{
    struct Case {
        const char* name;
        Value changes;
        bool cached_valid;
        std::vector<std::string> applied_keys;
        bool valid_after;
        std::optional<std::string> name_after;
    };
    // A saturated colour switches off a valid temperature and, if it has a name, sets that name; a
    // colour near white does neither. For red against a valid temperature, one incoming key
    // becomes three applied ones, as the derived changes are reported too. The name is dropped
    // when the temperature goes from invalid to valid, not when a valid one is repeated. If one
    // record has both, the colour wins: the flag ends false and its key appears once.
    const Case cases[] = {
        {"saturated red ends the temperature and names the colour",
            Value{{"color_xy", Value{{"x", 0.7006}, {"y", 0.2993}}}}, true,
            {"color_xy", "color_temperature_valid", "last_color_name"}, false, "red"},
        {"a colour near white changes neither", Value{{"color_xy", Value{{"x", 0.3227}, {"y", 0.33}}}}, true,
            {"color_xy"}, true, "old name"},
        {"a saturated colour without a name keeps the old name", Value{{"color_xy", Value{{"x", 0.2}, {"y", 0.6}}}},
            false, {"color_xy"}, false, "old name"},
        {"temperature becoming valid drops the name", Value{{"color_temperature_valid", true}}, false,
            {"color_temperature_valid", "last_color_name"}, true, std::nullopt},
        {"a repeated valid temperature changes nothing", Value{{"color_temperature_valid", true}}, true, {}, true,
            "old name"},
        {"saturated colour with a valid temperature in one record",
            Value{{"color_temperature_valid", true}, {"color_xy", Value{{"x", 0.7006}, {"y", 0.2993}}}}, false,
            {"color_temperature_valid", "color_xy", "last_color_name"}, false, "red"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cache cache;
        cache.light->color_temperature_valid = c.cached_valid;
        hue::ItemChanges changes;
        changes.fields = c.changes;
        auto applied = hue::update_item_state(*cache.light, changes, nullptr);
        // Key order is compared as well, so derived keys must follow the change that caused them.
        EXPECT_EQ(keys(applied.fields), c.applied_keys);
        EXPECT_EQ(cache.light->color_temperature_valid, c.valid_after);
        EXPECT_EQ(cache.light->last_color_name, c.name_after);
    }
}

TEST(UpdateApplicationTest, published_events_carry_the_applied_changes_only)
{
    events::EventBus bus;
    corvanta::testing::BusProbe probe(bus);
    Cache cache;
    corvanta::testing::CapturedLog log("update_application_test");
    // The colour change is sent without color_temperature_valid. Since the cached flag starts
    // true, the red must add the change to false on its own, and the light event below has to
    // carry it.
    std::vector<hue::HueUpdate> updates = {
        update("lamp", Value{{"is_on", true}, {"is_connected", false}, {"color_xy", Value{{"x", 0.7006}, {"y", 0.2993}}}}),
        update("plug", Value{{"is_connected", false}}),
        press_update(press("short_release", "b1", "2026-12-17T08:00:00Z")),
        update(BRIDGE, Value{{"is_connected", false}}),
    };
    auto pending = hue::apply_device_updates(cache.items, updates, log.logger);
    hue::publish_item_events(&bus, BRIDGE, pending, log.logger);
    auto seen = probe.drain();
    // Four records are pending but three events go out, in the order of the records. The hub is
    // passed over with a log line and doesn't stop the rest.
    ASSERT_EQ(seen.size(), 3u) << "no event for the hub";

    const auto& light = std::get<events::LightEvent>(*seen[0]);
    EXPECT_EQ(light.device_id, BRIDGE);
    EXPECT_EQ(light.item_id, "lamp");
    EXPECT_EQ(light.is_on, true);
    EXPECT_EQ(light.color_temperature_valid, false);
    // The cache holds 50 here, so a set value would mean that the event was filled from the item
    // and not from the changes.
    EXPECT_EQ(light.brightness, std::nullopt) << "unchanged fields stay unset";
    const auto& plug = std::get<events::PlugEvent>(*seen[1]);
    EXPECT_EQ(plug.item_id, "plug");
    // The plug event has no connectivity value to check, so the test makes sure that the cached
    // is_on doesn't slip in instead.
    EXPECT_EQ(plug.is_on, std::nullopt) << "a connectivity change carries only the ids";
    const auto& a_switch = std::get<events::SwitchEvent>(*seen[2]);
    EXPECT_EQ(a_switch.last_event->press_type(), "short_release");
    EXPECT_TRUE(log.mentions("No event class defined for item type: hub"));
}

TEST(UpdateApplicationTest, without_a_bus_the_cache_keeps_the_values_and_a_warning_is_logged)
{
    Cache cache;
    corvanta::testing::CapturedLog log("update_application_test");
    auto pending = hue::apply_device_updates(cache.items, {update("lamp", Value{{"is_on", true}})}, log.logger);
    // The cache was already written in the call before, so a null bus can't undo the change.
    // Publishing must log the problem and return, not throw.
    hue::publish_item_events(nullptr, BRIDGE, pending, log.logger);
    EXPECT_TRUE(cache.light->is_on);
    EXPECT_TRUE(log.mentions("Hue event validation failed: the device has no event bus yet payload="));
    // The logged payload names the changed keys, which tells a reader of the log what subscribers
    // didn't get.
    EXPECT_TRUE(log.mentions("'changes_keys': ['is_on']"));
}
