// The dashboard group through the page: status reads, the three switches, the
// item commands on devices with command tables (stand-ins for the Hue bridge,
// the Awair account and the Pixoo displays, and the real virtual-screen
// device on a real database) and the colour list.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "core/base_manager.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "data/schema.h"
#include "data/virtual_screen_record.h"
#include "devices/awair_items.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/hue_items.h"
#include "devices/pixoo_items.h"
#include "devices/settings_accessor.h"
#include "devices/virtual_screen_device.h"
#include "events/event_bus.h"
#include "ui/commanded_devices.h"
#include "ui/dashboard_service.h"
#include "ui/page_api.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::ui {
namespace {

using namespace corvanta::ui::testing;
using devices::Device;
using devices::DeviceTypes;

// The body of an answered command. A refusal is still an answered call, with success false, unlike
// a call that fails outright.
Value reply(bool success, const std::string& message) { return Value{{"success", success}, {"message", message}}; }

// Keeps the order in which the object lists its keys, so comparing the result with a list pins the
// order as well as the names.
std::vector<std::string> keys_of(const Value& mapping)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : mapping.items())
        keys.push_back(key);
    return keys;
}

using testing::FakeDependencies;
using testing::FakeLoop;
using testing::FakeManager;

class DashboardGroupTest : public corvanta::testing::FreshDatabaseTest {
protected:
    // The order matters: the tables must exist before the settings accessor is made, and the
    // manager takes the accessor by reference. The manager gets no builders, and the wait makes
    // sure its build step is over before a test installs devices. If the assertion fails,
    // GoogleTest skips the test body but still runs TearDown.
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
        m_accessor = std::make_unique<devices::SettingsAccessor>();
        m_manager = std::make_unique<devices::DeviceManager>(m_bus, *m_accessor, devices::DeviceBuilders{});
        ASSERT_TRUE(m_manager->wait_for_builds(std::chrono::seconds(10)));
        m_dependencies = std::make_shared<FakeDependencies>(*m_manager, m_bus);
        m_loop = std::make_shared<FakeLoop>();
        use_service(m_loop);
    }

    // Works from the outside in: the page API calls the service, which reaches the manager through
    // the dependencies. The dependencies still hold a reference to the manager after its reset, so
    // nothing may use them from then on. The database fixture goes last.
    void TearDown() override
    {
        m_api.reset();
        m_service.reset();
        m_manager.reset();
        FreshDatabaseTest::TearDown();
    }

    // The page API is built from calls into one particular service, so a new service needs a new
    // API as well. A null loop gives a service without a main loop. The accessor is passed as a
    // raw pointer and stays owned by the fixture.
    void use_service(std::shared_ptr<SmartHomeLoop> loop)
    {
        m_service = std::make_shared<DashboardService>(m_dependencies, std::move(loop), m_accessor.get());
        PageServices services;
        services.dashboard = dashboard_calls(m_service);
        m_api = PageApi::create(services, m_bus);
    }

    // Fresh devices for each case: a Hue bridge, the Awair account, a Pixoo
    // display and the virtual screens of one stored screen.
    void install_devices()
    {
        // Dropping the old devices also drops their recorded calls and scripted outcomes, so a
        // case starts with none of either.
        m_manager->clear_devices();
        m_hue = devices::make_device<CommandedDevice>("bridge", DeviceTypes::HUE, HUE_COMMANDS);
        // The last argument is the on-state: lit starts on, the other lights off. The light called
        // unnamed has an empty name to exercise the fallback to the id, and away is the one marked
        // as disconnected.
        m_hue->put(std::make_shared<devices::HueLight>(fields("lamp", "bridge", "Desk lamp"), "r1", false));
        m_hue->put(std::make_shared<devices::HueLight>(fields("lit", "bridge", "Ceiling"), "r2", true));
        m_hue->put(std::make_shared<devices::HueLight>(fields("unnamed", "bridge", ""), "r3", false));
        m_hue->put(std::make_shared<devices::HueLight>(fields("away", "bridge", "Porch", false), "r4", false));
        m_hue->put(std::make_shared<devices::HuePlug>(fields("plug", "bridge", "Kettle"), "r5", false));
        m_hue->put(std::make_shared<devices::HueSensor>(fields("motion", "bridge", "Hall motion")));
        m_hue->put(std::make_shared<devices::HueSwitch>(fields("dimmer", "bridge", "Dimmer")));

        m_awair = devices::make_device<CommandedDevice>("awair", DeviceTypes::AWAIR, AWAIR_COMMANDS);
        // The account's monitors report no local connection; they are commanded all the same.
        m_awair->put(std::make_shared<devices::AwairItem>(fields("unread", "awair", "Office air", false), "aa:01"));
        // This monitor's on-state is set by hand; unread keeps whatever a new item starts with,
        // which the dashboard has to treat as off.
        auto shown = std::make_shared<devices::AwairItem>(fields("shown", "awair", "Lounge air", false), "aa:02");
        shown->is_on = true;
        m_awair->put(shown);

        m_pixoo = devices::make_device<CommandedDevice>("pixoo", DeviceTypes::PIXOO, PIXOO_COMMANDS);
        m_pixoo->put(std::make_shared<devices::PixooItem>(fields("pix", "pixoo", "Pixel"), true, "127.0.0.1"));
        m_pixoo->put(std::make_shared<devices::PixooItem>(fields("pix-off", "pixoo", "Pixel 2"), false, "127.0.0.1"));

        // The screen record lives in the database and survives clear_devices(), so it is stored on
        // the first call of a test and reused by later ones.
        if (data::VirtualScreen::all().empty()) {
            data::VirtualScreen screen;
            screen.name = "Kitchen screen";
            screen.save();
        }
        // Made after the record is saved: the id is taken from the first item, and front() on an
        // empty list would be undefined.
        m_screens = devices::make_device<devices::VirtualScreenDevice>();
        m_screen_id = m_screens->get_items().front()->id;

        // The explicit conversions give the braced list a single element type; the pointers
        // themselves have different ones.
        for (const std::shared_ptr<Device>& device : {std::shared_ptr<Device>(m_hue), std::shared_ptr<Device>(m_awair),
                 std::shared_ptr<Device>(m_pixoo), std::shared_ptr<Device>(m_screens)})
            m_manager->add_device(device);
        // Taken last, so that events queued while clearing and adding devices are left out of
        // events_published().
        m_events_before = m_bus.queue_size();
    }

    // For calls that are expected to fail, where the test looks at ok and the error text itself.
    platform::PageReply raw_call(const std::string& method, const std::vector<Value>& args)
    {
        return m_api->call(method, args);
    }

    // Expects the call to be answered and returns the parsed body. A refused command passes here,
    // because its refusal is in the body; ok is false when the call itself fails, for example on a
    // value that cannot be converted.
    Value call(const std::string& method, const std::vector<Value>& args = {})
    {
        const auto answer = raw_call(method, args);
        EXPECT_TRUE(answer.ok) << method << ": " << answer.text;
        return util::parse_json(answer.text);
    }

    // The commands the stand-in devices ran, as "device.method(item)".
    std::vector<std::string> commands_run() const
    {
        // Grouped by device in the order Hue, Awair, Pixoo, and by time within a device, so it
        // does not show the order between devices. Commands of the virtual screens are not
        // recorded, since that device is the real one.
        std::vector<std::string> out;
        for (const auto& device : {m_hue, m_awair, m_pixoo})
            for (const auto& run : device->calls())
                out.push_back(device->id() + "." + run.method + "(" + run.item_id + ")");
        return out;
    }

    // Counts from the last install_devices() and keeps adding up over several calls in one test.
    std::size_t events_published() const { return m_bus.queue_size() - m_events_before; }

    // Both lookups are dereferenced unchecked, so the item must exist and have an on-state.
    bool is_on(const std::shared_ptr<Device>& device, const std::string& item_id) const
    {
        return util::truthy(*device->get_item(item_id)->get_field("is_on"));
    }

    // Declared before the manager and the page API, which are given a reference to it, so it is
    // destroyed after them. The same holds for the accessor below, which the manager and the
    // service use.
    events::EventBus m_bus; // not dispatching: published events stay queued and are counted
    std::unique_ptr<devices::SettingsAccessor> m_accessor;
    std::unique_ptr<devices::DeviceManager> m_manager;
    std::shared_ptr<FakeDependencies> m_dependencies;
    std::shared_ptr<FakeLoop> m_loop;
    std::shared_ptr<DashboardService> m_service;
    std::shared_ptr<PageApi> m_api;

    // Kept under their concrete type so that tests can script outcomes and read calls; the manager
    // is given the same objects, so both see one state.
    std::shared_ptr<CommandedDevice> m_hue;
    std::shared_ptr<CommandedDevice> m_awair;
    std::shared_ptr<CommandedDevice> m_pixoo;
    std::shared_ptr<devices::VirtualScreenDevice> m_screens;
    std::string m_screen_id;
    std::size_t m_events_before = 0;
};

