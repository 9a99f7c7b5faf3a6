// The cloud bridge against a fake of the maker's site on 127.0.0.1 (plain ws
// and wss with a test certificate), with its waits on a clock the test moves.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/cloud_bridge.h"
#include "cloud/cloud_channel.h"
#include "cloud/manual_bridge_clock.h"
#include "cloud/snapshot_timers.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "devices/device_manager.h"
#include "devices/hue_items.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "fakes/fake_cloud_site.h"
#include "fakes/test_certificate.h"
#include "support/log_capture.h"
#include "ui/commanded_devices.h"
#include "ui/dashboard_service.h"
#include "util/json_text.h"

using namespace corvanta;
using namespace std::chrono_literals;
using cloud::testing::ManualBridgeClock;
using util::Value;
using Millis = std::chrono::milliseconds;

namespace {

constexpr const char* TOKEN = "secret-token";

// The smart-home switch of the bridge's dashboard; `on_stop` plays the main
// loop, which stops the bridge when the smart home goes off.
class SwitchableLoop final : public ui::SmartHomeLoop {
public:
    bool is_running() const override { return running.load(); }
    void start() override { running = true; }
    void stop() override
    {
        // The flag goes down before the callback runs, so a bridge stopped from inside it already
        // sees the main loop as not running.
        running = false;
        if (on_stop)
            on_stop();
    }
    // Atomic because the bridge asks for it from its own threads while the test changes it.
    std::atomic<bool> running{true};
    std::function<void()> on_stop;
};

// `expected`'s members, each equal in `actual`.
::testing::AssertionResult has_members(const Value& actual, const Value& expected)
{
    // Members that only `actual` has are ignored, so a case can name just the ones it cares about;
    // a nested value must match as a whole.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()) || actual[it.key()] != it.value())
            return ::testing::AssertionFailure() << "expected " << expected.dump() << " in " << actual.dump();
    }
    return ::testing::AssertionSuccess();
}

class CloudBridgeTest : public corvanta::testing::MigratedDatabaseTest {
protected:
    void SetUp() override
    {
        // The base class goes first because it prepares the database, which the settings accessor
        // and the parts built on it may read.
        MigratedDatabaseTest::SetUp();
        m_log = corvanta::testing::LogCapture::attach("cloud_sync");
        m_accessor = std::make_unique<devices::SettingsAccessor>();
        m_manager = std::make_unique<devices::DeviceManager>(*m_bus, *m_accessor, devices::DeviceBuilders{});
        ASSERT_TRUE(m_manager->wait_for_builds(10s));
        m_hue = devices::make_device<ui::testing::CommandedDevice>(
            "bridge", devices::DeviceTypes::HUE, ui::testing::HUE_COMMANDS);
        m_hue->put(std::make_shared<devices::HueLight>(ui::testing::fields("lamp", "bridge", "Desk lamp"), "r1", false));
        m_manager->add_device(m_hue);
        m_dependencies = std::make_shared<ui::testing::FakeDependencies>(*m_manager, *m_bus);
        m_dashboard = std::make_shared<ui::DashboardService>(m_dependencies, m_loop, m_accessor.get());
    }

    void TearDown() override
    {
        // The bridges go first since they use the dashboard, the bus and, through the dashboard,
        // the device manager. Many tests have stopped their bridge already, so stop() must bear a
        // second call.
        for (auto& bridge : m_bridges)
            bridge->stop();
        m_bridges.clear();
        m_bus->stop_processing();
        // The dashboard and its dependencies still exist here and were built on this manager by
        // reference, so nothing may ask them for devices from now on.
        m_manager.reset();
        m_log->detach("cloud_sync");
        MigratedDatabaseTest::TearDown();
    }

    static net::WebSocketOptions plain_socket()
    {
        net::WebSocketOptions options;
        // Without the system's certificates only `trust_file` decides which site is accepted, so
        // the result does not depend on the machine that runs the test.
        options.system_trust = false;
        options.connect_timeout = 2s;
        options.handshake_timeout = 2s;
        return options;
    }

    // Makes a config with sync wanted and a token present; tests change single members before they
    // start the bridge.
    cloud::CloudBridgeConfig config_for(const std::string& base_url, net::WebSocketOptions socket = plain_socket())
    {
        cloud::CloudBridgeConfig config;
        config.dashboard = m_dashboard;
        config.event_bus = m_bus;
        // The callback holds its own share of the loop instead of the fixture's pointer, so it
        // stays valid for as long as the bridge keeps the config.
        config.main_loop_running = [loop = m_loop] { return loop->is_running(); };
        config.sync_wanted = [] { return true; };
        config.token = [] { return std::string(TOKEN); };
        config.channel_url = [base_url] { return cloud::websocket_url(base_url); };
        config.socket = std::move(socket);
        // With this clock the bridge's waits end only when a test moves the time, so waits of a
        // minute cost nothing and can be checked to the tenth of a second.
        config.clock = m_clock;
        return config;
    }

