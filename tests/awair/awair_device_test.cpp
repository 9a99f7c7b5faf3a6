/*
 * Runs the Awair device against fake monitors on loopback addresses and a fake cloud, and checks
 * what it stores, logs, publishes and sends. The fixture wires the fakes, a fake clock and an
 * event recorder into the options that build() hands to the device, so a test sets up the cloud
 * first, builds, then drives the device with update() or a command. Time moves only when a test
 * advances the clock, which is how the limits of 10 s, 30 s and 1800 s are checked to the second.
 * Found addresses live in a cache outside the fixture, which is therefore cleared around every
 * test.
 */
#include <gtest/gtest.h>

#include "awair/awair_device.h"
#include "awair_fixture.h"
#include "core/async_loop.h"
#include "devices/device_manager.h"
#include "devices/lan_discovery.h"
#include "util/json_text.h"

using namespace corvanta;
using namespace std::chrono_literals;
using awair::AwairDevice;
using devices::AwairItem;
using devices::ConnectionState;
using fakes::FakeAwairMonitor;

namespace {

// The part before the underscore and the number after it reappear in the cloud paths:
// awair-element_7 is addressed as /v1/devices/awair-element/7/led.
constexpr const char* OFFICE = "awair-element_7";
// The key of the address cache. Its tail is the last three bytes of the monitor's MAC address in
// lower case, so 70:88:6B:1A:2B:3C gives 1a2b3c; change the MAC in a test and this must change
// with it.
constexpr const char* OFFICE_HOST = "awair-elem-1a2b3c";
constexpr const char* HALL = "awair-r2_9";
constexpr const char* HALL_HOST = "awair-r2-0d0e0f";

// The account's cloud, the monitors on 127.0.0.x (one port for all), the
// device's log lines and the events it publishes.
class AwairDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An address left by an earlier test would let the load skip the lookup that the tests
        // count on.
        clear_cache();
        office = std::make_unique<FakeAwairMonitor>("70:88:6B:1A:2B:3C", "127.0.0.1");
        // The first monitor settles the port. Later monitors are given the same number and differ
        // only in address, because the options carry a single local port.
        port = office->port();
        cloud.set_devices(R"([{"deviceType": "awair-element", "macAddress": "70:88:6B:1A:2B:3C",
            "deviceUUID": "awair-element_7", "name": "Office"}])");
        // The expected item brightness for this 128 is 50, while a cloud value of 20 is expected
        // back as 20 in a later test, so the cloud's numbers do not map to the item's by one fixed
        // factor.
        cloud.set_led("awair-element", 7, R"({"mode": "manual", "brightness": 128})");
        capture = corvanta::testing::LogCapture::attach("device_logger");
    }
    void TearDown() override
    {
        capture->detach("device_logger");
        clear_cache();
    }
    // Static and free of fixture state, so it can run before the fakes exist as well as after the
    // test.
    static void clear_cache()
    {
        devices::clear_cached_ip(OFFICE_HOST);
        devices::clear_cached_ip(HALL_HOST);
    }

    // Must run after SetUp, which fills in the port. The result points at the fixture's clock, so
    // a device made from it must not outlive the fixture.
    awair::AwairApiOptions options()
    {
        awair::AwairApiOptions options;
        options.cloud_address = cloud.address();
        // The fake cloud's certificate is accepted by its own SHA-256 fingerprint.
        options.cloud_certificate_policy = std::make_shared<awair_tests::PinnedCertificate>(cloud.certificate().sha256);
        options.local_port = static_cast<std::uint16_t>(port);
        // Ignores the name asked for and answers with a fixed value, so no test depends on the
        // name resolution of the machine it runs on.
        options.local_name = [](const std::string&) { return std::string("127.0.0.1:9"); };
        // Limits the subnet to 127.0.0.x, where the fakes listen; a monitor placed outside it
        // would not be found.
        options.subnet_prefix = [] { return std::optional<std::string>("127.0.0"); };
        options.timeout_local = 1000ms;
        options.timeout_cloud = 1000ms;
        options.clock = &clock;
        return options;
    }

    // The device has already loaded its items when make_device returns, so anything the load
    // should see must be set on the fakes before this call. The bus is attached afterwards: the
    // recorder gets only what is published from then on.
    std::shared_ptr<AwairDevice> build()
    {
        auto device = devices::make_device<AwairDevice>(cloud.token(), options());
        device->set_event_bus(&recorder.bus);
        return device;
    }

    // The cast yields null when the item is not an AwairItem. Tests fetch the item again after a
    // change instead of keeping an earlier pointer.
    static std::shared_ptr<const AwairItem> item(const AwairDevice& device, const char* id)
    {
        return std::dynamic_pointer_cast<const AwairItem>(device.get_item(id));
    }

    // Turns an event into JSON holding only the readings it carries, so a comparison of strings
    // also proves that no other reading was sent. An event without readings becomes just {"item":
    // ...}.
    static std::string text(const events::SensorEvent& event)
    {
        util::Value map = util::Value::object();
        map["item"] = event.item_id;
        if (event.temperature)
            map["temperature"] = *event.temperature;
        if (event.humidity)
            map["humidity"] = *event.humidity;
        if (event.co2)
            map["co2"] = *event.co2;
        if (event.pm25)
            map["pm25"] = *event.pm25;
        if (event.voc)
            map["voc"] = *event.voc;
        if (event.score)
            map["score"] = *event.score;
        // Checked here so that every event a test looks at is also checked for its device.
        EXPECT_EQ(event.device_id, "awair");
        return util::dump_json(map);
    }
    // Empties the recorder, so a second call returns only what was published since the first.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const auto& event : recorder.drain())
            out.push_back(text(event));
        return out;
    }
    // Counts lines, not occurrences: a line that holds the fragment twice adds one.
    std::size_t count_lines(const std::string& fragment)
    {
        std::size_t n = 0;
        for (const auto& line : capture->lines())
            n += line.message.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }

    fakes::FakeAwairCloud cloud;
    std::unique_ptr<FakeAwairMonitor> office;
    int port = 0;
    corvanta::testing::FakeClock clock;
    awair_tests::EventRecorder recorder;
    std::shared_ptr<corvanta::testing::LogCapture> capture;
};

