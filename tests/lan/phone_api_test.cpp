// The phone API's dashboard, item and virtual-screen routes over the LAN
// listener, on a running hub made of a real device manager with the real
// virtual-screen and phone devices and a stand-in device, and the dashboard
// service the page API shares.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "core/base_manager.h"
#include "data/virtual_screen_record.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/phone_device.h"
#include "devices/settings_accessor.h"
#include "devices/virtual_screen_device.h"
#include "events/event_bus.h"
#include "lan/lan_fixture.h"
#include "ui/commanded_devices.h"
#include "ui/dashboard_service.h"
#include "ui/viewer_windows.h"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

using Dependencies = ui::testing::FakeDependencies;
using Loop = ui::testing::FakeLoop;

// Well-formed as an id, but no screen is saved under it, so a request gets past the check of the
// id's form and is refused at the lookup. "NOT-A-UUID" further down covers the other case.
constexpr const char* UNKNOWN_SCREEN = "0b7c3d4e-1111-4222-8333-444455556666";

// Tests reach the hub from two sides: over HTTP as a paired phone, and directly through
// m_phone_calls and the device pointers to see what a request changed.
class PhoneApiTest : public corvanta::testing::LanApiTest {
protected:
    void SetUp() override
    {
        LanApiTest::SetUp();
        // The record is stored before the screen device is made, so the device has a screen to
        // offer. Its id serves as the item id in bodies and as the path segment in screen routes.
        data::VirtualScreen screen;
        screen.name = "Kitchen";
        screen.save();
        m_screen_id = screen.id;

        m_accessor = std::make_unique<devices::SettingsAccessor>();
        // The builders are empty, so the manager makes no devices of its own and the hub holds
        // just the four added below. If the wait fails, the assertion leaves SetUp and the test
        // body is not run.
        m_manager = std::make_unique<devices::DeviceManager>(m_bus, *m_accessor, devices::DeviceBuilders{});
        ASSERT_TRUE(m_manager->wait_for_builds(10s));
        m_screens = devices::make_device<devices::VirtualScreenDevice>();
        m_phones = devices::make_device<devices::MobileDeviceDevice>(m_time);
        m_bridge = devices::make_device<devices::fakes::FakeDevice>("bridge", "Bridge", devices::DeviceTypes::HUE);
        m_awair = devices::make_device<devices::fakes::FakeDevice>("awair", "Awair", devices::DeviceTypes::AWAIR);
        // The pointers have three different types, and a braced list in a range-for needs a single
        // one, hence the explicit conversions to the base pointer.
        for (const std::shared_ptr<devices::Device>& device : {std::shared_ptr<devices::Device>(m_screens),
                 std::shared_ptr<devices::Device>(m_phones), std::shared_ptr<devices::Device>(m_bridge),
                 std::shared_ptr<devices::Device>(m_awair)})
            m_manager->add_device(device);

        m_dependencies = std::make_shared<Dependencies>(*m_manager, m_bus);
        auto dashboard = std::make_shared<ui::DashboardService>(m_dependencies, m_loop, m_accessor.get());
        // The lookup captures a bare pointer and keeps nothing alive. Copies of it go into the
        // phone calls, the screen calls and the runtime, so these have to be gone before the
        // manager is; TearDown sees to that.
        const ui::DeviceLookup devices = [manager = m_manager.get()](const std::string& id) {
            return manager->get_device(id);
        };
        auto viewers = std::make_shared<ui::ViewerWindows>();
        // Phone calls and screen calls get the same viewers object. The phone calls are also kept
        // in a member, so a test can read the desktop's list of phones without going through HTTP.
        m_phone_calls = ui::phone_calls(devices, viewers, {});
        *m_runtime = lan::PhoneRuntime{dashboard, nullptr, ui::virtual_screen_calls(devices, viewers), m_phone_calls,
            devices};
        // Pairing goes through the API and comes last, when the runtime is filled and the phone
        // device exists. The first test relies on this when it expects the phone to be listed as
        // connected.
        m_token = pair("Pixel");
    }