    std::shared_ptr<cloud::CloudBridge> start_bridge(cloud::CloudBridgeConfig config)
    {
        auto bridge = cloud::CloudBridge::create(std::move(config));
        // Kept before the start, so that TearDown stops the bridge even when a failed assertion
        // leaves the test early.
        m_bridges.push_back(bridge);
        bridge->start();
        return bridge;
    }

    static Value next(fakes::FakeCloudSite& site, Millis timeout = 5s)
    {
        // The timeout is real time, not the test's clock. A null Value means that no message came.
        auto text = site.next_message(timeout);
        if (!text)
            return Value();
        return util::parse_json(*text);
    }

    // Starts a bridge on `site` and takes its two opening messages.
    std::shared_ptr<cloud::CloudBridge> open_channel(fakes::FakeCloudSite& site)
    {
        auto bridge = start_bridge(config_for(site.base_url()));
        EXPECT_EQ(next(site).value("type", ""), "agent_connected");
        EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");
        return bridge;
    }

    // Asks for a pong and gives every message that came before it.
    std::vector<Value> messages_until_pong(fakes::FakeCloudSite& site)
    {
        // Messages keep their order on one channel, so whatever a frame caused at once arrives
        // before this pong. That proves a frame got no answer without waiting for a timeout.
        site.send(R"({"type": "command", "action": "ping"})");
        std::vector<Value> before;
        for (;;) {
            Value message = next(site);
            // Ends the loop when the channel is dead; otherwise a missing pong would keep the test
            // here for good.
            if (message.is_null()) {
                ADD_FAILURE() << "no pong";
                return before;
            }
            if (message.value("type", "") == "pong")
                return before;
            before.push_back(message);
        }
    }

    std::size_t warnings_with(const std::string& fragment)
    {
        std::size_t count = 0;
        // Only lines at warning level count, so the same text logged at another level does not
        // satisfy a test.
        for (const auto& line : m_log->lines())
            if (line.level == spdlog::level::warn && line.message.find(fragment) != std::string::npos)
                ++count;
        return count;
    }

    std::shared_ptr<corvanta::testing::LogCapture> m_log;
    std::shared_ptr<events::EventBus> m_bus = std::make_shared<events::EventBus>();
    // The dashboard holds a plain pointer to this accessor and is declared after it, so the
    // fixture lets go of the dashboard first.
    std::unique_ptr<devices::SettingsAccessor> m_accessor;
    std::unique_ptr<devices::DeviceManager> m_manager;
    std::shared_ptr<ui::testing::CommandedDevice> m_hue;
    std::shared_ptr<ui::testing::FakeDependencies> m_dependencies;
    std::shared_ptr<SwitchableLoop> m_loop = std::make_shared<SwitchableLoop>();
    std::shared_ptr<ui::DashboardService> m_dashboard;
    std::shared_ptr<ManualBridgeClock> m_clock = std::make_shared<ManualBridgeClock>();
    std::vector<std::shared_ptr<cloud::CloudBridge>> m_bridges;
};

// ---- addresses and the sync switch ----

