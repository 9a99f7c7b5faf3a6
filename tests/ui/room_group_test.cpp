// The room group through the page: what a page posts reaches the room service
// and its reply comes back as the page's JSON.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rooms/room_service.h"
#include "rooms/rooms_fixture.h"
#include "ui/page_api.h"
#include "util/json_text.h"

namespace corvanta::ui {
namespace {

// Drives the room calls by method name through a PageApi, with a RoomService built on the
// RoomsTest fixture behind it. call() takes the arguments as one JSON array and hands back the
// reply parsed, so the tests compare what a page would receive. The base SetUp has to come first
// because the service and the api are built from what the fixture holds. TearDown lets go of the
// api before the service and runs the base TearDown last.
class RoomGroupTest : public rooms::testing::RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        m_rooms = std::make_shared<rooms::RoomService>(*this, &m_timers);
        PageServices services;
        services.rooms = room_calls(m_rooms);
        m_api = PageApi::create(services, *m_bus);
    }

    void TearDown() override
    {
        m_api.reset();
        m_rooms.reset();
        RoomsTest::TearDown();
    }

    // Spreads the array into one value per element, so {"dev", "i1"} arrives as two arguments. A
    // refusal with "success":false is still an ok reply and passes here.
    Value call(const std::string& method, const Value& args)
    {
        const auto reply = m_api->call(method, std::vector<Value>(args.begin(), args.end()));
        EXPECT_TRUE(reply.ok) << method << ": " << reply.text;
        return util::parse_json(reply.text);
    }

    // Declared before m_rooms, so it outlives the service that was given its address.
    rooms::testing::FakeTimerService m_timers;
    std::shared_ptr<rooms::RoomService> m_rooms;
    std::shared_ptr<PageApi> m_api;
};

TEST_F(RoomGroupTest, listing_shows_property_options_only_when_asked)
{
    call("create_room", {"Kitchen"});
    EXPECT_FALSE(call("list_rooms", Value::array()).contains("property_options"));
    EXPECT_FALSE(call("list_rooms", {false}).contains("property_options"));
    EXPECT_TRUE(call("list_rooms", {true}).contains("property_options"));
    EXPECT_EQ(call("list_rooms", Value::array())["rooms"][0]["name"], "Kitchen");
}

TEST_F(RoomGroupTest, replies_of_the_room_service_come_back_unchanged)
{
    const std::string room = call("create_room", {"Kitchen"})["room"]["id"].get<std::string>();
    call("assign_item_to_room", {"dev", "i1", room});

    struct Case {
        std::string method;
        Value args;
        std::string reply;
    };
    const std::string bad_timeout = R"({"success":false,"error_code":"invalid_timeout","error":"Timeout must be 1-60"})";
    // 0 and 61 lie just outside the range and 60 on its upper edge. Leaving out the room answers a
    // null room_id, and "kitchen" clashes with the stored "Kitchen" although the letter case
    // differs.
    const Case cases[] = {
        {"set_room_occupancy_timeout", {room, 0}, bad_timeout},
        {"set_room_occupancy_timeout", {room, 61}, bad_timeout},
        {"set_room_occupancy_timeout", {room, 60}, R"({"success":true,"occupancy_timeout_minutes":60})"},
        {"assign_item_to_room", {"dev", "i1"}, R"({"success":true,"room_id":null})"},
        {"create_room", {"kitchen"},
            R"({"success":false,"error_code":"room_name_exists","params":{"name":"kitchen"},"error":"A room named 'kitchen' already exists"})"},
    };
    // Compared as compact text and not as values, so the order of the keys counts too.
    for (const auto& c : cases)
        EXPECT_EQ(util::dump_json(call(c.method, c.args), {.compact = true}), c.reply) << c.method << c.args.dump();
}

} // namespace
} // namespace corvanta::ui
