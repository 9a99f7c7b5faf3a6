/*
 * Drives a RulesManager with events over a real EventBus, while a fake executor and simulated
 * delays let a case decide when actions finish and waits end. An event goes from the bus to the
 * manager, which starts a pipeline on the loop; conditions are evaluated there, the executor is
 * called, and its callback leads to a RULE_EXECUTED event back on the bus. Bus and loop work apart
 * from the test's own thread, so cases call settle before reading recorded calls or announcements.
 * The fixture's mutex guards what the bus handlers write. Tear-down has to stop these parts in a
 * fixed order.
 */
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "data/data_fixture.h"
#include "engine_test_support.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "rules/evaluator.h"
#include "rules/rule_storage.h"
#include "rules/rules_manager.h"
#include "rules_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace corvanta::rules {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::FakeClock;
using corvanta::testing::LogCapture;
using events::EventPtr;
using events::EventType;
using rules::testing::drain_loop;
using rules::testing::json;
using rules::testing::SimulatedDelays;

// The action pipeline as the manager sees it: records each request and
// finishes it when the test says so.
class FakeExecutor final : public ActionExecutorApi {
public:
    // Holds the arguments of one request and the id returned for it. The pointers are kept as
    // received, so cases can check that the very same rule, event or evaluator was handed on.
    struct Call {
        RulePtr rule;
        OnExecuted on_executed;
        std::int64_t chain_depth;
        EventPtr event;
        std::shared_ptr<ConditionChecker> evaluator;
        std::string execution_id;
    };

    std::string execute_actions(RulePtr rule, OnExecuted on_executed, std::int64_t chain_depth, EventPtr event,
        std::shared_ptr<ConditionChecker> condition_evaluator) override
    {
        // Requests arrive from the loop as well as from the test's thread, so the list is locked
        // for writing and reading.
        std::lock_guard lock(m_mutex);
        // Refusing comes before recording, so a refused request leaves no entry in calls().
        if (refuse)
            throw std::runtime_error("clock unreadable");
        // The id has to be built before the rule is moved away below. The running number makes ids
        // distinct for repeated runs: rule "r" gets "r_1.0" as the first call and "r_2.0" as the
        // second.
        std::string id = rule->id() + "_" + std::to_string(m_calls.size() + 1) + ".0";
        m_calls.push_back({std::move(rule), std::move(on_executed), chain_depth, std::move(event),
            std::move(condition_evaluator), id});
        return id;
    }

    // Returns a copy, so a case can go on reading its snapshot while further requests are added.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Finishes call `index` on the loop, as the pipeline does: one action
    // with the given outcome, the count raised on success.
    void complete(std::size_t index, bool success)
    {
        complete(index, events::ActionResult{.index = 0, .success = success});
    }
    void complete(std::size_t index, events::ActionResult action)
    {
        // Blocks until the callback has run, so its direct effects are in place on return. An
        // index without a recorded call throws from at() instead of completing something else.
        core::run_sync(finish(calls().at(index), action));
    }

private:
    // The parameters are taken by value because a coroutine keeps its own copies of them, which
    // stay valid when the body runs later on the loop.
    static boost::asio::awaitable<void> finish(Call call, events::ActionResult action)
    {
        ExecutionResult result(true, call.rule->id(), call.execution_id, call.rule->name());
        result.action_results.push_back(action);
        // An outcome that is not set counts as no success here and leaves the rule's count alone.
        if (action.success.value_or(false))
            call.rule->executed();
        // Read after executed(), so the result includes the run just finished: the first success
        // of a new rule reports 1, a failure before it reports 0.
        result.execution_count = call.rule->execution_count();
        call.on_executed(result);
        // This keyword is what makes the function a coroutine; without it the body would have to
        // return an awaitable itself.
        co_return;
    }

public:
    bool refuse = false; // throw from execute_actions, as a failing id would

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Pastes its arguments into JSON text without escaping, so names must not contain double quotes or
// backslashes, and triggers and conditions must be complete arrays.
RulePtr make_rule(const std::string& name, const std::string& triggers, const std::string& conditions = "[]",
    bool enabled = true, std::string id = "")
{
    std::string mapping = R"({"name": ")" + name + R"(", "events": )" + triggers + R"(, "conditions": )" + conditions
        + R"(, "actions": [{"type": "notification", "message": "hi"}], "is_enabled": )" + (enabled ? "true" : "false");
    // With an empty id the key is left out altogether, and the rule gets an id of its own that
    // cases read back through id().
    if (!id.empty())
        mapping += R"(, "id": ")" + id + "\"";
    return std::make_shared<Rule>(Rule::from_json(json(mapping + "}")));
}

// Makes a new object on each call. Cases rely on this to tell two events with the same content
// apart by pointer.
EventPtr event(std::string_view mapping)
{
    return events::EventAdapter::parse_shared(json(mapping));
}

