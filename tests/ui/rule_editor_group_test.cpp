// The rule editor group through the page: look-ups from a registry of fake
// devices, rules saved to a real database and a real rules manager, the rules
// list's follow-up calls, key recording through the keyboard manager and the
// bus, the rules-pack export through the fake window host's save dialog, and
// the update start.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_fixture.h"
#include "data/rule_record.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/hue_items.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/keyboard_manager.h"
#include "platform/fake_window_host.h"
#include "rules/executor_api.h"
#include "rules/rule_storage.h"
#include "rules/rules_manager.h"
#include "support/fake_clock.h"
#include "support/file_contents.h"
#include "support/log_capture.h"
#include "ui/page_api.h"
#include "util/json_text.h"
#include "util/manual_reset_event.h"
#include "util/unicode.h"

namespace corvanta::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanta::testing::LogCapture;

// Runs nothing: answers each request with an execution id and keeps the rule.
// After finish_with() each request also ends at once with that result.
class RecordingExecutor final : public rules::ActionExecutorApi {
public:
    // Keeps the rule and copies the prepared result under the lock, then calls back after the lock
    // is released. Until finish_with() has been called, on_executed is never run and the caller
    // just gets the id.
    std::string execute_actions(rules::RulePtr rule, rules::OnExecuted on_executed, std::int64_t chain_depth,
        events::EventPtr event, std::shared_ptr<rules::ConditionChecker> evaluator) override
    {
        std::optional<rules::ExecutionResult> finished;
        // The suffix is fixed, so a test can work out the id beforehand from the rule's id; two
        // runs of one rule share the same id.
        const std::string id = rule->id() + "_1768469400.0";
        {
            std::lock_guard lock(m_mutex);
            EXPECT_EQ(chain_depth, 0);
            EXPECT_EQ(event, nullptr);
            EXPECT_EQ(evaluator, nullptr) << "a test run skips the actions' conditions";
            m_rules.push_back(rule);
            finished = m_finished;
        }
        // Outside the lock on purpose: a callback that came back into rules() or finish_with()
        // would otherwise block on the mutex its own thread holds.
        if (finished && on_executed) {
            // The result was prepared before the run had an id, so the id is filled in on this
            // call's copy; m_finished stays as it was set.
            finished->execution_id = id;
            on_executed(*finished);
        }
        return id;
    }

    // Holds for every later request until it is replaced; requests already answered are not
    // finished afterwards.
    void finish_with(rules::ExecutionResult result)
    {
        std::lock_guard lock(m_mutex);
        m_finished = std::move(result);
    }

    // Returns a copy, so the caller can read it without the lock while further requests come in.
    std::vector<rules::RulePtr> rules() const
    {
        std::lock_guard lock(m_mutex);
        return m_rules;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<rules::RulePtr> m_rules;
    std::optional<rules::ExecutionResult> m_finished;
};

// Raw JSON text, spliced into the events and actions lists by rule_data().
const char* const SENSOR = R"({"type": "sensor", "device_id": "hall", "item_id": "motion"})";
const char* const NOTIFY = R"({"type": "notification", "message": "hi"})";

// Builds about the smallest rule that can be saved: one trigger, one action, no conditions. With
// an empty id the "id" key is left out altogether, which makes it a new rule; with an id, saving
// it is an update of that rule.
Value rule_data(const std::string& name, const std::string& id = "")
{
    Value data = util::parse_json(std::string(R"({"events": [)") + SENSOR + R"(], "actions": [)" + NOTIFY + "]}");
    data["name"] = name;
    if (!id.empty())
        data["id"] = id;
    return data;
}

using corvanta::testing::file_bytes;
using corvanta::testing::folder_entries;

class RuleEditorGroupTest : public corvanta::testing::FreshDatabaseTest {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        // The schema has to be in place before a test stores its first rule.
        data::schema::migrate();
        m_bus.start_processing();
        m_devices = std::make_unique<devices::DeviceManager>(m_bus, m_settings, devices::DeviceBuilders{});
        // There are no builders, so no devices appear by themselves; tests add their own. If this
        // fails, SetUp ends here and GoogleTest skips the test body but still runs TearDown, where
        // resetting the null pointers does no harm.
        ASSERT_TRUE(m_devices->wait_for_builds(10s));
        m_manager = make_manager();
        m_window = m_host->create_window({.title = "Tarnwick", .url = "http://127.0.0.1:8520/", .width = 800, .height = 600, .x = {}, .y = {}});
        m_has_main_window = true;

