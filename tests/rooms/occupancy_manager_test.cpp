#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/state_record.h"
#include "rooms/occupancy_manager.h"
#include "rooms/room_properties.h"
#include "rooms/room_service.h"
#include "rooms/rooms_fixture.h"
#include "support/gate.h"

using namespace corvanta;
using namespace corvanta::rooms;
using namespace std::chrono_literals;
using corvanta::rooms::testing::FakeTimerService;
using corvanta::rooms::testing::RoomsTest;
using corvanta::rooms::testing::text;

namespace {

TEST(OccupancyTimeout, interval_from_the_stored_minutes)
{
    struct Case {
        std::int64_t minutes;
        std::chrono::seconds interval;
    };
    for (const Case& c : {Case{10, 600s}, Case{1, 60s}, Case{60, 3600s}, Case{0, 600s}, Case{-3, 60s}})
        EXPECT_EQ(OccupancyManager::timeout_interval(c.minutes), c.interval) << c.minutes;
}

class OccupancyTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        m_device->add_item("motion", "Hall sensor", {{"motion", nullptr}, {"temperature", 20.0}});
        m_device->add_item("other", "Elsewhere", {{"motion", nullptr}});
    }

    // Builds the service (which starts the occupancy manager), a room "Hall"
    // holding the motion sensor, and starts dispatch with a recorder of the
    // occupancy state's changes behind the manager's handlers.
    void start(std::int64_t timeout_minutes = 10)
    {
        m_service = std::make_unique<RoomService>(*this, &m_timers);
        const auto created = m_service->create_room("Hall");
        ASSERT_TRUE(created["success"].get<bool>());
        m_room_id = created["room"]["id"].get<std::string>();
        m_service->set_room_occupancy_timeout(m_room_id, timeout_minutes);
        m_service->assign_item_to_room("dev", "motion", m_room_id);
        m_occupancy_id = *data::Room::find(m_room_id)->state_id_for_property("occupancy");
        record_changes();
        m_bus->start_processing();
        drain();
    }

    void record_changes()
    {
        m_bus->subscribe(events::EventType::STATE_CHANGED,
            events::EventHandler("test.recorder", [this](const events::EventPtr& event) {
                const auto& changed = std::get<events::StateChangedEvent>(*event);
                std::lock_guard lock(m_changes_mutex);
                if (changed.state_id == m_occupancy_id)
                    m_changes.push_back(text(changed.value));
            }));
    }

    void motion(std::optional<bool> value, const std::string& item_id = "motion")
    {
        events::SensorEvent event;
        event.device_id = "dev";
        event.item_id = item_id;
        event.motion = value;
        m_device->set_field(item_id, "motion", value ? util::Value(*value) : util::Value(nullptr));
        m_bus->publish(events::make_event(event));
        drain();
    }

    void advance(std::chrono::milliseconds by)
    {
        m_timers.advance(by);
        drain();
    }

    std::string occupancy() const { return text(state_value(m_occupancy_id)); }

    std::vector<std::string> changes()
    {
        std::lock_guard lock(m_changes_mutex);
        return m_changes;
    }

    // Every call of device_manager() passes this gate: a test closes it to
    // hold a handler in the middle of its work.
    devices::DeviceManager* device_manager() override
    {
        m_handler_gate.pass();
        return RoomsTest::device_manager();
    }

    FakeTimerService m_timers;
    std::string m_room_id;
    std::string m_occupancy_id;
    std::mutex m_changes_mutex;
    std::vector<std::string> m_changes;
    corvanta::testing::Gate m_handler_gate{false};
};

TEST_F(OccupancyTest, motion_occupies_the_room_until_its_timer_runs_out)
{
    start();
    motion(true);
    EXPECT_EQ(occupancy(), "true");
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{600s});
    EXPECT_EQ(m_service->occupancy().active_timers(), 1u);

    advance(599s);
    EXPECT_EQ(occupancy(), "true");
    advance(1s);
    EXPECT_EQ(occupancy(), "false");
    EXPECT_EQ(m_timers.pending(), 0u);
    EXPECT_EQ(m_service->occupancy().active_timers(), 0u);
    EXPECT_EQ(changes(), (std::vector<std::string>{"true", "false"}));
}

