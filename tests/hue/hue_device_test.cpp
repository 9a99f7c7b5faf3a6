// The Hue device end to end: the fake bridge, the real device built by the
// real device manager from stored settings, the event bus.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bus_probe.h"
#include "core/async_loop.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/schema.h"
#include "devices/device_manager.h"
#include "devices/hue_items.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/command_queue.h"
#include "hue/discovery.h"
#include "hue/hue_device.h"
#include "stream_test_support.h"
#include "support/log_capture.h"
#include "util/json_text.h"

using namespace std::chrono_literals;
using namespace corvanta;
using corvanta::fakes::FakeHueBridge;
using corvanta::hue::HueDevice;
using corvanta::util::Value;

namespace {

// Serves both as the key under which the manager finds the device and as the id of the hub item.
constexpr const char* BRIDGE_ID = "001788fffe0c0de1";

using corvanta::testing::LAMP_RESOURCES;
using corvanta::testing::lamp_update;

// Polls, because stream events, queued commands and retries finish on other threads. The condition
// runs at least once, and the deadline is checked only after it has failed, so a condition that
// blocks can overrun the 10 seconds.
bool eventually(const std::function<bool()>& condition)
{
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A resource list of `count` lamps: device "lamp<i>" with light "l<i>".
std::string lamps(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        // The index ties the three resources of a lamp together: for 0 they are lamp0, l0 and z0.
        // A reference that did not match would cost the lamp, so the ids must change together.
        const std::string n = std::to_string(i);
        list += std::string(i ? ", " : "") + R"({"type": "device", "id": "lamp)" + n
            + R"(", "metadata": {"name": "Lamp )" + n + R"(", "archetype": "classic_bulb"}, )"
            + R"("services": [{"rid": "l)" + n + R"(", "rtype": "light"}, {"rid": "z)" + n
            + R"(", "rtype": "zigbee_connectivity"}]}, {"type": "light", "id": "l)" + n
            + R"(", "owner": {"rid": "lamp)" + n + R"(", "rtype": "device"}, "on": {"on": false}, )"
            + R"("dimming": {"brightness": 40.0}}, {"type": "zigbee_connectivity", "id": "z)" + n
            + R"(", "status": "connected"})";
    }
    return list + "]";
}

// Disconnects and connects again, both on the shared loop's own thread.
boost::asio::awaitable<bool> reconnect_on_loop(std::shared_ptr<HueDevice> device)
{
    // The returned flag lets the test confirm that both calls really ran on the loop's thread.
    device->disconnect();
    device->connect();
    co_return core::on_loop_thread();
}

// Each test gets a migrated database with stored settings that point at the fixture's own bridge,
// but no device yet. Tests either call start(), which builds through the manager, or call
// build_hue_device directly to see its exceptions.
class HueDeviceTest : public corvanta::testing::FreshDatabaseTest {
protected:
    void SetUp() override
    {
        // The base class goes first because m_dir is used below, and the migration must precede
        // loading and saving the settings.
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
        accessor = std::make_unique<devices::SettingsAccessor>();
        // Both captures are attached before any device is built, so lines logged during the build
        // are caught.
        device_log = corvanta::testing::LogCapture::attach("device_logger");
        manager_log = corvanta::testing::LogCapture::attach("device_manager");
        bridge.set_resources(LAMP_RESOURCES);
        // Keeps reconnects and retries in the millisecond range; tests that wait for several of
        // them depend on it.
        options.api.stream.backoff_unit = 1ms;
        // Held by shared pointer, so a test can inspect or change through options.pins the same
        // store the builds use.
        options.pins = std::make_shared<hue::BridgePinStore>(m_dir / "pin.json");
        builders = devices::device_builders();
        hue::register_hue_builder(builders, options);
        auto settings = data::AppSettings::load();
        settings.hue_enabled = true;
        settings.hue_ip = bridge.address();
        settings.hue_api_key = bridge.options().app_key;
        settings.save();
        // The accessor was created before the settings were saved, so it has to read them again
        // before the manager uses it.
        accessor->refresh_settings();
    }

    void TearDown() override
    {
        // The probe and the manager, with the devices it holds, go while the bus, the accessor and
        // the bridge still exist, and before the base class cleans up.
        probe.reset();
        manager.reset();
        FreshDatabaseTest::TearDown();
    }