        PageServices services;
        // The callbacks read the fixture's members at the time of each call, so a test can take
        // away the window or the engine after the api has been built. They capture this, which is
        // why TearDown drops the api first.
        services.rule_editor = rule_editor_calls(RuleEditorParts{
            .device_manager = *m_devices,
            .keyboard_manager = m_keyboard,
            .event_bus = m_bus,
            .rules_manager = [this] { return current_manager(); },
            .main_window = [this]() -> std::optional<DialogParent> {
                // No parent window means no save dialog can be offered; the export then has to
                // answer an error of its own.
                if (!m_has_main_window)
                    return std::nullopt;
                return DialogParent{m_host, m_window};
            },
            .write_pack = [this](const util::ByteSink& write) { write_pack(write); },
            .run_app_update = [this](const std::string& url, const std::string& filename) {
                // Nothing is fetched: the two values are noted for the test, and the path in the
                // answer is made up from the file name.
                m_update_calls.push_back({url, filename});
                return Value{{"success", true}, {"path", "/tmp/temp_installers/" + filename}};
            },
            .clock = &m_clock,
            .publish_to_pages = [this](const std::string& script) {
                // Scripts are kept as text and not run, so a test can compare the exact message a
                // page would get.
                std::lock_guard lock(m_mutex);
                m_page_scripts.push_back(script);
            },
        });
        m_api = PageApi::create(services, m_bus);
        // Both captures live as long as the process, so they still hold lines from earlier tests
        // and from the set-up above. Without clearing, a check that a line is missing could fail
        // on someone else's line.
        app_log().clear();
        bus_log().clear();
    }

    // Takes things down from the outside in: first the api with its callbacks into this fixture,
    // then the keyboard, which publishes to the bus, then the manager, then the bus itself. The
    // database goes last, once nothing above it is running.
    void TearDown() override
    {
        m_api.reset();
        m_keyboard.stop();
        m_manager.reset();
        m_bus.stop_processing();
        FreshDatabaseTest::TearDown();
    }

    // Loads no stored rules, so the manager holds just what a test adds through stored_rule() or
    // saves through the page. No condition evaluator is set, and the executor only records.
    std::shared_ptr<rules::RulesManager> make_manager()
    {
        return std::make_shared<rules::RulesManager>(m_bus,
            rules::RulesManager::Parts{
                .condition_evaluator = nullptr,
                .action_executor = m_executor,
                .load_rules = [] { return std::vector<rules::RulePtr>{}; },
                .room_property_of_state = [](std::string_view) { return std::nullopt; },
            });
    }

    // Asked anew by the calls under test, so the answer may change between two questions within
    // one save. The rollback test relies on that.
    std::shared_ptr<rules::RulesManager> current_manager()
    {
        std::lock_guard lock(m_mutex);
        // An empty function counts as a running engine. The predicate is called with m_mutex held,
        // so it must not lock that mutex itself.
        if (m_engine_gone && m_engine_gone())
            return nullptr;
        return m_manager;
    }

    // Writes the test's pack in two slices; a failure comes after the first.
    void write_pack(const util::ByteSink& write)
    {
        std::string pack, failure;
        {
            // Copies what it needs and lets go of the lock before writing, because the sink is the
            // caller's code.
            std::lock_guard lock(m_mutex);
            ++m_pack_builds;
            pack = m_pack;
            failure = m_pack_failure;
        }
        // The default pack of 13 bytes goes out as 6 and then 7. A failure therefore strikes when
        // 6 bytes have been handed over, which is what an export must not leave behind in the
        // chosen file.
        write(std::string_view(pack).substr(0, pack.size() / 2));
        if (!failure.empty())
            throw std::runtime_error(failure);
        write(std::string_view(pack).substr(pack.size() / 2));
    }

    // Fails the test if the api itself rejects the call. Refusals by the group, with
    // "success":false or an "error" text, are ok replies and come back as values to compare.
    Value call(const std::string& method, const std::vector<Value>& args = {})
    {
        const auto reply = m_api->call(method, args);
        EXPECT_TRUE(reply.ok) << method << ": " << reply.text;
        return util::parse_json(reply.text);
    }

    // A stored rule the manager holds, as the views and start-up leave it.
    std::string stored_rule(const std::string& name, bool enabled = true)
    {
        Value data = rule_data(name);
        data["is_enabled"] = enabled;
        // The data carries no id, so the rule gets its own here, and that is the id returned to
        // the test.
        auto rule = std::make_shared<rules::Rule>(rules::Rule::from_json(data));
        rules::save_to_database(*rule);
        // The manager gets the same object that was just saved, so row and engine start out in
        // step.
        m_manager->add_rule(rule);
        return rule->id();
    }