    void TearDown() override
    {
        // Whatever holds the device lookup is dropped first, because the lookup points at the
        // manager without owning it. The base fixture is taken down last, the reverse of SetUp.
        m_runtime->reset();
        m_phone_calls.reset();
        m_manager.reset();
        LanApiTest::TearDown();
    }

    // Joins the parts as they stand, without checking or escaping the id, so callers can pass ids
    // that belong to no screen.
    std::string screen_path(const std::string& id, const std::string& what) const
    {
        return "/lan/api/virtual_screens/" + id + "/" + what;
    }

    // Members are destroyed in reverse order of declaration, so the bus and the accessor have to
    // stay above the manager that is built with them.
    events::EventBus m_bus; // not dispatching
    std::unique_ptr<devices::SettingsAccessor> m_accessor;
    std::unique_ptr<devices::DeviceManager> m_manager;
    std::shared_ptr<devices::VirtualScreenDevice> m_screens;
    std::shared_ptr<devices::MobileDeviceDevice> m_phones;
    std::shared_ptr<devices::fakes::FakeDevice> m_bridge;
    std::shared_ptr<devices::fakes::FakeDevice> m_awair;
    std::shared_ptr<Dependencies> m_dependencies;
    std::shared_ptr<Loop> m_loop = std::make_shared<Loop>();
    std::shared_ptr<ui::PhoneCalls> m_phone_calls;
    std::string m_screen_id;
    std::string m_token;
};

} // namespace

TEST_F(PhoneApiTest, a_phone_pairs_and_works_the_hub_end_to_end)
{
    // Paired through the API (fixture): the phone device shows it, connected,
    // since pairing is the phone's first call.
    auto phones = m_phone_calls->list_mobile_devices();
    // An assertion rather than an expectation, because the next lines index the first entry.
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0]["name"], "Pixel");
    EXPECT_EQ(phones[0]["is_connected"], true);
    EXPECT_NE(phones[0]["seen_last"], nullptr);

    const auto auth = bearer(m_token);
    const auto dashboard = get("/lan/api/dashboard", auth);
    ASSERT_EQ(dashboard.status, 200) << dashboard.body;
    // Keys are collected in the order the reply lists them, so the comparison pins their order as
    // well as their names. Adding, dropping or moving a top-level key fails here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : dashboard.json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "system", "items", "integrations", "rooms"}));
    EXPECT_EQ(dashboard.json["system"]["smart_home_active"], true);
    bool listed = false;
    for (const auto& item : dashboard.json["items"])
        listed = listed || item.value("item_id", "") == m_screen_id;
    EXPECT_TRUE(listed) << dashboard.body;

    // An item action reaches the device: the screen goes off.
    const util::Value ids{{"device_id", "virtual_screen"}, {"item_id", m_screen_id}};
    const auto toggled = post("/lan/api/toggle_item", ids.dump(), auth);
    ASSERT_EQ(toggled.status, 200);
    EXPECT_EQ(toggled.json["success"], true) << toggled.body;
    // Read from the device itself rather than from the reply, which shows that the request went
    // through the service to the screen and was not just answered with success.
    EXPECT_FALSE(util::truthy(*m_screens->get_item(m_screen_id)->get_field("is_on")));

    // The screen's state, then a heartbeat makes it connected.
    auto state = get(screen_path(m_screen_id, "state"), auth);
    // The toggle above already shows here as is_on false, while is_connected is still false:
    // reading the state and toggling do not count as a viewer being present. Only the heartbeat
    // that follows changes that.
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(state.json["screen"]["is_on"], false);
    EXPECT_EQ(state.json["screen"]["is_connected"], false);
    EXPECT_EQ(post(screen_path(m_screen_id, "heartbeat"), "", auth).json, (util::Value{{"success", true}}));
    state = get(screen_path(m_screen_id, "state"), auth);
    EXPECT_EQ(state.json["screen"]["is_connected"], true);

    // The phone's calls make it connected in the desktop's list.
    phones = m_phone_calls->list_mobile_devices();
    EXPECT_EQ(phones[0]["is_connected"], true);
}