// Pins three things per row: the reply the page gets, the commands the devices ran in order, and
// the number of events queued. Together they show that a command which was refused or threw is
// attempted but not announced.
TEST_F(DashboardGroupTest, item_commands_reply_run_the_named_commands_and_announce_each_change)
{
    using Outcome = CommandedDevice::Outcome;
    // The events field counts commands that succeeded, not page calls. Colour on a lamp that is
    // off gives 2, one for switching on and one for the colour; if the colour is refused it gives
    // 1, because the lamp did go on; if switching on is refused it gives 0 and no colour is sent.
    struct Case {
        std::string what;
        std::string method;
        std::vector<Value> args;
        Value expected;
        std::vector<std::string> commands;
        std::size_t events;
        std::map<std::string, Outcome> script{};
    };
    const std::vector<Case> cases{
        // toggles
        {"light that is on goes off", "toggle_item", {"bridge", "lit"}, reply(true, "Updated Ceiling"),
            {"bridge.turn_off_light(lit)"}, 1},
        {"light that is off goes on", "toggle_item", {"bridge", "lamp"}, reply(true, "Updated Desk lamp"),
            {"bridge.turn_on_light(lamp)"}, 1},
        {"plug", "toggle_item", {"bridge", "plug"}, reply(true, "Updated Kettle"), {"bridge.turn_on_plug(plug)"}, 1},
        {"an empty name is shown as the id", "toggle_item", {"bridge", "unnamed"}, reply(true, "Updated unnamed"),
            {"bridge.turn_on_light(unnamed)"}, 1},
        {"hue sensor has no on-state", "toggle_item", {"bridge", "motion"},
            reply(false, "Item type cannot be toggled: sensor"), {}, 0},
        {"switch has no toggle", "toggle_item", {"bridge", "dimmer"},
            reply(false, "Item type cannot be toggled: switch"), {}, 0},
        {"air monitor display that is on", "toggle_item", {"awair", "shown"}, reply(true, "Updated Lounge air"),
            {"awair.turn_off_display(shown)"}, 1},
        {"air monitor display not read yet counts as off", "toggle_item", {"awair", "unread"},
            reply(true, "Updated Office air"), {"awair.turn_on_display(unread)"}, 1},
        {"pixel display that is on toggles itself", "toggle_item", {"pixoo", "pix"}, reply(true, "Updated Pixel"),
            {"pixoo.screen_toggle(pix)"}, 1},
        {"pixel display that is off toggles itself", "toggle_item", {"pixoo", "pix-off"},
            reply(true, "Updated Pixel 2"), {"pixoo.screen_toggle(pix-off)"}, 1},
        {"disconnected light", "toggle_item", {"bridge", "away"}, reply(false, "Item not connected: away"), {}, 0},
        {"unknown device", "toggle_item", {"nowhere", "lamp"}, reply(false, "Device not found: nowhere"), {}, 0},
        {"unknown item", "toggle_item", {"bridge", "ghost"}, reply(false, "Item not found: ghost"), {}, 0},
        {"refused command", "toggle_item", {"bridge", "lamp"}, reply(false, "Failed to update Desk lamp"),
            {"bridge.turn_on_light(lamp)"}, 0, {{"turn_on_light", Outcome::REFUSED}}},
        {"failing command", "toggle_item", {"bridge", "lamp"}, reply(false, "bridge unreachable"),
            {"bridge.turn_on_light(lamp)"}, 0, {{"turn_on_light", Outcome::FAILS}}},

        // colour: a light that is off is switched on first
        {"colour on a light that is off", "set_light_color", {"bridge", "lamp", "#ff0000"},
            reply(true, "Updated Desk lamp"), {"bridge.turn_on_light(lamp)", "bridge.set_color(lamp)"}, 2},
        {"colour on a light that is on", "set_light_color", {"bridge", "lit", "#00ff00"},
            reply(true, "Updated Ceiling"), {"bridge.set_color(lit)"}, 1},
        {"switching on fails: no colour is sent", "set_light_color", {"bridge", "lamp", "#ff0000"},
            reply(false, "Failed to update Desk lamp"), {"bridge.turn_on_light(lamp)"}, 0,
            {{"turn_on_light", Outcome::REFUSED}}},
        {"colour refused after switching on", "set_light_color", {"bridge", "lamp", "nonsense"},
            reply(false, "Failed to update Desk lamp"), {"bridge.turn_on_light(lamp)", "bridge.set_color(lamp)"}, 1,
            {{"set_color", Outcome::REFUSED}}},
        {"colour on an unknown item", "set_light_color", {"bridge", "ghost", "#ff0000"},
            reply(false, "Item not found: ghost"), {}, 0},
        {"plugs are not switched on first", "set_light_color", {"bridge", "plug", "#ff0000"},
            reply(true, "Updated Kettle"), {"bridge.set_color(plug)"}, 1},

        // colour temperature and brightness
        {"mirek as text", "set_light_color_temperature", {"bridge", "lit", " 300 "}, reply(true, "Updated Ceiling"),
            {"bridge.set_color_temperature(lit)"}, 1},
        {"mirek on a light that is off", "set_light_color_temperature", {"bridge", "lamp", 250},
            reply(true, "Updated Desk lamp"), {"bridge.turn_on_light(lamp)", "bridge.set_color_temperature(lamp)"},
            2},
        {"brightness of a light", "set_item_brightness", {"bridge", "lit", 40.9}, reply(true, "Updated Ceiling"),
            {"bridge.set_brightness(lit)"}, 1},
        {"brightness of a display not read yet", "set_item_brightness", {"awair", "unread", 80},
            reply(true, "Updated Office air"), {"awair.turn_on_display(unread)", "awair.set_brightness(unread)"}, 2},
        {"brightness of a pixel display that is off", "set_item_brightness", {"pixoo", "pix-off", 10},
            reply(true, "Updated Pixel 2"), {"pixoo.screen_on(pix-off)", "pixoo.set_brightness(pix-off)"}, 2},

        // display mode: never switched on first
        {"mode of an air monitor", "set_item_display_mode", {"awair", "unread", "clock"},
            reply(true, "Updated Office air"), {"awair.set_mode(unread)"}, 1},
        {"mode the monitor refuses", "set_item_display_mode", {"awair", "shown", "disco"},
            reply(false, "Failed to update Lounge air"), {"awair.set_mode(shown)"}, 0,
            {{"set_mode", Outcome::REFUSED}}},
        {"lights have no mode", "set_item_display_mode", {"bridge", "lit", "clock"},
            reply(false, "Method not available: set_mode"), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows change the on-state, so they cannot share devices: once the toggle row had switched
        // lamp on, the later colour row would no longer see turn_on_light sent first.
        install_devices();
        // A row does not say which device its script is for, so it goes to both; an outcome for a
        // method that a device is never asked to run has no effect. The Pixoo display is not
        // scripted, so a refusal there would need another call here.
        for (const auto& [method, outcome] : c.script)
            m_hue->script(method, outcome), m_awair->script(method, outcome);
        EXPECT_EQ(call(c.method, c.args), c.expected);
        EXPECT_EQ(commands_run(), c.commands);
        EXPECT_EQ(events_published(), c.events);
    }
}

// Looks at the arguments that reach the device, which the table above leaves out.
TEST_F(DashboardGroupTest, commands_pass_their_values_as_the_device_expects_them)
{
    struct Case {
        std::string method;
        Value value;
        std::string command;
        Value args;
    };
    // Fractions are cut towards zero, so -2.7 becomes -2; true becomes 1; text may carry spaces
    // and a plus sign, so " +55 " becomes 55. The range is not checked on the way, as the negative
    // mirek shows.
    const std::vector<Case> cases{
        {"set_light_color", "#12abef", "set_color", {{"color", "#12abef"}}},
        {"set_light_color_temperature", "300", "set_color_temperature", {{"mirek", 300}}},
        {"set_light_color_temperature", -2.7, "set_color_temperature", {{"mirek", -2}}},
        {"set_item_brightness", true, "set_brightness", {{"brightness", 1}}},
        {"set_item_brightness", " +55 ", "set_brightness", {{"brightness", 55}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.value.dump());
        install_devices();
        // Uses the light that is already on; with one that is off, turn_on_light would be recorded
        // first and the count below would be 2.
        call(c.method, {"bridge", "lit", c.value});
        const auto calls = m_hue->calls();
        // An assertion rather than an expectation, because the lines below index the first call.
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].method, c.command);
        EXPECT_EQ(calls[0].args, c.args);
        // Numbers arrive as integers, never as the page's float or bool.
        const Value& sent = calls[0].args.begin().value();
        // Checks the type apart from the value, since a comparison of JSON numbers can hold
        // between an integer and a float.
        EXPECT_EQ(sent.is_string(), c.command == "set_color");
        EXPECT_EQ(sent.is_number_integer(), c.command != "set_color");
    }
    install_devices();
    // The mode goes through as text with its capitals kept.
    call("set_item_display_mode", {"awair", "shown", "CO2"});
    EXPECT_EQ(m_awair->calls().at(0).args, (Value{{"mode", "CO2"}}));
}