    // Attached on first use and kept for the whole process, which is why SetUp and some loops
    // clear it before they look for a line.
    static LogCapture& app_log()
    {
        static auto capture = LogCapture::attach("app");
        return *capture;
    }
    static LogCapture& bus_log()
    {
        static auto capture = LogCapture::attach("event_bus");
        return *capture;
    }

    // The plain refusal: a text and no error code. Comparing with it for equality also proves that
    // the reply carries no further keys.
    static Value error(const std::string& text) { return Value{{"success", false}, {"error", text}}; }

    // Stands at 09:30:00 on 15 January 2026, which the export turns into the "20260115_093000" of
    // its suggested file name.
    corvanta::testing::FakeClock m_clock{util::Timestamp::from_civil({2026, 1, 15, 9, 30, 0, 0, 0})};
    // Declared ahead of the device manager and the keyboard, which are built on it; members are
    // destroyed in reverse order, so the bus goes after them.
    events::EventBus m_bus;
    devices::SettingsAccessor m_settings;
    std::unique_ptr<devices::DeviceManager> m_devices;
    std::shared_ptr<corvanta::testing::FakeKeyHook> m_hook = std::make_shared<corvanta::testing::FakeKeyHook>();
    keyboard::KeyboardManager m_keyboard{m_bus, m_hook};
    std::shared_ptr<RecordingExecutor> m_executor = std::make_shared<RecordingExecutor>();
    std::shared_ptr<platform::testing::FakeWindowHost> m_host = std::make_shared<platform::testing::FakeWindowHost>();
    platform::WindowId m_window = 0;
    bool m_has_main_window = false;
    std::vector<std::pair<std::string, std::string>> m_update_calls;

    std::mutex m_mutex; // guards the members below
    std::shared_ptr<rules::RulesManager> m_manager;
    std::function<bool()> m_engine_gone; // the rules manager has gone away when true
    // The length is given because the text contains a zero byte; built from the literal alone, the
    // string would stop after four characters.
    std::string m_pack = std::string("TWPK\0\x01 sealed", 13);
    std::string m_pack_failure;
    int m_pack_builds = 0;
    std::vector<std::string> m_page_scripts; // what the group ran in the pages

    // Hands out a copy taken under the lock, as scripts may be added from another thread.
    std::vector<std::string> page_scripts()
    {
        std::lock_guard lock(m_mutex);
        return m_page_scripts;
    }

    std::shared_ptr<PageApi> m_api;
};

// ---------------------------------------------------------------- look-ups

TEST_F(RuleEditorGroupTest, look_ups_answer_the_device_managers_listings)
{
    const devices::ItemFields light{.id = "l1", .device_id = "bridge", .name = "Desk", .is_connected = true};
    const devices::ItemFields sensor{.id = "s1", .device_id = "bridge", .name = "Hall", .is_connected = true};
    auto bridge = devices::make_device<devices::fakes::FakeDevice>("bridge", "Bridge", devices::DeviceTypes::HUE);
    bridge->put(std::make_shared<devices::HueLight>(light, "rid-l1", true));
    bridge->put(std::make_shared<devices::HueSensor>(sensor));
    // Added after the api was built, so the look-ups must ask the manager at call time and not
    // keep a listing from the start.
    m_devices->add_device(bridge);

    struct Case {
        const char* method;
        std::vector<Value> args;
        Value expected;
    };
    // The expected values come straight from the device manager, so the cases prove that the page
    // passes its listings on unchanged, not what is in them. An unknown device answers an empty
    // array, not an error.
    const std::vector<Case> cases{
        {"get_trigger_devices", {}, m_devices->get_trigger_devices()},
        {"get_action_devices", {}, m_devices->get_action_devices()},
        {"get_trigger_items", {"bridge"}, m_devices->get_trigger_items("bridge")},
        {"get_action_items", {"bridge"}, m_devices->get_action_items("bridge")},
        {"get_item_triggers", {"bridge", "s1"}, m_devices->get_item_triggers("bridge", "s1")},
        {"get_item_commands", {"bridge", "l1"}, m_devices->get_item_commands("bridge", "l1")},
        {"get_trigger_items", {"nowhere"}, Value::array()},
        {"get_item_commands", {"bridge", "missing"}, m_devices->get_item_commands("bridge", "missing")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.method, c.args), c.expected) << c.method;
    }
    // Two empty listings would also have matched above; these checks make sure that there was
    // something to compare.
    EXPECT_FALSE(call("get_trigger_devices").empty());
    EXPECT_FALSE(call("get_item_commands", {"bridge", "l1"}).empty());
}