    // Builds through the manager and waits until the bridge's stream is up.
    std::shared_ptr<HueDevice> start()
    {
        // Failures are recorded with EXPECT because gtest's ASSERT macros need a function
        // returning void. The result can therefore be null, and callers check it with ASSERT_TRUE.
        manager = std::make_unique<devices::DeviceManager>(bus, *accessor, builders);
        EXPECT_TRUE(manager->wait_for_builds(10s));
        return connected_device();
    }

    std::shared_ptr<HueDevice> connected_device()
    {
        // Null when the manager has no such device or it is of another type; the wait for the
        // connection is then skipped.
        auto device = std::dynamic_pointer_cast<HueDevice>(manager->get_device(BRIDGE_ID));
        if (device) {
            EXPECT_TRUE(eventually([&] { return device->is_connected(); }));
        }
        return device;
    }

    // Called after the device is up, since the tests count events exactly and those of the build
    // would spoil the count.
    void listen() { probe = std::make_unique<corvanta::testing::BusProbe>(bus); }

    // Pushes a brightness update of `marker` percent behind whatever was
    // pushed before and answers every item event up to and including its own.
    std::vector<events::EventPtr> events_through_marker(double marker)
    {
        // The marker works as a fence: updates are handled in order, so once its event is seen,
        // everything pushed earlier has been dealt with. That makes it possible to show that an
        // update published nothing. Use a value not yet seen in the test, or an older event could
        // end the wait early.
        bridge.stream_push(lamp_update(R"("dimming": {"brightness": )" + std::to_string(marker) + "}"));
        std::vector<events::EventPtr> seen;
        EXPECT_TRUE(eventually([&] {
            // The probe keeps its events between calls, so the list covers everything since
            // listen(). Comparing doubles exactly works because markers such as 40.5 and 41.0 have
            // exact binary forms.
            seen = probe->wait_for(0);
            return !seen.empty() && std::get<events::LightEvent>(*seen.back()).brightness == marker;
        }));
        return seen;
    }

    static bool lamp_is_on(const HueDevice& device)
    {
        // Needs the lamp to be loaded and to be a light; the cast is unchecked.
        return std::static_pointer_cast<const devices::HueLight>(device.get_item("lamp"))->is_on;
    }

    // True means that the command was accepted, not that the bridge has carried it out. The PUT is
    // sent later from the queue.
    bool run(const std::shared_ptr<HueDevice>& device, const std::string& method)
    {
        return core::run_sync(devices::run_command(device, method, "lamp", Value::object()));
    }

    // Declared first, so it is destroyed last: devices, bus and builders are gone before the
    // bridge they talk to.
    FakeHueBridge bridge;
    hue::HueDeviceOptions options;
    devices::DeviceBuilders builders;
    events::EventBus bus;
    std::unique_ptr<devices::SettingsAccessor> accessor;
    std::unique_ptr<devices::DeviceManager> manager;
    std::unique_ptr<corvanta::testing::BusProbe> probe;
    std::shared_ptr<corvanta::testing::LogCapture> device_log;
    std::shared_ptr<corvanta::testing::LogCapture> manager_log;
};

} // namespace

TEST_F(HueDeviceTest, a_build_loads_the_items_with_the_hub_last_and_lists_them)
{
    auto device = start();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), "Fake Bridge");
    std::vector<std::string> ids;
    for (const auto& item : device->get_items())
        ids.push_back(item->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"lamp", BRIDGE_ID}));
    EXPECT_TRUE(device_log->contains("Loaded 1 lights, 0 plugs, 0 sensors, 0 switches"));

    Value form = device->to_dict();
    std::vector<std::string> keys;
    for (const auto& [key, value] : form.items())
        keys.push_back(key);
    // The order of the keys is compared as well, so adding or moving a field in to_dict fails
    // here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "type", "is_connected", "lights", "plugs", "sensors",
                        "switches"}));
    EXPECT_EQ(form["type"], "hue");
    EXPECT_EQ(form["is_connected"], true);
    // The hub counts in get_items but not among the lights: two items, one light.
    ASSERT_EQ(form["lights"].size(), 1u);
    EXPECT_EQ(form["lights"][0]["id"], "lamp");
}

