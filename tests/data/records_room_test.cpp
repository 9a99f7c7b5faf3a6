/*
 * Tests the stored rooms, the items placed in them and the links from a room's properties to
 * states, against a database with the full schema. Small helpers save one record each and hand it
 * back, so that tests can refer to its id. The rules checked come from two sides: the record
 * methods, which order, move and cascade, and the constraints of the tables, which refuse
 * duplicates, negative numbers and orphaned rows. Tests of constants and text forms use plain
 * records and no database.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "data/data_fixture.h"
#include "data/database.h"
#include "data/room_records.h"
#include "data/schema.h"
#include "data/state_record.h"
#include "support/fake_clock.h"
#include "util/uuid.h"

using namespace corvanta;
using corvanta::testing::FakeClock;
using corvanta::testing::MigratedDatabaseTest;
using Rows = std::vector<std::pair<std::string, bool>>;

namespace {

// Helpers for saved records; each returns the record after save, ready to be linked by its id.
class RoomRecordsTest : public MigratedDatabaseTest {
protected:
    // Rooms share sort order 0 unless a test cares about the order.
    static data::Room room(const std::string& name, std::int64_t sort_order = 0)
    {
        data::Room r;
        r.name = name;
        r.sort_order = sort_order;
        r.save();
        return r;
    }

    static data::State state(const std::string& name)
    {
        data::State s;
        s.name = name;
        s.state_type = "float";
        s.save();
        return s;
    }

    // Saves directly and lets a refused link throw, which the uniqueness test relies on.
    static data::RoomPropertyState link(const data::Room& r, const std::string& key, const data::State& s)
    {
        data::RoomPropertyState l;
        l.room_id = r.id;
        l.property_key = key;
        l.state_id = s.id;
        l.save();
        return l;
    }

    // The table name is joined into the text because SQL cannot bind an identifier as a parameter.
    static std::int64_t count(const std::string& table)
    {
        return data::connection().execAndGet("SELECT COUNT(*) FROM \"" + table + "\"").getInt64();
    }

};

TEST(RoomConstants, property_keys_in_order)
{
    // Copied into vectors so that content and order are compared in one step. The averaged keys
    // are the full list without occupancy, which comes last.
    const std::vector<std::string_view> all(data::Room::DASHBOARD_PROPERTY_KEYS.begin(), data::Room::DASHBOARD_PROPERTY_KEYS.end());
    const std::vector<std::string_view> averaged(data::Room::AVERAGED_PROPERTY_KEYS.begin(), data::Room::AVERAGED_PROPERTY_KEYS.end());
    EXPECT_EQ(all, (std::vector<std::string_view>{"temperature", "humidity", "co2", "pm25", "voc", "light_level", "occupancy"}));
    EXPECT_EQ(averaged, (std::vector<std::string_view>{"temperature", "humidity", "co2", "pm25", "voc", "light_level"}));
}

TEST(RoomConstants, dashboard_property_rows)
{
    struct Case {
        util::Value stored;
        Rows expected;
    };
    // Selected keys come first, in their stored order, followed by the others in the standard
    // order and marked false. For co2, bogus, temperature that gives co2 and temperature as true,
    // then the remaining five. Null behaves like an empty list. In the last case the number and
    // the upper-case CO2 are dropped, but the repeated occupancy stays twice, making eight rows
    // instead of seven.
    const std::vector<Case> cases{
        {util::Value::array(),
            {{"temperature", false}, {"humidity", false}, {"co2", false}, {"pm25", false}, {"voc", false},
                {"light_level", false}, {"occupancy", false}}},
        {util::Value(nullptr),
            {{"temperature", false}, {"humidity", false}, {"co2", false}, {"pm25", false}, {"voc", false},
                {"light_level", false}, {"occupancy", false}}},
        {util::Value::array({"co2", "bogus", "temperature"}),
            {{"co2", true}, {"temperature", true}, {"humidity", false}, {"pm25", false}, {"voc", false},
                {"light_level", false}, {"occupancy", false}}},
        {util::Value::array({"voc", "not a key", "co2"}),
            {{"voc", true}, {"co2", true}, {"temperature", false}, {"humidity", false}, {"pm25", false},
                {"light_level", false}, {"occupancy", false}}},
        {util::Value::array({"occupancy", "occupancy", 7, "CO2"}),
            {{"occupancy", true}, {"occupancy", true}, {"temperature", false}, {"humidity", false}, {"co2", false},
                {"pm25", false}, {"voc", false}, {"light_level", false}}},
    };
    for (const auto& c : cases) {
        data::Room r;
        r.dashboard_properties = c.stored;
        EXPECT_EQ(r.dashboard_property_rows(), c.expected) << c.stored.dump();
    }
}

TEST(RoomConstants, text_forms)
{
    data::Room r;
    r.name = "Living room";
    data::RoomMembership m;
    // The text forms print the ids as they stand and look nothing up, so no saved room is needed.
    m.room_id = "0a1b2c3d-0000-4000-8000-00000000abcd";
    m.device_id = "virtual_screen";
    m.item_id = "item-1";
    data::RoomPropertyState l;
    l.room_id = m.room_id;
    l.property_key = "co2";
    EXPECT_EQ(r.str(), "Living room");
    EXPECT_EQ(m.str(), "virtual_screen/item-1 \u2192 0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_EQ(l.str(), "0a1b2c3d-0000-4000-8000-00000000abcd / co2");
}

TEST_F(RoomRecordsTest, new_room_defaults_round_trip)
{
    auto r = room("Office");
    auto loaded = data::Room::find(r.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->dashboard_properties, util::Value::array());
    EXPECT_EQ(loaded->property_sources, util::Value::object());
    EXPECT_EQ(loaded->occupancy_timeout_minutes, 10);
    // Holds because the creation time is taken from the test clock, which has not moved since the
    // save.
    EXPECT_EQ(loaded->created_at, m_clock.utc_now());

    loaded->dashboard_properties = util::Value::array({"co2"});
    loaded->property_sources = {{"co2", {{"mode", "item"}, {"device_id", "awair"}, {"item_id", "x"}}}};
    // Changed in memory but missing from the list passed to save, so the stored name must stay
    // Office.
    loaded->name = "not written";
    loaded->save({"dashboard_properties", "property_sources"});
    auto again = data::Room::find(r.id);
    EXPECT_EQ(again->name, "Office");
    EXPECT_EQ(again->dashboard_properties, loaded->dashboard_properties);
    EXPECT_EQ(again->property_sources, loaded->property_sources);
}

TEST_F(RoomRecordsTest, rooms_order_names_and_bounds)
{
    // With no rooms there is no highest order, which is told apart from an order of 0.
    EXPECT_FALSE(data::Room::max_sort_order());
    room("b", 1);
    auto kitchen = room("Kitchen", 0);
    room("A", 1);
    EXPECT_NO_THROW(room("kitchen", 3)); // rooms may share a name in the store
    std::vector<std::string> order;
    for (const auto& r : data::Room::all())
        order.push_back(r.name);
    // Sort order decides first and the name breaks ties: A comes before b although b was saved
    // earlier.
    EXPECT_EQ(order, (std::vector<std::string>{"Kitchen", "A", "b", "kitchen"}));
    EXPECT_EQ(data::Room::max_sort_order(), 3);

    // The comparison ignores case.
    EXPECT_TRUE(data::Room::name_taken("KITCHEN"));
    // The second argument leaves out the room being renamed, so that its own name would not count
    // against it.
    EXPECT_TRUE(data::Room::name_taken("KITCHEN", std::string_view(kitchen.id))); // the other "kitchen"
    EXPECT_FALSE(data::Room::name_taken("Hall"));

    // The table itself refuses a negative order, whoever writes it.
    EXPECT_THROW(room("negative", -1), std::exception);
    // The result is the number of rows changed: 1 here, and 0 below for an id that no room has.
    // The store accepts 61 minutes, but not -1.
    EXPECT_EQ(data::Room::set_occupancy_timeout(kitchen.id, 61), 1); // bounds are the writers' check
    EXPECT_EQ(data::Room::find(kitchen.id)->occupancy_timeout_minutes, 61);
    EXPECT_EQ(data::Room::set_occupancy_timeout(util::new_uuid_str(), 5), 0);
    EXPECT_THROW(data::Room::set_occupancy_timeout(kitchen.id, -1), std::exception);
}

TEST_F(RoomRecordsTest, state_id_for_property)
{
    auto r = room("Hall");
    auto other = room("Other");
    auto s = state("hall pm25");
    // Linked first and under the same key, so a lookup that forgot to filter by room would find
    // this state instead of none.
    link(other, "pm25", state("other pm25"));
    EXPECT_FALSE(r.state_id_for_property("pm25"));
    link(r, "pm25", s);
    EXPECT_EQ(r.state_id_for_property("pm25"), s.id);
    // The id comes back in dashed form: 32 digits and 4 hyphens.
    EXPECT_EQ(r.state_id_for_property("pm25")->size(), 36u);
    EXPECT_FALSE(r.state_id_for_property("PM25"));
}

TEST_F(RoomRecordsTest, deleting_a_room_deletes_its_memberships_and_links_but_keeps_states)
{
    auto doomed = room("Doomed");
    auto kept = room("Kept");
    auto s1 = state("s1");
    auto s2 = state("s2");
    link(doomed, "co2", s1);
    link(kept, "co2", s2);
    data::RoomMembership::place(doomed.id, "hue", "light-1", 0);
    data::RoomMembership::place(kept.id, "hue", "light-2", 0);

    // Goes through the record, which clears the dependent rows as well; the bare SQL delete in the
    // next test shows what happens without that.
    doomed.remove();

    EXPECT_FALSE(data::Room::exists(doomed.id));
    EXPECT_TRUE(data::RoomMembership::for_room(doomed.id).empty());
    EXPECT_TRUE(data::RoomPropertyState::for_room(doomed.id).empty());
    // States are only referenced by the links, so both remain, including the one whose link is
    // gone.
    EXPECT_EQ(count("baseapp_state"), 2);
    EXPECT_EQ(data::RoomMembership::for_room(kept.id).size(), 1u);
    EXPECT_EQ(data::RoomPropertyState::for_room(kept.id).size(), 1u);
}

TEST_F(RoomRecordsTest, deleting_a_room_row_alone_fails_at_commit)
{
    auto r = room("r");
    // This row is what makes the delete fail, as it would be left pointing at a room that no
    // longer exists.
    data::RoomMembership::place(r.id, "hue", "l", 0);
    // The exception leaves the transaction uncommitted, so the deleted room is back afterwards.
    EXPECT_THROW(
        {
            data::Transaction transaction;
            data::connection().exec("DELETE FROM baseapp_room");
            transaction.commit();
        },
        std::exception);
    EXPECT_TRUE(data::Room::exists(r.id));
}

TEST_F(RoomRecordsTest, placing_an_item_moves_it_between_rooms)
{
    auto a = room("a");
    auto b = room("b");
    auto first = data::RoomMembership::place(a.id, "hue", "light-1", 4);
    auto moved = data::RoomMembership::place(b.id, "hue", "light-1", 2);
    // The same id shows that the existing row was changed, not deleted and added again.
    EXPECT_EQ(moved.id, first.id);
    EXPECT_EQ(count("baseapp_roommembership"), 1);
    auto found = data::RoomMembership::find_for_item("hue", "light-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->room_id, b.id);
    EXPECT_EQ(found->sort_order, 2);

    // A second row for the same item is refused by the store.
    data::RoomMembership duplicate;
    duplicate.room_id = a.id;
    duplicate.device_id = "hue";
    duplicate.item_id = "light-1";
    // The duplicate has an id of its own and names another room, so it is the pair of device and
    // item that must be unique across all rooms.
    EXPECT_THROW(duplicate.save(), std::exception);
    EXPECT_EQ(count("baseapp_roommembership"), 1);
}

TEST_F(RoomRecordsTest, memberships_order_sort_and_removal)
{
    auto r = room("r");
    // An empty room has no highest order, as with the rooms themselves.
    EXPECT_FALSE(data::RoomMembership::max_sort_order(r.id));
    data::RoomMembership::place(r.id, "hue", "b", 1);
    data::RoomMembership::place(r.id, "awair", "z", 1);
    data::RoomMembership::place(r.id, "hue", "a", 1);
    data::RoomMembership::place(r.id, "zz", "first", 0);
    std::vector<std::string> order;
    for (const auto& m : data::RoomMembership::for_room(r.id))
        order.push_back(m.device_id + "/" + m.item_id);
    // Sorted by order, then device, then item. The rows were placed in a different sequence, so
    // insertion order cannot produce this list by chance.
    EXPECT_EQ(order, (std::vector<std::string>{"zz/first", "awair/z", "hue/a", "hue/b"}));
    EXPECT_EQ(data::RoomMembership::all().size(), 4u);
    EXPECT_EQ(data::RoomMembership::max_sort_order(r.id), 1);

    // Both this call and the removal below report how many rows they touched, so an unknown item
    // gives 0 and no error.
    EXPECT_EQ(data::RoomMembership::set_sort_order(r.id, "zz", "first", 9), 1);
    EXPECT_EQ(data::RoomMembership::set_sort_order(r.id, "zz", "missing", 9), 0);
    EXPECT_EQ(data::RoomMembership::max_sort_order(r.id), 9);

    EXPECT_EQ(data::RoomMembership::remove_for_item("hue", "a"), 1);
    // Removing the same item again finds nothing and is harmless.
    EXPECT_EQ(data::RoomMembership::remove_for_item("hue", "a"), 0);
    EXPECT_FALSE(data::RoomMembership::find_for_item("hue", "a"));
}

TEST_F(RoomRecordsTest, property_links_are_unique_per_room_key_and_per_state)
{
    auto r = room("r");
    auto other = room("other");
    auto s1 = state("s1");
    auto s2 = state("s2");
    link(r, "occupancy", s1);
    EXPECT_THROW(link(r, "occupancy", s2), std::exception); // uniq_room_property_key
    EXPECT_THROW(link(other, "co2", s1), std::exception);   // one-to-one with the state
    // Succeeds because a key has to be unique only within its room, and because the refused link
    // above left no row that would still occupy s2.
    link(other, "occupancy", s2);

    EXPECT_EQ(data::RoomPropertyState::with_property("occupancy").size(), 2u);
    EXPECT_EQ(data::RoomPropertyState::all().size(), 2u);
    // A state has at most one link, so the search by state gives a single record and not a list.
    auto found = data::RoomPropertyState::find_by_state(s2.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->room_id, other.id);
    EXPECT_EQ(found->property_key, "occupancy");

    // Removing the link leaves the state in place, the same direction of ownership as when a whole
    // room is deleted.
    found->remove();
    EXPECT_TRUE(data::State::exists(s2.id));
    EXPECT_FALSE(data::RoomPropertyState::find_by_state(s2.id));
}

} // namespace