TEST_F(AwairDeviceTest, building_loads_finds_and_reads_the_display_of_each_monitor)
{
    auto device = build();
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    auto office_item = item(*device, OFFICE);
    ASSERT_TRUE(office_item);
    EXPECT_EQ(office_item->name, "Office");
    EXPECT_EQ(office_item->local_ip, "127.0.0.1");
    // Loading looks up the address but takes no reading; the item counts as connected only after a
    // poll has reached the monitor.
    EXPECT_FALSE(office_item->is_connected);
    EXPECT_EQ(office_item->brightness, 50);
    EXPECT_EQ(office_item->is_on, true);
    EXPECT_EQ(office_item->last_brightness, 50);
    EXPECT_EQ(devices::get_cached_ip(OFFICE_HOST), "127.0.0.1");
    EXPECT_TRUE(capture->contains("Awair Office resolved to 127.0.0.1"));
    EXPECT_TRUE(capture->contains("Found 1 Awair devices"));
    EXPECT_TRUE(capture->contains("Device awair connected"));
    EXPECT_EQ(device->to_dict()["items"].size(), 1u);
}

TEST_F(AwairDeviceTest, polls_publish_only_the_readings_that_changed)
{
    // The steps build on each other, since each reading is compared with the one before;
    // reordering them changes the expected events.
    struct Step {
        const char* reading;
        std::vector<std::string> events;
    };
    // The second step repeats the first and publishes nothing. In the fourth co2 disappears, which
    // is a change but leaves no value to send, so the event names only the item. The fifth brings
    // co2 back and also shows the number types: 22 is published as 22.0 and 700.0 as 700.
    const Step steps[] = {
        {R"({"temp": 21.5, "humid": 40.0, "co2": 612, "voc": 150, "pm25": 3, "score": 91})",
            {R"({"item": "awair-element_7", "temperature": 21.5, "humidity": 40.0, "co2": 612, "pm25": 3, "voc": 150, "score": 91})"}},
        {R"({"temp": 21.5, "humid": 40.0, "co2": 612, "voc": 150, "pm25": 3, "score": 91})", {}},
        {R"({"temp": 21.5, "humid": 40.0, "co2": 640, "voc": 150, "pm25": 3, "score": 91})",
            {R"({"item": "awair-element_7", "co2": 640})"}},
        {R"({"temp": 21.5, "humid": 40.0, "voc": 150, "pm25": 3, "score": 91})", {R"({"item": "awair-element_7"})"}},
        {R"({"temp": 22, "humid": 40.0, "co2": 700.0, "voc": 150, "pm25": 3, "score": 91})",
            {R"({"item": "awair-element_7", "temperature": 22.0, "co2": 700})"}},
    };
    auto device = build();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.reading);
        office->set_reading(step.reading);
        device->update();
        EXPECT_EQ(events(), step.events);
        EXPECT_TRUE(item(*device, OFFICE)->is_connected);
    }
    EXPECT_EQ(item(*device, OFFICE)->co2, 700);
    EXPECT_TRUE(capture->contains("Updated Office awair-element_7.co2: 612 -> 640"));
    EXPECT_TRUE(capture->contains("Updated Office awair-element_7.co2: 640 -> None"));

    // A disabled monitor keeps its readings current but publishes nothing.
    ASSERT_TRUE(device->set_item_enabled(OFFICE, false));
    office->set_reading(R"({"temp": 23.0})");
    device->update();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(item(*device, OFFICE)->temperature, 23.0);
}

