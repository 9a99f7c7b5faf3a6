/*
 * Checks the functions that turn items' fields into room readings and keep them in states: the
 * property tables, rounding, the mean or chosen-item computation, provisioning, syncing and
 * lookups. The first part needs no database and passes hand-built memberships and an ItemCache
 * straight to the functions. The second part uses the RoomsTest fixture, where a room must be
 * stored and provisioned before a sync or lookup can find its states, and needs memberships before
 * a sync has readings to compute. The bus queue size serves there as a count of announced state
 * changes, so it is noted before the step under test.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/state_record.h"
#include "rooms/room_properties.h"
#include "rooms/rooms_fixture.h"

using namespace corvanta;
using namespace corvanta::rooms;
using corvanta::rooms::testing::RoomsTest;
using corvanta::rooms::testing::ScriptedItem;
using corvanta::rooms::testing::text;

namespace {

// ---- tables -----------------------------------------------------------------

TEST(RoomPropertyTables, labels_units_and_state_types)
{
    std::string rows;
    for (const auto& meta : ROOM_PROPERTY_META)
        rows += std::string(meta.key) + "|" + std::string(meta.label_key) + "|" + std::string(meta.unit) + "|"
            + std::string(states::to_string(state_type_for_prop(meta.key))) + "\n";
    // Row order matters too, since property options are listed in this same order.
    // state_type_for_prop answers int for occupancy, while the provisioned occupancy state is
    // bool, as the provisioning test below shows; don't derive that state's type from this
    // function.
    EXPECT_EQ(rows,
        "temperature|Temperature|\u00b0C|float\n"
        "humidity|Humidity|%|float\n"
        "co2|CO\u2082|ppm|int\n"
        "pm25|PM2.5|\u03bcg/m\u00b3|int\n"
        "voc|VOC|ppb|int\n"
        "light_level|Light level|lux|int\n"
        "occupancy|Occupancy||int\n");
    // An unknown key gives an empty unit rather than an error.
    EXPECT_EQ(property_unit("score"), "");

    std::string units;
    // PROPERTY_UNITS repeats the units of ROOM_PROPERTY_META in the same order, so a new property
    // or changed unit has to be made in both expectations.
    for (const auto& [key, unit] : PROPERTY_UNITS)
        units += std::string(key) + "=" + std::string(unit) + ";";
    EXPECT_EQ(units, "temperature=\u00b0C;humidity=%;co2=ppm;pm25=\u03bcg/m\u00b3;voc=ppb;light_level=lux;occupancy=;");
}

TEST(RoundRoomReading, rounds_as_each_property_asks)
{
    struct Case {
        const char* prop;
        util::Value value;
        const char* expected;
    };
    // Temperature and humidity keep one decimal; the integer readings keep none. Exact halves go
    // to the even digit: 21.75 gives 21.8 but 21.25 gives 21.2, and 412.5 gives 412 but 413.5
    // gives 414. Numeric text is parsed first, null stays null, and keys that are not numeric
    // readings return their value unchanged.
    const Case cases[] = {
        {"temperature", 21.75, "21.8"},
        {"temperature", 21.25, "21.2"},
        {"temperature", 21.65, "21.6"}, // its double lies just below the half
        {"temperature", "21.26", "21.3"},
        {"humidity", 40, "40.0"},
        {"co2", 412.5, "412"},
        {"co2", 413.5, "414"},
        {"light_level", 0, "0"},
        {"voc", "7", "7"},
        {"temperature", nullptr, "null"},
        {"occupancy", true, "true"},
        {"score", "as is", "\"as is\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(round_room_reading(c.prop, c.value)), c.expected) << c.prop << " " << text(c.value);
    // Text that doesn't parse as a number throws instead of turning into null, so callers have to
    // be ready for it.
    EXPECT_THROW(round_room_reading("co2", "abc"), util::ValueError);
}

// ---- the reading computation ------------------------------------------------

struct ComputeCase {
    // Also becomes the suffix of the generated test name, so it must be unique and use only
    // letters, digits and underscores.
    const char* name;
    const char* prop;
    util::Value a; // the field `prop` of member item a (absent when discarded)
    util::Value b;
    // Assigned to the room's property_sources; null means that no source was chosen for any
    // property.
    util::Value sources;
    const char* expected;
};

class ComputeRoomProperty : public ::testing::TestWithParam<ComputeCase> {};

// Builds two members, a and b, from the case and adds a third whose cache entry is null, so each
// case also proves that a vanished item is skipped rather than dereferenced or counted in the
// mean.
TEST_P(ComputeRoomProperty, mean_or_chosen_item)
{
    const auto& c = GetParam();
    data::Room room;
    room.property_sources = c.sources;
    std::vector<data::RoomMembership> members;
    ItemCache items;
    for (const auto& [id, value] : {std::pair{"a", c.a}, std::pair{"b", c.b}}) {
        data::RoomMembership member;
        member.device_id = "dev";
        member.item_id = id;
        members.push_back(member);
        auto item = std::make_shared<ScriptedItem>(id, "dev", id);
        // A discarded value leaves the field out altogether, which differs from a field present
        // with null. Both must count as not reporting.
        if (!value.is_discarded())
            item->fields[c.prop] = value;
        // The cache is keyed by device id and item id together, matching the two ids of a
        // membership.
        items[{"dev", id}] = item;
    }
    data::RoomMembership missing; // a member whose device or item is gone
    missing.device_id = "gone";
    missing.item_id = "x";
    members.push_back(missing);
    items[{"gone", "x"}] = nullptr;

    EXPECT_EQ(text(compute_room_property(room, c.prop, members, items)), c.expected);
}

// A discarded JSON value can't occur as a real field value here, so it can mark a missing field
// while null stays available as a test value.
const util::Value ABSENT = util::Value::value_t::discarded;
// Names a source for temperature only; the co2 case reuses it to show that a choice for one key
// does not affect another.
const util::Value CHOOSE_B = {{"temperature", {{"mode", "item"}, {"device_id", "dev"}, {"item_id", "b"}}}};

INSTANTIATE_TEST_SUITE_P(Cases, ComputeRoomProperty,
    ::testing::Values(ComputeCase{"mean_to_one_decimal", "temperature", 21.0, 22.5, nullptr, "21.8"},
        ComputeCase{"mean_to_even_integer", "co2", 400, 405, nullptr, "402"},
        ComputeCase{"zero_is_a_value", "temperature", 0, 10, nullptr, "5.0"},
        ComputeCase{"one_reporter", "humidity", nullptr, 40.04, nullptr, "40.0"},
        ComputeCase{"no_field", "light_level", ABSENT, ABSENT, nullptr, "null"},
        ComputeCase{"nobody_reports", "voc", nullptr, nullptr, nullptr, "null"},
        ComputeCase{"chosen_item", "temperature", 21.0, 22.5, CHOOSE_B, "22.5"},
        ComputeCase{"chosen_item_silent", "temperature", 21.0, nullptr, CHOOSE_B, "21.0"},
        ComputeCase{"chosen_item_not_member", "temperature", 21.0, 22.0,
            {{"temperature", {{"mode", "item"}, {"device_id", "dev"}, {"item_id", "zz"}}}}, "21.5"},
        ComputeCase{"mode_average", "temperature", 21.0, 22.0, {{"temperature", {{"mode", "average"}}}}, "21.5"},
        ComputeCase{"mode_case_matters", "temperature", 21.0, 22.0,
            {{"temperature", {{"mode", "Item"}, {"device_id", "dev"}, {"item_id", "b"}}}}, "21.5"},
        ComputeCase{"source_of_other_key", "co2", 400, 500, CHOOSE_B, "450"},
        ComputeCase{"not_a_reading", "occupancy", true, true, nullptr, "null"},
        ComputeCase{"unknown_key", "score", 5, 5, nullptr, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// The error leaves compute_room_property instead of the bad item being skipped. The service's
// listing relies on catching it, which is why one bad field empties its readings.
TEST(ComputeRoomPropertyErrors, a_reading_that_is_no_number_fails)
{
    data::Room room;
    data::RoomMembership member;
    member.device_id = "dev";
    member.item_id = "a";
    auto item = std::make_shared<ScriptedItem>("a", "dev", "a");
    item->fields["co2"] = "lots";
    EXPECT_THROW(compute_room_property(room, "co2", {member}, {{{"dev", "a"}, item}}), util::ValueError);
}

TEST(ItemOffersProperty, a_value_or_a_declared_trigger)
{
    ScriptedItem item("a", "dev", "a");
    // One field per case: humidity 0 is a value, co2 null is not, and voc is null but declared as
    // a trigger below. pm25 is absent altogether.
    item.fields = {{"humidity", 0}, {"co2", nullptr}, {"motion", false}, {"voc", nullptr}};
    item.triggers = {"voc"};
    EXPECT_TRUE(item_offers_property(item, "humidity"));
    EXPECT_FALSE(item_offers_property(item, "co2"));
    EXPECT_TRUE(item_offers_property(item, "voc"));
    EXPECT_FALSE(item_offers_property(item, "pm25"));

    data::RoomMembership member;
    member.device_id = "dev";
    member.item_id = "a";
    const ItemCache items{{{"dev", "a"}, std::make_shared<ScriptedItem>(item)}};
    // The false motion is not in the set, since occupancy is judged separately by
    // room_has_live_occupancy.
    EXPECT_EQ(live_sensor_properties({member}, items), (std::set<std::string>{"humidity", "voc"}));
}

TEST(LiveOccupancy, once_motion_was_reported_true_or_false)
{
    data::RoomMembership member;
    member.device_id = "dev";
    member.item_id = "m";
    // What matters is whether motion was reported, not what it says: null is not live, while false
    // and true both are.
    for (const auto& [motion, live] : {std::pair{util::Value(nullptr), false}, {util::Value(false), true},
             {util::Value(true), true}}) {
        auto item = std::make_shared<ScriptedItem>("m", "dev", "m");
        item->fields["motion"] = motion;
        const ItemCache items{{{"dev", "m"}, item}};
        EXPECT_EQ(room_has_live_occupancy({member}, items), live) << text(motion);
        EXPECT_TRUE(live_sensor_properties({member}, items).empty());
    }
    // A member whose item could not be found has a null cache entry, which must count as not live.
    EXPECT_FALSE(room_has_live_occupancy({member}, {{{"dev", "m"}, nullptr}}));
}

// Null, false, 0 and the empty string all give empty text, so a caller can't tell them apart
// afterwards. Other values keep their text unchanged: surrounding spaces are not trimmed, and true
// becomes "True" with a capital, unlike its JSON form.
TEST(TextArguments, falsy_values_are_empty_and_others_their_text)
{
    EXPECT_EQ(text_of(nullptr), "");
    EXPECT_EQ(text_of(false), "");
    EXPECT_EQ(text_of(0), "");
    EXPECT_EQ(text_of(""), "");
    EXPECT_EQ(text_of(" x "), " x ");
    EXPECT_EQ(text_of(12), "12");
    EXPECT_EQ(text_of(true), "True");
}

// ---- with a database and a state manager -------------------------------------

class RoomPropertiesTest : public RoomsTest {};

TEST_F(RoomPropertiesTest, provisioning_creates_seven_states_once)
{
    const auto queued = m_bus->queue_size();
    const auto room = make_room("Kitchen");
    // Called twice to show that it can be repeated: the second call finds the existing links and
    // adds neither states nor links.
    provision_room_state_slots(room, *m_states);
    provision_room_state_slots(room, *m_states);

    std::string rows;
    for (const auto& state : m_states->list_states())
        rows += state->name + "|" + std::string(states::to_string(state->state_type)) + "|" + state->group + "|"
            + (state->readonly ? "ro" : "rw") + "|" + text(state->value) + "\n";
    // Occupancy differs from the six readings: it has its own group, can be written, and starts as
    // false instead of null.
    EXPECT_EQ(rows,
        "Kitchen Temperature|float|Rooms|ro|null\n"
        "Kitchen Humidity|float|Rooms|ro|null\n"
        "Kitchen CO\u2082|int|Rooms|ro|null\n"
        "Kitchen PM2.5|int|Rooms|ro|null\n"
        "Kitchen VOC|int|Rooms|ro|null\n"
        "Kitchen Light level|int|Rooms|ro|null\n"
        "Kitchen Occupancy|bool|Occupancy|rw|false\n");
    EXPECT_EQ(data::RoomPropertyState::for_room(room.id).size(), 7u);
    EXPECT_EQ(m_bus->queue_size(), queued); // creating states announces nothing
}

// State names collide regardless of case. A taken name is retried once with the first eight
// characters of the room id in brackets, which works for temperature. For humidity both forms are
// taken beforehand, so that property gets no state or link and a log entry is written, while the
// other six are still provisioned.
TEST_F(RoomPropertiesTest, taken_names_get_the_room_id_or_are_skipped)
{
    const auto room = make_room("Kitchen");
    const std::string suffixed = "Kitchen Humidity (" + room.id.substr(0, 8) + ")";
    m_states->create_state("kitchen temperature", states::StateType::FLOAT, nullptr);
    m_states->create_state("KITCHEN HUMIDITY", states::StateType::FLOAT, nullptr);
    m_states->create_state(suffixed, states::StateType::FLOAT, nullptr);

    provision_room_state_slots(room, *m_states);

    EXPECT_EQ(m_states->get_state(*room.state_id_for_property("temperature"))->name,
        "Kitchen Temperature (" + room.id.substr(0, 8) + ")");
    // Code that looks up a property's state must therefore cope with an empty result even for a
    // provisioned room.
    EXPECT_FALSE(room.state_id_for_property("humidity"));
    EXPECT_EQ(data::RoomPropertyState::for_room(room.id).size(), 6u);
    EXPECT_TRUE(rooms::testing::room_log()->contains("Failed to create state 'Kitchen Humidity' for room " + room.id));
}

TEST_F(RoomPropertiesTest, sync_writes_changed_readings_only)
{
    auto room = make_room("Kitchen");
    provision_room_state_slots(room, *m_states);
    m_device->add_item("a", "A", {{"temperature", 21.0}, {"co2", 400}});
    m_device->add_item("b", "B", {{"temperature", 22.5}, {"co2", 405}});
    place(room, "dev", "a", 0);
    place(room, "dev", "b", 1);
    const auto queued = m_bus->queue_size();

    // Two announcements for seven states: temperature becomes 21.8 (from 21.75) and co2 402 (from
    // 402.5). The other readings are computed as null, which their states already hold, so they
    // are not written.
    sync_room_property_states(room, *m_states, m_devices.get());
    EXPECT_EQ(text(state_value(room.state_id_for_property("temperature"))), "21.8");
    EXPECT_EQ(text(state_value(room.state_id_for_property("co2"))), "402");
    EXPECT_EQ(m_bus->queue_size(), queued + 2);

    sync_room_property_states(room, *m_states, m_devices.get()); // readings steady: nothing written
    EXPECT_EQ(m_bus->queue_size(), queued + 2);

    // Once both reporters fall silent the old reading must not linger: the state goes back to
    // null, which counts as one more change.
    m_device->set_field("a", "temperature", nullptr);
    m_device->set_field("b", "temperature", nullptr);
    sync_room_property_states(room, *m_states, m_devices.get());
    EXPECT_EQ(text(state_value(room.state_id_for_property("temperature"))), "null");
    EXPECT_EQ(m_bus->queue_size(), queued + 3);

    sync_room_property_states(room, *m_states, nullptr); // no registry: every reading is none
    EXPECT_EQ(text(state_value(room.state_id_for_property("co2"))), "null");
    // Sync leaves occupancy alone; if it were treated as a reading, it would be null here too.
    EXPECT_EQ(text(state_value(room.state_id_for_property("occupancy"))), "false");
}

TEST_F(RoomPropertiesTest, lookups_between_room_properties_and_states)
{
    const auto room = make_room("Hall");
    provision_room_state_slots(room, *m_states);
    const auto occupancy = room.state_id_for_property("occupancy");

    // The property key is checked before the room id is parsed, so an unknown key gives an empty
    // result even with a malformed id. With a known key, the same id throws.
    EXPECT_FALSE(resolve_room_property_state_id("not-a-uuid", "score")); // no store read for a bad key
    EXPECT_EQ(resolve_room_property_state_id(room.id, "occupancy"), occupancy);
    EXPECT_THROW(resolve_room_property_state_id("not-a-uuid", "occupancy"), util::UuidError);

    EXPECT_EQ(room_property_for_state_id(*occupancy), std::make_pair(room.id, std::string("occupancy")));
    const auto other = m_states->create_state("Other", states::StateType::INT, 1);
    // A state that belongs to no room gives an empty result, not an error.
    EXPECT_FALSE(room_property_for_state_id(other->id));

    data::Room::remove(room.id);
    // Removing the room also ends the lookup from its id to the state.
    EXPECT_FALSE(resolve_room_property_state_id(room.id, "occupancy"));
}

TEST_F(RoomPropertiesTest, links_follow_the_dashboard_then_the_rest)
{
    auto room = make_room("Hall");
    provision_room_state_slots(room, *m_states);
    // Changed in memory only and not saved, so the order has to come from the room object passed
    // in. Known keys come first in dashboard order and the unknown one is skipped without leaving
    // a gap.
    room.dashboard_properties = {"co2", "bogus", "temperature"};

    std::vector<std::string> keys;
    for (const auto& [key, link] : iter_room_property_links(room))
        keys.push_back(key);
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys[0], "co2");
    EXPECT_EQ(keys[1], "temperature");
    // Compared as a set because the order of the links after the dashboard keys is not part of
    // what is promised.
    EXPECT_EQ(std::set<std::string>(keys.begin() + 2, keys.end()),
        (std::set<std::string>{"humidity", "pm25", "voc", "light_level", "occupancy"}));
}

TEST_F(RoomPropertiesTest, membership_context_groups_rooms_and_finds_items)
{
    const auto a = make_room("A");
    const auto b = make_room("B");
    m_device->add_item("s1", "S1", {{"motion", true}});
    // Covers three outcomes: an item that is found, an unknown item on a known device, and an
    // unknown device. Room b keeps both memberships although neither item can be found.
    place(a, "dev", "s1", 0);
    place(b, "dev", "missing", 0);
    place(b, "nodevice", "x", 1);

    const auto context = load_membership_context(m_devices.get());
    EXPECT_EQ(context.members_of(a.id).size(), 1u);
    EXPECT_EQ(context.members_of(b.id).size(), 2u);
    EXPECT_TRUE(context.members_of("nope").empty());
    EXPECT_TRUE(room_has_live_occupancy(context.members_of(a.id), context.items));
    EXPECT_FALSE(room_has_live_occupancy(context.members_of(b.id), context.items));
    // Items that can't be found still get an entry, holding a null pointer, so code that reads the
    // cache must check the pointer as well as the key.
    EXPECT_EQ(context.items.size(), 3u);
    EXPECT_FALSE(context.items.at({"nodevice", "x"}));

    // Without a registry no entries are made at all, so a lookup with at() would throw rather than
    // return null.
    EXPECT_TRUE(load_membership_context(nullptr).items.empty());
    EXPECT_EQ(device_manager_or_none(nullptr), nullptr); // no process registry in tests
    EXPECT_EQ(device_manager_or_none(m_devices.get()), m_devices.get());
}

} // namespace