std::vector<std::string> names(const std::vector<RulePtr>& rules)
{
    std::vector<std::string> out;
    for (const auto& rule : rules)
        out.push_back(rule->name());
    return out;
}

// The constants serve both as triggers and as published events. The two sensors share a device and
// differ only in the item, so a match on the device alone would show up.
const char* const SENSOR = R"({"type": "sensor", "device_id": "hall", "item_id": "motion"})";
const char* const OTHER_SENSOR = R"({"type": "sensor", "device_id": "hall", "item_id": "door"})";
const char* const LIGHT = R"({"type": "light", "device_id": "hub", "item_id": "lamp"})";
// One group with a single condition, a wait. Its end is controlled through m_delays, which keeps
// an evaluation pending for as long as a case needs.
const char* const WAIT_5S = R"([[{"type": "delay", "seconds": 5}]])";

// Each case has a fresh migrated database, for the rules the manager loads.
class RulesManagerTest : public corvanta::testing::FreshDatabaseTest {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        // The fresh database has no tables yet. The case that leaves out load_rules saves and
        // loads real rows and needs them.
        data::schema::migrate();
        log().clear();
        bus_log().clear();
        // The test's own handlers are subscribed after the logs were cleared, so the bus log is
        // not empty when a case begins. Checks on it therefore filter by the manager's handler
        // name.
        m_bus.subscribe(EventType::RULE_EXECUTED, events::EventHandler("test.announced", [this](const EventPtr& e) {
            std::lock_guard lock(m_mutex);
            m_announced.push_back(std::get<events::RuleExecutedEvent>(*e));
        }));
        m_bus.subscribe(EventType::VIRTUAL_SCREEN_UPDATED, events::EventHandler("test.marker", [this](const EventPtr&) {
            {
                // The inner block releases the mutex before the notification, so the woken waiter
                // does not run straight into a lock that is still held.
                std::lock_guard lock(m_mutex);
                ++m_markers;
            }
            m_marked.notify_all();
        }));
        m_bus.start_processing();
    }

    void TearDown() override
    {
        // The manager goes first, while loop and bus still run. The drain then lets pipelines that
        // remain on the loop end before the clock and delays they use are destroyed.
        m_manager.reset();
        drain_loop();
        // Members are destroyed in reverse order, so the mutex and the lists go before the bus.
        // The bus must have stopped calling the handlers by then, as those use them.
        m_bus.stop_processing();
        FreshDatabaseTest::TearDown();
    }

    // A second call in the same case builds the new manager before the assignment destroys the old
    // one, and references from the earlier call then dangle. Executor, delays and bus are shared
    // by both, so recorded calls carry over.
    RulesManager& manager(std::vector<RulePtr> rules = {})
    {
        // Waits run on the simulated delays, so a condition of 5 seconds ends when the case
        // advances them and not with real time.
        m_evaluator = std::make_shared<ConditionEvaluator>(
            ConditionEvaluator::Sources{.clock = &m_clock, .delay_timer = &m_delays});
        m_manager = std::make_unique<RulesManager>(m_bus,
            RulesManager::Parts{
                .condition_evaluator = m_evaluator,
                .action_executor = m_executor,
                .load_rules = [rules] { return rules; },
                .room_property_of_state = [this](std::string_view state_id) { return room_of(state_id); },
            });
        return *m_manager;
    }

    // Gives the pair of room id and property key a state is bound to, or nothing for an unbound
    // state. The bindings are read without a lock, so a case fills them before it publishes.
    std::optional<std::pair<std::string, std::string>> room_of(std::string_view state_id)
    {
        // A reserved id that lets a case exercise a look-up that throws, as opposed to one that
        // finds nothing.
        if (state_id == "broken")
            throw std::runtime_error("room look-up failed");
        auto found = m_room_bindings.find(std::string(state_id));
        if (found == m_room_bindings.end())
            return std::nullopt;
        return found->second;
    }

    // Publishes the events and waits until the bus has handed them out and the
    // loop has run the pipelines they started.
    void publish(std::initializer_list<EventPtr> events)
    {
        for (const auto& e : events)
            m_bus.publish(e);
        settle();
    }
    void publish(const char* mapping) { publish({event(mapping)}); }

    void settle()
    {
        // The order matters: handling an event is what puts a pipeline on the loop. Draining first
        // could find the loop empty and return before that pipeline was even scheduled.
        settle_bus();
        drain_loop();
    }

    // Waits until the bus has handed out everything published so far.
    void settle_bus()
    {
        // The target is fixed before the marker is published: with 3 markers seen so far, the wait
        // is for a fourth. The lock is released for the publish so that the handler can take it.
        std::unique_lock lock(m_mutex);
        const int wanted = m_markers + 1;
        lock.unlock();
        m_bus.publish(events::make_event(events::VirtualScreenUpdatedEvent{}));
        lock.lock();
        // The predicate covers a marker that was handled before the wait began. The time limit
        // turns a stuck bus into a failure, which leaves this function only; the calling case goes
        // on.
        ASSERT_TRUE(m_marked.wait_for(lock, 30s, [&] { return m_markers >= wanted; }));
    }

    std::vector<events::RuleExecutedEvent> announced()
    {
        std::lock_guard lock(m_mutex);
        return m_announced;
    }

    // The capture is shared by the cases of this binary, which is why SetUp clears it.
    static LogCapture& log()
    {
        static auto capture = LogCapture::attach(RulesManager::LOGGER_NAME);
        return *capture;
    }
    static LogCapture& bus_log()
    {
        static auto capture = LogCapture::attach("event_bus");
        return *capture;
    }
    // Keeps the logged order and drops the level. The search is case-sensitive, so "Subscribed
    // RulesManager" does not pick up lines that begin with "Unsubscribed".
    static std::vector<std::string> lines_with(LogCapture& capture, std::string_view fragment)
    {
        std::vector<std::string> out;
        for (const auto& line : capture.lines()) {
            if (line.message.find(fragment) != std::string::npos)
                out.push_back(line.message);
        }
        return out;
    }

    // The declaration order is part of the set-up: m_delays is built from m_clock, and m_manager
    // is declared after the bus it refers to, so it is destroyed before it.
    FakeClock m_clock;
    SimulatedDelays m_delays{m_clock};
    events::EventBus m_bus;
    std::shared_ptr<ConditionEvaluator> m_evaluator;
    std::shared_ptr<FakeExecutor> m_executor = std::make_shared<FakeExecutor>();
    std::map<std::string, std::pair<std::string, std::string>> m_room_bindings;
    std::unique_ptr<RulesManager> m_manager;

    std::mutex m_mutex;
    std::condition_variable m_marked;
    int m_markers = 0;
    std::vector<events::RuleExecutedEvent> m_announced;
};