// Covers the empty list, which is a successful load and not an error.
TEST_F(AwairDeviceTest, an_account_without_monitors_connects_and_asks_again_on_every_poll)
{
    cloud.set_devices("[]");
    auto device = build();
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    EXPECT_TRUE(capture->contains("Found 0 Awair devices"));
    device->update();
    device->update();
    // One request from the load in build() and one from each of the two polls.
    EXPECT_EQ(cloud.count("GET", "/v1/users/self/devices"), 3u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(util::dump_json(device->to_dict()), R"({"id": "awair", "name": "Awair", "items": []})");
}

TEST_F(AwairDeviceTest, a_failed_start_recovers_on_a_later_successful_load)
{
    // A brightness that is text cannot be read, and that fails the whole load: the device ends up
    // in ERROR with no items at all, not with an item lacking brightness.
    cloud.set_led("awair-element", 7, R"({"brightness": "bright"})");
    auto device = build();
    EXPECT_EQ(device->connection_state(), ConnectionState::ERROR);
    EXPECT_TRUE(device->get_items().empty());

    device->update();
    // One line in total for the start and the poll right after it.
    EXPECT_EQ(count_lines("Error building Awair items: "), 1u);
    EXPECT_EQ(device->connection_state(), ConnectionState::ERROR);

    cloud.set_led("awair-element", 7, R"({"brightness": 20})");
    office->set_reading(R"({"co2": 500})");
    // Moves past the 1800 s between display reads. The poll that follows both loads the items and
    // takes a reading, hence co2 and brightness are checked after a single update().
    clock.advance(1800s);
    device->update();
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    EXPECT_EQ(item(*device, OFFICE)->co2, 500);
    EXPECT_EQ(item(*device, OFFICE)->brightness, 20);
}

TEST_F(AwairDeviceTest, a_moved_monitor_is_found_again_at_most_every_30_seconds)
{
    office->set_reading(R"({"co2": 500})");
    auto device = build();
    device->update();
    EXPECT_TRUE(item(*device, OFFICE)->is_connected);

    // The monitor moves to another address on the same network.
    auto move_to = [&](const char* host) {
        // The old monitor has to be gone before the new one is made; a plain assignment would
        // construct the new one while the old was still answering.
        office.reset();
        office = std::make_unique<FakeAwairMonitor>("70:88:6B:1A:2B:3C", host, port);
        office->set_reading(R"({"co2": 510})");
    };
    move_to("127.0.0.6");
    device->update(); // within 30 s of the load's lookup: no new lookup
    EXPECT_FALSE(item(*device, OFFICE)->is_connected);
    EXPECT_EQ(item(*device, OFFICE)->local_ip, "127.0.0.1");
    // The request count belongs to the new fake and starts at zero, so this shows that nobody
    // asked the new address yet.
    EXPECT_EQ(office->count("GET", "/settings/config/data"), 0u);

    // Exactly 30 s after the load's lookup is enough. The poll finds the monitor, renews the
    // cached address and takes the reading, all in one pass.
    clock.advance(30s);
    device->update();
    EXPECT_TRUE(item(*device, OFFICE)->is_connected);
    EXPECT_EQ(item(*device, OFFICE)->local_ip, "127.0.0.6");
    EXPECT_EQ(devices::get_cached_ip(OFFICE_HOST), "127.0.0.6");
    EXPECT_EQ(item(*device, OFFICE)->co2, 510);
    EXPECT_EQ(office->count("GET", "/settings/config/data"), 1u);

    move_to("127.0.0.7");
    // The limit now runs from the lookup at 30 s: the poll at 40 s may not search again, the one
    // at 60 s may.
    clock.advance(10s);
    device->update();
    EXPECT_FALSE(item(*device, OFFICE)->is_connected);
    clock.advance(20s);
    device->update();
    EXPECT_TRUE(item(*device, OFFICE)->is_connected);
    EXPECT_EQ(item(*device, OFFICE)->local_ip, "127.0.0.7");
}

TEST_F(AwairDeviceTest, a_failing_monitor_does_not_stop_the_others)
{
    cloud.set_devices(R"([
        {"deviceType": "awair-element", "macAddress": "70:88:6B:1A:2B:3C", "deviceUUID": "awair-element_7", "name": "Office"},
        {"deviceType": "awair-r2", "macAddress": "70:88:6B:0D:0E:0F", "deviceUUID": "awair-r2_9", "name": "Hall"}])");
    // Takes the office's port, as both monitors are reached through the one local port in the
    // options.
    FakeAwairMonitor hall("70:88:6B:0D:0E:0F", "127.0.0.5", port);
    office->set_reading(R"({"co2": 500})");
    hall.set_reading(R"({"co2": 600})");
    cloud.set_led("awair-r2", 9, R"({"mode": "auto"})");
    auto device = build();
    EXPECT_EQ(item(*device, HALL)->local_ip, "127.0.0.5");
    EXPECT_EQ(item(*device, HALL)->is_on, true);
    // Automatic mode without a brightness leaves the value unset, yet the display counts as on.
    EXPECT_EQ(item(*device, HALL)->brightness, std::nullopt);

    // The office's display state becomes unreadable once its poll period is over.
    cloud.set_led("awair-element", 7, R"({"brightness": [1]})");
    // The display read is due only after 1800 s; without this step the unreadable state would not
    // be fetched and nothing would fail.
    clock.advance(1800s);
    device->update();
    EXPECT_EQ(count_lines("Error updating Awair Device awair-element_7: "), 1u);
    // The office is listed first and fails in this same poll, so a fresh reading here shows that
    // the error was kept to one item.
    EXPECT_EQ(item(*device, HALL)->co2, 600);
    EXPECT_TRUE(item(*device, HALL)->is_connected);
}

