// The Hue device commands by name, through the command table, against the
// fake bridge: what each sends, what it answers and what it writes into the
// cached item.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "devices/device.h"
#include "devices/hue_items.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/command_queue.h"
#include "hue/device_commands.h"
#include "hue/hue_api.h"
#include "hue/light_requests.h"
#include "support/log_capture.h"
#include "util/json_text.h"

using namespace corvanta;
using corvanta::devices::HueLight;
using corvanta::devices::HuePlug;
using corvanta::fakes::FakeHueBridge;
using corvanta::util::Value;
using namespace std::chrono_literals;

namespace {

// A command's answer comes back before its PUT has to reach the bridge, so the tests wait for the
// PUT separately. This is the longest such a wait may last before the test fails.
constexpr auto WAIT = std::chrono::milliseconds(5000);

// Stands in for the Hue device: items of each class, a connection that the
// test switches, and the bridge client's queue.
class CommandTestDevice : public devices::Device, public hue::HueCommandHost {
public:
    // Fills the cache with one item for each situation the cases need: d1 supports colour and
    // temperature and has a brightness, d3 is a light where none of these is set, d2 is a plug,
    // and d4 is neither light nor plug. Item ids differ from the ids in the PUT paths: a command
    // on d1 must be sent to light/l1, and one on d2 to light/p2. Many expected values in the case
    // table rest on the numbers set here.
    CommandTestDevice(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<hue::HueApi> api, bool reachable)
        : Device("bridge", "Bridge", devices::DeviceTypes::HUE, std::move(logger))
        , m_api(std::move(api))
        , m_reachable(reachable)
    {
        with_items([](devices::ItemMap& items) {
            auto light = std::make_shared<HueLight>(devices::ItemFields{"d1", "bridge", "Lamp", true}, "l1", false);
            light->brightness = 57.8;
            light->supports_color_xy = true;
            light->supports_color_temperature = true;
            // Only the upper limit is set here. The cases also expect a lower limit of 153, which
            // this constructor does not supply, so a changed default would show up in their
            // warning texts.
            light->mirek_max = 454;
            items.insert_or_assign("d1", light);
            auto plain = std::make_shared<HueLight>(devices::ItemFields{"d3", "bridge", "Plain", true}, "l3", false);
            items.insert_or_assign("d3", plain);
            items.insert_or_assign(
                "d2", std::make_shared<HuePlug>(devices::ItemFields{"d2", "bridge", "Plug", true}, "p2", false));
            items.insert_or_assign(
                "d4", std::make_shared<devices::HueSensor>(devices::ItemFields{"d4", "bridge", "Motion", true}));
        });
    }

    void connect() override
    {
        // The throw comes before the state change, so a device built as unreachable does not
        // become CONNECTED through this method.
        if (!m_reachable)
            throw std::runtime_error("the event stream is down");
        set_connection_state(devices::ConnectionState::CONNECTED);
    }
    void disconnect() override { set_connection_state(devices::ConnectionState::DISCONNECTED); }
    Value to_dict() const override { return Value::object(); }
    std::span<const devices::CommandEntry> kind_commands() const override { return hue::hue_command_table(); }

    devices::Device& command_device() override { return *this; }
    std::shared_ptr<hue::CommandQueue> command_queue() const override { return m_api->commands(); }
    // The write runs inside with_items, on the cached object itself and not on a copy. An unknown
    // id is passed over in silence, so a caller learns nothing about a write that did not happen.
    void write_cached_item(std::string_view item_id, const std::function<void(devices::DeviceItem&)>& write) override
    {
        with_items([&](devices::ItemMap& items) {
            if (auto item = items.find(item_id))
                write(*item);
        });
    }

    void set_brightness_of_d1(std::optional<double> brightness)
    {
        // The unchecked cast holds because the constructor stores d1 as a HueLight. Giving d1
        // another class would make this line undefined behaviour. Passing nullopt makes the
        // brightness unknown.
        write_cached_item("d1", [&](devices::DeviceItem& item) { static_cast<HueLight&>(item).brightness = brightness; });
    }
    std::shared_ptr<const HueLight> light(const char* id) const
    {
        // The result is null for an id that is not a light, such as d2 or d4. The tests use the
        // pointer without checking it, so they ask only for d1 and d3.
        return std::dynamic_pointer_cast<const HueLight>(get_item(id));
    }

private:
    std::shared_ptr<hue::HueApi> m_api;
    bool m_reachable;
};

// Ties a device to a fake bridge through a real HueApi and its queue. The capture is declared
// before the logger because the logger's initializer takes it as its sink.
struct Fixture {
    std::shared_ptr<corvanta::testing::LogCapture> capture = std::make_shared<corvanta::testing::LogCapture>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("device_commands_test", capture);
    std::shared_ptr<hue::HueApi> api;
    std::shared_ptr<CommandTestDevice> device;