// A value that is no whole number fails the call before anything is sent, so
// a light that is off stays off.
TEST_F(DashboardGroupTest, unconvertible_values_fail_the_call_before_the_light_is_switched_on)
{
    // Text has to be a whole number: "2.5" fails here, although the number 40.9 is accepted as a
    // brightness in the table of item commands.
    const std::vector<Value> bad_values{"warm", "2.5", nullptr, Value::array(), "", Value::object()};
    for (const std::string method : {"set_light_color_temperature", "set_item_brightness"}) {
        for (const Value& value : bad_values) {
            SCOPED_TRACE(method + " " + value.dump());
            install_devices();
            // Lamp is off, so a conversion done too late would show up as a recorded
            // turn_on_light, a changed on-state and a queued event; the checks below look for all
            // three. The call itself must fail, which is different from a reply with success
            // false.
            const auto answer = raw_call(method, {"bridge", "lamp", value});
            EXPECT_FALSE(answer.ok);
            EXPECT_FALSE(answer.text.empty());
            EXPECT_EQ(commands_run(), std::vector<std::string>{});
            EXPECT_FALSE(is_on(m_hue, "lamp"));
            EXPECT_EQ(events_published(), 0U);
        }
    }
    install_devices();
    // Pins the exact wording, including the quoted value, so a change of the conversion's message
    // breaks this line.
    EXPECT_EQ(raw_call("set_item_brightness", {"bridge", "lamp", "abc"}).text,
        "invalid literal for int() with base 10: 'abc'");
}