// Follows the number of display reads along one timeline, so each expected count includes all
// reads before it.
TEST_F(AwairDeviceTest, display_state_reads_are_spaced_and_guarded_after_writes)
{
    const std::string led_path = "/v1/devices/awair-element/7/led";
    office->set_reading(R"({"co2": 500})");
    auto device = build();
    EXPECT_EQ(cloud.count("GET", led_path), 1u); // the load's forced read

    device->update();
    // With the load's read at 0 s, a poll at 1799 s is too early and one at 1800 s reads again.
    clock.advance(1799s);
    device->update();
    EXPECT_EQ(cloud.count("GET", led_path), 1u);
    clock.advance(1s);
    device->update();
    EXPECT_EQ(cloud.count("GET", led_path), 2u);

    // A brightness write holds even forced reads back for 10 s.
    ASSERT_TRUE(core::run_sync(device->set_brightness(OFFICE, 30)));
    // The second argument forces the read past the 1800 s period but not past the guard after a
    // write. The write is at 1800 s, so forced reads at 1800 s and 1809 s are held back and the
    // one at 1810 s goes through.
    core::run_sync(device->apply_cloud_led_state(OFFICE, true));
    clock.advance(9s);
    core::run_sync(device->apply_cloud_led_state(OFFICE, true));
    EXPECT_EQ(cloud.count("GET", led_path), 2u);
    EXPECT_EQ(item(*device, OFFICE)->brightness, 30);
    clock.advance(1s);
    core::run_sync(device->apply_cloud_led_state(OFFICE, true));
    EXPECT_EQ(cloud.count("GET", led_path), 3u);
    // The fake still reports its original 128 after the write, so the return from 30 to 50 proves
    // that the answer was applied.
    EXPECT_EQ(item(*device, OFFICE)->brightness, 50);

    // A failed read waits the full period as well.
    cloud.script("GET", led_path, 500, "{}");
    core::run_sync(device->apply_cloud_led_state(OFFICE, true));
    clock.advance(1799s);
    // Not forced, and 1799 s after the failed read, so it is still held back; the fourth request
    // counted is the failed one itself.
    core::run_sync(device->apply_cloud_led_state(OFFICE));
    EXPECT_EQ(cloud.count("GET", led_path), 4u);
}