// ---------------------------------------------------------------- registry and listing

TEST_F(RulesManagerTest, rules_are_listed_once_per_type_and_the_handler_subscribed_once_per_type)
{
    // Two triggers of the same type in one rule: the rule must be listed once for that type, not
    // twice.
    auto sensors = make_rule("sensors", std::string("[") + SENSOR + ", " + OTHER_SENSOR + "]");
    auto room = make_rule("room",
        R"([{"type": "state_changed", "state_id": "s1"}, {"type": "room_property_changed", "room_id": "r", "property_key": "co2"}])");
    auto lamp = make_rule("lamp", std::string("[") + LIGHT + "]");
    auto untriggered = make_rule("untriggered", "[]");
    auto& rules = manager({sensors, room, lamp, untriggered});

    EXPECT_EQ(names(rules.listed_rules(EventType::SENSOR)), std::vector<std::string>{"sensors"});
    EXPECT_EQ(names(rules.listed_rules(EventType::STATE_CHANGED)), std::vector<std::string>{"room"});
    // A room property trigger is filed under STATE_CHANGED, because such a trigger is matched by
    // looking up the room property of a changed state. Nothing is listed under its own type.
    EXPECT_TRUE(rules.listed_rules(EventType::ROOM_PROPERTY_CHANGED).empty());
    // A rule without triggers appears in no list but is held, and it counts towards the 4 loaded
    // rules below.
    EXPECT_EQ(rules.get_rule(untriggered->id()), untriggered);
    EXPECT_EQ(lines_with(bus_log(), "Subscribed RulesManager._handle_rules_event"),
        (std::vector<std::string>{"Subscribed RulesManager._handle_rules_event to sensor",
            "Subscribed RulesManager._handle_rules_event to state_changed",
            "Subscribed RulesManager._handle_rules_event to light"}));
    // The manager logs one line per trigger, 2 + 2 + 1 = 5, and names the trigger's own type. The
    // bus above saw three subscriptions, one per type it really has to deliver.
    EXPECT_EQ(lines_with(log(), "Subscribed to event type"),
        (std::vector<std::string>{"Subscribed to event type: EventType.SENSOR",
            "Subscribed to event type: EventType.SENSOR", "Subscribed to event type: EventType.STATE_CHANGED",
            "Subscribed to event type: EventType.ROOM_PROPERTY_CHANGED", "Subscribed to event type: EventType.LIGHT"}));
    EXPECT_TRUE(log().contains("Loaded 4 rules"));

    // Removing the last rule of a type unsubscribes that type only.
    rules.delete_rule(lamp->id());
    EXPECT_EQ(lines_with(bus_log(), "Unsubscribed"),
        std::vector<std::string>{"Unsubscribed RulesManager._handle_rules_event from light"});
    EXPECT_TRUE(log().contains("Removed rule lamp"));
    publish({event(SENSOR), event(LIGHT)});
    // Both events were published, but only the sensor's reaches a rule once the light type is
    // unsubscribed.
    ASSERT_EQ(m_executor->calls().size(), 1u);
    EXPECT_EQ(m_executor->calls()[0].rule, sensors);
}