    // The bridge must exist first, since its address and key go into the API object. The queue is
    // started here, so that a change queued by a command is sent without further help from the
    // test.
    Fixture(FakeHueBridge& bridge, bool reachable = true)
    {
        api = hue::HueApi::create(bridge.address(), bridge.options().app_key, logger);
        api->commands()->start();
        device = devices::make_device<CommandTestDevice>(logger, api, reachable);
    }

    bool run(const std::string& method, const std::string& item_id, Value args = Value::object())
    {
        // Blocks until the command has finished and hands on its answer. An exception thrown by
        // the command reaches the test through this call. An answer of true means that the change
        // was queued, not that the bridge accepted it.
        return core::run_sync(devices::run_command(device, method, item_id, std::move(args)));
    }
    // Compares for the exact level, so a line logged as an error or as information is not in the
    // result and does not make a case fail.
    std::vector<std::string> warnings()
    {
        std::vector<std::string> out;
        for (const auto& line : capture->lines())
            if (line.level == spdlog::level::warn)
                out.push_back(line.message);
        return out;
    }
};

// Red at 4 decimal places, as the colour model converts #FF0000.
constexpr const char* RED_BODY = R"({"color":{"xy":{"x":0.7006,"y":0.2993}}})";

// One row of the command table test. The members with defaults stand last, so a row may leave them
// out: without a cache check the cached item is not looked at, and without a brightness d1 keeps
// 57.8. A row with a path but no body has only its path compared.
struct Case {
    const char* name;
    const char* method;
    const char* item;
    Value args;
    bool answer;
    const char* path;    // the PUT sent, or none
    const char* body;
    const char* warning; // the one warning logged, or none
    std::function<void(const CommandTestDevice&)> cache = nullptr;
    std::optional<double> brightness = 57.8; // d1's cached brightness before the command
};

// Builds the rows on the first call and returns the same table afterwards. The two helpers at the
// top make the cache checks that many rows share.
const std::vector<Case>& cases()
{
    auto on = [](const char* id, bool expected) {
        // The returned closure copies its captures, because it is stored in the table and runs
        // long after this helper's parameters are gone. Capturing them by reference would leave it
        // reading dead variables.
        return [=](const CommandTestDevice& device) {
            auto item = device.get_item(id);
            // Reads the field by name, so the same check serves lights and plugs without a cast.
            EXPECT_EQ(item->get_field("is_on"), Value(expected));
        };
    };
    auto brightness = [](std::optional<double> expected) {
        // Compares two optionals: nullopt matches only an unknown brightness, and a number must be
        // equal exactly. A cached 67.8 would therefore fail where 67 is expected.
        return [=](const CommandTestDevice& device) { EXPECT_EQ(device.light("d1")->brightness, expected); };
    };
    // The brightness steps are ten wide and the result is cut, not rounded: 57.8 gives 67 upwards
    // and 47 downwards. Results are held between 0 and 100, so 95 becomes 100 and 5 becomes 0.
    // set_brightness differs on both points, as it sends 67.3 unchanged and refuses 150 instead of
    // limiting it. The row with colour "zz" on d3 expects the warning about missing colour
    // support, which fixes the order of the checks: support first, then the hex text.
    static const std::vector<Case> table = {
        {"light on", "turn_on_light", "d1", Value::object(), true, "light/l1", R"({"on":{"on":true}})", nullptr,
            on("d1", true)},
        {"light off", "turn_off_light", "d1", Value::object(), true, "light/l1", R"({"on":{"on":false}})", nullptr,
            on("d1", false)},
        {"light command on a plug", "turn_on_light", "d2", Value::object(), false, nullptr, nullptr, nullptr,
            on("d2", false)},
        {"light command on a sensor", "turn_on_light", "d4", Value::object(), false, nullptr, nullptr, nullptr},
        {"no such item", "turn_on_light", "d9", Value::object(), false, nullptr, nullptr,
            "Item d9 not found in device bridge"},
        {"plug on", "turn_on_plug", "d2", Value::object(), true, "light/p2", R"({"on":{"on":true}})", nullptr,
            on("d2", true)},
        {"plug off", "turn_off_plug", "d2", Value::object(), true, "light/p2", R"({"on":{"on":false}})", nullptr,
            on("d2", false)},
        {"plug command on a light", "turn_on_plug", "d1", Value::object(), false, nullptr, nullptr, nullptr,
            on("d1", false)},
        {"brightness as given", "set_brightness", "d1", Value{{"brightness", 67.3}}, true, "light/l1",
            R"({"dimming":{"brightness":67.3}})", nullptr, brightness(67.3)},
        {"brightness out of range", "set_brightness", "d1", Value{{"brightness", 150}}, false, nullptr, nullptr,
            "Brightness must be 0-100, got 150", brightness(57.8)},
        {"brighter cuts to a whole number", "brighter", "d1", Value::object(), true, "light/l1",
            R"({"dimming":{"brightness":67}})", nullptr, brightness(67)},
        {"brighter stops at 100", "brighter", "d1", Value::object(), true, "light/l1",
            R"({"dimming":{"brightness":100}})", nullptr, brightness(100), 95.0},
        {"brighter at 100 still sends", "brighter", "d1", Value::object(), true, "light/l1",
            R"({"dimming":{"brightness":100}})", nullptr, brightness(100), 100.0},
        {"darker", "darker", "d1", Value::object(), true, "light/l1", R"({"dimming":{"brightness":47}})", nullptr,
            brightness(47)},
        {"darker stops at 0", "darker", "d1", Value::object(), true, "light/l1", R"({"dimming":{"brightness":0}})",
            nullptr, brightness(0), 5.0},
        {"brighter without a known brightness", "brighter", "d1", Value::object(), false, nullptr, nullptr, nullptr,
            brightness(std::nullopt), std::nullopt},
        {"darker without a known brightness", "darker", "d3", Value::object(), false, nullptr, nullptr, nullptr},
        {"colour", "set_color", "d1", Value{{"color", "#FF0000"}}, true, "light/l1", RED_BODY, nullptr,
            [](const CommandTestDevice& device) {
                // Setting a colour changes three cached fields together. The cached coordinates
                // are the four-decimal values that were sent, the temperature stops being valid,
                // and the name is looked up from the hex value. The row with #123457 shows that a
                // colour without a name leaves the name empty.
                auto light = device.light("d1");
                EXPECT_EQ(light->color_xy, (color::XyMapping{0.7006, 0.2993}));
                EXPECT_FALSE(light->color_temperature_valid);
                EXPECT_EQ(light->last_color_name, "red");
            }},
        {"colour in small letters", "set_color", "d1", Value{{"color", "ff0000"}}, true, "light/l1", RED_BODY,
            nullptr},
        {"colour between blanks", "set_color", "d1", Value{{"color", "  #ff0000 "}}, true, "light/l1", RED_BODY,
            nullptr},
        {"colour without a name", "set_color", "d1", Value{{"color", "#123457"}}, true, "light/l1", nullptr, nullptr,
            [](const CommandTestDevice& device) { EXPECT_EQ(device.light("d1")->last_color_name, std::nullopt); }},
        {"colour word", "set_color", "d1", Value{{"color", "red"}}, false, nullptr, nullptr, "Invalid color hex: red",
            [](const CommandTestDevice& device) { EXPECT_EQ(device.light("d1")->color_xy, std::nullopt); }},
        {"colour on a light without colour", "set_color", "d3", Value{{"color", "zz"}}, false, nullptr, nullptr,
            "Light d3 does not support color"},
        {"temperature at the light's lowest", "set_color_temperature", "d1", Value{{"mirek", 153}}, true, "light/l1",
            R"({"color_temperature":{"mirek":153}})", nullptr,
            [](const CommandTestDevice& device) {
                // The counterpart of the colour case: a temperature is stored and marked valid.
                // Both limits belong to the range, so 153 and 454 are sent while 152 and 455 are
                // refused with a warning.
                auto light = device.light("d1");
                EXPECT_EQ(light->color_temperature, 153);
                EXPECT_TRUE(light->color_temperature_valid);
                // The fixture is new and no colour was set in it before, so this shows that the
                // command writes no name of its own.
                EXPECT_EQ(light->last_color_name, std::nullopt);
            }},
        {"temperature at the light's highest", "set_color_temperature", "d1", Value{{"mirek", 454}}, true,
            "light/l1", R"({"color_temperature":{"mirek":454}})", nullptr},
        {"temperature above the light's range", "set_color_temperature", "d1", Value{{"mirek", 455}}, false, nullptr,
            nullptr, "Mirek 455 out of range 153-454 for light d1",
            [](const CommandTestDevice& device) { EXPECT_EQ(device.light("d1")->color_temperature, std::nullopt); }},
        {"temperature below the light's range", "set_color_temperature", "d1", Value{{"mirek", 152}}, false, nullptr,
            nullptr, "Mirek 152 out of range 153-454 for light d1"},
        {"fractional temperature is truncated", "set_color_temperature", "d1", Value{{"mirek", 250.9}}, true,
            "light/l1", R"({"color_temperature":{"mirek":250}})", nullptr},
        {"temperature as text", "set_color_temperature", "d1", Value{{"mirek", "300"}}, true, "light/l1",
            R"({"color_temperature":{"mirek":300}})", nullptr},
        {"temperature on a light without it", "set_color_temperature", "d3", Value{{"mirek", 300}}, false, nullptr,
            nullptr, "Light d3 does not support color temperature"},
    };
    // Returning a reference is sound because the table is static and outlives the call.
    return table;
}

// Runs each row with a fresh device but one bridge for the whole table. Every row ends with
// exactly one expected PUT, either its own or the sentinel, and waits for it, so the bridge's
// growing list stays in step with the rows.
TEST(DeviceCommandsTest, commands_by_name)
{
    FakeHueBridge bridge;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture f(bridge);
        // Goes to d1 even when the row names another item. For rows that give no brightness it
        // writes the 57.8 that the constructor has already set.
        f.device->set_brightness_of_d1(c.brightness);
        // The list of PUTs is not emptied between rows, so its length now is the index of the next
        // one. After three rows it is 3, and this row's PUT is read at index 3.
        const std::size_t before = bridge.puts().size();
        // Drops whatever the setup logged, so that the comparison below sees the command's own
        // warnings.
        f.capture->clear();
        EXPECT_EQ(f.run(c.method, c.item, c.args), c.answer);
        // Compares the whole list: a second warning fails a row that expects one, and any warning
        // fails a row that expects none.
        EXPECT_EQ(f.warnings(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        // Runs before the wait for the PUT. The cache must therefore be right as soon as the
        // command returns, without an answer from the bridge.
        if (c.cache)
            c.cache(*f.device);
        if (!c.path) {
            // Nothing was queued: the next change is the first to be sent.
            ASSERT_TRUE(hue::set_light_status_on(*f.api->commands(), "sentinel"));
        }
        // Stops the test when nothing arrives, since the next line reads the element at index
        // before and needs it to exist.
        ASSERT_TRUE(bridge.wait_for_puts(before + 1, WAIT));
        auto put = bridge.puts()[before];
        if (c.path) {
            EXPECT_EQ(put.path, "/clip/v2/resource/" + std::string(c.path));
            // The row for a colour without a name gives no body, so there only the path counts.
            if (c.body) {
                EXPECT_EQ(put.body, c.body);
            }
        } else {
            // A PUT queued by the refused command would stand in this place ahead of the sentinel
            // and show its own path.
            EXPECT_EQ(put.path, "/clip/v2/resource/light/sentinel");
        }
    }
}

// Text that holds a number is accepted, as the row with "300" shows, but text that does not parse
// is an exception and not an answer of false. The cached temperature must stay unset, so the
// parsing has to come before the cache write.
TEST(DeviceCommandsTest, a_mirek_that_is_no_number_raises_to_the_caller)
{
    FakeHueBridge bridge;
    Fixture f(bridge);
    EXPECT_THROW(f.run("set_color_temperature", "d1", Value{{"mirek", "warm"}}), util::ValueError);
    EXPECT_EQ(f.device->light("d1")->color_temperature, std::nullopt);
}

TEST(DeviceCommandsTest, a_device_whose_stream_is_down_queues_nothing)
{
    FakeHueBridge bridge;
    Fixture f(bridge, false);
    for (const char* method : {"turn_on_light", "set_brightness", "brighter", "darker"}) {
        SCOPED_TRACE(method);
        // set_brightness gets a valid argument, so that its answer of false comes from the
        // connection and not from a missing value.
        Value args = std::string(method) == "set_brightness" ? Value{{"brightness", 10}} : Value::object();
        EXPECT_FALSE(f.run(method, "d1", args));
    }
    EXPECT_FALSE(f.run("turn_on_plug", "d2"));
    // Neither the switch commands nor the brightness commands may touch the cache when they are
    // refused, so d1 still shows its starting values.
    EXPECT_FALSE(f.device->light("d1")->is_on);
    EXPECT_EQ(f.device->light("d1")->brightness, 57.8);
    // Goes straight into the queue, past the device and its connection check. Its arrival proves
    // that the queue itself works and that the commands were what held back.
    ASSERT_TRUE(hue::set_light_status_on(*f.api->commands(), "sentinel"));
    ASSERT_TRUE(bridge.wait_for_puts(1, WAIT));
    // Gives a PUT that came late time to arrive, because the wait above is already content with
    // the first one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(bridge.puts().size(), 1u);
}

TEST(DeviceCommandsTest, the_table_answers_false_for_a_device_that_lends_no_commands)
{
    // A device that takes the table without being a command host.
    class Stranger : public devices::Device {
    public:
        Stranger()
            : Device("other", "Other", devices::DeviceTypes::HUE)
        {
        }
        void connect() override { set_connection_state(devices::ConnectionState::CONNECTED); }
        void disconnect() override {}
        Value to_dict() const override { return Value::object(); }
        std::span<const devices::CommandEntry> kind_commands() const override { return hue::hue_command_table(); }
    };
    auto device = devices::make_device<Stranger>();
    // Walks the table itself, so a command added later is covered without a change here.
    for (const auto& entry : hue::hue_command_table()) {
        SCOPED_TRACE(std::string(entry.method));
        // Calls the handler directly and with no arguments. The handler must find out that the
        // device is no command host before it reads an argument, otherwise set_brightness or
        // set_color could fail for a different reason.
        EXPECT_FALSE(core::run_sync(entry.handler(device, "d1", Value::object())));
    }
}

// Follows a refusal all the way round: the command caches "on", the bridge rejects the PUT, the
// queue reports the bridge's state to the refresh handler, and the handler writes "off" back into
// the cache.
TEST(DeviceCommandsTest, a_refused_change_is_put_right_in_the_cache_through_the_update_path)
{
    // The device's update path is stood in for by a handler that writes what
    // the bridge reports into the cache, as the stream's updates would.
    FakeHueBridge bridge;
    // This is the state the correction is taken from. The owner's rid is d1, the item id in the
    // cache, while l1 is the id in the PUT path.
    bridge.set_resources(R"([{"type": "light", "id": "l1", "owner": {"rid": "d1", "rtype": "device"},
                              "on": {"on": false}, "dimming": {"brightness": 57.8}}])");
    // The status is 200, so the refusal can be seen only from the errors list in the body.
    bridge.fail_puts("/clip/v2/resource/light/l1", 1, 200, R"({"errors": [{"description": "unreachable"}]})");
    Fixture f(bridge);
    // The device owns the API object, which owns the queue, which keeps the handler. A shared
    // pointer in the handler would close that ring and none of them would be freed.
    std::weak_ptr<CommandTestDevice> weak = f.device;
    // An atomic, because the test polls it while the handler may run on another thread. It is
    // shared so that the handler's copy stays valid on its own.
    auto applied = std::make_shared<std::atomic<int>>(0);
    // Installed before the command runs, so that the refresh after the refusal cannot come too
    // early for it.
    f.api->commands()->set_refresh_handler([weak, applied](std::vector<hue::HueUpdate> updates) {
        auto device = weak.lock();
        if (!device)
            return;
        for (const auto& update : updates)
            device->write_cached_item(update.id, [&](devices::DeviceItem& item) {
                // Only fields named in the update are written, and the rest of the cached item
                // keeps its values.
                for (const auto& [field, value] : update.changes.fields.items())
                    item.set_field(field, value);
            });
        // Counted after the writes, so a test that sees 1 also finds the cache corrected.
        ++*applied;
    });
    EXPECT_TRUE(f.run("turn_on_light", "d1")); // queued, and cached at once
    // Polls for at most 500 times 10 ms, which is five seconds, and stops as soon as the handler
    // has run.
    for (int i = 0; i < 500 && *applied == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(*applied, 1);
    EXPECT_FALSE(f.device->light("d1")->is_on);
}

} // namespace