// ---------------------------------------------------------------- key recording

TEST_F(RuleEditorGroupTest, key_recording_refusals_and_time_out)
{
    // The keyboard has not been started yet, and that is refused before the timeout plays a part.
    EXPECT_EQ(call("key_recording", {0}), (Value{{"error", "activate keyboard first in settings"}}));
    EXPECT_FALSE(bus_log().contains("RuleEditor.key_recording")) << "refused before anything is subscribed";

    m_keyboard.start();
    // With a timeout of 0 the recording really starts, finds no key and ends at once, so the log
    // shows the handler being removed again.
    EXPECT_EQ(call("key_recording", {0}), (Value{{"error", "timeout - no key recorded"}}));
    EXPECT_TRUE(bus_log().contains("Unsubscribed RuleEditor.key_recording from key_press"));

    // The handler is gone: a key pressed (and handed out) now is no recording's.
    auto dispatched = std::make_shared<util::ManualResetEvent>();
    // Shows when the bus has handed the press out, so the next recording cannot start before that.
    // The event is captured as a shared pointer and stays valid for as long as the handler does.
    const events::EventHandler witness("test.witness", [dispatched](const events::EventPtr&) { dispatched->set(); });
    m_bus.subscribe(events::EventType::KEY_PRESS, witness);
    m_hook->press({30, "a"});
    ASSERT_TRUE(dispatched->wait_for(10s));
    m_bus.unsubscribe(events::EventType::KEY_PRESS, witness);
    // The earlier press was not kept for later: a new recording still times out and does not
    // answer "a".
    EXPECT_EQ(call("key_recording", {0}), (Value{{"error", "timeout - no key recorded"}}));
}

TEST_F(RuleEditorGroupTest, key_recording_while_smart_home_is_off_is_refused_at_once)
{
    // Smart home off stops the bus's dispatch: no key press would reach a recording.
    m_keyboard.start();
    m_bus.stop_processing();
    // The long timeout is deliberate: if the call waited for a key instead of refusing, the test
    // would visibly hang here.
    EXPECT_EQ(call("key_recording", {20}), (Value{{"error", "activate smart home first"}}));
    EXPECT_FALSE(bus_log().contains("RuleEditor.key_recording")) << "refused before anything is subscribed";
    // With both switched off, the answer is still the one about smart home, so that check comes
    // before the keyboard's.
    m_keyboard.stop();
    EXPECT_EQ(call("key_recording", {20}), (Value{{"error", "activate smart home first"}}));
    // Leaves the bus running, as SetUp did, for TearDown to stop.
    m_bus.start_processing();
}

TEST_F(RuleEditorGroupTest, key_recording_answers_the_key_and_refuses_a_second_recording_meanwhile)
{
    m_keyboard.start();
    // Runs on its own thread because the call blocks until a key arrives or the time is up, and
    // the test has to act in the meantime.
    auto first = std::async(std::launch::async, [this] { return call("key_recording", {10}); });
    // Once the handler is subscribed the first recording holds the lock.
    while (!bus_log().contains("Subscribed RuleEditor.key_recording to key_press"))
        std::this_thread::sleep_for(1ms);
    // A timeout of 0 would give the time-out text if this recording were let in, so the answer
    // proves that it was turned away by the first one.
    EXPECT_EQ(call("key_recording", {0}), (Value{{"error", "already recording a key"}}));

    // Keeps pressing until the answer is there, so the test does not hang on one press landing at
    // the right moment. The 5 ms wait both paces the presses and ends the loop.
    while (first.wait_for(5ms) != std::future_status::ready)
        m_hook->press({30, "a"});
    EXPECT_EQ(first.get(), (Value{{"type", "key_press"}, {"key_code", 30}, {"key_name", "a"}}));

    // Idle again at once: a new recording starts (and times out).
    EXPECT_EQ(call("key_recording", {0}), (Value{{"error", "timeout - no key recorded"}}));

    // A key event without a name answers without the key.
    auto nameless = std::async(std::launch::async, [this] { return call("key_recording", {"10"}); });
    // Published straight to the bus, since this event needs a missing name. The recording was
    // started with the timeout as the text "10", which is accepted like the number.
    while (nameless.wait_for(5ms) != std::future_status::ready)
        m_bus.publish(events::make_event(events::KeyPressEvent{.key_code = 7, .key_name = std::nullopt}));
    // The key_name entry is left out, not sent as null.
    EXPECT_EQ(nameless.get(), (Value{{"type", "key_press"}, {"key_code", 7}}));
}

