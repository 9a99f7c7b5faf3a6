#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "data/database.h"
#include "data/state_record.h"
#include "rooms/room_service.h"
#include "rooms/rooms_fixture.h"
#include "util/uuid.h"

using namespace corvanta;
using namespace corvanta::rooms;
using corvanta::rooms::testing::FakeTimerService;
using corvanta::rooms::testing::RoomsTest;
using corvanta::rooms::testing::text;

namespace {

class RoomEditsTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        m_service = std::make_unique<RoomService>(*this, &m_timers);
    }

    std::string create(const std::string& name)
    {
        return m_service->create_room(name)["room"]["id"].get<std::string>();
    }

    std::vector<std::int64_t> sort_orders()
    {
        std::vector<std::int64_t> orders;
        for (const auto& room : data::Room::all())
            orders.push_back(room.sort_order);
        return orders;
    }

    // item id -> (room id, place)
    std::map<std::string, std::pair<std::string, std::int64_t>> places()
    {
        std::map<std::string, std::pair<std::string, std::int64_t>> result;
        for (const auto& m : data::RoomMembership::all())
            result[m.item_id] = {m.room_id, m.sort_order};
        return result;
    }

    FakeTimerService m_timers;
};

// One call and the reply it must give; "{room}" in the reply stands for the
// id of the room "Kitchen" that every case starts with, "{none}" for an id of
// no room.
struct ReplyCase {
    const char* name;
    std::function<util::Value(RoomService&, const std::string& room, const std::string& none)> call;
    const char* reply;
};

class RoomEditReplies : public RoomEditsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RoomEditReplies, answer_as_the_page_expects)
{
    const std::string room = create("Kitchen");
    const std::string none = util::new_uuid_str();
    std::string expected = GetParam().reply;
    for (const auto& [mark, id] : {std::pair{std::string("{room}"), room}, std::pair{std::string("{none}"), none}}) {
        for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
            expected.replace(at, mark.size(), id);
    }
    EXPECT_EQ(text(GetParam().call(*m_service, room, none)), expected);
}

const char* NOT_FOUND = R"({"success": false, "error_code": "room_not_found", "error": "Room not found"})";
const char* BAD_TIMEOUT = R"({"success": false, "error_code": "invalid_timeout", "error": "Timeout must be 1-60"})";
const char* BAD_UUID = R"({"success": false, "error": "badly formed hexadecimal UUID string"})";

