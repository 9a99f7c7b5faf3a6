// The road of one bridge event: the fake bridge's event stream, the stream
// thread, the update application under the device's lock, the bus.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bus_probe.h"
#include "devices/hue_items.h"
#include "events/event_bus.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/hue_api.h"
#include "stream_test_support.h"
#include "streamed_test_device.h"

using namespace std::chrono_literals;
using namespace corvanta;
using corvanta::fakes::FakeHueBridge;

namespace {

using corvanta::testing::LAMP_RESOURCES;
using corvanta::testing::lamp_update;

// Member order matters: the probe is built on the bus and the device keeps a pointer to it, so the
// bus is declared before both and destroyed after them.
struct Road {
    FakeHueBridge bridge;
    corvanta::testing::CapturedLog log{"stream_road_test"};
    events::EventBus bus;
    std::unique_ptr<corvanta::testing::BusProbe> probe = std::make_unique<corvanta::testing::BusProbe>(bus);
    std::shared_ptr<corvanta::testing::StreamedTestDevice> device;

    Road()
    {
        // The device loads its items when it first connects, so the bridge must hold the lamp
        // before the device is made.
        bridge.set_resources(LAMP_RESOURCES);
        hue::HueApiOptions options;
        options.stream.backoff_unit = 1ms;
        auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key, log.logger, options);
        device = devices::make_device<corvanta::testing::StreamedTestDevice>(api);
        device->set_event_bus(&bus);
        // The tests push as soon as the constructor returns, so the stream has to be open by then.
        EXPECT_TRUE(bridge.wait_open_streams(1));
    }

    ~Road()
    {
        // The stream stops before the probe goes, while the bus is still there.
        device->disconnect();
        probe.reset();
    }

    bool lamp_is_on() const
    {
        return std::static_pointer_cast<const devices::HueLight>(device->get_item("lamp"))->is_on;
    }
};

} // namespace

TEST(StreamRoadTest, a_stream_event_updates_the_item_and_publishes_exactly_one_event)
{
    Road road;
    road.bridge.stream_push(lamp_update(R"("on": {"on": true})"));
    auto seen = road.probe->wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(road.lamp_is_on());
    const auto& light = std::get<events::LightEvent>(*seen[0]);
    EXPECT_EQ(light.device_id, "001788fffe0c0de1");
    EXPECT_EQ(light.item_id, "lamp");
    EXPECT_EQ(light.is_on, true);
    // The drain still counts the event already returned by wait_for, so 1 means that no second one
    // followed.
    EXPECT_EQ(road.probe->drain().size(), 1u);
}

TEST(StreamRoadTest, the_echo_of_our_own_command_publishes_nothing)
{
    Road road;
    // The lamp starts at 40, so without this write the pushed 80 would be a real change.
    road.device->cache_field("lamp", "brightness", 80.0); // as the command wrote it
    road.bridge.stream_push(lamp_update(R"("dimming": {"brightness": 80.0})"));
    // This second push is a marker. Both messages travel the same stream in order, so once its
    // event arrives the echo has been handled, and no fixed wait is needed to show silence.
    road.bridge.stream_push(lamp_update(R"("on": {"on": true})"));
    road.probe->wait_for(1);
    auto seen = road.probe->drain();
    ASSERT_EQ(seen.size(), 1u) << "the echo came first and published nothing";
    const auto& light = std::get<events::LightEvent>(*seen[0]);
    EXPECT_EQ(light.is_on, true);
    EXPECT_EQ(light.brightness, std::nullopt);
}

TEST(StreamRoadTest, a_dropped_device_stops_its_stream_and_later_events_go_nowhere)
{
    Road road;
    road.device->disconnect();
    road.bridge.stream_push(lamp_update(R"("on": {"on": true})"));
    road.bridge.stream_close();
    EXPECT_EQ(road.probe->drain().size(), 0u);
    EXPECT_FALSE(road.lamp_is_on());
    // Still the one connection from the constructor: closing the stream on the bridge's side led
    // to no reconnect.
    EXPECT_EQ(road.bridge.stream_connections(), 1);
}