TEST_F(RulesManagerTest, operations_move_rules_between_held_and_listed)
{
    auto& rules = manager();
    auto sleeper = make_rule("sleeper", std::string("[") + SENSOR + "]", "[]", false);

    rules.add_rule(sleeper);
    EXPECT_EQ(rules.get_rule(sleeper->id()), sleeper);
    // A disabled rule is held without being listed, although the log line reads "for execution" in
    // this case too.
    EXPECT_TRUE(rules.listed_rules(EventType::SENSOR).empty());
    EXPECT_TRUE(log().contains("Added rule sleeper for execution"));

    rules.enable_rule(sleeper->id());
    // Repeating the operation leaves a single listing but logs again; disabling twice below
    // behaves in the same way.
    rules.enable_rule(sleeper->id());
    EXPECT_EQ(names(rules.listed_rules(EventType::SENSOR)), std::vector<std::string>{"sleeper"});
    EXPECT_EQ(lines_with(log(), "Enabled rule: sleeper").size(), 2u);

    rules.disable_rule(sleeper->id());
    rules.disable_rule(sleeper->id());
    EXPECT_FALSE(sleeper->is_enabled());
    EXPECT_TRUE(rules.listed_rules(EventType::SENSOR).empty());
    EXPECT_EQ(lines_with(log(), "Disabled rule: sleeper").size(), 2u);

    // A held id is refused; the held record stays.
    auto twin = make_rule("twin", std::string("[") + LIGHT + "]", "[]", true, sleeper->id());
    rules.add_rule(twin);
    EXPECT_EQ(rules.get_rule(sleeper->id()), sleeper);
    EXPECT_TRUE(log().contains("Rule with id " + sleeper->id() + " already exists"));

    // An update replaces the record and its listing by the new triggers.
    rules.update_rule(twin);
    EXPECT_EQ(rules.get_rule(sleeper->id()), twin);
    // The old listing has to be removed by the old record's triggers, since the new record no
    // longer mentions the sensor type.
    EXPECT_TRUE(rules.listed_rules(EventType::SENSOR).empty());
    EXPECT_EQ(names(rules.listed_rules(EventType::LIGHT)), std::vector<std::string>{"twin"});
    auto twin_off = make_rule("twin off", std::string("[") + LIGHT + "]", "[]", false, sleeper->id());
    rules.update_rule(twin_off);
    // Updating with a disabled record takes the rule out of the lists while the new record is
    // still held.
    EXPECT_TRUE(rules.listed_rules(EventType::LIGHT).empty());
    EXPECT_EQ(rules.get_rule(sleeper->id()), twin_off);

    // An id not held: an update adds it silently; the others warn.
    log().clear();
    auto fresh = make_rule("fresh", std::string("[") + SENSOR + "]");
    rules.update_rule(fresh);
    EXPECT_EQ(rules.get_rule(fresh->id()), fresh);
    EXPECT_TRUE(lines_with(log(), "Rule with id").empty());
    // The three operations share one signature, so pointers to members let the same check run for
    // each. The log is cleared per round to prove that each gives exactly one warning.
    for (auto operation : {&RulesManager::enable_rule, &RulesManager::disable_rule, &RulesManager::delete_rule}) {
        log().clear();
        (rules.*operation)("missing");
        EXPECT_EQ(lines_with(log(), "Rule with id"), std::vector<std::string>{"Rule with id missing not found"});
    }
}

TEST_F(RulesManagerTest, rules_stored_disabled_are_held_and_can_be_enabled)
{
    auto on = make_rule("stored on", std::string("[") + SENSOR + "]");
    auto off = make_rule("stored off", std::string("[") + LIGHT + "]", "[]", false);
    save_to_database(*on);
    save_to_database(*off);

    m_evaluator = std::make_shared<ConditionEvaluator>(ConditionEvaluator::Sources{});
    // No load_rules is given here, so the manager takes its rules from the database, where the two
    // were just saved. The disabled one has to be included, or enabling it later would find
    // nothing.
    m_manager = std::make_unique<RulesManager>(m_bus,
        RulesManager::Parts{.condition_evaluator = m_evaluator, .action_executor = m_executor});
    ASSERT_NE(m_manager->get_rule(off->id()), nullptr);
    EXPECT_TRUE(m_manager->listed_rules(EventType::LIGHT).empty());
    EXPECT_EQ(names(m_manager->listed_rules(EventType::SENSOR)), std::vector<std::string>{"stored on"});

    m_manager->enable_rule(off->id());
    EXPECT_TRUE(log().contains("Enabled rule: stored off"));
    EXPECT_FALSE(log().contains("not found"));
    // Being listed is not enough: the light event must also reach the manager, so enabling has to
    // bring the subscription for that type with it.
    publish(LIGHT);
    ASSERT_EQ(m_executor->calls().size(), 1u);
    EXPECT_EQ(m_executor->calls()[0].rule->name(), "stored off");
}