// Follows one screen through two calls without reinstalling devices, so the state left by the
// first call is the starting point of the second.
TEST_F(DashboardGroupTest, virtual_screens_are_switched_by_the_real_device)
{
    install_devices();
    // The toggle below expects to switch off, so the stored screen has to start on; otherwise the
    // rest of the test would mean nothing.
    ASSERT_TRUE(is_on(m_screens, m_screen_id));
    EXPECT_EQ(call("toggle_item", {"virtual_screen", m_screen_id}), reply(true, "Updated Kitchen screen"));
    EXPECT_FALSE(is_on(m_screens, m_screen_id));
    EXPECT_EQ(events_published(), 1U);

    // The screen is switched on, then the device has no brightness to set.
    EXPECT_EQ(call("set_item_brightness", {"virtual_screen", m_screen_id, 50}),
        reply(false, "Method not available: set_brightness"));
    // The failed brightness call leaves the screen on: switching on is not undone, and its event
    // brings the running total to 2, while the missing method adds none.
    EXPECT_TRUE(is_on(m_screens, m_screen_id));
    EXPECT_EQ(events_published(), 2U);
}

// Goes to the service directly to hand over a named argument of its own choosing. The method
// exists, so what is refused is the argument, and the reply names both.
TEST_F(DashboardGroupTest, arguments_the_command_does_not_take_are_a_failed_reply)
{
    install_devices();
    // The screens' on command takes no colour.
    const Value answer = m_service->run_device_method("virtual_screen", m_screen_id, "screen_on", {{"color", "red"}});
    EXPECT_EQ(answer, reply(false, "screen_on() got an unexpected keyword argument 'color'"));
    EXPECT_EQ(events_published(), 0U);
}