TEST_F(PhoneApiTest, every_runtime_route_needs_the_token_and_the_runtime)
{
    // The heartbeat route is in neither list because it works without the runtime; the end of the
    // test checks it separately.
    const std::string get_routes[] = {"/lan/api/dashboard", "/lan/api/colors", "/lan/api/virtual_screens",
        screen_path(m_screen_id, "state")};
    const std::string post_routes[] = {"/lan/api/dashboard/toggle_audio", "/lan/api/toggle_item",
        "/lan/api/set_light_color", "/lan/api/set_light_color_temperature", "/lan/api/set_item_brightness",
        "/lan/api/set_awair_display_mode", screen_path(m_screen_id, "power")};
    for (const auto& route : get_routes) {
        EXPECT_EQ(get(route).status, 401) << route;
        // A valid token is sent with the wrong method, so the 405 can only come from the method
        // and not from the token check.
        EXPECT_EQ(post(route, "{}", bearer(m_token)).status, 405) << route;
    }
    for (const auto& route : post_routes) {
        EXPECT_EQ(post(route, "{}").json, error_body("unauthorized")) << route;
        EXPECT_EQ(get(route, bearer(m_token)).status, 405) << route;
    }
    // The switch outranks a good token: the same token that is accepted elsewhere gets 403. Access
    // is turned on again before the next step, otherwise lan_disabled would hide the
    // runtime_unavailable replies.
    set_lan_enabled(false);
    EXPECT_EQ(get("/lan/api/dashboard", bearer(m_token)).json, error_body("lan_disabled"));
    EXPECT_EQ(post("/lan/api/toggle_item", "{}", bearer(m_token)).status, 403);
    set_lan_enabled(true);

    // Empties the slot the routes read their services from while the listener keeps running and
    // the token stays valid. What is refused now is refused for want of the runtime alone.
    m_runtime->reset();
    for (const auto& route : get_routes)
        EXPECT_EQ(get(route, bearer(m_token)).json, error_body("runtime_unavailable")) << route;
    for (const auto& route : post_routes) {
        const auto reply = post(route, "{}", bearer(m_token));
        EXPECT_EQ(reply.status, 503) << route;
    }
    // Both routes answer with the slot empty, so neither may come to depend on the dashboard or
    // the device lookup.
    EXPECT_EQ(get("/lan/api/me", bearer(m_token)).status, 200);
    EXPECT_EQ(post(screen_path(m_screen_id, "heartbeat"), "", bearer(m_token)).status, 200)
        << "the heartbeat needs no runtime";
}

