/*
 * Exercises the device base class through FakeDevice, whose connection outcome is scripted,
 * together with the free functions that build devices, run commands by name and check their
 * arguments. Small builder functions make the items, which go into a device through put() and are
 * then read back or changed through the device's own calls. The tests built on the fixture capture
 * the device log, and those that compare log lines clear it first, so that only the calls under
 * test count.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "devices/device.h"
#include "devices/hue_items.h"
#include "devices/phone_items.h"
#include "devices/screen_items.h"
#include "devices/fake_devices.h"
#include "devices/item_test_support.h"
#include "support/log_capture.h"

using namespace corvanta;
using namespace corvanta::devices;
using corvanta::devices::fakes::FakeDevice;
using corvanta::devices::item_tests::text;
using Outcome = FakeDevice::ConnectOutcome;

namespace {

// The light starts switched off, so a later write of true to is_on can be told from the starting
// value.
std::shared_ptr<DeviceItem> light(const std::string& id, const std::string& name = "Lamp")
{
    return std::make_shared<HueLight>(ItemFields{.id = id, .device_id = "bridge", .name = name, .is_connected = true},
        "rid-" + id, false);
}

std::shared_ptr<DeviceItem> hub(const std::string& id)
{
    return std::make_shared<HueHub>(ItemFields{.id = id, .device_id = id, .name = "Bridge", .is_connected = true});
}

std::shared_ptr<DeviceItem> screen(const std::string& id)
{
    return std::make_shared<VirtualScreenItem>(
        ItemFields{.id = id, .device_id = "virtual_screen", .name = "Screen", .is_connected = true}, true);
}

std::shared_ptr<DeviceItem> phone(const std::string& id)
{
    return std::make_shared<MobileDeviceItem>(
        ItemFields{.id = id, .device_id = "mobile_device", .name = "Phone", .is_connected = true});
}

// Passes an empty object for the arguments, which is the accepted form for a command without
// parameters; an array would be refused by the argument check tested below.
bool run(const std::shared_ptr<Device>& device, std::string method, std::string item_id)
{
    return core::run_sync(run_command(device, std::move(method), std::move(item_id), util::Value::object()));
}

class DeviceTest : public ::testing::Test {
protected:
    // Attaching here, before a test body builds its device, lets the capture see what is logged
    // during construction as well.
    void SetUp() override { m_log = corvanta::testing::LogCapture::attach("device_logger"); }

    // Joins level and text into one string per record, such as "info Device d connected", so a
    // single comparison covers severity, wording, order and the number of lines.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const auto& line : m_log->lines())
            out.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.message);
        return out;
    }

    std::shared_ptr<corvanta::testing::LogCapture> m_log;
};

} // namespace

TEST_F(DeviceTest, build_runs_the_first_attempt_and_a_failure_leaves_one_error_line)
{
    struct Case {
        Outcome outcome;
        ConnectionState state;
        std::vector<std::string> lines;
        const char* error; // connection_error, null for none
    };
    // THROWS has already set ERROR when the exception leaves connect(), while THROWS_BARE leaves
    // the state at CONNECTING, so there the caller must record the error from the exception text.
    // Both rows expect exactly one line, so a failure already recorded must not be logged again.
    const Case cases[] = {
        {Outcome::CONNECTED, ConnectionState::CONNECTED, {"info Device d connected"}, nullptr},
        {Outcome::STAYS_CONNECTING, ConnectionState::CONNECTING, {}, nullptr},
        {Outcome::THROWS, ConnectionState::ERROR, {"error Device d connection error: boom"}, "boom"},
        {Outcome::THROWS_BARE, ConnectionState::ERROR, {"error Device d connection error: bare boom"}, "bare boom"},
    };
    for (const auto& c : cases) {
        // The capture is shared by all rows; without this the second row would still hold the
        // first row's "connected" line.
        m_log->clear();
        auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE, c.outcome);
        // The test never calls connect() itself, so the one counted attempt comes from
        // make_device. A throwing attempt must not escape from it either, or the last two rows
        // would never reach these checks.
        EXPECT_EQ(device->connects, 1);
        EXPECT_EQ(device->connection_state(), c.state);
        EXPECT_EQ(device->is_connected(), c.state == ConnectionState::CONNECTED);
        EXPECT_EQ(device->connection_error(), c.error ? std::optional<std::string>(c.error) : std::nullopt);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(device->event_bus(), nullptr);
    }
}

TEST_F(DeviceTest, ensure_connected_reconnects_only_when_not_connected)
{
    auto connected = make_device<FakeDevice>("a", "A", DeviceTypes::HUE);
    // A connected device answers at once: the count stays at the 1 from make_device.
    EXPECT_TRUE(connected->ensure_connected());
    EXPECT_EQ(connected->connects, 1);

    auto pending = make_device<FakeDevice>("b", "B", DeviceTypes::HUE, Outcome::STAYS_CONNECTING);
    // A device still connecting gets a second attempt, raising the count from 1 to 2. The result
    // is false because the state after that attempt is still CONNECTING.
    EXPECT_FALSE(pending->ensure_connected());
    EXPECT_EQ(pending->connects, 2);
    EXPECT_EQ(pending->connection_state(), ConnectionState::CONNECTING);
}

TEST_F(DeviceTest, state_changes_log_once_per_change)
{
    auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE, Outcome::STAYS_CONNECTING);
    m_log->clear();
    // Seven calls give four lines: DISCONNECTED warns, its repeat is silent, CONNECTING is silent,
    // CONNECTED logs, its repeat is silent, then ERROR and the return to CONNECTED log one line
    // each.
    device->force_state(ConnectionState::DISCONNECTED);
    device->force_state(ConnectionState::DISCONNECTED);
    device->force_state(ConnectionState::CONNECTING);
    device->force_state(ConnectionState::CONNECTED);
    device->force_state(ConnectionState::CONNECTED);
    device->force_state(ConnectionState::ERROR, "lost");
    EXPECT_EQ(device->connection_error(), "lost");
    device->force_state(ConnectionState::CONNECTED);
    // Leaving ERROR drops the stored text, so an old failure is not reported for a working
    // connection.
    EXPECT_EQ(device->connection_error(), std::nullopt);
    EXPECT_EQ(lines(), (std::vector<std::string>{"warning Device d disconnected", "info Device d connected",
                           "error Device d connection error: lost", "info Device d connected"}));
}

TEST_F(DeviceTest, connection_report_of_a_failed_device)
{
    auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE, Outcome::THROWS);
    // The fake's connect() sets only the state and its counter, and the attempt time is expected
    // to read 0.0 in the report.
    EXPECT_EQ(text(device->get_connection_info()),
        R"({"device_id": "d", "device_name": "Dev", "connection_state": "error", "is_connected": false, )"
        R"("connection_error": "boom", "last_connection_attempt": 0.0})");
}

TEST_F(DeviceTest, item_lookups_hand_out_copies_and_warn_on_absent_ids)
{
    auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE);
    device->put(light("l1"));
    device->put(hub("h"));
    // Drops the connection line so that the three warnings compared at the end are the whole log.
    m_log->clear();

    auto copy = device->get_item("l1");
    ASSERT_TRUE(copy);
    // Changes the stored item after the copy was taken; a lookup that shared the item would show
    // the new value through the copy too.
    device->write("l1", "is_on", true);
    EXPECT_EQ(copy->get_field("is_on"), util::Value(false)); // the copy keeps its moment
    EXPECT_EQ(device->get_item("l1")->get_field("is_on"), util::Value(true));

    // Items come back in the order they were put in: sorting by id would place "h" before "l1".
    auto items = device->get_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->id, "l1");
    EXPECT_EQ(items[1]->id, "h");

    EXPECT_EQ(device->get_item("nope"), nullptr);
    EXPECT_EQ(device->get_item_triggers("nope"), util::Value::array());
    EXPECT_EQ(device->get_item_commands("nope"), util::Value::array());
    // One warning for each of the three lookups above, item, triggers and commands, all with the
    // same text.
    EXPECT_EQ(lines(), std::vector<std::string>(3, "warning Item nope not found in device d"));
    EXPECT_FALSE(device->get_item_commands("l1").empty());
}

TEST_F(DeviceTest, shared_item_commands_by_name)
{
    auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE);
    device->put(light("l1"));
    device->put(hub("h"));
    m_log->clear();

    EXPECT_TRUE(run(device, "enable_item", "l1")); // already enabled: still true
    // The light is enabled here, so the first toggle turns it off and the second turns it on
    // again. The disable that follows leaves it off, which the last toggle of this test depends
    // on.
    EXPECT_TRUE(run(device, "toggle_item", "l1"));
    EXPECT_FALSE(device->get_item("l1")->is_enabled);
    EXPECT_TRUE(run(device, "toggle_item", "l1"));
    EXPECT_TRUE(device->get_item("l1")->is_enabled);
    EXPECT_TRUE(run(device, "disable_item", "l1"));
    EXPECT_FALSE(device->get_item("l1")->is_enabled);

    EXPECT_FALSE(run(device, "disable_item", "h")); // a hub is never muted
    EXPECT_TRUE(device->get_item("h")->is_enabled);
    // An unknown item and an unknown method both end in a plain false, not an exception.
    EXPECT_FALSE(run(device, "enable_item", "nope"));
    EXPECT_FALSE(run(device, "no_such_method", "l1"));
    EXPECT_EQ(device->find_command("no_such_method"), nullptr);
    // Unlike the lookups, a command aimed at an absent item writes no warning.
    EXPECT_TRUE(lines().empty());

    // Calls the coroutine directly instead of by name; the light was left disabled above, so one
    // toggle enables it.
    EXPECT_TRUE(core::run_sync(device->toggle_item("l1")));
    EXPECT_TRUE(device->get_item("l1")->is_enabled);
}

namespace {

// A kind with a command table of its own.
class CommandDevice : public FakeDevice {
public:
    using FakeDevice::FakeDevice;
    // Counts each run of the handler, including those that return false.
    std::atomic<int> pings{0};

protected:
    // The returned span only points at the table, so the table must be static; a local array would
    // be gone once the function returned.
    std::span<const CommandEntry> kind_commands() const override
    {
        static constexpr CommandEntry TABLE[] = {{"ping", &ping}};
        return TABLE;
    }

private:
    // The arguments are taken by value because a coroutine may outlive the caller's temporaries;
    // the shared pointer held in its frame keeps the device alive until it finishes.
    static boost::asio::awaitable<bool> ping(std::shared_ptr<Device> self, std::string item_id, util::Value args)
    {
        // The cast holds because this handler is listed only in the table of CommandDevice, so
        // self is one.
        auto& me = static_cast<CommandDevice&>(*self);
        ++me.pings;
        // A missing "level" reads as 0 and gives false.
        co_return item_id == "l1" && args.value("level", 0) == 3;
    }
};

} // namespace

TEST_F(DeviceTest, kind_commands_come_from_the_kinds_table)
{
    auto device = make_device<CommandDevice>("d", "Dev", DeviceTypes::HUE);
    EXPECT_TRUE(core::run_sync(run_command(device, "ping", "l1", util::Value{{"level", 3}})));
    EXPECT_FALSE(core::run_sync(run_command(device, "ping", "l2", util::Value{{"level", 3}})));
    // Both calls reached the handler, so the false for "l2" is the handler's own answer and not a
    // failed lookup.
    EXPECT_EQ(device->pings, 2);
    // A kind's own table adds to the shared commands and does not replace them.
    EXPECT_NE(device->find_command("toggle_item"), nullptr);
}

TEST(CommandArgumentsTest, arguments_are_checked_against_the_table_entry)
{
    // The flag marks an argument as required: image_id must be given, speed may be left out.
    static constexpr CommandParameter PARAMETERS[] = {{"image_id", true}, {"speed", false}};
    const CommandEntry playgif{"playgif", nullptr, PARAMETERS};
    // With no parameter list the entry accepts an empty object only, so even a name known to the
    // other command is refused.
    const CommandEntry plain{"screen_on", nullptr};
    struct Case {
        const CommandEntry* command;
        util::Value args;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {&playgif, util::Value{{"image_id", "x"}}, ""},
        {&playgif, util::Value{{"image_id", "x"}, {"speed", 2}}, ""},
        {&playgif, util::Value::object(), "playgif() missing required argument 'image_id'"},
        {&playgif, util::Value{{"speed", 2}}, "playgif() missing required argument 'image_id'"},
        {&playgif, util::Value{{"image_id", "x"}, {"colour", 1}}, "playgif() got an unexpected keyword argument 'colour'"},
        {&plain, util::Value::object(), ""},
        {&plain, util::Value{{"image_id", "x"}}, "screen_on() got an unexpected keyword argument 'image_id'"},
        {&plain, util::Value::array(), "screen_on() takes named arguments only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command->method) + " " + c.args.dump());
        // Stays empty when nothing is thrown, which matches the accepted rows. An exception of
        // another type is not caught here and fails the test.
        std::string error;
        try {
            check_command_arguments(*c.command, c.args);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(CommandArgumentsTest, the_entry_found_by_name_carries_its_arguments)
{
    auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE);
    const CommandEntry* toggle = device->find_command_entry("toggle_item");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->method, "toggle_item");
    // Both lookups must lead to the same table entry: one gives the whole entry, the other just
    // its handler.
    EXPECT_EQ(toggle->handler, device->find_command("toggle_item"));
    EXPECT_TRUE(toggle->parameters.empty());
    EXPECT_EQ(device->find_command_entry("dance"), nullptr);
}

TEST_F(DeviceTest, capability_tests_by_kind_and_items)
{
    struct Case {
        DeviceTypes kind;
        std::vector<std::shared_ptr<DeviceItem>> items;
        bool trigger;
        bool action;
    };
    // The answer depends on kind and items together. A virtual screen can act while empty but
    // needs a screen to trigger, a Hue device needs more than its hub for either, and phones give
    // neither however many there are.
    const Case cases[] = {
        {DeviceTypes::VIRTUAL_SCREEN, {}, false, true},
        {DeviceTypes::VIRTUAL_SCREEN, {screen("s1")}, true, true},
        {DeviceTypes::AWAIR, {}, true, true},
        {DeviceTypes::PIXOO, {}, false, true},
        {DeviceTypes::MOBILE_DEVICE, {phone("p1"), phone("p2")}, false, false},
        {DeviceTypes::HUE, {}, false, false},
        {DeviceTypes::HUE, {hub("h")}, false, false},
        {DeviceTypes::HUE, {hub("h"), light("l1")}, true, true},
    };
    for (const auto& c : cases) {
        auto device = make_device<FakeDevice>("d", "Dev", c.kind);
        // Puts in clones so that the device does not share the items held by the table row.
        for (const auto& item : c.items)
            device->put(item->clone());
        SCOPED_TRACE(std::string(events::to_string(c.kind)) + " with " + std::to_string(c.items.size()));
        EXPECT_EQ(device->can_be_trigger_device(), c.trigger);
        EXPECT_EQ(device->can_be_action_device(), c.action);
    }
}

TEST_F(DeviceTest, readers_and_writers_on_several_threads)
{
    auto device = make_device<FakeDevice>("d", "Dev", DeviceTypes::HUE);
    for (int i = 0; i < 20; ++i)
        device->put(light("l" + std::to_string(i)));

    // Set by the item writer after its last round; the reading loop runs until then.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; round < 300; ++round) {
            device->write("l" + std::to_string(round % 20), "is_on", round % 2 == 0);
            device->set_item_enabled("l3", std::nullopt);
            // True at rounds 0, 50, 100, 150, 200 and 250, which adds six items with distinct ids
            // while readers walk the list.
            if (round % 50 == 0)
                device->put(light("extra" + std::to_string(round)));
        }
        stop = true;
    });
    std::thread state_writer([&] {
        for (int round = 0; round < 60; ++round)
            device->force_state(round % 2 ? ConnectionState::CONNECTED : ConnectionState::CONNECTING);
    });
    std::size_t seen = 0;
    // The body runs at least once even if the writer finishes first, so seen cannot stay 0.
    do {
        for (const auto& item : device->get_items())
            seen += item->to_dict().size();
        seen += device->can_be_trigger_device() ? 1 : 0;
        seen += device->get_connection_info().size();
    } while (!stop);
    // Both threads must be joined before the count below and before the locals they capture by
    // reference go away; destroying a joinable std::thread ends the process.
    writer.join();
    state_writer.join();
    EXPECT_GT(seen, 0u);
    // 20 lights from the start plus the 6 extra ones.
    EXPECT_EQ(device->get_items().size(), 26u);
}