// Starts the keyboard but not the sound manager, so a status that mixed the two flags up would
// fail. The list checks compare what comes back through the page with what the manager returns
// directly.
TEST_F(DashboardGroupTest, status_reads_the_switches_devices_and_uptime)
{
    install_devices();
    m_dependencies->keyboard->start();
    const Value status = call("get_system_status");
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{"configured", "smart_home_active", "keyboard_active", "audio_active",
                        "devices_online", "process_uptime_ms"}));
    // The fresh database has no completed first setup, which is what this flag reports; the
    // snapshot test sets it and expects true.
    EXPECT_EQ(status["configured"], false);
    EXPECT_EQ(status["smart_home_active"], true);
    EXPECT_EQ(status["keyboard_active"], true);
    EXPECT_EQ(status["audio_active"], false);
    EXPECT_EQ(status["devices_online"], m_manager->get_available_devices());
    EXPECT_EQ(status["devices_online"].size(), 4U);
    ASSERT_TRUE(status["process_uptime_ms"].is_number_integer());

    const Value later = call("get_system_status");
    // Equality is allowed because both reads can fall within the same millisecond.
    EXPECT_GE(later["process_uptime_ms"].get<std::int64_t>(), status["process_uptime_ms"].get<std::int64_t>());
    EXPECT_EQ(call("get_all_items_info"), m_manager->get_all_items_info());
    EXPECT_EQ(call("get_available_devices"), m_manager->get_available_devices());
}