TEST_F(PhoneApiTest, item_route_refusals_in_their_order)
{
    struct Case {
        const char* route;
        std::string body;
        int status;
        const char* error; // nullptr: the dashboard's reply
    };
    // Each body shows which check comes first. A good colour without ids gives missing_ids, and an
    // empty mode on the unknown device "nothing" gives missing_mode, not not_found. So the order
    // is JSON, ids, value, device, device type. An empty body counts as an object without fields,
    // hence missing_ids, while "[1]" and "5" are valid JSON but no objects. For mirek, the text
    // "250.5" is refused, yet the number 250.7 and the padded text " 250 " pass.
    const Case cases[] = {
        {"toggle_item", "", 400, "missing_ids"},
        {"toggle_item", R"({"device_id": "a", )", 400, "invalid_json"},
        {"toggle_item", "[1]", 400, "invalid_json"},
        {"toggle_item", "5", 400, "invalid_json"},
        {"toggle_item", R"({"device_id": "  ", "item_id": "x"})", 400, "missing_ids"},
        {"set_light_color", R"({"color": "#ff0000"})", 400, "missing_ids"},
        {"set_light_color", R"({"device_id": "bridge", "item_id": "x", "color": " "})", 400, "missing_color"},
        {"set_light_color_temperature", R"({"device_id": "bridge", "item_id": "x", "mirek": "250.5"})", 400,
            "invalid_mirek"},
        {"set_light_color_temperature", R"({"device_id": "bridge", "item_id": "x", "mirek": null})", 400,
            "invalid_mirek"},
        {"set_light_color_temperature", R"({"device_id": "bridge", "item_id": "x", "mirek": "warm"})", 400,
            "invalid_mirek"},
        {"set_light_color_temperature", R"({"device_id": "bridge", "item_id": "x"})", 400, "invalid_mirek"},
        {"set_item_brightness", R"({"device_id": "bridge", "item_id": "x", "brightness": []})", 400,
            "invalid_brightness"},
        {"set_awair_display_mode", R"({"device_id": "nothing", "item_id": "x", "mode": ""})", 400, "missing_mode"},
        {"set_awair_display_mode", R"({"device_id": "nothing", "item_id": "x", "mode": "clock"})", 404, "not_found"},
        {"set_awair_display_mode", R"({"device_id": "bridge", "item_id": "x", "mode": "clock"})", 400, "not_awair"},
        // Past the phone layer: the dashboard service answers with status 200.
        {"toggle_item", R"({"device_id": null, "item_id": "x"})", 200, nullptr},
        {"set_light_color_temperature", R"({"device_id": "bridge", "item_id": "x", "mirek": " 250 "})", 200, nullptr},
        {"set_light_color_temperature", R"({"device_id": "bridge", "item_id": "x", "mirek": 250.7})", 200, nullptr},
        {"set_awair_display_mode", R"({"device_id": "awair", "item_id": "x", "mode": "clock"})", 200, nullptr},
    };
    for (const auto& c : cases) {
        const auto reply = post(std::string("/lan/api/") + c.route, c.body, bearer(m_token));
        EXPECT_EQ(reply.status, c.status) << c.route << " " << c.body;
        // Rows without an error code got through to the service, which reports its own failure
        // inside a 200 reply. For them only the success flag is compared, as the wording differs
        // from device to device.
        if (c.error)
            EXPECT_EQ(reply.json, error_body(c.error)) << c.route << " " << c.body;
        else
            EXPECT_EQ(reply.json["success"], false) << reply.body; // no such item
    }
    // A null device_id is not treated as a blank one: it passes the id check and fails at the
    // device lookup. Comparing rfind from position 0 with 0 tests that the message starts with
    // this text, and leaves open how null is printed after it.
    const auto null_id = post("/lan/api/toggle_item", R"({"device_id": null, "item_id": "x"})", bearer(m_token));
    EXPECT_EQ(null_id.json.value("message", "").rfind("Device not found: ", 0), 0u) << null_id.body;
}

TEST_F(PhoneApiTest, dashboard_actions_and_colours)
{
    // The rows share one hub and depend on their order. The first toggle_audio starts the audio
    // and the second stops it again, while toggle_smart_home answers "stopped" at once because the
    // smart home is active from the start. Action names are case-sensitive, so "Toggle_Audio" is
    // unknown.
    const struct {
        const char* action;
        int status;
        util::Value body;
    } cases[] = {
        {"toggle_audio", 200, util::Value{{"success", true}, {"message", "Audio started"}}},
        {"toggle_audio", 200, util::Value{{"success", true}, {"message", "Audio stopped"}}},
        {"toggle_keyboard", 200, util::Value{{"success", true}, {"message", "Keyboard started"}}},
        {"toggle_smart_home", 200, util::Value{{"success", true}, {"message", "Smart home stopped"}}},
        {"Toggle_Audio", 404, util::Value{{"success", false}, {"error", "unknown_action"}}},
    };
    for (const auto& c : cases) {
        const auto reply = post(std::string("/lan/api/dashboard/") + c.action, "", bearer(m_token));
        EXPECT_EQ(reply.status, c.status) << c.action;
        EXPECT_EQ(reply.json, c.body) << c.action;
    }
    // With no action name after the slash the request is answered 404 too.
    EXPECT_EQ(post("/lan/api/dashboard/", "", bearer(m_token)).status, 404);

    const auto colours = get("/lan/api/colors", bearer(m_token));
    ASSERT_EQ(colours.status, 200);
    EXPECT_EQ(colours.json["success"], true);
    // Stops the test on an empty list, since the next line indexes the first group.
    ASSERT_FALSE(colours.json["groups"].empty());
    EXPECT_TRUE(colours.json["groups"][0].contains("family"));
}

TEST_F(PhoneApiTest, screens_power_presence_and_picture_urls)
{
    const auto auth = bearer(m_token);
    // The routes name the same unknown id differently: heartbeat and state answer not_found, power
    // answers failed.
    EXPECT_EQ(post(screen_path(UNKNOWN_SCREEN, "heartbeat"), "", auth).json, error_body("not_found"));
    EXPECT_EQ(get(screen_path(UNKNOWN_SCREEN, "state"), auth).json, error_body("not_found"));
    EXPECT_EQ(post(screen_path(UNKNOWN_SCREEN, "power"), "", auth).json, error_body("failed"));
    EXPECT_EQ(get("/lan/api/virtual_screens/NOT-A-UUID/state", auth).status, 404);

    // "on" is judged by truthiness: 0 and null switch off, but the text "false" is a non-empty
    // string and switches on. An empty body means on. The screen starts on and each row expects
    // the opposite of the one before (off, on, off, on, off), so a request that did nothing would
    // be noticed.
    const struct {
        std::string body;
        bool on;
    } powers[] = {{R"({"on": false})", false}, {"", true}, {R"({"on": 0})", false}, {R"({"on": "false"})", true},
        {R"({"on": null})", false}};
    for (const auto& p : powers) {
        const auto reply = post(screen_path(m_screen_id, "power"), p.body, auth);
        ASSERT_EQ(reply.status, 200) << p.body;
        EXPECT_EQ(reply.json["screen"]["is_on"], p.on) << p.body;
    }
    // Only an empty body falls back to the default; a broken one is refused.
    EXPECT_EQ(post(screen_path(m_screen_id, "power"), "{", auth).json, error_body("invalid_json"));

    // The first phone sends the heartbeat and a second one reads the list, so presence belongs to
    // the screen and not to the phone that asks.
    post(screen_path(m_screen_id, "heartbeat"), "", auth);
    const std::string other = pair("Tablet");
    // EXPECT_EQ is used because the ASSERT macros return without a value and would not compile in
    // a lambda that returns bool.
    const auto connected = [&] {
        const auto list = get("/lan/api/virtual_screens", bearer(other));
        EXPECT_EQ(list.json["screens"].size(), 1u) << list.body;
        return list.json["screens"][0]["is_connected"].get<bool>();
    };
    // The test clock is moved by hand, so no real waiting is needed. A heartbeat counts for less
    // than 90 seconds: at 89 the screen is still connected, at exactly 90 it is not.
    m_time.advance(89s);
    EXPECT_TRUE(connected()) << "another phone sees the heartbeat";
    m_time.advance(1s);
    EXPECT_FALSE(connected());
}

TEST(MediaUrls, rewritten_onto_the_listener_the_phone_used)
{
    // The Host header is what the phone typed or scanned to reach the hub, so picture addresses
    // built from it are ones the phone can reach. No listener runs here.
    web::Request request;
    request.path = "/lan/api/virtual_screens";
    request.headers.set("Host", "192.168.1.20:8525");
    // Null and empty both become null. Addresses on the hub, given as a bare path or with a
    // loopback host in any letter case, take the Host value and lose query and fragment:
    // "a.png?x=1#f" becomes "a.png". Another server's address stays as it is, query included.
    // Bytes outside ASCII are percent-encoded, so the two bytes c3 a4 become %C3%A4.
    const struct {
        util::Value url;
        util::Value expected;
    } cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"/media/images/cat.png", "http://192.168.1.20:8525/media/images/cat.png"},
        {"http://127.0.0.1:8520/media/a.png?x=1#f", "http://192.168.1.20:8525/media/a.png"},
        {"http://LOCALHOST/media/b.png", "http://192.168.1.20:8525/media/b.png"},
        {"https://cdn.example.com/c.png?q=1", "https://cdn.example.com/c.png?q=1"},
        {"/media/k\xc3\xa4tze.png", "http://192.168.1.20:8525/media/k%C3%A4tze.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lan::rewrite_media_url(request, c.url), c.expected) << c.url;
}