TEST(CloudChannelUrl, follows_the_site_address)
{
    struct Case {
        const char* base;
        const char* url;
    };
    // "https" in upper or lower case gives wss and every other scheme here, or none, gives ws.
    // Host and port are kept, while the path is replaced: "/some/path" becomes "/ws/channel/".
    const Case cases[] = {
        {"https://www.tarnwick.example", "wss://www.tarnwick.example/ws/channel/"},
        {"http://127.0.0.1:8000", "ws://127.0.0.1:8000/ws/channel/"},
        {"https://site.example:8443/some/path", "wss://site.example:8443/ws/channel/"},
        {"HTTPS://site.example", "wss://site.example/ws/channel/"},
        {"ftp://site.example", "ws://site.example/ws/channel/"},
        {"hub.example", "ws://hub.example/ws/channel/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud::websocket_url(c.base), c.url) << c.base;
}

TEST(CloudChannelUrl, knows_which_hosts_are_this_machine)
{
    // The whole 127.x.x.x range counts, not just 127.0.0.1. "localhost" must be the full name, so
    // "localhost.example" is another host, and an IPv4 address written as IPv6 is judged by the
    // address inside it.
    const std::pair<const char*, bool> cases[] = {{"localhost", true}, {"LOCALHOST", true}, {"127.0.0.1", true},
        {"127.8.9.10", true}, {"::1", true}, {"10.0.0.1", false}, {"hub.example", false}, {"localhost.example", false},
        {"::ffff:8.8.8.8", false}};
    for (const auto& [host, loopback] : cases)
        EXPECT_EQ(cloud::is_loopback_host(host), loopback) << host;
}

TEST_F(CloudBridgeTest, sync_needs_the_switch_and_a_token)
{
    struct Case {
        std::optional<bool> sync_enabled; // none: no settings row
        const char* token;
        bool wanted;
    };
    // The case without a settings row has to come first: the later ones save a row, which stays
    // for the rest of the test.
    const Case cases[] = {
        {std::nullopt, TOKEN, false},
        {false, TOKEN, false},
        {true, "", false},
        {true, TOKEN, true},
    };
    for (const auto& c : cases) {
        if (c.sync_enabled) {
            auto settings = data::AppSettings::load();
            settings.sync_enabled = *c.sync_enabled;
            settings.save();
        }
        // A new accessor for each case, so that nothing read in an earlier round can carry over.
        devices::SettingsAccessor accessor;
        EXPECT_EQ(cloud::should_enable_cloud_sync(accessor, c.token), c.wanted)
            << (c.sync_enabled ? (*c.sync_enabled ? "on" : "off") : "no row") << " token '" << c.token << "'";
    }
}

// ---- the connection ----

TEST_F(CloudBridgeTest, opens_with_the_token_and_announces_itself_in_clear_and_over_tls)
{
    // The certificate is made for "localhost" and serves as its own trust file; the plain round
    // gets the same trust file but has no use for it.
    auto certificate = fakes::TestCertificate::make("localhost");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        fakes::FakeCloudSite site(tls ? std::optional(certificate) : std::nullopt);
        auto socket = plain_socket();
        socket.trust_file = certificate.cert_file.string();
        auto bridge = start_bridge(config_for(site.base_url(), socket));

        auto connected = site.next_message(5s);
        ASSERT_TRUE(connected);
        // Compared as text, so the order of the members and the blanks after colons and commas
        // count too.
        EXPECT_EQ(*connected, R"({"type": "agent_connected", "agent_id": ")" + bridge->agent_id() + "\"}");
        Value snapshot = next(site);
        std::vector<std::string> keys;
        for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
            keys.push_back(it.key());
        // The keys come out in the order in which they were written, so this checks the order of
        // the members as well as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "protocol_version", "agent_id", "system", "items",
                            "integrations"}));
        EXPECT_TRUE(has_members(snapshot,
            {{"type", "dashboard_snapshot"}, {"protocol_version", 1}, {"agent_id", bridge->agent_id()}}));
        EXPECT_EQ(snapshot["items"], m_dashboard->get_snapshot()["items"]);

        // The token travels in the header of the upgrade request, before any message, which is why
        // the tests on refused sites look at upgrades and not only at messages.
        auto upgrades = site.upgrades();
        ASSERT_EQ(upgrades.size(), 1u);
        EXPECT_EQ(upgrades[0].target, "/ws/channel/");
        EXPECT_EQ(upgrades[0].authorization, std::string("Token ") + TOKEN);
        EXPECT_TRUE(bridge->connected());
        bridge->stop();
    }
}

TEST_F(CloudBridgeTest, refuses_a_site_whose_certificate_it_cannot_verify)
{
    // Each case has one thing wrong: the first certificate has the right name but nobody vouches
    // for it, the second is trusted but made out to another host.
    auto trusted = fakes::TestCertificate::make("localhost");
    auto other_name = fakes::TestCertificate::make("other.example");
    struct Case {
        const char* name;
        fakes::TestCertificate served;
        std::string trusted_file;
    };
    const Case cases[] = {
        {"not trusted", trusted, ""},
        {"another host's name", other_name, other_name.cert_file.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log->clear();
        fakes::FakeCloudSite site(c.served);
        auto socket = plain_socket();
        socket.trust_file = c.trusted_file;
        // The address uses the name "localhost" and not the number, so that the name in the
        // certificate is what gets checked.
        auto bridge = start_bridge(config_for(site.base_url("localhost"), socket));
        // The failed attempt is followed by the first back-off wait.
        ASSERT_TRUE(m_clock->wait_for_pending(2s));
        EXPECT_TRUE(site.upgrades().empty()) << "the token must not reach an unverified peer";
        EXPECT_FALSE(site.next_message(0ms));
        // One attempt gives one warning. The clock is not moved, so no second attempt can add to
        // the count.
        EXPECT_EQ(warnings_with("Cloud websocket error: TLS handshake with wss://localhost:"), 1u);
        bridge->stop();
    }
}

TEST_F(CloudBridgeTest, sends_nothing_in_clear_to_an_address_off_this_machine)
{
    // A connection attempt would be refused (and failed) by the test's network guard.
    auto config = config_for("http://hub.example");
    auto bridge = start_bridge(config);
    // The wait stays at 30 s each round instead of growing from 2 s as after a failed connection.
    // With the wait after the loop the bridge has looked at the address four times, yet the
    // warning below appears once.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(m_clock->wait_for_pending(30s));
        m_clock->advance(30s);
    }
    ASSERT_TRUE(m_clock->wait_for_pending(30s));
    EXPECT_EQ(warnings_with("Cloud channel refused: the account token is sent only over TLS"), 1u);
    EXPECT_FALSE(bridge->connected());
}