TEST_F(HueDeviceTest, a_stream_event_publishes_one_item_event_and_the_echo_of_a_command_none)
{
    auto device = start();
    ASSERT_TRUE(device);
    listen();

    bridge.stream_push(lamp_update(R"("on": {"on": true})"));
    auto seen = events_through_marker(40.5);
    ASSERT_EQ(seen.size(), 2u); // the change, then the marker
    EXPECT_TRUE(lamp_is_on(*device));
    const auto& light = std::get<events::LightEvent>(*seen[0]);
    EXPECT_EQ(light.device_id, BRIDGE_ID);
    EXPECT_EQ(light.item_id, "lamp");
    EXPECT_EQ(light.is_on, true);

    // Our own command: the exact PUT, the cache written at once, and the
    // bridge's confirming update publishes nothing.
    ASSERT_TRUE(run(device, "turn_off_light"));
    EXPECT_FALSE(lamp_is_on(*device));
    // The queue sends in the background, so the PUT has to be awaited before the list is read. The
    // size check below then shows that the command was sent once.
    ASSERT_TRUE(bridge.wait_for_puts(1, 10s));
    auto puts = bridge.puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path, "/clip/v2/resource/light/l1");
    EXPECT_EQ(puts[0].body, R"({"on":{"on":false}})");
    bridge.stream_push(lamp_update(R"("on": {"on": false})"));
    // The list still holds the two events from before, so the new marker makes three. Had the echo
    // been published, there would be four.
    EXPECT_EQ(events_through_marker(41.0).size(), 3u); // only the new marker
}

TEST_F(HueDeviceTest, a_failed_put_is_read_back_through_the_update_path)
{
    auto device = start();
    ASSERT_TRUE(device);
    // Only the first PUT to this light fails. The bridge pushes nothing in this test, so the
    // cached "on" can return to "off" only if the device reads the light again.
    bridge.fail_puts("/clip/v2/resource/light/l1", 1, 500, "{}");
    ASSERT_TRUE(run(device, "turn_on_light")); // queued
    // The bridge refused: the read-back restores the bridge's "off".
    EXPECT_TRUE(eventually([&] { return !lamp_is_on(*device); }));
}

TEST_F(HueDeviceTest, a_build_that_fails_after_the_stream_started_leaves_no_stream_running)
{
    // This hook stands in for the item load and throws once the stream is already running. The
    // builder has to be registered again below, because SetUp registered it with the earlier
    // options.
    options.load_items = [](hue::HueApi&) -> devices::ItemMap { throw std::runtime_error("the read broke off"); };
    builders = devices::device_builders();
    hue::register_hue_builder(builders, options);
    manager = std::make_unique<devices::DeviceManager>(bus, *accessor, builders);
    // True only says that the builds have finished; a failed one counts as finished and shows up
    // as a missing device and a log line.
    ASSERT_TRUE(manager->wait_for_builds(10s));
    EXPECT_EQ(manager->get_device(BRIDGE_ID), nullptr);
    EXPECT_TRUE(manager_log->contains("Error adding Hue Bridge: the read broke off"));
    // The stream had been started by the first connect and was stopped again.
    EXPECT_TRUE(device_log->contains("Stopped Hue event stream thread"));
    EXPECT_TRUE(bridge.wait_open_streams(0));
    const int connections = bridge.stream_connections();
    // With a backoff unit of 1 ms, a stream client still alive would have connected again well
    // within 300 ms.
    EXPECT_FALSE(bridge.wait_stream_connections(connections + 1, 300ms));
}