// Pins an empty array in both places, as opposed to null or an absent key. One is read through the
// page and the other from the service.
TEST_F(DashboardGroupTest, without_devices_the_lists_are_empty)
{
    m_manager->clear_devices();
    EXPECT_EQ(call("get_system_status")["devices_online"], Value::array());
    EXPECT_EQ(m_service->get_snapshot()["items"], Value::array());
}

// The system part has no devices_online, unlike the status the page reads, and the comparison of
// key lists would also catch a key added to either level.
TEST_F(DashboardGroupTest, snapshot_holds_system_items_and_integrations_only)
{
    install_devices();
    auto settings = data::AppSettings::load();
    settings.hue_enabled = true;
    settings.awair_enabled = true;
    settings.has_completed_initial_settings = true;
    settings.save();
    // The service reads settings through the accessor, so what was just saved has to be loaded
    // into it before the snapshot is taken.
    m_accessor->refresh_settings();

    const Value snapshot = m_service->get_snapshot();
    EXPECT_EQ(keys_of(snapshot), (std::vector<std::string>{"system", "items", "integrations"}));
    EXPECT_EQ(keys_of(snapshot["system"]), (std::vector<std::string>{"configured", "smart_home_active", "keyboard_active",
                               "audio_active", "process_uptime_ms"}));
    EXPECT_EQ(snapshot["system"]["configured"], true);
    EXPECT_EQ(snapshot["items"], m_manager->get_all_items_info());
    // Compares the text, so the order of the keys counts too. Divoom was not enabled above and
    // shows its default.
    EXPECT_EQ(snapshot["integrations"].dump(), R"({"hue":true,"divoom":false,"awair":true})");
}