INSTANTIATE_TEST_SUITE_P(Cases, RoomEditReplies,
    ::testing::Values(
        ReplyCase{"create_trimmed", [](auto& s, auto&, auto&) { auto r = s.create_room("  Den \t"); r["room"].erase("id"); return r; },
            R"({"success": true, "room": {"name": "Den", "sort_order": 2, "dashboard_properties": [], )"
            R"("property_sources": {}, "occupancy_timeout_minutes": 10}})"},
        ReplyCase{"create_taken_ignoring_case", [](auto& s, auto&, auto&) { return s.create_room(" kITCHEN "); },
            R"({"success": false, "error_code": "room_name_exists", "params": {"name": "kITCHEN"}, )"
            R"("error": "A room named 'kITCHEN' already exists"})"},
        ReplyCase{"create_blank", [](auto& s, auto&, auto&) { return s.create_room("   "); },
            R"({"success": false, "error_code": "room_name_required", "error": "Name is required"})"},
        ReplyCase{"create_null", [](auto& s, auto&, auto&) { return s.create_room(nullptr); },
            R"({"success": false, "error_code": "room_name_required", "error": "Name is required"})"},
        ReplyCase{"timeout_60", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, 60); },
            R"({"success": true, "occupancy_timeout_minutes": 60})"},
        ReplyCase{"timeout_text", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, " 15 "); },
            R"({"success": true, "occupancy_timeout_minutes": 15})"},
        ReplyCase{"timeout_truncated", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, 12.9); },
            R"({"success": true, "occupancy_timeout_minutes": 12})"},
        ReplyCase{"timeout_1", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, "1"); },
            R"({"success": true, "occupancy_timeout_minutes": 1})"},
        ReplyCase{"timeout_0", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, 0); }, BAD_TIMEOUT},
        ReplyCase{"timeout_61", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, 61); }, BAD_TIMEOUT},
        ReplyCase{"timeout_letters", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, "ten"); }, BAD_TIMEOUT},
        ReplyCase{"timeout_decimal_text", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, "15.5"); }, BAD_TIMEOUT},
        ReplyCase{"timeout_null", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, nullptr); }, BAD_TIMEOUT},
        ReplyCase{"timeout_list", [](auto& s, auto& r, auto&) { return s.set_room_occupancy_timeout(r, util::Value::array()); }, BAD_TIMEOUT},
        ReplyCase{"timeout_bad_for_no_room", [](auto& s, auto&, auto& n) { return s.set_room_occupancy_timeout(n, 0); }, BAD_TIMEOUT},
        ReplyCase{"timeout_no_room", [](auto& s, auto&, auto& n) { return s.set_room_occupancy_timeout(n, 5); }, NOT_FOUND},
        ReplyCase{"timeout_bad_room_id", [](auto& s, auto&, auto&) { return s.set_room_occupancy_timeout("x", 5); }, BAD_UUID},
        ReplyCase{"dashboard_filtered", [](auto& s, auto& r, auto&) {
                      return s.set_room_dashboard_properties(r, {"co2", "bogus", "co2", 7, "temperature"}); },
            R"({"success": true, "dashboard_properties": ["co2", "temperature"]})"},
        ReplyCase{"dashboard_empty", [](auto& s, auto& r, auto&) { return s.set_room_dashboard_properties(r, util::Value::array()); },
            R"({"success": true, "dashboard_properties": []})"},
        ReplyCase{"dashboard_not_list_before_room", [](auto& s, auto&, auto& n) { return s.set_room_dashboard_properties(n, "co2"); },
            R"({"success": false, "error": "properties must be a list"})"},
        ReplyCase{"dashboard_no_room", [](auto& s, auto&, auto& n) { return s.set_room_dashboard_properties(n, {"co2"}); }, NOT_FOUND},
        ReplyCase{"source_occupancy", [](auto& s, auto& r, auto&) {
                      return s.set_room_property_source(r, "occupancy", {{"mode", "average"}}); },
            R"({"success": false, "error": "invalid property"})"},
        ReplyCase{"source_not_mapping", [](auto& s, auto& r, auto&) { return s.set_room_property_source(r, "co2", "average"); },
            R"({"success": false, "error": "source must be an object"})"},
        ReplyCase{"source_mode_case", [](auto& s, auto& r, auto&) { return s.set_room_property_source(r, "co2", {{"mode", "Average"}}); },
            R"({"success": false, "error": "mode must be average or item"})"},
        ReplyCase{"source_blank_device", [](auto& s, auto& r, auto&) {
                      return s.set_room_property_source(r, "co2", {{"mode", "item"}, {"device_id", "  "}, {"item_id", "a"}}); },
            R"({"success": false, "error": "device_id and item_id required"})"},
        ReplyCase{"source_average_extra_dropped", [](auto& s, auto& r, auto&) {
                      return s.set_room_property_source(r, "co2", {{"mode", "average"}, {"device_id", "d"}}); },
            R"({"success": true, "property_sources": {"co2": {"mode": "average"}}})"},
        ReplyCase{"source_kept_beside_others", [](auto& s, auto& r, auto&) {
                      s.set_room_property_source(r, "temperature", {{"item_id", " a "}, {"device_id", " d "}, {"mode", "item"}});
                      return s.set_room_property_source(r, "co2", {{"mode", "average"}}); },
            R"({"success": true, "property_sources": {"temperature": {"mode": "item", "device_id": "d", "item_id": "a"}, )"
            R"("co2": {"mode": "average"}}})"},
        ReplyCase{"source_no_room", [](auto& s, auto&, auto& n) { return s.set_room_property_source(n, "co2", {{"mode", "average"}}); }, NOT_FOUND},
        ReplyCase{"reorder_not_list", [](auto& s, auto&, auto&) { return s.reorder_rooms("x"); },
            R"({"success": false, "error": "ordered_ids must be a list"})"},
        ReplyCase{"reorder_upper_case", [](auto& s, auto& r, auto&) {
                      std::string upper = r;
                      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      return s.reorder_rooms(util::Value::array({upper})); },
            R"({"success": false, "error": "ordered_ids must include every room exactly once"})"},
        ReplyCase{"reorder_extra", [](auto& s, auto& r, auto& n) { return s.reorder_rooms({r, n}); },
            R"({"success": false, "error": "ordered_ids must include every room exactly once"})"},
        ReplyCase{"reorder_ok", [](auto& s, auto& r, auto&) { return s.reorder_rooms(util::Value::array({r})); },
            R"({"success": true, "rooms": [{"id": "{room}", "name": "Kitchen", "sort_order": 0, "dashboard_properties": [], )"
            R"("property_sources": {}, "occupancy_timeout_minutes": 10}]})"},
        ReplyCase{"assign_blank_ids", [](auto& s, auto& r, auto&) { return s.assign_item_to_room(" ", "a", r); },
            R"({"success": false, "error": "device_id and item_id are required"})"},
        ReplyCase{"assign_out_of_no_room", [](auto& s, auto&, auto&) { return s.assign_item_to_room("dev", "a", ""); },
            R"({"success": true, "room_id": null})"},
        ReplyCase{"assign_no_room", [](auto& s, auto&, auto& n) { return s.assign_item_to_room("dev", "a", n); }, NOT_FOUND},
        ReplyCase{"assign_blank_room_id", [](auto& s, auto&, auto&) { return s.assign_item_to_room("dev", "a", "  "); }, BAD_UUID},
        ReplyCase{"assign_ok", [](auto& s, auto& r, auto&) { return s.assign_item_to_room(" dev ", "a", r); },
            R"({"success": true, "room_id": "{room}"})"},
        ReplyCase{"reorder_items_no_room_first", [](auto& s, auto&, auto& n) { return s.reorder_room_items(n, "x"); }, NOT_FOUND},
        ReplyCase{"reorder_items_not_list", [](auto& s, auto& r, auto&) { return s.reorder_room_items(r, "x"); },
            R"({"success": false, "error": "ordered_items must be a list"})"},
        ReplyCase{"delete_no_room", [](auto& s, auto&, auto& n) { return s.delete_room(n); }, NOT_FOUND},
        ReplyCase{"delete_ok", [](auto& s, auto& r, auto&) { return s.delete_room(r); }, R"({"success": true})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomEditsTest, sort_orders_of_new_and_reordered_rooms)
{
    const auto a = create("A");
    EXPECT_EQ(sort_orders(), (std::vector<std::int64_t>{1}));
    const auto b = create("B");
    const auto c = create("C");
    EXPECT_EQ(text(m_service->reorder_rooms({c, a, c})),
        R"({"success": false, "error": "ordered_ids must include every room exactly once"})");
    EXPECT_EQ(sort_orders(), (std::vector<std::int64_t>{1, 2, 3}));

    const auto reply = m_service->reorder_rooms({c, a, b});
    ASSERT_TRUE(reply["success"].get<bool>());
    EXPECT_EQ(reply["rooms"][0]["id"], c);
    EXPECT_EQ(reply["rooms"][0]["sort_order"], 0);
    create("D");
    std::vector<std::string> names;
    for (const auto& room : data::Room::all())
        names.push_back(room.name + std::to_string(room.sort_order));
    EXPECT_EQ(names, (std::vector<std::string>{"C0", "A1", "B2", "D3"}));
}

TEST_F(RoomEditsTest, a_new_room_gets_its_seven_states)
{
    const auto id = create("Hall");
    const auto room = *data::Room::find(id);
    EXPECT_EQ(data::RoomPropertyState::for_room(id).size(), 7u);
    EXPECT_EQ(text(room.dashboard_properties), "[]");
    EXPECT_TRUE(m_states->get_state(*room.state_id_for_property("occupancy")));
}

TEST_F(RoomEditsTest, items_move_to_the_end_of_their_new_room_and_resync_both)
{
    const auto a = create("A");
    const auto b = create("B");
    m_device->add_item("x", "X", {{"temperature", 20.0}});
    m_device->add_item("y", "Y", {{"temperature", 22.0}});
    m_device->add_item("z", "Z", {});
    for (const char* item : {"x", "y", "z"})
        m_service->assign_item_to_room("dev", item, a);
    EXPECT_EQ(places()["z"], std::make_pair(a, std::int64_t{2}));

    m_service->assign_item_to_room("dev", "x", a); // again into its own room: moves last
    EXPECT_EQ(places()["x"], std::make_pair(a, std::int64_t{3}));

    const auto temperature_a = *data::Room::find(a)->state_id_for_property("temperature");
    const auto temperature_b = *data::Room::find(b)->state_id_for_property("temperature");
    EXPECT_EQ(text(state_value(temperature_a)), "21.0");
    m_service->assign_item_to_room("dev", "y", b);
    EXPECT_EQ(places()["y"], std::make_pair(b, std::int64_t{0}));
    EXPECT_EQ(places()["z"], std::make_pair(a, std::int64_t{2})); // the gap stays
    EXPECT_EQ(text(state_value(temperature_a)), "20.0");
    EXPECT_EQ(text(state_value(temperature_b)), "22.0");

    EXPECT_EQ(text(m_service->assign_item_to_room("dev", "y", util::new_uuid_str())),
        R"({"success": false, "error_code": "room_not_found", "error": "Room not found"})");
    EXPECT_EQ(places()["y"], std::make_pair(b, std::int64_t{0}));

    EXPECT_EQ(text(m_service->assign_item_to_room("dev", "y", nullptr)), R"({"success": true, "room_id": null})");
    EXPECT_FALSE(places().count("y"));
    EXPECT_EQ(text(state_value(temperature_b)), "null");
}

TEST_F(RoomEditsTest, reordering_items_counts_every_entry_as_a_position)
{
    const auto a = create("A");
    const auto b = create("B");
    for (const char* item : {"x", "y", "z"})
        m_service->assign_item_to_room("dev", item, a);
    m_service->assign_item_to_room("dev", "w", b);

    const util::Value order = {"not a mapping", {{"device_id", "dev"}, {"item_id", " z "}},
        {{"device_id", "dev"}}, {{"device_id", "dev"}, {"item_id", "w"}}, {{"device_id", "dev"}, {"item_id", "x"}},
        {{"device_id", "dev"}, {"item_id", "z"}}};
    EXPECT_EQ(text(m_service->reorder_room_items(a, order)), R"({"success": true})");
    const auto now = places();
    EXPECT_EQ(now.at("z").second, 5); // named twice: the later place
    EXPECT_EQ(now.at("x").second, 4);
    EXPECT_EQ(now.at("y").second, 1); // not named: unchanged
    EXPECT_EQ(now.at("w"), std::make_pair(b, std::int64_t{0})); // another room's item: untouched
}

TEST_F(RoomEditsTest, deleting_a_room_removes_members_links_and_states)
{
    const auto id = create("Hall");
    create("Other");
    m_service->assign_item_to_room("dev", "x", id);
    std::vector<std::string> state_ids;
    for (const auto& link : data::RoomPropertyState::for_room(id))
        state_ids.push_back(link.state_id);
    ASSERT_EQ(state_ids.size(), 7u);

    EXPECT_EQ(text(m_service->delete_room(id)), R"({"success": true})");
    EXPECT_TRUE(data::RoomMembership::all().empty());
    EXPECT_TRUE(data::RoomPropertyState::for_room(id).empty());
    EXPECT_TRUE(data::State::find_many(state_ids).empty());
    for (const auto& state_id : state_ids)
        EXPECT_FALSE(m_states->get_state(state_id));
    EXPECT_EQ(m_states->list_states().size(), 7u); // the other room's
    EXPECT_EQ(text(m_service->delete_room(id)),
        R"({"success": false, "error_code": "room_not_found", "error": "Room not found"})");
}

TEST_F(RoomEditsTest, unexpected_failures_are_logged_under_the_operation)
{
    const auto reply = m_service->delete_room("not-a-room-id");
    EXPECT_EQ(text(reply), R"({"success": false, "error": "badly formed hexadecimal UUID string"})");
    EXPECT_TRUE(rooms::testing::room_log()->contains("Failed to delete room: badly formed hexadecimal UUID string"));
}

TEST_F(RoomEditsTest, concurrent_creations_never_share_a_name_or_a_sort_order)
{
    constexpr int THREADS = 8;
    std::vector<util::Value> same(THREADS);
    std::vector<util::Value> distinct(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            same[static_cast<std::size_t>(i)] = m_service->create_room("Office");
            distinct[static_cast<std::size_t>(i)] = m_service->create_room("Room " + std::to_string(i));
            data::close_connection();
        });
    }
    for (auto& thread : threads)
        thread.join();

    int created = 0;
    for (const auto& reply : same) {
        if (reply["success"].get<bool>())
            ++created;
        else
            EXPECT_EQ(reply["error_code"], "room_name_exists");
    }
    EXPECT_EQ(created, 1);
    for (const auto& reply : distinct)
        EXPECT_TRUE(reply["success"].get<bool>()) << text(reply);

    const auto orders = sort_orders();
    EXPECT_EQ(orders.size(), static_cast<std::size_t>(THREADS + 1));
    EXPECT_EQ(std::set<std::int64_t>(orders.begin(), orders.end()).size(), orders.size());
    EXPECT_EQ(m_states->list_states().size(), static_cast<std::size_t>(7 * (THREADS + 1)));
}