// The table shows three rules. Automatic and sleep modes mean on, even at brightness 0; otherwise
// a brightness above 0 decides. A missing brightness keeps the old one. Only a brightness above 0
// is remembered as the last one, so 70 replaces 50 but 0 does not.
TEST_F(AwairDeviceTest, applying_display_states)
{
    struct Case {
        awair::DisplayState state;
        std::optional<int> brightness;
        std::optional<bool> is_on;
        std::optional<int> last_brightness;
    };
    // Each case starts from a display switched off after 50.
    const Case cases[] = {
        {{"auto", 0}, 0, true, 50},
        {{"manual", 0}, 0, false, 50},
        {{std::nullopt, 70}, 70, true, 70},
        {{"SLEEP", std::nullopt}, 0, true, 50},
        {{"manual", std::nullopt}, 0, false, 50},
        {{std::nullopt, std::nullopt}, 0, false, 50},
    };
    auto device = build();
    for (const auto& c : cases) {
        // A missing brightness shows as -1 in the trace.
        SCOPED_TRACE(c.state.mode.value_or("<none>") + " " + std::to_string(c.state.brightness.value_or(-1)));
        // Both calls are needed, in this order: 50 sets the remembered brightness, then 0 switches
        // the display off without losing it. Without the reset, the 70 of one case would leak into
        // the next.
        device->apply_led_state_to_item(OFFICE, {"manual", 50});
        device->apply_led_state_to_item(OFFICE, {"manual", 0});
        device->apply_led_state_to_item(OFFICE, c.state);
        auto now = item(*device, OFFICE);
        EXPECT_EQ(now->brightness, c.brightness);
        EXPECT_EQ(now->is_on, c.is_on);
        EXPECT_EQ(now->last_brightness, c.last_brightness);
    }
}