TEST_F(OccupancyTest, motion_in_an_occupied_room_restarts_the_countdown_silently)
{
    start();
    motion(true);
    advance(300s);
    motion(true);
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{600s});
    advance(599s);
    EXPECT_EQ(occupancy(), "true");
    advance(1s);
    EXPECT_EQ(occupancy(), "false");
    EXPECT_EQ(changes(), (std::vector<std::string>{"true", "false"}));
}

TEST_F(OccupancyTest, other_sensor_reports_leave_occupancy_alone_and_sync_readings)
{
    start();
    const auto temperature = *data::Room::find(m_room_id)->state_id_for_property("temperature");
    EXPECT_EQ(text(state_value(temperature)), "20.0");

    motion(true);
    advance(100s);
    m_device->set_field("motion", "temperature", 23.5);
    motion(false);
    EXPECT_EQ(occupancy(), "true");
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{500s});
    EXPECT_EQ(text(state_value(temperature)), "23.5");

    m_device->set_field("motion", "temperature", 24.0);
    motion(std::nullopt);
    EXPECT_EQ(text(state_value(temperature)), "24.0");
    EXPECT_EQ(changes(), std::vector<std::string>{"true"});

    motion(true, "other"); // an item in no room
    EXPECT_EQ(changes(), std::vector<std::string>{"true"});
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{500s});
}

TEST_F(OccupancyTest, writes_by_anyone_start_or_cancel_the_timer)
{
    start(1);
    // A rule sets occupancy in a room nobody moves in: it still times out.
    m_states->set_value(m_occupancy_id, true, 1);
    drain();
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{60s});
    advance(30s);
    m_states->set_value(m_occupancy_id, true, 2); // an unchanged write restarts it
    drain();
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{60s});

    for (const util::Value& value : {util::Value(false), util::Value(nullptr), util::Value(1), util::Value("yes")}) {
        m_states->set_value(m_occupancy_id, true);
        drain();
        ASSERT_EQ(m_timers.pending(), 1u);
        m_states->set_value(m_occupancy_id, value);
        drain();
        EXPECT_EQ(m_timers.pending(), 0u) << text(value);
    }
    advance(3600s);
    EXPECT_EQ(occupancy(), "\"yes\""); // no expiry wrote false
}

TEST_F(OccupancyTest, a_change_past_the_chain_limit_leaves_the_timer_alone)
{
    start();
    motion(true);
    advance(100s);
    m_states->set_value(m_occupancy_id, false, states::MAX_STATE_CHAIN_DEPTH);
    drain();
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{500s});
}

TEST_F(OccupancyTest, a_new_timeout_applies_from_the_next_arming)
{
    start(10);
    motion(true);
    m_service->set_room_occupancy_timeout(m_room_id, 2);
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{600s});
    motion(true);
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{120s});
}

TEST_F(OccupancyTest, a_room_deleted_while_its_timer_runs_is_left_alone)
{
    start();
    motion(true);
    ASSERT_TRUE(m_service->delete_room(m_room_id)["success"].get<bool>());
    rooms::testing::room_log()->clear();
    advance(600s);
    EXPECT_EQ(changes(), std::vector<std::string>{"true"});
    EXPECT_TRUE(rooms::testing::room_log()->lines().empty());
}

TEST_F(OccupancyTest, a_timer_that_fired_as_the_room_was_rearmed_does_nothing)
{
    start();
    motion(true);
    // The timer runs out, but its callback has not run yet when fresh motion re-arms the room.
    auto fired = m_timers.take_due(600s);
    ASSERT_EQ(fired.size(), 1u);
    motion(true);
    fired.front()();
    drain();
    EXPECT_EQ(occupancy(), "true");
    EXPECT_EQ(m_service->occupancy().active_timers(), 1u);
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{600s});

    advance(600s);
    EXPECT_EQ(occupancy(), "false");
    EXPECT_EQ(changes(), (std::vector<std::string>{"true", "false"}));
}

