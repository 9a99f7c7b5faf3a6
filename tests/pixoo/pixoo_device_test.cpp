/*
 * Runs a device against fake displays on loopback addresses and checks what it does from the
 * outside: the requests each fake received, the fields of the items, the events published and the
 * lines logged. A test first gives the fakes their state and then calls build(), because
 * construction already discovers and reads the displays. It then clears the recorded requests, so
 * that the counts that follow belong to the one command or poll() under test. The polling waits of
 * 2 and 30 seconds are crossed by advancing the fixture's clock. Where two operations must
 * overlap, a fake holds back its reply until the test releases it.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "util/json_text.h"
#include "devices/device_manager.h"

using namespace corvanta;
using namespace std::chrono_literals;
using devices::ConnectionState;
using pixoo_tests::PixooDeviceTest;
using util::Value;

namespace {

using pixoo_tests::count_of;
using pixoo_tests::eventually;

// ---- construction and connection ----

TEST_F(PixooDeviceTest, construction_finds_every_display_reads_it_and_connects)
{
    // The second display has to exist before build() and differs from the first in both fields, so
    // an entry filled from the wrong display would show.
    add_hall().set_state(false, 30);
    build();

    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    Value dict = device->to_dict();
    ASSERT_EQ(dict["items"].size(), 2u);
    EXPECT_EQ(dict["id"], "divoom");
    EXPECT_EQ(dict["name"], "Divoom");
    EXPECT_EQ(dict["type"], "divoom");
    EXPECT_EQ(dict["is_connected"], true);
    struct Expected {
        const char* id;
        const char* name;
        const char* ip;
        bool is_on;
        int brightness;
    };
    // With two displays the names are numbered; a display found alone is called "Pixoo64", as a
    // later test shows. The order matters too, since items are compared by index.
    const Expected expected[] = {{KITCHEN, "Pixoo 1", "127.0.0.1", true, 50}, {HALL, "Pixoo 2", "127.0.0.3", false, 30}};
    for (std::size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(expected[n].id);
        const Value& entry = dict["items"][n];
        EXPECT_EQ(entry["id"], expected[n].id);
        EXPECT_EQ(entry["device_id"], expected[n].id);
        EXPECT_EQ(entry["name"], expected[n].name);
        EXPECT_EQ(entry["pixoo_ip"], expected[n].ip);
        EXPECT_EQ(entry["type"], "screen");
        EXPECT_EQ(entry["is_connected"], true);
        EXPECT_EQ(entry["is_on"], expected[n].is_on);
        EXPECT_EQ(entry["brightness"], expected[n].brightness);
        EXPECT_EQ(entry["last_action"], "set_clock");
        EXPECT_TRUE(logged(std::string("Added divoom item: ") + expected[n].name + " (ID: " + expected[n].id + ")"));
    }
    EXPECT_TRUE(logged("Built 2 Divoom items"));
    EXPECT_TRUE(logged("Divoom connected"));
    EXPECT_EQ(published(), 0u) << "nothing is published before the registry hands out the bus";
}

// Checks both sides of the retry limit: 29 s after the first poll's discovery nothing is sent, and
// at 29 + 1 = 30 s the next discovery runs.
TEST_F(PixooDeviceTest, without_displays_the_device_connects_empty_and_polls_discover_at_most_every_thirty_seconds)
{
    arp.clear(); // the host answers, but no MAC is known for it: no display
    build();
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    // The comparison is with an empty array, so "items" must be present as a list even when
    // nothing was found.
    EXPECT_EQ(device->to_dict()["items"], Value::array());
    EXPECT_TRUE(logged("Built 0 Divoom items"));
    EXPECT_TRUE(logged("No Pixoo devices found on the LAN"));

    // The first poll discovers at once; the next ones wait for the retry time.
    kitchen->clear_requests();
    poll();
    EXPECT_EQ(kitchen->count("POST", "/post"), 1u);
    clock.advance(29s);
    poll();
    EXPECT_EQ(kitchen->count("POST", "/post"), 1u);
    EXPECT_EQ(device->get_items().size(), 0u);

    // The MAC becomes known only after the device was built, so the ARP lookup has to be made
    // afresh at each discovery for the display to turn up.
    arp["127.0.0.1"] = KITCHEN_MAC;
    clock.advance(1s);
    poll();
    ASSERT_NE(item(KITCHEN), nullptr);
    EXPECT_TRUE(item(KITCHEN)->is_connected);
    // One for the display's first successful read, one for the new item.
    EXPECT_EQ(published(), 2u);
}

TEST_F(PixooDeviceTest, a_display_that_misses_its_first_read_is_still_added_as_unreachable)
{
    // The probe and the status read send the same command, so only the position of the request
    // tells them apart; refusing from the second one on lets discovery succeed and the read fail.
    kitchen->refuse_command("Channel/GetAllConf", 2); // the probe is answered, the first read is not
    build();
    ASSERT_NE(item(KITCHEN), nullptr);
    EXPECT_FALSE(item(KITCHEN)->is_connected);
    EXPECT_TRUE(logged("Added divoom item: Pixoo64 (ID: 000001)"));
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);

    // It answers again: the next poll reads it and announces the change.
    kitchen->clear_refusals();
    poll();
    EXPECT_TRUE(item(KITCHEN)->is_connected);
    // The single event comes from is_connected going from false to true; the item itself was
    // already there from construction.
    EXPECT_EQ(published(), 1u);
}

TEST_F(PixooDeviceTest, a_discovery_that_fails_leaves_the_device_built_in_error)
{
    // The local variable hides the fixture's method of the same name, even in its own initialiser,
    // so the call needs this->.
    auto options = this->options();
    options.lan.subnet_prefix = []() -> std::optional<std::string> { throw std::runtime_error("no network here"); };
    // The exception thrown during discovery does not leave make_device: the caller still gets a
    // device, which carries the text as its connection error.
    device = devices::make_device<pixoo_tests::DivoomDevice>(options);

    EXPECT_EQ(device->connection_state(), ConnectionState::ERROR);
    EXPECT_EQ(device->connection_error(), "no network here");
    EXPECT_EQ(device->to_dict()["is_connected"], false);
    EXPECT_TRUE(logged("Error building items: no network here"));
    EXPECT_TRUE(logged("Device divoom connection error: no network here"));
}

// The warning belongs to the change of state and so appears once, while the info line is written
// by each call, giving 1 and 2 after two disconnects.
TEST_F(PixooDeviceTest, disconnect_logs_the_state_change_once_and_keeps_the_items)
{
    build();
    device->disconnect();
    device->disconnect();
    std::size_t changes = 0, lines = 0;
    for (const auto& line : log.lines()) {
        // Captured lines are compared as level and message together, so a line logged at another
        // level would not count.
        changes += line == "warning Device divoom disconnected" ? 1 : 0;
        lines += line == "info Divoom cloud disconnected" ? 1 : 0;
    }
    EXPECT_EQ(changes, 1u);
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(device->get_items().size(), 1u);
}

TEST_F(PixooDeviceTest, the_builder_is_registered_for_the_pixoo_kind)
{
    devices::DeviceBuilders builders;
    pixoo::register_pixoo_builder(builders, options());
    const devices::DeviceBuilder* builder = builders.find(devices::DeviceTypes::PIXOO);
    ASSERT_NE(builder, nullptr);
    // Default build arguments are enough here: the options given at registration carry the network
    // access, and the built device has already found the kitchen display.
    auto built = (*builder)(devices::DeviceBuildArgs{});
    EXPECT_EQ(built->id(), "divoom");
    EXPECT_EQ(built->device_type(), devices::DeviceTypes::PIXOO);
    EXPECT_NE(built->get_item(KITCHEN), nullptr);
}

// ---- status polling ----

TEST_F(PixooDeviceTest, a_poll_applies_the_settings_reply_to_the_item)
{
    struct Case {
        const char* reply;
        bool is_on;
        std::optional<int> brightness;
        bool is_connected;
    };
    // Each case starts from a display that is on at 50. The number 1 and true count as on, while
    // the string "1" or a missing key counts as off. A missing or null Brightness keeps the 50, a
    // fraction is cut (49.9 gives 49) and a numeric string is converted. LightSwitch is applied
    // before Brightness is converted, so {"LightSwitch": 0, "Brightness": [1]} ends as off, still
    // 50, and not connected.
    const Case cases[] = {
        {R"({"LightSwitch": 1, "Brightness": 75})", true, 75, true},
        {R"({})", false, 50, true},
        {R"({"LightSwitch": "1", "Brightness": 60})", false, 60, true},
        {R"({"LightSwitch": true, "Brightness": null})", true, 50, true},
        {R"({"LightSwitch": 1, "Brightness": 49.9})", true, 49, true},
        {R"({"LightSwitch": 1, "Brightness": "70"})", true, 70, true},
        // Replies that cannot be read: is_on is already taken, the display counts as unreachable.
        {R"({"LightSwitch": 1, "Brightness": "bright"})", true, 50, false},
        {R"({"LightSwitch": 0, "Brightness": [1]})", false, 50, false},
        {R"(["LightSwitch"])", true, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Takes back the reply of the previous case, so that build() reads the state set on the
        // next line and not the old scripted text.
        kitchen->set_settings_reply(std::nullopt);
        kitchen->set_state(true, 50);
        clear_cache();
        build();
        log.capture->clear();
        // The event count is compared with its value before the poll, which keeps each case
        // independent of the events of earlier ones.
        const std::size_t before = published();
        kitchen->set_settings_reply(c.reply);
        poll();
        auto polled = item(KITCHEN);
        EXPECT_EQ(polled->is_on, c.is_on);
        EXPECT_EQ(polled->brightness, c.brightness);
        EXPECT_EQ(polled->is_connected, c.is_connected);
        // An event is expected only when the display becomes unreachable. The empty reply turns
        // is_on from true to false and still publishes nothing.
        EXPECT_EQ(published() - before, c.is_connected ? 0u : 1u);
        EXPECT_EQ(logged("Error updating divoom item 000001: "), !c.is_connected);
    }
}

TEST_F(PixooDeviceTest, a_poll_leaves_alone_a_display_just_written_a_busy_display_and_a_disabled_one)
{
    add_hall();
    build();

    // Written 1.9 s ago: skipped silently; at 2.0 s it is read again.
    ASSERT_TRUE(run(device->screen_on(KITCHEN)));
    // Clears the command and its read-back from the record, so the zero expected next speaks for
    // the poll alone.
    kitchen->clear_requests();
    clock.advance(1900ms);
    poll();
    EXPECT_EQ(kitchen->count("POST", "/post"), 0u);
    // 1900 + 100 ms is exactly 2.0 s, so this pins the limit itself: the wait is over at 2.0 s,
    // not just after it.
    clock.advance(100ms);
    poll();
    EXPECT_EQ(kitchen->commands(), std::vector<std::string>{"Channel/GetAllConf"});

    // A command holds the kitchen's lock: the poll skips it with a debug line and reads the hall.
    kitchen->clear_requests();
    hall->clear_requests();
    kitchen->hold_command("Channel/SetClockSelectId");
    auto clock_face = core::fire_and_forget(device->set_clock(KITCHEN));
    // The poll may start only once the request has arrived at the fake, which shows that the
    // command is under way and holds the lock. Without this wait the poll could get in first and
    // read the kitchen.
    ASSERT_TRUE(eventually([&] { return kitchen->count("POST", "/post") == 1; }));
    poll();
    EXPECT_TRUE(logged("Skipping divoom status poll for 000001; item lock held (operation in progress)"));
    EXPECT_EQ(kitchen->commands(), std::vector<std::string>{"Channel/SetClockSelectId"});
    EXPECT_EQ(hall->commands(), std::vector<std::string>{"Channel/GetAllConf"});
    kitchen->release_command();
    // Waits for the background command to finish before the test goes on, and checks that the
    // skipped poll did it no harm.
    EXPECT_TRUE(clock_face.get());

    // A disabled display is never read and keeps its values.
    ASSERT_TRUE(device->set_item_enabled(HALL, false));
    hall->clear_requests();
    // The fake now reports off, so the item still being on afterwards shows that no reading was
    // applied.
    hall->set_state(false, 10);
    poll();
    EXPECT_EQ(hall->count("POST", "/post"), 0u);
    EXPECT_TRUE(item(HALL)->is_on);
}

TEST_F(PixooDeviceTest, a_display_that_stops_answering_is_marked_unreachable_and_looked_for_every_thirty_seconds)
{
    build();
    kitchen->refuse_command("Channel/GetAllConf");
    // Puts an entry in the cache explicitly, so that finding none after the poll proves it was
    // removed by the failed read.
    devices::set_cached_ip(pixoo::pixoo_cache_key(KITCHEN), "127.0.0.1");
    kitchen->clear_requests();
    poll();
    EXPECT_FALSE(item(KITCHEN)->is_connected);
    EXPECT_EQ(published(), 1u);
    EXPECT_EQ(devices::get_cached_ip(pixoo::pixoo_cache_key(KITCHEN)), std::nullopt) << "the cached address is dropped";
    EXPECT_EQ(kitchen->count("POST", "/post"), 2u) << "the read, then the scan's probe";

    // Within 30 s: one read at the old address, no scan, no further event.
    kitchen->clear_requests();
    // The failed read is repeated on each poll, while the scan waits: one request at 29 s, and
    // again two (read and probe) at 30 s.
    clock.advance(29s);
    poll();
    EXPECT_EQ(kitchen->count("POST", "/post"), 1u);
    EXPECT_EQ(published(), 1u);

    clock.advance(1s);
    kitchen->clear_requests();
    poll();
    EXPECT_EQ(kitchen->count("POST", "/post"), 2u);
}

// The first poll after the move does it all in one go: the read at the old address fails, a scan
// finds the same MAC elsewhere, and the item is read there. As the display is connected again by
// the end of that poll, no event is published.
TEST_F(PixooDeviceTest, a_display_that_moved_is_found_at_its_new_address_without_an_event)
{
    build();
    device->api()->reset_connection(); // no idle connection keeps the old fake's stop waiting
    kitchen.reset(); // gone from 127.0.0.1 …
    arp.erase("127.0.0.1");
    // The new fake takes the same port, because the client reaches each display at one configured
    // port and only the host part may change.
    kitchen = std::make_unique<fakes::FakePixoo>(KITCHEN_MAC, "127.0.0.4", port); // … and back on .4
    arp["127.0.0.4"] = KITCHEN_MAC;
    // Both values differ from those read at construction, so the checks below cannot pass on old
    // data.
    kitchen->set_state(false, 20);

    poll();
    auto moved = item(KITCHEN);
    EXPECT_EQ(moved->pixoo_ip, "127.0.0.4");
    EXPECT_TRUE(moved->is_connected);
    EXPECT_FALSE(moved->is_on);
    EXPECT_EQ(moved->brightness, 20);
    EXPECT_TRUE(logged("Pixoo 000001 now at 127.0.0.4"));
    EXPECT_EQ(published(), 0u);
    EXPECT_EQ(devices::get_cached_ip(pixoo::pixoo_cache_key(KITCHEN)), "127.0.0.4");
}

TEST_F(PixooDeviceTest, a_reconnect_leaves_another_displays_request_under_way_alone)
{
    add_hall();
    build();
    // The hall's request has to stay open across the kitchen's reconnect; the wait below makes
    // sure it has really reached the display before the poll starts.
    hall->hold_command("Channel/OnOffScreen");
    auto hall_on = core::fire_and_forget(device->screen_on(HALL));
    ASSERT_TRUE(eventually([&] { return count_of(*hall, "Channel/OnOffScreen") == 1; }));

    // The kitchen stops answering: its reconnect gives the client a fresh connection pool.
    kitchen->refuse_command("Channel/GetAllConf");
    poll();
    EXPECT_FALSE(item(KITCHEN)->is_connected);

    // Released only after the reconnect, so the reply has to come back over a connection opened
    // before the pool was replaced.
    hall->release_command();
    EXPECT_TRUE(hall_on.get()) << "the hall's request finished on the connection it started on";
    EXPECT_TRUE(item(HALL)->is_connected);
}

// ---- display commands ----

TEST_F(PixooDeviceTest, every_command_sends_its_exact_body_and_keeps_its_item_fields)
{
    // One row per command: what the display reports first, every body it should then receive in
    // order, and what remains in the item.
    struct Case {
        const char* method;
        const char* args;
        int brightness_before; // what the display reports beforehand
        std::vector<std::string> bodies; // every request, status reads included
        const char* last_action;
        bool guards_the_poll;
    };
    const std::string read = R"({"Command":"Channel/GetAllConf"})";
    auto brightness = [](int value) {
        return R"({"Command":"Channel/SetBrightness","Brightness":)" + std::to_string(value) + "}";
    };
    // The bodies show the steps of each command. screen_toggle sends no read first, so it turns
    // the is_on kept in the item. brighter and darker read first, step by 10 and stay within 0 to
    // 100: 95 + 10 gives 100, 5 - 10 gives 0. At the limit they still send the value.
    // set_brightness passes 150 on unchanged. Commands that change what a status read reports end
    // with a read-back and hold off the next poll; set_clock and play_buzzer do neither.
    const Case cases[] = {
        {"set_clock", "{}", 50, {R"({"Command":"Channel/SetClockSelectId","ClockId":182})"}, "set_clock", false},
        {"screen_on", "{}", 50, {R"({"Command":"Channel/OnOffScreen","OnOff":1})", read}, "screen_on", true},
        {"screen_off", "{}", 50, {R"({"Command":"Channel/OnOffScreen","OnOff":0})", read}, "screen_off", true},
        {"screen_toggle", "{}", 50, {R"({"Command":"Channel/OnOffScreen","OnOff":0})", read}, "screen_off", true},
        {"set_brightness", R"({"brightness": 150})", 50, {brightness(150), read}, "set_clock", true},
        {"set_brightness", R"({"brightness": 0})", 50, {brightness(0), read}, "set_clock", true},
        {"brighter", "{}", 95, {read, brightness(100), read}, "set_clock", true},
        {"brighter", "{}", 100, {read, brightness(100), read}, "set_clock", true},
        {"darker", "{}", 5, {read, brightness(0), read}, "set_clock", true},
        {"darker", "{}", 0, {read, brightness(0), read}, "set_clock", true},
        {"play_buzzer", "{}",  50,
            {R"({"Command":"Device/PlayBuzzer","ActiveTimeInCycle":100,"OffTimeInCycle":0,"PlayTotalTime":100})"},
            "set_clock", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args);
        // Set before build(), so that the item's stored values and the display agree when the
        // command starts.
        kitchen->set_state(true, c.brightness_before);
        clear_cache();
        build();
        kitchen->clear_requests();
        // Runs the command by name with JSON arguments, so the lookup of the method and the
        // conversion of its arguments are tested along with the request.
        bool result = run(devices::run_command(device, c.method, KITCHEN, util::parse_json(c.args)));
        EXPECT_TRUE(result);
        EXPECT_EQ(kitchen->bodies(), c.bodies);
        EXPECT_EQ(item(KITCHEN)->last_action, c.last_action);
        // The guard: a poll right after the command reads nothing.
        kitchen->clear_requests();
        poll();
        EXPECT_EQ(kitchen->count("POST", "/post"), c.guards_the_poll ? 0u : 1u);
    }
}

TEST_F(PixooDeviceTest, commands_answer_false_and_send_nothing_for_unknown_or_unreachable_displays)
{
    build();
    // No fake listens at this address, so the first read fails and the item is added as not
    // connected, which the next line makes sure of.
    core::run_sync(device->add_item_async("0000aa", "Gone", "127.0.0.9")); // never answers
    ASSERT_FALSE(item("0000aa")->is_connected);
    const char* methods[] = {"set_clock", "screen_on", "screen_off", "screen_toggle", "set_brightness", "play_buzzer"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        // set_brightness needs its argument: without one the call would throw
        // std::invalid_argument before the item is even the question.
        Value args = std::string(method) == "set_brightness" ? util::parse_json(R"({"brightness": 10})")
                                                              : Value::object();
        kitchen->clear_requests();
        log.capture->clear();
        EXPECT_FALSE(run(devices::run_command(device, method, "nope", args)));
        EXPECT_TRUE(logged("Item nope not found in device divoom"));

        // Not connected: nothing sent, nothing logged, nothing changed.
        kitchen->clear_requests();
        log.capture->clear();
        EXPECT_FALSE(run(devices::run_command(device, method, "0000aa", args)));
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
        EXPECT_EQ(kitchen->count("POST", "/post"), 0u);
    }

    // No reply to the command itself: false, fields and guard untouched.
    kitchen->refuse_command("Channel/OnOffScreen");
    kitchen->clear_requests();
    // The display is reachable here but refuses this one command, so unlike the cases above a
    // request is sent and fails.
    EXPECT_FALSE(run(device->screen_off(KITCHEN)));
    EXPECT_TRUE(item(KITCHEN)->is_on);
    EXPECT_EQ(item(KITCHEN)->last_action, "set_clock");
    poll();
    EXPECT_EQ(count_of(*kitchen, "Channel/GetAllConf"), 1u) << "no guard after a failed command";
}

TEST_F(PixooDeviceTest, the_read_back_after_a_command_decides_the_stored_state)
{
    build();
    // The display reports its screen still off after "on".
    kitchen->set_settings_reply(R"({"LightSwitch": 0, "Brightness": 50})");
    EXPECT_TRUE(run(device->screen_on(KITCHEN)));
    EXPECT_FALSE(item(KITCHEN)->is_on);
    EXPECT_EQ(item(KITCHEN)->last_action, "screen_on");

    // No reply to the read-back: still true; the display counts as unreachable.
    kitchen->set_settings_reply(std::nullopt);
    kitchen->refuse_command("Channel/GetAllConf");
    EXPECT_TRUE(run(device->screen_on(KITCHEN)));
    // is_on was false from the read-back before. It is true now although nothing could be read, so
    // the commanded value is stored first and a read-back, when there is one, overrides it.
    EXPECT_TRUE(item(KITCHEN)->is_on);
    EXPECT_FALSE(item(KITCHEN)->is_connected);
    EXPECT_EQ(item(KITCHEN)->last_action, "screen_on");

    // A read-back that cannot be read reaches the caller.
    rebuild_with_fresh_kitchen();
    kitchen->set_settings_reply(R"({"LightSwitch": 1, "Brightness": "bright"})");
    // A poll catches and logs this same reply; a command lets the exception through instead of
    // turning it into false.
    EXPECT_ANY_THROW(run(device->set_brightness(KITCHEN, 20)));
    EXPECT_EQ(item(KITCHEN)->last_action, "set_clock");
}

TEST_F(PixooDeviceTest, brighter_and_darker_send_nothing_without_a_readable_brightness)
{
    build();
    struct Case {
        const char* method;
        std::optional<std::string> reply; // none: no answer
    };
    // Three ways to have no starting value: the key is missing, the text is not a number, or there
    // is no reply. The refusal is not lifted inside the loop, so the row without a reply has to
    // stay last.
    const Case cases[] = {
        {"brighter", std::string(R"({"LightSwitch": 1})")},
        {"darker", std::string(R"({"LightSwitch": 1, "Brightness": "high"})")},
        {"brighter", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        kitchen->clear_requests();
        if (c.reply)
            kitchen->set_settings_reply(*c.reply);
        else
            kitchen->refuse_command("Channel/GetAllConf");
        EXPECT_FALSE(run(devices::run_command(device, c.method, KITCHEN, Value::object())));
        EXPECT_EQ(count_of(*kitchen, "Channel/SetBrightness"), 0u);
    }
}

TEST_F(PixooDeviceTest, a_reported_brightness_is_taken_within_0_to_100_before_stepping)
{
    build();
    struct Case {
        const char* method;
        // Kept as text and placed unquoted in the reply, so that the fake can report the extremes
        // of a 64-bit integer exactly.
        const char* reported;
        int sent;
    };
    // The reported value is limited first and stepped afterwards, which also keeps the addition
    // from overflowing. The largest 64-bit value counts as 100, so darker sends 90; the smallest
    // counts as 0, so brighter sends 10. The result is limited again: 250 becomes 100, then 110,
    // and 100 is sent.
    const Case cases[] = {
        {"brighter", "9223372036854775807", 100},
        {"darker", "9223372036854775807", 90},
        {"darker", "-9223372036854775808", 0},
        {"brighter", "-9223372036854775808", 10},
        {"brighter", "250", 100},
        {"darker", "-3", 0},
        {"brighter", "42", 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.reported);
        kitchen->set_settings_reply(std::string(R"({"LightSwitch": 1, "Brightness": )") + c.reported + "}");
        kitchen->clear_requests();
        EXPECT_TRUE(run(devices::run_command(device, c.method, KITCHEN, Value::object())));
        const auto bodies = kitchen->bodies();
        // Read, write, read-back: the size is asserted first because the write is then taken by
        // its index, 1.
        ASSERT_EQ(bodies.size(), 3u);
        EXPECT_EQ(bodies[1], R"({"Command":"Channel/SetBrightness","Brightness":)" + std::to_string(c.sent) + "}");
    }
}

// 4294967396 is 2^32 + 100, so a cut to 32 bits would send 100 instead. 18446744073709551615 is
// 2^64 - 1, beyond a signed 64-bit integer; it has to be refused before anything is sent, not
// wrapped to -1.
TEST_F(PixooDeviceTest, a_commanded_brightness_reaches_the_display_whole_or_not_at_all)
{
    build();
    kitchen->clear_requests();
    EXPECT_TRUE(run(devices::run_command(device, "set_brightness", KITCHEN, util::parse_json(R"({"brightness": 4294967396})"))));
    ASSERT_FALSE(kitchen->bodies().empty());
    EXPECT_EQ(kitchen->bodies()[0], R"({"Command":"Channel/SetBrightness","Brightness":4294967396})");

    kitchen->clear_requests();
    EXPECT_THROW(run(devices::run_command(
                     device, "set_brightness", KITCHEN, util::parse_json(R"({"brightness": 18446744073709551615})"))),
        std::invalid_argument);
    EXPECT_EQ(kitchen->count("POST", "/post"), 0u);
}

TEST_F(PixooDeviceTest, commands_for_one_display_take_turns)
{
    add_hall();
    build();
    kitchen->clear_requests();
    hall->clear_requests();
    kitchen->hold_command("Channel/OnOffScreen");
    auto first = core::fire_and_forget(device->screen_on(KITCHEN));
    // The first command must hold the lock before the second starts, or the two could run in the
    // other order.
    ASSERT_TRUE(eventually([&] { return kitchen->count("POST", "/post") == 1; }));
    auto second = core::fire_and_forget(device->set_clock(KITCHEN));
    // Another display is not held up.
    EXPECT_TRUE(run(device->play_buzzer(HALL)));
    // Gives the second command time to send its request if it were not waiting; checking at once
    // could pass merely because it had not started.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(kitchen->commands(), std::vector<std::string>{"Channel/OnOffScreen"});

    kitchen->release_command();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // The first command's read-back comes before the clock command, so the lock covers a whole
    // command and not just its first request.
    EXPECT_EQ(kitchen->commands(),
        (std::vector<std::string>{"Channel/OnOffScreen", "Channel/GetAllConf", "Channel/SetClockSelectId"}));
}

TEST_F(PixooDeviceTest, commands_refuse_arguments_they_do_not_take)
{
    build();
    // An argument the command does not know, a missing one, one of the wrong type, and playgif
    // without any. Bad arguments throw, in contrast to an unknown or unreachable display, for
    // which the answer is false.
    const std::pair<const char*, const char*> cases[] = {
        {"screen_on", R"({"brightness": 5})"},
        {"set_brightness", R"({})"},
        {"set_brightness", R"({"brightness": "high"})"},
        {"playgif", R"({})"},
    };
    for (const auto& [method, args] : cases) {
        SCOPED_TRACE(std::string(method) + " " + args);
        kitchen->clear_requests();
        EXPECT_THROW(run(devices::run_command(device, method, KITCHEN, util::parse_json(args))), std::invalid_argument);
        EXPECT_EQ(kitchen->count("POST", "/post"), 0u);
    }
}

} // namespace