// Runs the commands by name, as run_command takes them, and compares the bodies as text, so the
// order of keys and the spacing count too.
TEST_F(AwairDeviceTest, display_commands_send_exact_requests)
{
    const std::string led = "/v1/devices/awair-element/7/led";
    const std::string display = "/v1/devices/awair-element/7/display";
    struct Case {
        const char* method;
        const char* args;
        // False goes with an empty list of requests: values out of range or unknown are refused
        // before the cloud is called and leave the item as it was.
        bool result;
        std::vector<std::string> sent; // "path body"
        std::optional<int> brightness;
        std::optional<int> last_brightness;
        std::optional<bool> is_on;
        // The expected log line; an empty string means that none is checked.
        const char* line;
    };
    // Each case starts from brightness 40 (last 40, on).
    const Case cases[] = {
        {"set_brightness", R"({"brightness": 0})", true, {led + R"( {"mode":"manual","brightness":0})"}, 0, 40, false,
            "Brightness set for awair-element_7 to 0"},
        {"set_brightness", R"({"brightness": 75})", true, {led + R"( {"mode":"manual","brightness":75})"}, 75, 75, true,
            "Brightness set for awair-element_7 to 75"},
        {"set_brightness", R"({"brightness": 101})", false, {}, 40, 40, true,
            "Invalid brightness for Awair Device: 101, use a value between 0 and 100"},
        {"set_brightness", R"({"brightness": -1})", false, {}, 40, 40, true,
            "Invalid brightness for Awair Device: -1, use a value between 0 and 100"},
        {"turn_off_display", "{}", true, {led + R"( {"mode":"manual","brightness":0})"}, 0, 40, false, ""},
        {"turn_on_display", "{}", true, {led + R"( {"mode":"manual","brightness":40})"}, 40, 40, true, ""},
        {"set_mode", R"({"mode": "TEMP"})", true, {display + R"( {"mode":"temp"})"}, 40, 40, true,
            "Mode set for awair-element_7 to temp"},
        {"set_mode", R"({"mode": "Clock"})", true, {display + R"( {"mode":"clock","clock_mode":"24hr"})"}, 40, 40, true,
            ""},
        {"set_mode", R"({"mode": "pm2.5"})", false, {}, 40, 40, true,
            "Invalid mode: pm2.5, use one of: ['clock', 'temp', 'score', 'humid', 'co2', 'voc', 'pm25']"},
    };
    auto device = build();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args);
        // Applying a state directly is not held back by the guard after a write, so the reset
        // works although the clock stands still between cases.
        device->apply_led_state_to_item(OFFICE, {"manual", 40});
        // Drops the requests of the load and of earlier cases, so that what is left belongs to
        // this command.
        cloud.clear_requests();
        capture->clear();
        // The same call serves commands with and without arguments; an empty object stands for
        // none.
        bool result = core::run_sync(devices::run_command(device, c.method, OFFICE, util::parse_json(c.args)));
        EXPECT_EQ(result, c.result);
        std::vector<std::string> sent;
        for (const auto& request : cloud.requests())
            if (request.method == "PUT")
                sent.push_back(request.path + " " + request.body);
        EXPECT_EQ(sent, c.sent);
        auto now = item(*device, OFFICE);
        EXPECT_EQ(now->brightness, c.brightness);
        EXPECT_EQ(now->last_brightness, c.last_brightness);
        EXPECT_EQ(now->is_on, c.is_on);
        if (*c.line) {
            EXPECT_TRUE(capture->contains(c.line));
        }
    }
}