TEST_F(CloudBridgeTest, waits_while_sync_is_off_or_no_token_is_stored)
{
    fakes::FakeCloudSite site;
    // The bridge reads these from its own thread while the test changes them: the flag is atomic,
    // and the string needs the mutex. Both are shared with the callbacks, which can outlive this
    // function's variables.
    auto wanted = std::make_shared<std::atomic<bool>>(false);
    auto token = std::make_shared<std::string>();
    auto token_mutex = std::make_shared<std::mutex>();
    auto config = config_for(site.base_url());
    config.sync_wanted = [wanted] { return wanted->load(); };
    config.token = [token, token_mutex] {
        std::lock_guard lock(*token_mutex);
        return *token;
    };
    start_bridge(config);
    ASSERT_TRUE(m_clock->wait_for_pending(30s));
    wanted->store(true);
    m_clock->advance(30s);
    // Sync is on now but the token is still empty, so the bridge goes into another wait of 30 s
    // and must not have contacted the site.
    ASSERT_TRUE(m_clock->wait_for_pending(30s)); // now for the token
    EXPECT_TRUE(site.upgrades().empty());
    {
        std::lock_guard lock(*token_mutex);
        *token = TOKEN;
    }
    m_clock->advance(30s);
    ASSERT_TRUE(site.wait_for_upgrades(1, 5s));
    EXPECT_EQ(next(site).value("type", ""), "agent_connected");
}

TEST_F(CloudBridgeTest, backs_off_on_refusal_up_to_a_minute)
{
    fakes::FakeCloudSite site;
    site.refuse_with(401);
    start_bridge(config_for(site.base_url()));
    ASSERT_TRUE(site.wait_for_upgrades(1, 5s));
    std::size_t attempts = 1;
    // The wait doubles after each refusal: 2, 4, 8, 16, 32. The next would be 64 and is cut to 60,
    // and the second 60 shows that it stays there.
    for (int seconds : {2, 4, 8, 16, 32, 60, 60}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(m_clock->wait_for_pending(std::chrono::seconds(seconds)));
        // Stops 100 ms short of the end of the wait and lets the threads come to rest, so an
        // attempt made too early would show in the count; the last 100 ms then bring exactly one
        // more.
        m_clock->advance(std::chrono::seconds(seconds) - 100ms);
        ASSERT_TRUE(m_clock->settle(2));
        EXPECT_EQ(site.upgrades().size(), attempts) << "tried again too early";
        m_clock->advance(100ms);
        ASSERT_TRUE(site.wait_for_upgrades(++attempts, 5s));
    }
    // An upgrade is counted by the site before the bridge has dealt with the refusal. The next
    // wait shows that the eighth warning is written, so the counts below can be compared.
    ASSERT_TRUE(m_clock->wait_for_pending(60s)); // the last refusal is handled
    for (const auto& upgrade : site.upgrades()) {
        EXPECT_EQ(upgrade.authorization, std::string("Token ") + TOKEN);
        EXPECT_FALSE(upgrade.accepted);
    }
    // The fake's address starts with "http"; swapping those four letters for "ws" gives the
    // address as the bridge logs it.
    EXPECT_EQ(warnings_with("Cloud websocket error: WebSocket handshake with " + site.base_url().replace(0, 4, "ws")
                  + " refused: HTTP 401"),
        attempts);
}