TEST_F(HueDeviceTest, a_dropped_or_destroyed_device_stops_its_stream)
{
    auto device = start();
    ASSERT_TRUE(device);
    ASSERT_TRUE(bridge.wait_open_streams(1));

    // A settings save clears and rebuilds: the old device is disconnected, so
    // one bridge event gives one item event, not two.
    manager->clear_devices();
    // The test still holds its own pointer to the old device, so the destructor has not run: the
    // state and the closed stream come from the manager's disconnect.
    EXPECT_EQ(device->connection_state(), devices::ConnectionState::DISCONNECTED);
    EXPECT_FALSE(std::static_pointer_cast<const devices::HueHub>(device->get_item(BRIDGE_ID))->is_connected);
    EXPECT_TRUE(bridge.wait_open_streams(0));
    manager->build_required_devices();
    ASSERT_TRUE(manager->wait_for_builds(10s));
    auto rebuilt = connected_device();
    ASSERT_TRUE(rebuilt);
    // A new object, not the old one reconnected. The old one is still alive here, which is what
    // makes the event count below meaningful: if it still listened, the change and the marker
    // could give more than two events.
    ASSERT_NE(rebuilt, device);
    ASSERT_TRUE(bridge.wait_open_streams(1));
    listen();
    bridge.stream_push(lamp_update(R"("on": {"on": true})"));
    auto seen = events_through_marker(42.0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<events::LightEvent>(*seen[0]).is_on, true);

    // A device let go without disconnect stops its client as it goes.
    manager->clear_devices();
    ASSERT_TRUE(bridge.wait_open_streams(0));
    auto loose = hue::build_hue_device(bridge.address(), bridge.options().app_key, options);
    ASSERT_TRUE(bridge.wait_open_streams(1));
    // Built without the manager, so this was the last reference and the destructor alone has to
    // close the stream.
    loose.reset();
    EXPECT_TRUE(bridge.wait_open_streams(0));
}

TEST_F(HueDeviceTest, stop_and_start_on_the_loop_thread_run_inline)
{
    auto device = start();
    ASSERT_TRUE(device);
    ASSERT_TRUE(bridge.wait_stream_connections(1));
    // Work handed to the loop and waited for from the loop's own thread would block forever, so
    // both calls must do it directly when they are already there.
    EXPECT_TRUE(core::run_sync(reconnect_on_loop(device)));
    // The stream came back, and the queue sends again.
    ASSERT_TRUE(bridge.wait_stream_connections(2));
    // Two stream connections were counted, the first and the one after the reconnect, but the
    // device may report itself connected slightly later.
    EXPECT_TRUE(eventually([&] { return device->is_connected(); }));
    ASSERT_TRUE(run(device, "turn_on_light"));
    EXPECT_TRUE(bridge.wait_for_puts(1, 10s));
}

TEST_F(HueDeviceTest, the_certificate_pin_is_stored_and_used_by_later_builds)
{
    auto device = start();
    ASSERT_TRUE(device);
    // Pins are looked up by the full address including the port, so another port on the same host
    // has none.
    auto pin = options.pins->load(bridge.address());
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->sha256, bridge.certificate().sha256);
    EXPECT_EQ(pin->bridge_id, BRIDGE_ID);
    EXPECT_FALSE(options.pins->load("127.0.0.1:1")); // another address: no pin

    // A later build holds the bridge to the stored pin.
    options.pins->save({bridge.address(), BRIDGE_ID, std::string(64, '0')});
    // The bridge itself has not changed; only the stored digest no longer matches its certificate,
    // and that alone makes the build fail.
    EXPECT_THROW(hue::build_hue_device(bridge.address(), bridge.options().app_key, options),
        devices::DeviceConnectionError);
    // Saving replaces the pin for the address, so restoring the right one makes the same call
    // succeed again.
    options.pins->save(*pin);
    EXPECT_TRUE(hue::build_hue_device(bridge.address(), bridge.options().app_key, options));
}