// ---------------------------------------------------------------- matching

TEST_F(RulesManagerTest, events_trigger_the_rules_whose_triggers_they_equal_in_listing_order)
{
    // Only the first binding agrees with the "room co2" trigger in both parts. The second differs
    // in the room and the third in the key, so each part is shown to count.
    m_room_bindings["bound"] = {"room-1", "co2"};
    m_room_bindings["elsewhere"] = {"room-2", "co2"};
    m_room_bindings["other key"] = {"room-1", "voc"};
    // The order of this list is the order expected in the results: "motion" comes before "any hall
    // item" when one event matches both.
    auto& rules = manager({
        make_rule("motion", std::string("[") + SENSOR + "]"),
        make_rule("any hall item", std::string("[") + OTHER_SENSOR + ", " + SENSOR + "]"),
        make_rule("short press", R"([{"type": "switch", "device_id": "hub", "item_id": "dimmer", "last_event": {"press_type": "short_release", "button_id": "1"}}])"),
        make_rule("state", R"([{"type": "state_changed", "state_id": "s1"}])"),
        make_rule("room co2", R"([{"type": "room_property_changed", "room_id": "room-1", "property_key": "co2"}])"),
        make_rule("key", R"([{"type": "key_press", "key_code": 65, "key_name": "a"}])"),
        make_rule("success", R"([{"type": "rule_executed", "rule_id": "r1", "success": true, "execution_id": "", "action_results": [], "execution_count": 0}])"),
        make_rule("mornings", R"([{"type": "time", "hour": [7, 8], "minute": [0, 30]}])"),
        make_rule("nine o'clock hour", R"([{"type": "time", "hour": [9]}])"),
        make_rule("devices", R"([{"type": "devices_updated"}])"),
    });
    struct Case {
        const char* event;
        std::vector<std::string> triggered;
    };
    // Readings such as motion or value do not take part in matching, but a key name does: a
    // missing one differs from "a". Time fields match when their lists overlap, and a field absent
    // on either side does not restrict. So minutes 0, 30 and 45 meet the trigger's 0 and 30,
    // minute 15 does not, and hours 8 and 9 with no minute reach both time rules.
    const Case cases[] = {
        {R"({"type": "sensor", "device_id": "hall", "item_id": "motion", "motion": true})", {"motion", "any hall item"}},
        {R"({"type": "sensor", "device_id": "hall", "item_id": "door", "contact": false})", {"any hall item"}},
        {R"({"type": "sensor", "device_id": "yard", "item_id": "motion"})", {}},
        {R"({"type": "light", "device_id": "hall", "item_id": "motion"})", {}},
        {R"({"type": "switch", "device_id": "hub", "item_id": "dimmer", "last_event": {"press_type": "short_release", "button_id": "1"}})", {"short press"}},
        {R"({"type": "switch", "device_id": "hub", "item_id": "dimmer", "last_event": {"press_type": "long_press", "button_id": "1"}})", {}},
        {R"({"type": "state_changed", "state_id": "s1", "value": 7})", {"state"}},
        {R"({"type": "state_changed", "state_id": "bound", "value": 900})", {"room co2"}},
        {R"({"type": "state_changed", "state_id": "elsewhere"})", {}},
        {R"({"type": "state_changed", "state_id": "other key"})", {}},
        {R"({"type": "state_changed", "state_id": "unbound"})", {}},
        {R"({"type": "key_press", "key_code": 65, "key_name": "a"})", {"key"}},
        {R"({"type": "key_press", "key_code": 65})", {}},
        {R"({"type": "rule_executed", "rule_id": "r1", "execution_id": "x", "success": true, "action_results": [], "execution_count": 3})", {"success"}},
        {R"({"type": "rule_executed", "rule_id": "r1", "execution_id": "x", "success": false, "action_results": [], "execution_count": 3})", {}},
        {R"({"type": "time", "year": [2026], "month": [1], "day": [5], "hour": [8], "minute": [0], "day_of_week": [1]})", {"mornings"}},
        {R"({"type": "time", "year": [2026], "month": [1], "day": [5], "hour": [9], "minute": [0], "day_of_week": [1]})", {"nine o'clock hour"}},
        {R"({"type": "time", "year": [2026], "month": [1], "day": [5], "hour": [8], "minute": [15], "day_of_week": [1]})", {}},
        {R"({"type": "time", "hour": [8], "minute": [0, 30, 45]})", {"mornings"}},
        {R"({"type": "time", "hour": [8, 9]})", {"mornings", "nine o'clock hour"}},
        {R"({"type": "time", "hour": [10]})", {}},
        {R"({"type": "devices_updated"})", {"devices"}},
        {R"({"type": "room_property_changed", "room_id": "room-1", "property_key": "co2"})", {}},
    };
    // Asks the manager directly, without bus or executor, so the table tests matching alone. The
    // streamed event names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(names(rules.triggered_rules(*event(c.event))), c.triggered) << c.event;
}