TEST_F(CloudBridgeTest, reconnects_after_a_drop_after_the_first_wait)
{
    fakes::FakeCloudSite site;
    site.refuse_with(503);
    auto bridge = start_bridge(config_for(site.base_url()));
    // Two refusals raise the wait to 8 s ...
    for (int seconds : {2, 4}) {
        ASSERT_TRUE(m_clock->wait_for_pending(std::chrono::seconds(seconds)));
        m_clock->advance(std::chrono::seconds(seconds));
    }
    // The third attempt must have reached the site while it still refuses. If the site opened up
    // sooner, that attempt could succeed and the wait of 8 s would never come.
    ASSERT_TRUE(site.wait_for_upgrades(3, 5s));
    site.refuse_with(0);
    ASSERT_TRUE(m_clock->wait_for_pending(8s));
    m_clock->advance(8s);
    EXPECT_EQ(next(site).value("type", ""), "agent_connected");
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");

    // ... and an open channel brings it back to 2 s.
    site.drop();
    // Without the reset this wait would be longer than 2 s, as two refusals had already raised it
    // to 8.
    ASSERT_TRUE(m_clock->wait_for_pending(2s));
    EXPECT_FALSE(bridge->connected());
    m_clock->advance(2s);
    // The bridge keeps its agent id over a reconnect, so the site can tell that the same hub is
    // back.
    Value again = next(site);
    EXPECT_TRUE(has_members(again, {{"type", "agent_connected"}, {"agent_id", bridge->agent_id()}}));
}

// ---- commands ----

TEST_F(CloudBridgeTest, answers_each_command_with_its_replies)
{
    fakes::FakeCloudSite site;
    auto bridge = open_channel(site);
    // The toggles answer with what they did, so the expected text is worked out from the state
    // before any command is sent.
    const std::string keyboard_message
        = m_dependencies->keyboard->running() ? "Keyboard stopped" : "Keyboard started";
    const std::string audio_message = m_dependencies->audio->running() ? "Audio stopped" : "Audio started";
    const Value snapshot = {{"type", "dashboard_snapshot"}, {"agent_id", bridge->agent_id()}};
    auto result = [](const char* action, bool success, Value message) {
        return Value{{"type", "command_result"}, {"action", action}, {"success", success}, {"message", message}};
    };
    struct Case {
        const char* frame;
        std::vector<Value> replies; // before the closing pong
        std::vector<std::string> device_calls;
    };
    // A command with a missing, empty or null argument gets a failed result and nothing more. One
    // that reaches the dashboard is followed by a snapshot even when it fails, as for the device
    // "nope". Brightness 0 is a value and not a missing one. Frames of another type, or with an
    // unknown action or none, get no answer, and a command without its type does not touch the
    // lamp.
    const Case cases[] = {
        {R"({"type": "command", "action": "get_dashboard"})", {snapshot}, {}},
        {R"({"type": "command", "action": "toggle_item", "device_id": "bridge"})",
            {result("toggle_item", false, "device_id and item_id are required")}, {}},
        {R"({"type": "command", "action": "toggle_item", "device_id": "bridge", "item_id": ""})",
            {result("toggle_item", false, "device_id and item_id are required")}, {}},
        {R"({"type": "command", "action": "toggle_item", "device_id": "bridge", "item_id": "lamp"})",
            {result("toggle_item", true, "Updated Desk lamp"), snapshot}, {"turn_on_light"}},
        {R"({"type": "command", "action": "toggle_item", "device_id": "nope", "item_id": "lamp"})",
            {result("toggle_item", false, "Device not found: nope"), snapshot}, {}},
        {R"({"type": "command", "action": "set_item_brightness", "device_id": "bridge", "item_id": "lamp", "brightness": 0})",
            {result("set_item_brightness", true, "Updated Desk lamp"), snapshot}, {"set_brightness"}},
        {R"({"type": "command", "action": "set_item_brightness", "device_id": "bridge", "item_id": "lamp", "brightness": null})",
            {result("set_item_brightness", false, "device_id, item_id and brightness are required")}, {}},
        {R"({"type": "command", "action": "set_light_color", "device_id": "", "item_id": "lamp", "color": "red"})",
            {result("set_light_color", false, "device_id, item_id and color are required")}, {}},
        {R"({"type": "command", "action": "set_light_color_temperature", "device_id": "bridge", "item_id": "lamp"})",
            {result("set_light_color_temperature", false, "device_id, item_id and mirek are required")}, {}},
        {R"({"type": "command", "action": "set_item_display_mode", "device_id": "bridge", "item_id": "lamp"})",
            {result("set_item_display_mode", false, "device_id, item_id and mode are required")}, {}},
        {R"({"type": "command", "action": "toggle_keyboard"})",
            {result("toggle_keyboard", true, keyboard_message), snapshot}, {}},
        {R"({"type": "command", "action": "toggle_audio"})", {result("toggle_audio", true, audio_message), snapshot},
            {}},
        {R"({"type": "command", "action": "get_colors"})", {Value{{"type", "colors"}}}, {}},
        {R"({"type": "command"})", {}, {}},
        {R"({"type": "command", "action": "reboot"})", {}, {}},
        {R"({"action": "toggle_item", "device_id": "bridge", "item_id": "lamp"})", {}, {}},
        {R"({"type": "pong", "agent_id": "x"})", {}, {}},
        {R"({"type": "colors", "groups": []})", {}, {}},
        {R"({"type": "dashboard_snapshot"})", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The device's list of calls grows over the whole test, so only the entries past this mark
        // belong to the current frame.
        std::size_t calls_before = m_hue->calls().size();
        site.send(c.frame);
        auto replies = messages_until_pong(site);
        // This has to stop the test on a difference, since the loop below uses one index for both
        // lists.
        ASSERT_EQ(replies.size(), c.replies.size());
        for (std::size_t i = 0; i < replies.size(); ++i)
            EXPECT_TRUE(has_members(replies[i], c.replies[i]));
        auto calls = m_hue->calls();
        std::vector<std::string> new_calls;
        for (std::size_t i = calls_before; i < calls.size(); ++i)
            new_calls.push_back(calls[i].method);
        if (new_calls == std::vector<std::string>{"set_brightness"}) {
            EXPECT_EQ(calls.back().args.value("brightness", -1), 0) << "0 passes as a value";
        }
        EXPECT_EQ(new_calls, c.device_calls);
    }
}

TEST_F(CloudBridgeTest, replies_are_written_by_the_shared_json_writer)
{
    fakes::FakeCloudSite site;
    auto bridge = open_channel(site);
    site.send(R"({"type": "command", "action": "toggle_item", "item_id": "lamp"})");
    // The raw text is compared here, where the other tests parse it: a change of spacing or of
    // member order fails this test alone among the command tests.
    EXPECT_EQ(site.next_message(5s).value_or(""),
        R"({"type": "command_result", "action": "toggle_item", "success": false, "message": "device_id and item_id are required"})");
    site.send(R"({"type": "command", "action": "ping"})");
    EXPECT_EQ(site.next_message(5s).value_or(""), R"({"type": "pong", "agent_id": ")" + bridge->agent_id() + "\"}");
    site.send(R"({"type": "command", "action": "get_colors"})");
    Value colors = next(site);
    ASSERT_TRUE(colors["groups"].is_array());
    EXPECT_EQ(colors["groups"], ui::DashboardService::get_colors_grouped());
}