TEST_F(DashboardGroupTest, integrations_are_all_off_without_readable_settings)
{
    // First case: the settings can be read, but nothing has been enabled in them.
    EXPECT_EQ(m_service->get_integrations(), (Value{{"hue", false}, {"divoom", false}, {"awair", false}}));

    // An accessor made while the database file is missing reads no settings.
    data::close_connection();
    // The path lies in a folder that was not created, so opening the database fails. The old
    // connection is closed first so that it is not used in place of the new path, and the accessor
    // is made afterwards so that it meets the missing file.
    data::set_database_path(m_dir / "missing" / "db.sqlite3");
    devices::SettingsAccessor unready;
    // A separate service on the unready accessor; the one the fixture made still has the accessor
    // from SetUp.
    DashboardService service(m_dependencies, nullptr, &unready);
    EXPECT_EQ(service.get_integrations(), (Value{{"hue", false}, {"divoom", false}, {"awair", false}}));
    EXPECT_FALSE(service.get_system_status()["configured"]);
}

// Calls each switch twice, so the second call has to undo the first.
TEST_F(DashboardGroupTest, switches_flip_what_they_find_running)
{
    struct Case {
        std::string method;
        std::vector<Value> replies;
    };
    const std::vector<Case> cases{
        {"toggle_smart_home", {reply(true, "Smart home stopped"), reply(true, "Smart home started")}},
        {"toggle_keyboard", {reply(true, "Keyboard started"), reply(true, "Keyboard stopped")}},
        {"toggle_audio", {reply(true, "Audio started"), reply(true, "Audio stopped")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        for (const Value& expected : c.replies)
            EXPECT_EQ(call(c.method), expected);
    }
    // After two flips each part is back in the state it began in.
    EXPECT_TRUE(m_loop->running);
    EXPECT_FALSE(m_dependencies->keyboard->running());
    EXPECT_FALSE(m_dependencies->audio->running());
}

TEST_F(DashboardGroupTest, switches_without_their_part_refuse_and_touch_nothing)
{
    // The fixture's loop still exists, but the new service has not been given it.
    use_service(nullptr);
    m_dependencies->keyboard->start();
    EXPECT_EQ(call("toggle_smart_home"), reply(false, "Main loop not available"));
    EXPECT_EQ(call("get_system_status")["smart_home_active"], false);
    // The keyboard was started beforehand so that a refused smart-home switch can be seen to leave
    // it alone.
    EXPECT_TRUE(m_dependencies->keyboard->running());

    // The dependencies return these members on every call, so clearing them takes effect without
    // building another service.
    m_dependencies->keyboard = nullptr;
    m_dependencies->audio = nullptr;
    EXPECT_EQ(call("toggle_keyboard"), reply(false, "Keyboard manager not available"));
    EXPECT_EQ(call("toggle_audio"), reply(false, "Audio manager not available"));
    const Value status = call("get_system_status");
    EXPECT_EQ(status["keyboard_active"], false);
    EXPECT_EQ(status["audio_active"], false);
}

// A running sound manager that found no output device is shown as such on
// the desktop pages; the key is there only then, so the usual status keeps
// its shape, and the snapshot that peers read never has it.
TEST_F(DashboardGroupTest, an_audio_switch_without_an_output_device_says_so)
{
    struct Case {
        const char* what;
        bool running;
        bool no_output;
        std::optional<bool> unavailable; // none: the key is absent
    };
    // The key needs both conditions: a running manager and no output. The last row shows that a
    // stopped manager leaves it out even when there is no output.
    const std::vector<Case> cases{
        {"running, output found", true, false, std::nullopt},
        {"running, no output", true, true, true},
        {"stopped, no output", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture, so each sets both inputs instead of relying on what the
        // previous row left.
        if (c.running)
            m_dependencies->audio->start();
        else
            m_dependencies->audio->stop();
        m_dependencies->no_audio_output = c.no_output;
        const Value status = call("get_system_status");
        EXPECT_EQ(status["audio_active"], c.running);
        // Reading with a null default turns a missing key into a failed comparison instead of an
        // error.
        if (c.unavailable)
            EXPECT_EQ(status.value("audio_output_unavailable", Value()), Value(*c.unavailable));
        else
            EXPECT_FALSE(status.contains("audio_output_unavailable"));
        const Value snapshot = m_service->get_snapshot();
        std::vector<std::string> keys;
        for (const auto& [key, _] : snapshot["system"].items())
            keys.push_back(key);
        // The same five keys are expected in all rows, including the one where the status has the
        // extra key.
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "configured", "smart_home_active", "keyboard_active", "audio_active", "process_uptime_ms"}));
    }
}