TEST_F(OccupancyTest, an_expiry_racing_fresh_motion_never_leaves_the_room_unoccupied)
{
    start();
    motion(true);
    for (int round = 0; round < 40; ++round) {
        auto fired = m_timers.take_due(600s);
        ASSERT_EQ(fired.size(), 1u) << "round " << round;
        std::thread timer_thread([&] { fired.front()(); });
        events::SensorEvent event;
        event.device_id = "dev";
        event.item_id = "motion";
        event.motion = true;
        m_bus->publish(events::make_event(event));
        timer_thread.join();
        drain();
        ASSERT_EQ(occupancy(), "true") << "round " << round;
        ASSERT_EQ(m_timers.pending(), 1u) << "round " << round;
        ASSERT_EQ(m_service->occupancy().active_timers(), 1u);
    }
}

TEST_F(OccupancyTest, construction_provisions_rooms_and_restarts_occupied_timers)
{
    // A room stored before the start, occupied when the program stopped.
    auto room = make_room("Den");
    room.occupancy_timeout_minutes = 5;
    room.save();
    provision_room_state_slots(room, *m_states);
    m_states->set_value(*room.state_id_for_property("occupancy"), true);
    // And one whose states were never made, with a member reporting a reading.
    const auto bare = make_room("Bare");
    place(bare, "dev", "motion");
    const auto queued = m_bus->queue_size();

    m_service = std::make_unique<RoomService>(*this, &m_timers);
    EXPECT_EQ(m_timers.remaining(), std::vector<std::chrono::milliseconds>{300s});
    EXPECT_EQ(text(state_value(room.state_id_for_property("occupancy"))), "true");
    EXPECT_EQ(data::RoomPropertyState::for_room(bare.id).size(), 7u);
    EXPECT_EQ(text(state_value(bare.state_id_for_property("temperature"))), "20.0");
    EXPECT_EQ(m_bus->queue_size(), queued + 1); // the one reading written
}

TEST_F(OccupancyTest, a_device_list_change_syncs_every_room)
{
    start();
    const auto temperature = *data::Room::find(m_room_id)->state_id_for_property("temperature");
    m_device->set_field("motion", "temperature", 18.25);
    m_bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
    drain();
    EXPECT_EQ(text(state_value(temperature)), "18.2");
}

TEST_F(OccupancyTest, an_occupancy_state_the_store_lacks_is_logged_and_not_armed)
{
    start();
    m_states->edit_map([&](states::StateMapEdit& map) { map.erase(m_occupancy_id); });
    motion(true);
    EXPECT_TRUE(rooms::testing::room_log()->contains("Failed to set occupancy True for room " + m_room_id));
    EXPECT_EQ(m_timers.pending(), 0u);
}

TEST_F(OccupancyTest, destroying_the_service_cancels_its_timers_and_silences_fired_ones)
{
    start();
    motion(true);
    auto fired = m_timers.take_due(600s); // fired, its callback not run yet
    ASSERT_EQ(fired.size(), 1u);
    motion(true); // re-armed: a pending timer
    ASSERT_EQ(m_timers.pending(), 1u);
    m_bus->stop_processing();
    m_service.reset();
    EXPECT_EQ(m_timers.pending(), 0u);
    fired.front()(); // reaches nothing of the destroyed service
    EXPECT_EQ(occupancy(), "true");
}

TEST_F(OccupancyTest, destroying_the_service_waits_for_a_handler_under_way)
{
    start();
    rooms::testing::room_log()->clear();
    m_handler_gate.close();
    m_bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
    ASSERT_TRUE(m_handler_gate.wait_arrived());

    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
        m_service.reset();
        gone = true;
    });
    std::this_thread::sleep_for(200ms); // time for a destruction that wrongly returns
    EXPECT_FALSE(gone.load());
    m_handler_gate.open(); // the handler goes on with the rest of its work
    destroyer.join();
    drain();
    EXPECT_TRUE(rooms::testing::room_log()->lines().empty());
}

} // namespace