TEST_F(CloudBridgeTest, a_frame_it_cannot_use_leaves_the_channel_open)
{
    fakes::FakeCloudSite site;
    auto bridge = open_channel(site);
    struct Case {
        const char* frame;
        const char* warning;
    };
    // The first frame is no JSON at all. The other two are valid JSON, an array and a string, but
    // no object with members to read, so they end in a different warning.
    const Case cases[] = {
        {"not json at all", "Ignoring non-JSON websocket message"},
        {"[1, 2]", "Cloud websocket error: "},
        {"\"command\"", "Cloud websocket error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        m_log->clear();
        site.send(c.frame);
        // The pong inside this call does double duty: it shows that the bad frame got no reply and
        // that the channel still answers.
        EXPECT_TRUE(messages_until_pong(site).empty());
        EXPECT_EQ(warnings_with(c.warning), 1u);
        EXPECT_TRUE(bridge->connected());
    }
}

TEST_F(CloudBridgeTest, switching_the_smart_home_off_ends_the_channel_with_a_goodbye)
{
    fakes::FakeCloudSite site;
    auto bridge = open_channel(site);
    // As the main loop does: stopping the smart home stops its bridge, here on the bridge's own thread.
    m_loop->on_stop = [weak = std::weak_ptr<cloud::CloudBridge>(bridge)] {
        // A weak pointer, because the bridge's config holds the loop and the loop holds this
        // callback; a strong one would close the circle and keep all three alive.
        if (auto held = weak.lock())
            held->stop();
    };
    site.send(R"({"type": "command", "action": "toggle_smart_home"})");
    // The goodbye is the first message after the command. The bridge stops while the command is
    // still being carried out, so the result and the snapshot that normally follow are not sent.
    Value goodbye = next(site);
    EXPECT_EQ(goodbye, Value({{"type", "agent_disconnected"}, {"agent_id", bridge->agent_id()}, {"reason", "shutdown"}}));
    ASSERT_TRUE(site.wait_for_closed(1, 5s));
    // 1000 is the WebSocket code for a normal closure, so the site can tell this from a lost
    // connection.
    EXPECT_EQ(site.last_close_code(), 1000);
    EXPECT_FALSE(site.next_message(200ms)) << "no result after the goodbye";
    EXPECT_FALSE(m_loop->is_running());
}

// ---- stopping ----

TEST_F(CloudBridgeTest, stop_says_goodbye_then_closes)
{
    fakes::FakeCloudSite site;
    auto bridge = open_channel(site);
    bridge->stop();
    EXPECT_EQ(next(site), Value({{"type", "agent_disconnected"}, {"agent_id", bridge->agent_id()}, {"reason", "shutdown"}}));
    ASSERT_TRUE(site.wait_for_closed(1, 5s));
    EXPECT_EQ(site.last_close_code(), 1000);
    EXPECT_TRUE(m_log->contains("Cloud bridge stopped"));
    // Stopped for good: no reconnect however long the clock runs.
    m_clock->advance(120s);
    // A reconnect would run on another thread, so it gets some real time to show itself before the
    // upgrades are counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(site.upgrades().size(), 1u);
}

TEST_F(CloudBridgeTest, stop_without_a_channel_ends_at_once_and_sends_nothing)
{
    fakes::FakeCloudSite site;
    struct Case {
        const char* name;
        bool start;
        bool refuse;
    };
    // The three states in which no channel is open: no thread at all, the wait after a refusal,
    // and the wait while sync is off.
    for (const Case& c : {Case{"never started", false, false}, Case{"backing off", true, true},
             Case{"idle", true, false}}) {
        SCOPED_TRACE(c.name);
        m_log->clear();
        auto config = config_for(site.base_url());
        if (c.name == std::string("idle"))
            config.sync_wanted = [] { return false; };
        site.refuse_with(c.refuse ? 403 : 0);
        auto bridge = cloud::CloudBridge::create(config);
        if (c.start) {
            // The site is shared by all cases, so the wait below is for one upgrade more than
            // there were before.
            std::size_t before = site.upgrades().size();
            bridge->start();
            bridge->start(); // a second start while running does nothing
            if (c.refuse) {
                ASSERT_TRUE(site.wait_for_upgrades(before + 1, 5s));
            }
            // Makes sure that the bridge is really inside its wait, 2 s after a refusal or 30 s
            // when idle, so that stop() has a sleeping thread to wake.
            ASSERT_TRUE(m_clock->wait_for_pending(c.refuse ? 2s : 30s));
        }
        // Measured on the real clock. The test's clock stands still, so a stop() that waited for
        // the pause to run out would never come back.
        auto began = std::chrono::steady_clock::now();
        bridge->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
        EXPECT_TRUE(m_log->contains("Cloud bridge stopped"));
        EXPECT_FALSE(site.next_message(0ms));
    }
    // Only the case "backing off" reaches the site, and it does so once; a second start() that
    // opened another connection would make this 2.
    EXPECT_EQ(site.upgrades().size(), 1u);
}

// ---- snapshots without a command ----

TEST_F(CloudBridgeTest, device_changes_are_debounced_and_settings_changes_are_not)
{
    // The bus has to be running before events are published, since here the bridge learns of
    // changes through it.
    m_bus->start_processing();
    fakes::FakeCloudSite site;
    auto bridge = open_channel(site);
    // The clock must not move until the bridge's timer is at rest on it, or the steps below would
    // be counted from an uncertain point.
    ASSERT_TRUE(m_clock->settle(1));

    m_bus->publish(std::make_shared<events::Event>(events::DevicesUpdatedEvent{}));
    m_bus->publish(std::make_shared<events::Event>(events::DevicesUpdatedEvent{}));
    // Both dispatched (a settings change right behind them goes out at once) ...
    m_bus->publish(std::make_shared<events::Event>(events::SettingsChangedEvent{}));
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");
    // ... and the burst gives one more snapshot, 1.5 s after its last event.
    m_clock->advance_in_steps(1400ms, 100ms, 1);
    EXPECT_FALSE(site.next_message(50ms));
    m_clock->advance_in_steps(100ms, 100ms, 1);
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");
    // Two device events gave one snapshot, so nothing may follow it.
    EXPECT_FALSE(site.next_message(50ms));
}

TEST_F(CloudBridgeTest, periodic_snapshot_follows_the_main_loop_and_the_channel)
{
    fakes::FakeCloudSite site;
    auto config = config_for(site.base_url());
    // The usual first wait of 2 s would reopen the channel before a period of 10 s had passed, and
    // the closed state could not be observed.
    config.timing.first_reconnect = 30s; // room to watch the closed channel
    auto bridge = start_bridge(config);
    EXPECT_EQ(next(site).value("type", ""), "agent_connected");
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");
    ASSERT_TRUE(m_clock->settle(1));
    // Small steps let the timer thread wake and plan its next run along the way, which a single
    // jump of 10 s might skip over.
    m_clock->advance_in_steps(10s, 500ms, 1);
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");

    // Set directly and not through stop(), so no callback runs and the bridge itself stays up.
    m_loop->running = false;
    m_clock->advance_in_steps(10s, 500ms, 1);
    EXPECT_FALSE(site.next_message(50ms)) << "no snapshot while the main loop is stopped";
    m_loop->running = true;
    // The run that fell due while the loop was stopped sent nothing but still planned the next
    // one. If it had ended there, no snapshot would come now.
    m_clock->advance_in_steps(10s, 500ms, 1);
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot") << "the chain kept running";

    // A closed channel ends the chain; the next open starts it again.
    site.drop();
    ASSERT_TRUE(m_clock->wait_for_pending(30s));
    // 20 s of the 30 s until the reconnect, enough for two periodic snapshots if the chain had
    // survived the drop. The last argument is 2 here because the reconnect now waits on the clock
    // as well, next to the timer.
    m_clock->advance_in_steps(20s, 500ms, 2);
    EXPECT_FALSE(site.next_message(50ms)) << "no snapshot on a closed channel";
    // Completes the 30 s, so the bridge reconnects and opens with its two usual messages.
    m_clock->advance_in_steps(10s, 500ms, 1);
    EXPECT_EQ(next(site).value("type", ""), "agent_connected");
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");
    ASSERT_TRUE(m_clock->settle(1));
    m_clock->advance_in_steps(10s, 500ms, 1);
    EXPECT_EQ(next(site).value("type", ""), "dashboard_snapshot");
}

// ---- the debouncer on its own ----

TEST(SnapshotDebouncer, fires_after_the_quiet_time_but_within_the_ceiling)
{
    struct Case {
        const char* name;
        std::vector<int> triggers_ms;
        std::vector<int> fires_ms;
        std::optional<int> cancel_at_ms;
    };
    // A snapshot is due 1500 ms after the last change but no later than 10 s after the first one
    // of its burst. With a change every second the last before the limit is at 9000, which alone
    // would give 10500, so the limit fires at 10000; the changes at 10500 and 11500 then form a
    // new burst that ends at 13000. The cancel at 1100 drops the first two changes, and those at
    // 1200 and 2000 give 3500.
    const Case cases[] = {
        {"one change", {0}, {1500}, {}},
        {"two seconds apart", {0, 2000}, {1500, 3500}, {}},
        {"a change every second", {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10500, 11500},
            {10000, 13000}, {}},
        {"cancelled, then a fresh burst", {0, 1000, 1200, 2000}, {3500}, 1100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualBridgeClock>();
        cloud::TimerThread timers(clock, "debounce-test");
        timers.start();
        auto fired = std::make_shared<std::vector<int>>();
        auto fired_mutex = std::make_shared<std::mutex>();
        auto start = clock->now();
        // The callback runs on the timer thread, so the list has a mutex, and the copied shared
        // pointers keep both alive for it. It notes the clock's time since the start, which makes
        // the results exact.
        cloud::SnapshotDebouncer debouncer(timers, clock, 1500ms, 10s, [=] {
            std::lock_guard lock(*fired_mutex);
            fired->push_back(static_cast<int>(
                std::chrono::duration_cast<Millis>(clock->now() - start).count()));
        });
        ASSERT_TRUE(clock->settle(1));
        // Every time in the table is a multiple of 100, so each falls on a step. The loop runs
        // past the last expected firing at 13000, so that an extra one would be seen.
        for (int t = 0; t <= 16000; t += 100) {
            for (int trigger : c.triggers_ms)
                if (trigger == t)
                    debouncer.trigger();
            // An empty optional equals no number, so the cases without a cancel time never get
            // here.
            if (c.cancel_at_ms == t)
                debouncer.cancel();
            clock->advance(100ms);
            // The timer thread has to finish with this step before the next trigger, otherwise a
            // firing could be noted at a later time than it was due.
            ASSERT_TRUE(clock->settle(1));
        }
        // After this no callback can add to the list while it is compared.
        timers.stop(1s);
        std::lock_guard lock(*fired_mutex);
        EXPECT_EQ(*fired, c.fires_ms);
    }
}

} // namespace