// The keyboard shows active only while key presses can reach anything: its
// hook installed and smart-home mode on (off, the bus hands nothing on).
TEST_F(DashboardGroupTest, the_keyboard_state_is_what_key_presses_find)
{
    struct Case {
        const char* what;
        bool smart_home;
        bool manager_running;
        bool hook;
        bool active;
    };
    // The first row has all three conditions met; each of the others takes away exactly one, so a
    // condition that was ignored would fail its own row.
    const std::vector<Case> cases{
        {"listening", true, true, true, true},
        {"smart home off, manager started by hand", false, true, true, false},
        {"hook could not be installed", true, true, false, false},
        {"stopped", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three inputs are set for each row, so nothing carries over from the row before.
        m_loop->running = c.smart_home;
        if (c.manager_running)
            m_dependencies->keyboard->start();
        else
            m_dependencies->keyboard->stop();
        m_dependencies->keyboard_hook = c.hook;
        // The status and the snapshot have to agree, so the same check runs on both.
        for (const Value& status : {call("get_system_status"), m_service->get_snapshot()["system"]})
            EXPECT_EQ(status["keyboard_active"], c.active);
    }
}

// A keyboard manager that runs without its hook shows off; its switch starts
// it afresh instead of stopping what looks stopped.
TEST_F(DashboardGroupTest, the_keyboard_switch_retries_a_hook_that_failed)
{
    const auto& keyboard = m_dependencies->keyboard;
    keyboard->start();
    // The manager's own flag stays true while keyboard_listening() turns false. A switch that went
    // by the flag alone would stop the manager here and reply "Keyboard stopped".
    m_dependencies->keyboard_hook = false;
    EXPECT_EQ(call("toggle_keyboard"), reply(true, "Keyboard started"));
    EXPECT_TRUE(keyboard->running());
    m_dependencies->keyboard_hook = true; // this time it went in
    EXPECT_EQ(call("get_system_status")["keyboard_active"], true);
    // With the hook in place the keyboard counts as active, so the same switch now stops it.
    EXPECT_EQ(call("toggle_keyboard"), reply(true, "Keyboard stopped"));
}

// Pins the palette's shape, its first entry and its size; adding or removing a colour means
// changing the total at the end.
TEST_F(DashboardGroupTest, colours_come_in_nine_families_of_names_and_hex_texts)
{
    const Value groups = call("get_colors_grouped");
    ASSERT_EQ(groups.size(), 9U);
    EXPECT_EQ(groups.front()["family"], "Reds");
    EXPECT_EQ(groups.back()["family"], "Neutrals / Whites");
    EXPECT_EQ(groups.front()["colors"][0].dump(), R"({"name":"firebrick","hex":"#b22222"})");
    std::size_t colours = 0;
    for (const Value& group : groups) {
        // Exactly the family name and its colours, so an extra key in a group is caught.
        EXPECT_EQ(group.size(), 2U);
        for (const Value& colour : group["colors"]) {
            EXPECT_EQ(colour.size(), 2U);
            const std::string hex = colour["hex"].get<std::string>();
            // A hash sign and six digits; the comparison with the lowered text rejects capitals.
            EXPECT_EQ(hex.size(), 7U);
            EXPECT_EQ(hex[0], '#');
            EXPECT_EQ(hex, util::to_lower(hex));
            ++colours;
        }
    }
    EXPECT_EQ(colours, 91U);
}

} // namespace
} // namespace corvanta::ui
