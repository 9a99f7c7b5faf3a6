/*
 * Exercises three views of rooms: list_rooms with its readings and optional property options,
 * list_rooms_for_rules with the choices for rules, and rooms_for_state_list with cards built from
 * stored states. A typical test creates rooms, adds items to m_device, assigns them through the
 * service and then compares the reply. Many comparisons use the exact JSON text, so key order and
 * number format count as well as values. Readings are computed from the items' current fields,
 * while the occupancy value comes from the room's state in m_states and the items only decide
 * whether it is shown.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/state_record.h"
#include "rooms/room_properties.h"
#include "rooms/room_service.h"
#include "rooms/room_state_list.h"
#include "rooms/rooms_fixture.h"

using namespace corvanta;
using namespace corvanta::rooms;
using corvanta::rooms::testing::FakeTimerService;
using corvanta::rooms::testing::RoomsTest;
using corvanta::rooms::testing::text;

namespace {

class RoomListingTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        // The fixture passes itself to the service, so a test can change what the service sees
        // through fixture members, as the test that sets m_no_device_manager does.
        m_service = std::make_unique<RoomService>(*this, &m_timers);
    }

    // Goes through the service rather than make_room because the service also provisions the
    // property states that state_of looks up. The default empty array leaves the dashboard
    // untouched.
    data::Room create(const std::string& name, util::Value dashboard = util::Value::array())
    {
        const auto reply = m_service->create_room(name);
        auto room = *data::Room::find(reply["room"]["id"].get<std::string>());
        if (!dashboard.empty())
            m_service->set_room_dashboard_properties(room.id, dashboard);
        // Reads the room again, since the copy fetched above predates the dashboard change and
        // would still hold the old list.
        return *data::Room::find(room.id);
    }

    // Dereferences the lookup without a check, so the room must already have a state for the key;
    // rooms from create() do.
    std::string state_of(const data::Room& room, const char* key) const { return *room.state_id_for_property(key); }

    FakeTimerService m_timers;
};

TEST_F(RoomListingTest, an_empty_home)
{
    // Each top-level key is present even with no rooms, and property_options appears only when the
    // argument asks for it.
    EXPECT_EQ(text(m_service->list_rooms()), R"({"rooms": [], "memberships": [], "readings": {}})");
    EXPECT_EQ(text(m_service->list_rooms(true)),
        R"({"rooms": [], "memberships": [], "readings": {}, "property_options": {}})");
    EXPECT_EQ(text(m_service->list_rooms_for_rules()), "[]");
    EXPECT_TRUE(rooms_for_state_list().empty());
}

TEST_F(RoomListingTest, rooms_members_and_readings)
{
    auto kitchen = create("Kitchen");
    // Each key takes a different path: co2 and temperature have two reporters, humidity has none,
    // occupancy depends on motion, and bogus is no known property. The list is echoed unchanged in
    // the room, but only keys with a reading reach readings, in dashboard order.
    kitchen.dashboard_properties = {"co2", "occupancy", "temperature", "humidity", "bogus"};
    kitchen.save({"dashboard_properties"});
    const auto empty = create("Attic");
    // Chosen so that both means fall on a half: (21.0 + 22.5) / 2 = 21.75 gives 21.8, and (400 +
    // 405) / 2 = 402.5 gives 402, because halves go to the even neighbour. The null motion counts
    // as never reported.
    m_device->add_item("a", "Monitor", {{"temperature", 21.0}, {"co2", 400}, {"motion", nullptr}});
    m_device->add_item("b", "Sensor", {{"temperature", 22.5}, {"co2", 405}});
    m_service->assign_item_to_room("dev", "a", kitchen.id);
    m_service->assign_item_to_room("dev", "b", kitchen.id);
    m_service->assign_item_to_room("gone", "x", kitchen.id); // a device not registered (yet)
    m_states->set_value(state_of(kitchen, "occupancy"), true);

    const auto reply = m_service->list_rooms();
    EXPECT_EQ(text(reply["rooms"]),
        R"([{"id": ")" + kitchen.id + R"(", "name": "Kitchen", "sort_order": 1, )"
        R"("dashboard_properties": ["co2", "occupancy", "temperature", "humidity", "bogus"], )"
        R"("property_sources": {}, "occupancy_timeout_minutes": 10}, )"
        R"({"id": ")" + empty.id + R"(", "name": "Attic", "sort_order": 2, "dashboard_properties": [], )"
        R"("property_sources": {}, "occupancy_timeout_minutes": 10}])");
    EXPECT_EQ(text(reply["memberships"]),
        R"([{"room_id": ")" + kitchen.id + R"(", "device_id": "dev", "item_id": "a", "sort_order": 0}, )"
        R"({"room_id": ")" + kitchen.id + R"(", "device_id": "dev", "item_id": "b", "sort_order": 1}, )"
        R"({"room_id": ")" + kitchen.id + R"(", "device_id": "gone", "item_id": "x", "sort_order": 2}])");
    // No motion was ever reported, so occupancy is not shown although its state is true.
    EXPECT_EQ(text(reply["readings"]),
        R"({")" + kitchen.id + R"(": {"co2": {"value": 402, "unit": "ppm"}, )"
        R"("temperature": {"value": 21.8, "unit": "°C"}}, ")" + empty.id + R"(": {}})");

    // A motion of false is still a report, so occupancy becomes visible. The value stays true
    // because it is read from the occupancy state set above, not from the motion field.
    m_device->set_field("a", "motion", false);
    EXPECT_EQ(text(m_service->list_rooms()["readings"][kitchen.id]["occupancy"]), R"({"value": true, "unit": ""})");
}

// Rooms sort by sort_order first and by name within equal order. The name comparison is
// case-sensitive, so Beta precedes alpha although alpha was created first. Null columns must come
// out as an empty array and an empty object, so that a client can iterate over them without a null
// check.
TEST_F(RoomListingTest, rooms_of_equal_order_by_name_and_null_fields_as_empty)
{
    auto lower = make_room("alpha", 5);
    lower.dashboard_properties = nullptr;
    lower.property_sources = nullptr;
    lower.save();
    make_room("Beta", 5);
    make_room("Zed", 1);
    const auto rooms = m_service->list_rooms()["rooms"];
    std::vector<std::string> names;
    for (const auto& room : rooms)
        names.push_back(room["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "Beta", "alpha"}));
    EXPECT_EQ(text(rooms[2]["dashboard_properties"]), "[]");
    EXPECT_EQ(text(rooms[2]["property_sources"]), "{}");
}

// Options don't depend on the dashboard, which is empty here. An item is listed under a property
// when it has a value or declares the property as a trigger: b offers voc with a null value
// because of its trigger, and humidity because 0 is a value. Item c has only a null motion, so it
// appears nowhere. Within a room that has members, properties without an offering item keep an
// empty list.
TEST_F(RoomListingTest, property_options_offer_each_reporting_item)
{
    const auto kitchen = create("Kitchen");
    create("Attic");
    m_device->add_item("a", "Monitor", {{"temperature", 21.26}, {"co2", 412.5}, {"humidity", nullptr}},
        {"temperature", "co2"});
    m_device->add_item("b", "Sensor", {{"humidity", 0}, {"voc", nullptr}, {"motion", false}}, {"voc"});
    m_device->add_item("c", "Quiet", {{"motion", nullptr}});
    m_service->assign_item_to_room("dev", "a", kitchen.id);
    m_service->assign_item_to_room("dev", "b", kitchen.id);
    m_service->assign_item_to_room("dev", "c", kitchen.id);
    m_service->assign_item_to_room("gone", "x", kitchen.id);

    const auto options = m_service->list_rooms(true)["property_options"];
    ASSERT_EQ(options.size(), 1u); // the room without members has no entry
    // Option values are rounded like readings: 21.26 becomes 21.3, 412.5 becomes 412 (half to
    // even), and a humidity of 0 becomes 0.0. Occupancy shows the item's own motion value.
    EXPECT_EQ(text(options[kitchen.id]),
        R"({"temperature": [{"device_id": "dev", "item_id": "a", "name": "Monitor", "value": 21.3, "unit": "°C"}], )"
        R"("humidity": [{"device_id": "dev", "item_id": "b", "name": "Sensor", "value": 0.0, "unit": "%"}], )"
        R"("co2": [{"device_id": "dev", "item_id": "a", "name": "Monitor", "value": 412, "unit": "ppm"}], )"
        R"("pm25": [], )"
        R"("voc": [{"device_id": "dev", "item_id": "b", "name": "Sensor", "value": null, "unit": "ppb"}], )"
        R"("light_level": [], )"
        R"("occupancy": [{"device_id": "dev", "item_id": "b", "name": "Sensor", "value": false, "unit": ""}]})");
}

TEST_F(RoomListingTest, a_broken_reading_empties_readings_and_options_only)
{
    // co2 has to be on the dashboard, or the bad value would not be computed for readings at all.
    const auto kitchen = create("Kitchen", {"co2"});
    m_device->add_item("a", "Monitor", {{"co2", 400}});
    m_service->assign_item_to_room("dev", "a", kitchen.id);
    m_device->set_field("a", "co2", "lots");

    const auto reply = m_service->list_rooms(true);
    EXPECT_EQ(reply["rooms"].size(), 1u);
    EXPECT_EQ(reply["memberships"].size(), 1u);
    // The failure discards the whole readings object, so even the room's own key is gone. That
    // differs from a room that merely has nothing to show, which keeps an empty entry.
    EXPECT_EQ(text(reply["readings"]), "{}");
    EXPECT_EQ(text(reply["property_options"]), "{}");
    EXPECT_TRUE(rooms::testing::room_log()->contains("Failed to build room readings"));
    EXPECT_TRUE(rooms::testing::room_log()->contains("Failed to build room property options"));
}

TEST_F(RoomListingTest, without_a_device_manager_nothing_reads)
{
    const auto kitchen = create("Kitchen", {"co2"});
    m_device->add_item("a", "Monitor", {{"co2", 400}});
    m_service->assign_item_to_room("dev", "a", kitchen.id);
    m_no_device_manager = true;

    const auto reply = m_service->list_rooms(true);
    // With no device manager the room keeps its key with an empty object, whereas property_options
    // drops the room entirely. Rule choices still list the properties, but marked unavailable.
    EXPECT_EQ(text(reply["readings"]), R"({")" + kitchen.id + R"(": {}})");
    EXPECT_EQ(text(reply["property_options"]), "{}");
    const auto rooms = m_service->list_rooms_for_rules();
    for (const auto& property : rooms[0]["properties"])
        EXPECT_FALSE(property["available"].get<bool>());
}

TEST_F(RoomListingTest, rule_choices_list_every_held_property_with_its_meaning)
{
    const auto kitchen = create("Kitchen", {"co2", "occupancy"});
    // Five properties report a value. Light level and motion are missing on purpose, so that
    // light_level and occupancy come out as unavailable yet still listed.
    m_device->add_item("air", "Air monitor",
        {{"temperature", 21.0}, {"humidity", 40.0}, {"co2", 400}, {"pm25", 3}, {"voc", 90}});
    m_service->assign_item_to_room("dev", "air", kitchen.id);

    const auto rooms = m_service->list_rooms_for_rules();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0]["id"], kitchen.id);
    EXPECT_EQ(rooms[0]["name"], "Kitchen");
    const auto& properties = rooms[0]["properties"];
    ASSERT_EQ(properties.size(), 7u);
    // Only the two dashboard keys have a position checked here; the rows of the seven properties
    // are compared through a map, which makes the order of the others irrelevant.
    EXPECT_EQ(properties[0]["key"], "co2");
    EXPECT_EQ(properties[1]["key"], "occupancy");

    std::map<std::string, std::string> rows;
    for (const auto& property : properties) {
        const std::string key = property["key"].get<std::string>();
        EXPECT_EQ(property["state_id"], state_of(kitchen, key.c_str()));
        rows[key] = property["type"].get<std::string>() + "|" + property["label_key"].get<std::string>() + "|"
            + property["unit"].get<std::string>() + "|" + text(property["available"]);
    }
    EXPECT_EQ(rows,
        (std::map<std::string, std::string>{{"temperature", "float|Temperature|°C|true"},
            {"humidity", "float|Humidity|%|true"}, {"co2", "int|CO₂|ppm|true"}, {"pm25", "int|PM2.5|μg/m³|true"},
            {"voc", "int|VOC|ppb|true"}, {"light_level", "int|Light level|lux|false"},
            {"occupancy", "bool|Occupancy||false"}}));
    EXPECT_EQ(text(properties[0]),
        R"({"key": "co2", "state_id": ")" + state_of(kitchen, "co2")
            + R"(", "type": "int", "label_key": "CO₂", "unit": "ppm", "available": true})");
}

TEST_F(RoomListingTest, rule_choices_leave_out_rooms_whose_states_are_not_held)
{
    const auto kept = create("Kept");
    const auto lost = create("Lost");
    std::vector<std::string> ids;
    // The state ids are collected from the stored links first, then erased from the state map in
    // one edit. With none of its states held, Lost has nothing to offer and is dropped instead of
    // being listed with empty properties.
    for (const auto& link : data::RoomPropertyState::for_room(lost.id))
        ids.push_back(link.state_id);
    m_states->edit_map([&](states::StateMapEdit& map) {
        for (const auto& id : ids)
            map.erase(id);
    });
    const auto rooms = m_service->list_rooms_for_rules();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0]["id"], kept.id);
    EXPECT_EQ(rooms[0]["properties"].size(), 7u);
}

TEST_F(RoomListingTest, state_list_shows_stored_readings_and_live_occupancy)
{
    const auto kitchen = create("Kitchen", {"co2"});
    const auto attic = create("Attic");
    m_device->add_item("m", "Motion", {{"motion", false}});
    m_service->assign_item_to_room("dev", "m", kitchen.id);
    // No item reports co2 or temperature, so these cards can only come from the stored values. The
    // 0 checks that a zero still gets a card, while properties whose state is null get none.
    // Temperature shows although it is not on the dashboard, after co2, which is.
    m_states->set_value(state_of(kitchen, "co2"), 0, 0, true);
    m_states->set_value(state_of(kitchen, "temperature"), 19.5, 0, true);

    const auto rooms = rooms_for_state_list(std::nullopt, m_devices.get());
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0].room.id, kitchen.id);
    ASSERT_EQ(rooms[0].property_state_cards.size(), 2u);
    EXPECT_EQ(rooms[0].property_state_cards[0].key, "co2");
    EXPECT_EQ(text(*rooms[0].property_state_cards[0].state.value), "0");
    EXPECT_EQ(rooms[0].property_state_cards[0].unit, "ppm");
    EXPECT_EQ(rooms[0].property_state_cards[1].key, "temperature");
    EXPECT_EQ(rooms[0].property_state_cards[1].unit, "°C");
    // Motion false was reported in the kitchen, so its occupancy state is attached. The attic has
    // no members and gets none.
    ASSERT_TRUE(rooms[0].occupancy_state_obj);
    EXPECT_EQ(rooms[0].occupancy_state_obj->id, state_of(kitchen, "occupancy"));
    EXPECT_TRUE(rooms[1].property_state_cards.empty());
    EXPECT_FALSE(rooms[1].occupancy_state_obj);

    // Without a registry (none registered for the process) the cards still show.
    const auto unregistered = rooms_for_state_list();
    EXPECT_EQ(unregistered[0].property_state_cards.size(), 2u);
    // Whether occupancy is live can only be told from the items, which need a registry to be
    // found.
    EXPECT_FALSE(unregistered[0].occupancy_state_obj);

    // A given list is used in its own order, here the reverse of the sort order. An empty list
    // means no rooms, unlike nullopt, which means the stored ones.
    const auto given = rooms_for_state_list(std::vector<data::Room>{attic, kitchen}, m_devices.get());
    ASSERT_EQ(given.size(), 2u);
    EXPECT_EQ(given[0].room.id, attic.id);
    EXPECT_EQ(given[1].property_state_cards.size(), 2u);
    EXPECT_TRUE(rooms_for_state_list(std::vector<data::Room>{}, m_devices.get()).empty());
}

} // namespace