// ---- failures part-way through an edit -------------------------------------

// A database fault injected with a trigger that refuses one kind of row change.
struct FaultCase {
    const char* name;
    const char* trigger; // "<BEFORE|AFTER> <INSERT|DELETE> ON <table> [WHEN …]"
    bool deleting;       // delete the room "Hall" (else create it)
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class RoomEditFaults : public RoomEditsTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Every stored row and every held state record the two edits touch.
    std::string world() const
    {
        util::Value rooms = util::Value::array();
        for (const auto& room : data::Room::all())
            rooms.push_back(room.name + " " + room.id);
        util::Value members = util::Value::array();
        for (const auto& membership : data::RoomMembership::all())
            members.push_back(membership.str());
        std::set<std::string> links;
        for (const auto& link : data::RoomPropertyState::all())
            links.insert(link.str() + " " + link.state_id);
        std::set<std::string> stored;
        for (const auto& state : data::State::all())
            stored.insert(state.name + " " + state.id);
        std::set<std::string> held;
        for (const auto& state : m_states->list_states())
            held.insert(state->name + " " + state->id);
        return text({{"rooms", rooms}, {"members", members}, {"links", links}, {"stored", stored}, {"held", held}});
    }

    util::Value run(const std::string& hall)
    {
        return GetParam().deleting ? m_service->delete_room(hall) : m_service->create_room("Hall");
    }
};