// ---------------------------------------------------------------- saving rules

TEST_F(RuleEditorGroupTest, save_refusals)
{
    // Serves as the name that is already taken, and is the single row that must be left at the
    // end.
    stored_rule("Hall light");
    Value no_events = rule_data("New");
    no_events["events"] = Value::array();
    Value no_actions = rule_data("New");
    // Here the key is missing altogether, while no_events has an empty list; both count as having
    // none.
    no_actions.erase("actions");
    Value bad_trigger = rule_data("New");
    // An unknown trigger type gets past the check for at least one trigger and is turned down when
    // the rule is read.
    bad_trigger["events"][0]["type"] = "teleport";
    // What the rule model takes but the rule could never do.
    Value keyless = rule_data("New");
    keyless["events"] = util::parse_json(R"([{"type": "key_press", "key_code": null, "key_name": null}])");
    Value valueless = rule_data("New");
    valueless["conditions"] =
        util::parse_json(R"([[{"operator": "equals", "type": "state", "state_id": "s1", "value": null}]])");
    Value commandless = rule_data("New");
    commandless["actions"] =
        util::parse_json(R"([{"type": "device_action", "device_id": "hue", "item_id": "l1", "method": ""}])");

    struct Case {
        const char* what;
        Value data;
        Value expected;
    };
    // The order of the checks shows in the cases: an empty mapping lacks everything and is told
    // about the name, and a rule with just a name is told about the trigger before the action. The
    // name clash answers a code with parameters and no error text.
    const std::vector<Case> cases{
        {"empty mapping", Value::object(), error("Rule name is required")},
        {"blank name", rule_data(""), error("Rule name is required")},
        {"name only", Value{{"name", "New"}}, error("At least one trigger is required")},
        {"empty trigger list", no_events, error("At least one trigger is required")},
        {"no actions", no_actions, error("At least one action is required")},
        {"same name as another rule", rule_data("Hall light"),
            Value{{"success", false}, {"error_code", "rule_name_exists"}, {"params", {{"name", "Hall light"}}}}},
        {"a key trigger without a key", keyless, error("A trigger is incomplete")},
        {"a state condition without its value", valueless, error("A condition is incomplete")},
        {"a device action without its command", commandless, error("An action is incomplete")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("save_rule", {c.data}), c.expected) << c.what;

    // Checked apart from the table because only the place of the fault, the first entry of events,
    // is fixed here and not the full wording.
    const auto invalid = call("save_rule", {bad_trigger});
    EXPECT_EQ(invalid["success"], false);
    EXPECT_NE(invalid["error"].get<std::string>().find("events.0"), std::string::npos) << invalid.dump();
    EXPECT_EQ(data::Rule::all().size(), 1u) << "no refusal writes a row";
    // The key trigger is the one to look for: the stored rule listens to a sensor, so an entry
    // here could only come from the refused keyless rule.
    EXPECT_TRUE(m_manager->listed_rules(events::EventType::KEY_PRESS).empty()) << "nor reaches the engine";
}

TEST_F(RuleEditorGroupTest, save_writes_the_row_and_registers_the_rule)
{
    const auto created = call("save_rule", {rule_data("Night")});
    // Stops the test on failure, as the steps below need the new rule's id.
    ASSERT_EQ(created["success"], true) << created.dump();
    EXPECT_EQ(created["message"], "Rule saved successfully");
    const std::string id = created["rule_id"].get<std::string>();
    ASSERT_TRUE(data::Rule::exists(id));
    ASSERT_NE(m_manager->get_rule(id), nullptr);
    EXPECT_EQ(m_manager->get_rule(id)->name(), "Night");

    // An update keeps its own name; a name differing in letter case only is free.
    struct Case {
        const char* what;
        Value data;
    };
    // The first case must not clash with its own row. The second has no id and adds a rule, and
    // the third must find the first rule although its id is written in capitals.
    const std::vector<Case> cases{
        {"update under its own name", rule_data("Night", id)},
        {"new rule named in other letter case", rule_data("NIGHT")},
        {"update to a new name, id in capitals", rule_data("Late night", util::to_upper(id))},
    };
    for (const auto& c : cases) {
        const auto reply = call("save_rule", {c.data});
        EXPECT_EQ(reply["success"], true) << c.what << ": " << reply.dump();
    }
    EXPECT_EQ(m_manager->get_rule(id)->name(), "Late night");
    EXPECT_EQ(data::Rule::find(id)->name, "Late night");
    // One row went from "Night" to "Late night" and one is "NIGHT". A third would mean that an
    // update had been stored as a new rule.
    EXPECT_EQ(data::Rule::all().size(), 2u);
}

TEST_F(RuleEditorGroupTest, save_without_a_running_engine_writes_nothing)
{
    {
        std::lock_guard lock(m_mutex);
        // Gone before the call begins, unlike in the rollback test below, where the engine
        // disappears halfway through the save.
        m_engine_gone = [] { return true; };
    }
    const auto reply = call("save_rule", {rule_data("Night")});
    EXPECT_EQ(reply, error("The rules manager is not running"));
    EXPECT_TRUE(data::Rule::all().empty());
    EXPECT_TRUE(app_log().contains("Failed to save rule"));
}

TEST_F(RuleEditorGroupTest, engine_failure_after_the_write_rolls_the_row_back)
{
    const std::string id = stored_rule("Evening");
    // Kept for comparison: after a rolled back update the events must be the old ones too, not
    // just the name.
    const auto before = data::Rule::find(id);

    struct Case {
        const char* what;
        Value data;
        std::string written_name; // the engine goes away once a row of this name is written
    };
    const std::vector<Case> cases{
        {"new rule", rule_data("Night"), "Night"},
        {"update", rule_data("Renamed", id), "Renamed"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(m_mutex);
            // Ties the loss of the engine to the database: the manager is there until a row with
            // the new name can be seen, and gone from then on. That hits the moment between
            // writing the row and registering the rule. The name is captured by value.
            m_engine_gone = [name = c.written_name] {
                for (const auto& row : data::Rule::all())
                    if (row.name == name)
                        return true;
                return false;
            };
        }
        EXPECT_EQ(call("save_rule", {c.data}), error("The rules manager is not running")) << c.what;
        const auto rows = data::Rule::all();
        // One row is right for both cases: the new rule's row has to vanish again, and the updated
        // row has to return to its former state instead of being removed.
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].name, "Evening") << c.what;
        EXPECT_EQ(rows[0].events, before->events) << c.what;
        // Asks m_manager directly, because current_manager() answers null at this point. The
        // object still exists and must hold the old rule.
        EXPECT_EQ(m_manager->get_rule(id)->name(), "Evening") << c.what;
    }
}