TEST_F(RulesManagerTest, a_failing_room_look_up_schedules_nothing_for_that_event)
{
    // The first rule names this very state and would match without any room look-up. It still does
    // not run, because the exception ends the handling of the whole event.
    manager({make_rule("state", R"([{"type": "state_changed", "state_id": "broken"}])"),
        make_rule("room co2", R"([{"type": "room_property_changed", "room_id": "room-1", "property_key": "co2"}])")});
    publish(R"({"type": "state_changed", "state_id": "broken"})");
    EXPECT_TRUE(m_executor->calls().empty());
    EXPECT_TRUE(bus_log().contains("Error in event handler RulesManager._handle_rules_event: room look-up failed"));
}

// ---------------------------------------------------------------- pipelines

TEST_F(RulesManagerTest, a_trigger_runs_conditions_then_actions_and_every_execution_is_announced)
{
    auto motion = make_rule("motion", std::string("[") + SENSOR + "]",
        R"([[{"type": "event", "operator": "equals", "event_path": "motion", "value": true}]])");
    manager({motion});
    auto still = event(R"({"type": "sensor", "device_id": "hall", "item_id": "motion", "motion": false})");
    auto moving = event(R"({"type": "sensor", "device_id": "hall", "item_id": "motion", "motion": true})");
    // The trigger matches this event too; it is the condition on motion that keeps the executor
    // from being called.
    publish({still});
    EXPECT_TRUE(m_executor->calls().empty());

    publish({moving});
    // A second trigger after the actions were requested starts another execution. Only evaluations
    // that are still pending get replaced by a newer trigger.
    publish({moving});
    const auto calls = m_executor->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rule, motion);
    EXPECT_EQ(calls[0].event, moving);
    EXPECT_EQ(calls[0].chain_depth, 0);
    EXPECT_EQ(calls[0].evaluator, m_evaluator);

    // Finished in reverse order on purpose: announcements must follow completion, not request
    // order, and carry the id of their own execution.
    m_executor->complete(1, false);
    m_executor->complete(0, true);
    settle();
    const auto results = announced();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].execution_id, calls[1].execution_id);
    EXPECT_FALSE(results[0].success);
    // The failed run finishes first and leaves the count at 0; the successful one then raises it
    // to 1.
    EXPECT_EQ(results[0].execution_count, 0);
    EXPECT_EQ(results[1].rule_id, motion->id());
    EXPECT_EQ(results[1].execution_id, calls[0].execution_id);
    EXPECT_TRUE(results[1].success);
    EXPECT_EQ(results[1].execution_count, 1);
    EXPECT_EQ(results[1].action_results, (std::vector<events::ActionResult>{{.index = 0, .success = true}}));
}

TEST_F(RulesManagerTest, the_chain_depth_of_a_state_change_is_handed_on_up_to_the_limit)
{
    auto& rules = manager({make_rule("state", R"([{"type": "state_changed", "state_id": "s1"}])"),
        make_rule("success", R"([{"type": "rule_executed", "rule_id": "r1", "success": true, "execution_id": "", "action_results": [], "execution_count": 0}])")});
    (void)rules;
    // Depth 4 is the last that passes and is handed to the executor unchanged; 5 is dropped with a
    // log line. The execution event carries no depth, so its rule starts again at 0.
    publish(R"({"type": "state_changed", "state_id": "s1", "chain_depth": 4})");
    publish(R"({"type": "state_changed", "state_id": "s1", "chain_depth": 5})");
    publish(R"({"type": "rule_executed", "rule_id": "r1", "execution_id": "x", "success": true, "action_results": [], "execution_count": 1})");
    const auto calls = m_executor->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].chain_depth, 4);
    EXPECT_EQ(calls[1].rule->name(), "success");
    EXPECT_EQ(calls[1].chain_depth, 0);
    EXPECT_TRUE(log().contains(
        "State chain depth limit reached for state s1, dropping event to prevent infinite loop"));
}