TEST_P(RoomEditFaults, leave_nothing_half_done_and_answer_the_failure)
{
    create("Other");
    m_service->assign_item_to_room("dev", "lamp", create("Other 2"));
    std::string hall;
    if (GetParam().deleting) {
        hall = create("Hall");
        m_service->assign_item_to_room("dev", "x", hall);
    }
    data::connection().exec(std::string("CREATE TRIGGER injected_fault ") + GetParam().trigger
        + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    const std::string before = world();
    rooms::testing::room_log()->clear();

    EXPECT_EQ(text(run(hall)), R"({"success": false, "error": "injected fault"})");
    EXPECT_EQ(world(), before);
    EXPECT_TRUE(rooms::testing::room_log()->contains(GetParam().deleting ? "Failed to delete room" : "Failed to create room"));

    // Nothing left behind stands in the way of the same edit once the fault is gone.
    data::connection().exec("DROP TRIGGER injected_fault");
    const util::Value reply = run(hall);
    ASSERT_EQ(reply["success"], true) << text(reply);
    if (GetParam().deleting) {
        EXPECT_FALSE(data::Room::exists(hall));
        EXPECT_TRUE(data::RoomMembership::for_room(hall).empty());
    } else {
        EXPECT_EQ(data::RoomPropertyState::for_room(reply["room"]["id"].get<std::string>()).size(), 7u);
    }
    EXPECT_EQ(data::State::all().size(), m_states->list_states().size());
    EXPECT_EQ(data::RoomPropertyState::all().size(), m_states->list_states().size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomEditFaults,
    ::testing::Values(
        FaultCase{"create_room_row", R"(BEFORE INSERT ON "baseapp_room")", false},
        FaultCase{"create_third_state", R"(BEFORE INSERT ON "baseapp_state" WHEN )"
            R"((SELECT COUNT(*) FROM "baseapp_state") >= 16)", false},
        FaultCase{"create_last_link",
            R"(BEFORE INSERT ON "baseapp_roompropertystate" WHEN NEW."property_key" = 'occupancy')", false},
        FaultCase{"delete_membership", R"(BEFORE DELETE ON "baseapp_roommembership")", true},
        FaultCase{"delete_links", R"(BEFORE DELETE ON "baseapp_roompropertystate")", true},
        FaultCase{"delete_room_row", R"(BEFORE DELETE ON "baseapp_room")", true},
        FaultCase{"delete_last_state", R"(AFTER DELETE ON "baseapp_state" WHEN )"
            R"((SELECT COUNT(*) FROM "baseapp_state") = 14)", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