TEST_F(AwairDeviceTest, display_commands_fail_without_storing_anything)
{
    auto device = build();
    const std::string led = "/v1/devices/awair-element/7/led";

    // No such item: false, no cloud call.
    cloud.clear_requests();
    EXPECT_FALSE(core::run_sync(device->set_brightness("awair-element_99", 10)));
    EXPECT_FALSE(core::run_sync(device->turn_on_display("awair-element_99")));
    EXPECT_FALSE(core::run_sync(device->set_mode("awair-element_99", "temp")));
    EXPECT_TRUE(cloud.requests().empty());

    // Turning on without a remembered brightness restores 100.
    device->apply_led_state_to_item(OFFICE, {"manual", 0});
    AwairItem blank = *item(*device, OFFICE);
    ASSERT_EQ(blank.last_brightness, 50);
    // The item is at 0 and the refused write asks for 20, so finding 0 afterwards shows that a
    // value is stored only once the cloud accepts it. The log line carries the status and the body
    // as received.
    cloud.script("PUT", led, 400, R"({"message": "nope"})");
    EXPECT_FALSE(core::run_sync(device->set_brightness(OFFICE, 20)));
    EXPECT_TRUE(capture->contains(R"(Setting brightness for Awair Device failed: 400 {"message": "nope"})"));
    EXPECT_EQ(item(*device, OFFICE)->brightness, 0);

    cloud.script("PUT", "/v1/devices/awair-element/7/display", 500, "down");
    EXPECT_FALSE(core::run_sync(device->set_mode(OFFICE, "score")));
    EXPECT_TRUE(capture->contains("Awair mode failed: 500 down"));
    EXPECT_EQ(item(*device, OFFICE)->is_on, false);

    // A rate-limit answer pauses the cloud: the next write fails without a request.
    cloud.script("PUT", led, 429, "{}");
    EXPECT_FALSE(core::run_sync(device->set_brightness(OFFICE, 20)));
    // Without its script the fake would no longer answer 429, so the failure below can come only
    // from the device's own pause. Clearing the captured lines likewise makes sure that the 429
    // line is a new one.
    cloud.clear_scripts();
    cloud.clear_requests();
    capture->clear();
    EXPECT_FALSE(core::run_sync(device->turn_on_display(OFFICE)));
    EXPECT_TRUE(capture->contains("Setting brightness for Awair Device failed: 429 "));
    EXPECT_TRUE(cloud.requests().empty());

    // A transport failure is the command's error line.
    clock.advance(3600s);
    cloud.hold(true);
    EXPECT_FALSE(core::run_sync(device->set_brightness(OFFICE, 20)));
    cloud.hold(false);
    // There is no status to report here, so the text differs from the "failed: <status>" line used
    // for answers of the cloud.
    EXPECT_TRUE(capture->contains("Error setting brightness for Awair Device: "));

    // Arguments are checked by name.
    EXPECT_THROW(core::run_sync(devices::run_command(device, "set_brightness", OFFICE, util::parse_json("{}"))),
        std::invalid_argument);
    // The mode itself is valid; the unknown extra argument alone makes the call throw, just as the
    // missing brightness does above. Bad arguments throw, whereas a bad value returns false.
    EXPECT_THROW(core::run_sync(devices::run_command(device, "set_mode", OFFICE,
                     util::parse_json(R"({"mode": "temp", "speed": 1})"))),
        std::invalid_argument);
}

TEST_F(AwairDeviceTest, the_registered_builder_makes_the_device_from_the_token)
{
    devices::DeviceBuilders builders;
    // Registers the builder with the test's options, so the device it makes talks to the same
    // fakes as one from build().
    awair::register_awair_builder(builders, options());
    const devices::DeviceBuilder* builder = builders.find(devices::DeviceTypes::AWAIR);
    ASSERT_TRUE(builder);
    auto device = (*builder)({"", cloud.token()});
    EXPECT_EQ(device->id(), "awair");
    EXPECT_EQ(device->name(), "Awair");
    // Connected straight away: a device made by the builder has loaded its items too, with no
    // separate start.
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    EXPECT_TRUE(device->get_item(OFFICE));
}

} // namespace