TEST_F(RulesManagerTest, a_newer_trigger_cancels_the_pending_evaluation)
{
    manager({make_rule("delayed", std::string("[") + SENSOR + "]", WAIT_5S)});
    auto first = event(SENSOR);
    auto second = event(SENSOR);
    publish({first});
    ASSERT_EQ(m_delays.pending(), 1u);
    // Three of the first wait's 5 seconds have passed when the second trigger arrives. The new
    // wait starts from zero, so it ends at second 8 instead of 5.
    m_delays.advance(3s);
    publish({second});
    EXPECT_EQ(m_delays.pending(), 1u) << "the first wait ended with its cancellation";
    // This is second 6, past the end of the first wait. An execution here would mean that the
    // cancelled evaluation had survived.
    m_delays.advance(3s);
    settle();
    EXPECT_TRUE(m_executor->calls().empty()) << "the second trigger waits its own 5 s";
    m_delays.advance(2s);
    settle();
    const auto calls = m_executor->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The two events have equal content, so only the pointer shows that the newer one was carried
    // through.
    EXPECT_EQ(calls[0].event, second);
    m_executor->complete(0, true);
    settle();
    EXPECT_EQ(announced().size(), 1u);
}

TEST_F(RulesManagerTest, a_burst_of_triggers_leaves_only_the_newest_evaluation)
{
    manager({make_rule("delayed", std::string("[") + SENSOR + "]", WAIT_5S)});
    publish(SENSOR);
    auto last = event(SENSOR);
    // One evaluation is already waiting when three more triggers arrive without a settle between
    // them. Whether the loop runs in between or not, a single wait may remain.
    publish({event(SENSOR), event(SENSOR), last});
    EXPECT_EQ(m_delays.pending(), 1u);
    m_delays.advance(5s);
    settle();
    const auto calls = m_executor->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].event, last);
}

TEST_F(RulesManagerTest, disable_delete_and_update_cancel_the_pending_evaluation)
{
    struct Case {
        const char* operation;
        std::function<void(RulesManager&, const RulePtr&)> apply;
    };
    // The update case has to stay last: the check after the loop uses the manager it leaves behind
    // and expects the edited rule there.
    const Case cases[] = {
        {"disable", [](RulesManager& rules, const RulePtr& rule) { rules.disable_rule(rule->id()); }},
        {"delete", [](RulesManager& rules, const RulePtr& rule) { rules.delete_rule(rule->id()); }},
        {"update", [](RulesManager& rules, const RulePtr& rule) {
             rules.update_rule(make_rule("edited", std::string("[") + SENSOR + "]", WAIT_5S, true, rule->id()));
         }},
    };
    for (const Case& c : cases) {
        auto rule = make_rule("delayed", std::string("[") + SENSOR + "]", WAIT_5S);
        // Each round replaces the manager, while executor and delays carry over. A wait or call
        // left by one round would therefore fail the next.
        auto& rules = manager({rule});
        publish(SENSOR);
        ASSERT_EQ(m_delays.pending(), 1u) << c.operation;
        c.apply(rules, rule);
        // No event was published, so the bus needs no settling; the drain lets the cancelled wait
        // end on the loop before pending() is read.
        drain_loop();
        EXPECT_EQ(m_delays.pending(), 0u) << c.operation;
        // Passing the full 5 seconds shows that nothing was merely hidden from the pending count
        // and still fires.
        m_delays.advance(5s);
        settle();
        EXPECT_TRUE(m_executor->calls().empty()) << c.operation;
    }
    // The updated rule itself goes on triggering.
    publish(SENSOR);
    m_delays.advance(5s);
    settle();
    ASSERT_EQ(m_executor->calls().size(), 1u);
    EXPECT_EQ(m_executor->calls()[0].rule->name(), "edited");
}

TEST_F(RulesManagerTest, an_evaluation_superseded_after_its_last_wait_has_no_effect)
{
    auto rule = make_rule("delayed", std::string("[") + SENSOR + "]", WAIT_5S);
    auto& rules = manager({rule});
    publish(SENSOR);
    ASSERT_EQ(m_delays.pending(), 1u);
    // The wait ends and, before the evaluation resumes, the rule is disabled:
    // the cancellation comes too late, the generation does not.
    rules::testing::on_loop([&] {
        // Both steps run inside one task on the loop, so the evaluation cannot resume between
        // them. From the test's thread, it might finish before the rule was disabled.
        m_delays.advance_here(5s);
        rules.disable_rule(rule->id());
    });
    settle();
    EXPECT_TRUE(m_executor->calls().empty());
}