TEST_F(HueDeviceTest, a_bridge_without_an_id_or_name_or_answer_builds_nothing)
{
    // The flag picks the exception type: an address where nothing answers gives
    // DeviceConnectionError, while a bridge that answers without a usable name gives
    // invalid_argument.
    struct Case {
        const char* what;
        const char* config; // nullptr: no bridge at the address
        bool connection_error;
    };
    const Case cases[] = {
        {"no bridge", nullptr, true},
        {"no name", R"({"bridgeid": "001788FFFE0C0DE1"})", false},
        {"empty name", R"({"bridgeid": "001788FFFE0C0DE1", "name": ""})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string address = c.config ? bridge.address() : FakeHueBridge::refused_address();
        if (c.config)
            bridge.script("GET", "/api/" + bridge.options().app_key + "/config", 200, c.config);
        try {
            hue::build_hue_device(address, bridge.options().app_key, options);
            ADD_FAILURE() << "built";
        } catch (const devices::DeviceConnectionError&) {
            // Each handler checks the flag, so an error of the wrong type for the case fails even
            // though it was caught.
            EXPECT_TRUE(c.connection_error);
        } catch (const std::invalid_argument& error) {
            EXPECT_FALSE(c.connection_error);
            EXPECT_STREQ(error.what(), "Could not connect to Hue, bridge not in same network? API key or IP wrong?");
        }
        // No stream may be opened before the identity has been accepted. The count runs over all
        // cases, since they share one bridge.
        EXPECT_EQ(bridge.stream_connections(), 0);
    }
}

TEST_F(HueDeviceTest, a_resource_list_sent_slowly_in_pieces_loads_every_item)
{
    bridge.set_resources(lamps(30));
    // Four pieces have three pauses of 500 ms between them. Each pause stays under the 1 s limit
    // but the total does not, so the load succeeds only if the limit applies to each read and not
    // to the whole answer.
    bridge.send_in_pieces(4, 500ms); // 1.5 s for the whole list, 1 s per read
    auto device = start();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->get_items().size(), 31u); // the lamps and the hub
    EXPECT_TRUE(device_log->contains("Loaded 30 lights, 0 plugs, 0 sensors, 0 switches"));
}

TEST_F(HueDeviceTest, a_bridge_whose_resources_cannot_be_read_is_connected_by_a_later_retry)
{
    // Only the resource list fails; the identity is still answered, so the build yields a device
    // instead of an exception.
    bridge.script("GET", "/clip/v2/resource", 503, R"({"errors": [{"description": "busy"}]})");
    manager = std::make_unique<devices::DeviceManager>(bus, *accessor, builders);
    ASSERT_TRUE(manager->wait_for_builds(10s));
    auto device = std::dynamic_pointer_cast<HueDevice>(manager->get_device(BRIDGE_ID));
    ASSERT_TRUE(device);
    // Not an empty connected bridge: disconnected, and the read is tried again.
    EXPECT_FALSE(device->is_connected());
    EXPECT_FALSE(device->get_item("lamp"));
    EXPECT_FALSE(device_log->contains("Loaded 0 lights"));
    // Matches the exact path, so reads of a single resource are not counted. Each match adds 1, as
    // a bool converts to an int.
    auto resource_reads = [&] {
        int reads = 0;
        for (const auto& request : bridge.requests())
            reads += request.method == "GET" && request.path == "/clip/v2/resource";
        return reads;
    };
    // The build accounts for the first read, so three show that the retry repeats and does not
    // stop after one more attempt.
    EXPECT_TRUE(eventually([&] { return resource_reads() >= 3; }));
    EXPECT_FALSE(device->is_connected());

    bridge.unscript("GET", "/clip/v2/resource");
    // Being connected is not enough: the items must be there too, as the device must not pass for
    // a connected but empty bridge.
    EXPECT_TRUE(eventually([&] { return device->is_connected() && device->get_item("lamp") != nullptr; }));
    EXPECT_TRUE(device_log->contains("Loaded 1 lights, 0 plugs, 0 sensors, 0 switches"));
    ASSERT_TRUE(run(device, "turn_on_light"));
    EXPECT_TRUE(bridge.wait_for_puts(1, 10s));

    // Once loaded, the retries end.
    const int reads = resource_reads();
    std::this_thread::sleep_for(100ms);
    // The 100 ms pause is long against the 1 ms backoff unit, so a retry still running would have
    // raised the count.
    EXPECT_EQ(resource_reads(), reads);
}

TEST_F(HueDeviceTest, a_dropped_device_ends_its_retry)
{
    bridge.script("GET", "/clip/v2/resource", 503, "{}");
    // The retry is due soon after the build, and the 300 ms wait below is long enough for one that
    // survived the disconnect to show up.
    options.api.stream.backoff_unit = 20ms;
    auto device = hue::build_hue_device(bridge.address(), bridge.options().app_key, options);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->is_connected());
    // The resource reads only: the event stream's own connect, broken off by
    // the drop, may still reach the bridge's log after it.
    auto resource_reads = [&] {
        return std::ranges::count_if(bridge.requests(),
            [](const auto& request) { return request.method == "GET" && request.path == "/clip/v2/resource"; });
    };
    device->disconnect();
    // Counted after the disconnect, so reads made before it do not matter; any later one fails the
    // test.
    const auto reads = resource_reads();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(resource_reads(), reads);
}