// ---------------------------------------------------------------- rules list follow-ups

TEST_F(RuleEditorGroupTest, delete_copy_and_toggle_bring_the_manager_in_step)
{
    const std::string kept = stored_rule("Kept");
    const std::string gone = stored_rule("Gone");
    // The copy view's row, not yet held by the manager.
    auto copy = std::make_shared<rules::Rule>(rules::Rule::from_json(rule_data("Kept (copy)")));
    // Saved to the database alone, so that copy_rule is what has to bring it into the manager.
    rules::save_to_database(*copy);
    // Well formed but belonging to no rule, so the cases test a rule that is missing and not an id
    // that cannot be read.
    const std::string unknown = "00000000-0000-4000-8000-000000000000";

    struct Case {
        const char* method;
        std::vector<Value> args;
        Value expected;
    };
    // Deleting or toggling an unknown rule succeeds because there is nothing to bring in step, but
    // copying needs a row to load and answers "Not found". The copy's id is sent with a space on
    // either side and comes back trimmed.
    const std::vector<Case> cases{
        {"delete_rule", {gone}, Value{{"success", true}, {"message", "Rule deleted successfully"}}},
        {"delete_rule", {unknown}, Value{{"success", true}, {"message", "Rule deleted successfully"}}},
        {"copy_rule", {" " + copy->id() + " "}, Value{{"success", true}, {"rule_id", copy->id()}}},
        {"copy_rule", {unknown}, error("Not found")},
        {"toggle_rule", {kept, false}, Value{{"success", true}}},
        {"toggle_rule", {unknown, true}, Value{{"success", true}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.args), c.expected) << c.method << " " << c.args[0].dump();

    // Out of the manager, although its row is still there, as checked further down.
    EXPECT_EQ(m_manager->get_rule(gone), nullptr);
    ASSERT_NE(m_manager->get_rule(copy->id()), nullptr);
    EXPECT_EQ(m_manager->get_rule(copy->id())->name(), "Kept (copy)");
    EXPECT_FALSE(m_manager->get_rule(kept)->is_enabled());
    EXPECT_TRUE(data::Rule::find(kept)->is_enabled) << "the rows are the views' to write";
    EXPECT_TRUE(data::Rule::exists(gone));
    EXPECT_TRUE(app_log().contains("[toggle_rule] pywebview: rule " + kept + " enable=False"));

    // Switching on again works on the rule the manager already holds, so toggling goes both ways
    // without a reload.
    call("toggle_rule", {kept, true});
    EXPECT_TRUE(m_manager->get_rule(kept)->is_enabled());
}

TEST_F(RuleEditorGroupTest, rules_list_calls_without_a_running_engine_answer_their_failure)
{
    const std::string id = stored_rule("Kept");
    {
        std::lock_guard lock(m_mutex);
        m_engine_gone = [] { return true; };
    }
    struct Case {
        const char* method;
        std::vector<Value> args;
        const char* logged;
    };
    // The id belongs to a stored rule, so the missing engine is the reason for the failure. The
    // page gets the same text from all three, and only the log line tells which call failed.
    const std::vector<Case> cases{
        {"delete_rule", {id}, "Failed to delete rule"},
        {"copy_rule", {id}, "Failed to copy rule into manager"},
        {"toggle_rule", {id, true}, "Failed to toggle rule"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the line found was written by this call.
        app_log().clear();
        EXPECT_EQ(call(c.method, c.args), error("The rules manager is not running")) << c.method;
        EXPECT_TRUE(app_log().contains(c.logged)) << c.method;
    }
    // An id that cannot be read is refused as well; the wording is left open.
    EXPECT_EQ(call("copy_rule", {"not an id"})["success"], false);
}

TEST_F(RuleEditorGroupTest, test_run_answers_the_execution_id_and_tells_the_pages_what_failed)
{
    // Stored as disabled to show that a test run does not need the rule to be enabled.
    const std::string id = stored_rule("Disabled", false);
    // The run ends at once: its second action failed for want of a sound output, its third for no known reason.
    rules::ExecutionResult finished(true, id, "");
    // Covers the four outcomes an action can have here: success, failure with a reason, failure
    // without one, and skipped. Only index 1 gets an entry in failure_reasons below.
    finished.action_results = {{.index = 0, .success = true}, {.index = 1, .success = false},
        {.index = 2, .success = false}, {.index = 3, .success = true, .skipped = true}};
    finished.failure_reasons = {{1, "no_audio_output"}};
    finished.execution_count = 0;
    // Has to be set before the call, since the executor decides during the request whether to
    // finish it.
    m_executor->finish_with(finished);
    const std::string execution_id = id + "_1768469400.0";
    EXPECT_EQ(call("test_rule_actions", {id}), execution_id);
    ASSERT_EQ(m_executor->rules().size(), 1u);
    EXPECT_EQ(m_executor->rules()[0]->id(), id);
    const auto scripts = page_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    // Lists the two failed actions and nothing of the successful or skipped ones; index 2 has no
    // "reason" key because none is known. The leading test of window.eventBus keeps the script
    // from failing in a page that has no event bus.
    EXPECT_EQ(scripts[0], "window.eventBus && window.eventBus.publish({\"type\":\"rule_test_result\",\"execution_id\":\""
            + execution_id + "\",\"success\":false,\"failed\":[{\"index\":1,\"reason\":\"no_audio_output\"},{\"index\":2}]});");

    // An unknown rule answers null in place of an execution id, and the executor still has just
    // the one earlier request.
    EXPECT_TRUE(call("test_rule_actions", {"00000000-0000-4000-8000-000000000000"}).is_null());
    EXPECT_EQ(m_executor->rules().size(), 1u);
}

// ---------------------------------------------------------------- export and update

TEST_F(RuleEditorGroupTest, export_offers_the_dialog_and_answers_cancel)
{
    // Without a main window the call must give up before it reaches the host, so no dialog is
    // recorded.
    m_has_main_window = false;
    EXPECT_EQ(call("export_rules_pack"), error("Save dialog unavailable"));
    EXPECT_TRUE(m_host->save_dialogs().empty());

    m_has_main_window = true;
    const Value cancelled{{"success", false}, {"cancelled", true}};
    // A dialog may report a cancel as no value or as an empty path; both have to give the same
    // answer, and neither may be taken for a file name.
    for (const auto& answer : {std::optional<std::string>(), std::optional<std::string>("")}) {
        m_host->answer_save_dialog(answer);
        EXPECT_EQ(call("export_rules_pack"), cancelled);
    }
    const auto dialogs = m_host->save_dialogs();
    // One dialog for each of the two cancels; the refused call above added none.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].window, m_window);
    EXPECT_EQ(dialogs[0].setup.suggested_name, "tarnwick_rules_20260115_093000.twpack");
    ASSERT_EQ(dialogs[0].setup.file_types.size(), 2u);
    EXPECT_EQ(dialogs[0].setup.file_types[0].label, "Tarnwick rules pack (*.twpack)");
    EXPECT_EQ(dialogs[0].setup.file_types[0].patterns, std::vector<std::string>{"*.twpack"});
    EXPECT_EQ(dialogs[0].setup.file_types[1].label, "All files (*.*)");
    EXPECT_EQ(m_pack_builds, 0) << "a cancelled export builds and writes nothing";

    // When the dialog itself breaks, its message is passed on to the page as the error, which sets
    // it apart from a cancel.
    m_host->fail_save_dialog("no portal");
    EXPECT_EQ(call("export_rules_pack"), error("no portal"));
    EXPECT_TRUE(app_log().contains("export_rules_pack dialog failed"));
}

TEST_F(RuleEditorGroupTest, export_replaces_the_file_whole_or_not_at_all)
{
    const fs::path folder = m_dir / "exports";
    fs::create_directory(folder);
    const fs::path chosen = folder / "rules.twpack";
    {
        // The old file is longer than the 13 bytes of the new pack, so writing over it without
        // cutting it off would leave a tail that the comparison shows. The unnamed stream closes
        // at the end of the statement, before the export starts.
        std::ofstream(chosen, std::ios::binary) << "old pack, longer than the new one";
    }
    fs::create_directory(folder / "taken");
    // Gives the folder some content, so that a plain remove could not clear it out of the way and
    // a loss would be noticed.
    fs::create_directory(folder / "taken" / "inside");

    m_host->answer_save_dialog(chosen.string());
    EXPECT_EQ(call("export_rules_pack"), (Value{{"success", true}, {"path", chosen.string()}}));
    EXPECT_EQ(file_bytes(chosen), m_pack);
    // The exact listing also proves that no partial or temporary file stays behind next to the
    // pack.
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"rules.twpack", "taken"}));

    struct Case {
        const char* what;
        fs::path target;
        std::string pack_failure;
    };
    // One failure comes from the pack after its first slice and two from the target path. The
    // pack's failure text is empty for the latter, so there the pack itself is built without
    // trouble.
    const std::vector<Case> cases{
        {"pack fails half written", chosen, "sealing failed"},
        {"folder in the way", folder / "taken", ""},
        {"folder missing", folder / "missing" / "rules.twpack", ""},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(m_mutex);
            m_pack_failure = c.pack_failure;
        }
        app_log().clear();
        m_host->answer_save_dialog(c.target.string());
        const auto reply = call("export_rules_pack");
        EXPECT_EQ(reply["success"], false) << c.what;
        // The text is not compared, because for the path cases it may depend on the system.
        EXPECT_TRUE(reply.contains("error")) << c.what;
        EXPECT_TRUE(app_log().contains("export_rules_pack write failed")) << c.what;
        // The chosen file must still hold the complete pack from the successful export above, even
        // in the case that aimed at this very file and broke off halfway.
        EXPECT_EQ(file_bytes(chosen), m_pack) << c.what;
        EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"rules.twpack", "taken"})) << c.what;
        EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside")) << c.what;
    }
}

TEST_F(RuleEditorGroupTest, run_update_hands_both_values_to_the_update_service)
{
    // The address and the file name are passed on as given and in this order, and the service's
    // own answer comes back to the page unchanged.
    EXPECT_EQ(call("run_update", {"https://example.invalid/setup.exe", "setup-2.0.exe"}),
        (Value{{"success", true}, {"path", "/tmp/temp_installers/setup-2.0.exe"}}));
    // Exactly one call: a second would start the same update twice.
    ASSERT_EQ(m_update_calls.size(), 1u);
    EXPECT_EQ(m_update_calls[0], (std::pair<std::string, std::string>{"https://example.invalid/setup.exe", "setup-2.0.exe"}));
}

} // namespace
} // namespace corvanta::ui