TEST_F(RulesManagerTest, a_trigger_disabled_before_its_pipeline_starts_has_no_effect)
{
    auto rule = make_rule("at once", std::string("[") + SENSOR + "]");
    auto& rules = manager({rule});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds the loop until the promise is fulfilled. The shared future is copied into the task,
    // and the limit of 30 seconds keeps a case that fails early from blocking the loop for good.
    boost::asio::post(core::get_loop(), [released] { released.wait_for(30s); });
    m_bus.publish(event(SENSOR));
    // Only the bus is settled here, as draining the loop would wait for the very task that blocks
    // it.
    settle_bus(); // the pipeline is scheduled behind the blocked loop
    rules.disable_rule(rule->id());
    // The pipeline starts only now, after the rule was disabled, and must notice that by itself
    // because it has no wait that could be cancelled.
    release.set_value();
    settle();
    EXPECT_TRUE(m_executor->calls().empty());
}

TEST_F(RulesManagerTest, an_evaluation_error_is_logged_with_the_rule_name_and_spares_the_other_rules)
{
    // The path device_id yields the text "hall", which cannot be ordered against the number 5, so
    // evaluation throws. This rule comes first to show that the one after it still runs.
    manager({make_rule("broken", std::string("[") + SENSOR + "]",
                 R"([[{"type": "event", "operator": "greater_than", "event_path": "device_id", "value": 5}]])"),
        make_rule("sound", std::string("[") + SENSOR + "]")});
    publish(SENSOR);
    const auto errors = lines_with(log(), "Error evaluating conditions of rule broken: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error evaluating conditions of rule broken: '>' not supported between instances of 'str' and 'int'");
    ASSERT_EQ(m_executor->calls().size(), 1u);
    EXPECT_EQ(m_executor->calls()[0].rule->name(), "sound");
}

TEST_F(RulesManagerTest, an_error_leaving_a_pipeline_is_logged_with_the_rule_name)
{
    manager({make_rule("motion", std::string("[") + SENSOR + "]")});
    // Set before the event is published, so the pipeline gets through its conditions and fails at
    // the call to the executor.
    m_executor->refuse = true;
    publish(SENSOR);
    EXPECT_EQ(lines_with(log(), "Error in the pipeline of rule motion: "),
        std::vector<std::string>{"Error in the pipeline of rule motion: clock unreadable"});
}

TEST_F(RulesManagerTest, a_result_that_cannot_tell_its_outcome_is_logged_and_announced_as_failed)
{
    auto& rules = manager();
    // The rule was never added to the manager: a direct run works on the record it is given and
    // needs no registration.
    const std::string id = rules.execute_actions(make_rule("odd", "[]"));
    // This action result has no success value. The error costs one log line, but the execution is
    // still announced, with the same id and as failed, so listeners are not left waiting.
    m_executor->complete(0, events::ActionResult{.index = 0});
    settle();
    EXPECT_EQ(lines_with(log(), "Error in the result of rule odd: ").size(), 1u);
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(announced()[0].execution_id, id);
    EXPECT_FALSE(announced()[0].success);
}

TEST_F(RulesManagerTest, a_manual_run_evaluates_nothing_and_is_announced)
{
    auto& rules = manager();
    // Two reasons not to run, a disabled rule and a condition on the year 1999, neither of which
    // stops a manual run.
    auto off = make_rule("off", std::string("[") + SENSOR + "]", R"([[{"type": "time", "operator": "equals", "year": 1999}]])", false);
    const std::string id = rules.execute_actions(off);
    const auto calls = m_executor->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(id, calls[0].execution_id);
    EXPECT_EQ(calls[0].chain_depth, 0);
    EXPECT_EQ(calls[0].event, nullptr);
    // Without an evaluator or an event, the executor receives only the rule, the callback and
    // depth 0.
    EXPECT_EQ(calls[0].evaluator, nullptr);
    m_executor->complete(0, true);
    settle();
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(announced()[0].execution_id, id);
}

TEST_F(RulesManagerTest, a_rule_triggered_by_its_own_execution_runs_again)
{
    // The id is fixed beforehand because the trigger has to name the rule it belongs to.
    const std::string id = "0e9d8c7b-6a5f-4e3d-9c2b-1a0f9e8d7c6b";
    auto& rules = manager(
        {make_rule("again", R"([{"type": "rule_executed", "rule_id": ")" + id + R"(", "success": true, "execution_id": "", "action_results": [], "execution_count": 0}])", "[]", true, id)});
    rules.execute_actions(rules.get_rule(id));
    m_executor->complete(0, true);
    settle();
    // The announcement first travels over the bus and then starts a pipeline on the loop. The
    // second round picks up anything that the loop published during the first.
    settle();
    // It stops at two because the second call is never completed and so announces nothing. Its
    // depth of 0 shows that triggering through executions does not count towards the chain limit.
    ASSERT_EQ(m_executor->calls().size(), 2u);
    EXPECT_EQ(m_executor->calls()[1].rule->id(), id);
    EXPECT_EQ(m_executor->calls()[1].chain_depth, 0);
}

} // namespace
} // namespace corvanta::rules