// A bridge replaced at the same address (or reset) shows a new certificate.
class ReplacedBridgeTest : public HueDeviceTest {
protected:
    // Pins a first bridge's certificate, then puts a bridge with another
    // certificate (that takes `key`) at its address.
    void replace(const std::string& key)
    {
        auto first = std::make_unique<FakeHueBridge>();
        first->set_resources(LAMP_RESOURCES);
        address = first->address();
        // This build stores the pin. The device is a temporary and is gone at the end of the
        // statement, so its stream is closed before the first bridge goes away.
        ASSERT_TRUE(hue::build_hue_device(address, first->options().app_key, options));
        ASSERT_EQ(options.pins->load(address)->sha256, first->certificate().sha256);
        FakeHueBridge::Options replacement = first->options();
        // The replacement takes the port in use, because the pin belongs to address and port. The
        // first bridge must be destroyed before the second one is created, or the port would still
        // be taken.
        replacement.port = first->port();
        replacement.app_key = key;
        first.reset();
        current = std::make_unique<FakeHueBridge>(replacement);
        current->set_resources(LAMP_RESOURCES);
        ASSERT_EQ(current->address(), address);
        // The tests depend on this: with an equal certificate the old pin would match and nothing
        // would be refused.
        ASSERT_NE(current->certificate().sha256, options.pins->load(address)->sha256);
    }

    void TearDown() override
    {
        // Detached by the name it was attached under, before the base class takes down the rest.
        build_log->detach("device_manager_logger");
        HueDeviceTest::TearDown();
    }

    std::string address;
    std::unique_ptr<FakeHueBridge> current;
    // A different logger from the "device_manager" one captured by the base class. As a member
    // initialiser it is attached before SetUp runs.
    std::shared_ptr<corvanta::testing::LogCapture> build_log
        = corvanta::testing::LogCapture::attach("device_manager_logger");
};

TEST_F(ReplacedBridgeTest, registering_again_at_the_same_address_lets_the_device_build)
{
    replace("fake-app-key_01");
    // The new bridge accepts this key, so it is the changed certificate that causes the refusal,
    // not the login.
    EXPECT_THROW(hue::build_hue_device(address, "fake-app-key_01", options), devices::DeviceConnectionError);
    EXPECT_TRUE(build_log->contains("connections are refused until the bridge is paired again: to pair it again, "
                                      "press the bridge's link button"));

    hue::DiscoveryOptions discovery;
    // Registration and build must share one pin store: pairing replaces the pin there, and the
    // build that follows checks against it.
    discovery.pins = options.pins;
    // The button has to be pressed before the registration, which otherwise gets no key from the
    // bridge.
    current->press_link_button(true);
    auto reply = hue::register_hue_api_key_on_hub(address, discovery);
    ASSERT_TRUE(reply[0].contains("success"));
    auto device = hue::build_hue_device(address, reply[0]["success"]["username"].get<std::string>(), options);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->get_item("lamp"));
    // Shows that the pin was really replaced, not just passed over for this build.
    EXPECT_EQ(options.pins->load(address)->sha256, current->certificate().sha256);
}

TEST_F(ReplacedBridgeTest, a_new_key_saved_for_the_same_address_lets_the_device_build)
{
    // The new bridge takes only this key. The two attempts with the old one show that a refusal
    // does not itself replace the pin, which would let the second attempt past the certificate
    // check.
    replace("a-new-app-key_02");
    // Still the old key: refused, and refused again.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(hue::build_hue_device(address, "fake-app-key_01", options), devices::DeviceConnectionError);
    // The key obtained from the bridge by pairing it again.
    auto device = hue::build_hue_device(address, "a-new-app-key_02", options);
    // No registration call was made here: a key other than the one used when the pin was stored is
    // enough for the build to accept the new certificate and pin it.
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->get_item("lamp"));
    EXPECT_EQ(options.pins->load(address)->sha256, current->certificate().sha256);
    // The new pin holds from now on.
    EXPECT_TRUE(hue::build_hue_device(address, "a-new-app-key_02", options));
}
