/*
 * Checks how ActionHandlers carries out the kinds of action a rule can hold, with a real device
 * registry and state store but a recording device and a silent sound player. Actions are written
 * as JSON, parsed, run to their end from the test thread, and judged by the boolean answer, the
 * lines of the "rules_manager" logger, and what the device, player or state store saw. Most tests
 * are tables whose rows share one fixture, so logs and journals are cleared, counted or replaced
 * between rows. Some tables depend on their row order, because device and state changes carry
 * over.
 */
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "action_test_support.h"
#include "core/async_loop.h"
#include "rules/action_handlers.h"
#include "rules_test_support.h"

namespace corvanta::rules {
namespace {

using testing::json;
using testing::PATIENCE;
using testing::ScriptedChecker;

// Parsing fills in absent keys, so a row needs to spell out only what it varies: {"type": "audio"}
// is already a full action with no sounds.
Action action(const std::string& text) { return parse_action(json(text)); }

class ActionHandlerTest : public testing::ActionFixture {
protected:
    void SetUp() override
    {
        // Must come first: it creates the registry, the dependencies and the log capture that the
        // next two lines use.
        ActionFixture::SetUp();
        m_handlers = std::make_unique<ActionHandlers>(*m_devices, m_dependencies, logger());
        // Drops whatever setting up logged, so the first comparison of lines() in a test sees only
        // what its action wrote.
        m_log->clear();
    }

    // Blocks the calling thread until the coroutine has ended and hands back its answer. A test
    // that has to act while the action is under way must call it from another thread, as the sound
    // list test does.
    bool run(const Action& subject, std::int64_t chain_depth = 0)
    {
        return core::run_sync(m_handlers->execute_action(subject, chain_depth));
    }

    // Returns the id, since set_state actions address a state by id and not by name.
    std::string make_state(const std::string& name, states::StateType type, const util::Value& value,
        bool readonly = false, std::optional<std::int64_t> min = std::nullopt,
        std::optional<std::int64_t> max = std::nullopt)
    {
        return m_states->create_state(name, type, value, "", readonly, min, max)->id;
    }

    // The id must belong to a stored state, because the result of the lookup is dereferenced at
    // once.
    util::Value state_value(const std::string& id) const { return m_states->get_state(id)->value; }

    // Held by pointer so that a test can put new handlers around another sound player.
    std::unique_ptr<ActionHandlers> m_handlers;
};

// The evaluator is asked only if one is given and at least one group holds a condition; in the
// other cases the conditions pass.
TEST_F(ActionHandlerTest, own_conditions_ask_the_evaluator_only_when_there_is_something_to_ask)
{
    auto checker = std::make_shared<ScriptedChecker>();
    auto event = events::make_event(events::KeyPressEvent{.key_code = 65});
    struct Case {
        const char* what;
        std::string conditions;
        bool with_evaluator;
        bool verdict;
        // Entries that this row adds to the checker's journal, not the whole journal.
        std::vector<std::string> asked;
    };
    // ScriptedChecker reads only the state id, as its script; the operator and the value play no
    // part in the verdict.
    const std::string pass = R"([[{"operator": "equals", "type": "state", "state_id": "pass", "value": 1}]])";
    const std::string fail = R"([[{"operator": "equals", "type": "state", "state_id": "fail", "value": 1}]])";
    const std::vector<Case> cases = {
        {"no groups", "[]", true, true, {}},
        {"only empty groups", "[[], []]", true, true, {}},
        {"manual run ignores failing groups", fail, false, true, {}},
        {"passing groups", pass, true, true, {"pass on key_press"}},
        {"failing groups", fail, true, false, {"fail on key_press"}},
    };
    // One checker serves all rows and its journal is not cleared, so the expectation grows with
    // it: empty for the first three rows, one entry after the fourth, two after the fifth.
    std::vector<std::string> asked;
    for (const Case& c : cases) {
        const Action subject =
            action(R"({"type": "notification", "conditions": )" + c.conditions + "}");
        // A null evaluator is how a manual run is expressed: the failing groups are then not
        // judged and the answer is true.
        const bool verdict = core::run_sync(
            m_handlers->action_conditions_pass(c.with_evaluator ? checker.get() : nullptr, event, subject));
        EXPECT_EQ(verdict, c.verdict) << c.what;
        asked.insert(asked.end(), c.asked.begin(), c.asked.end());
        EXPECT_EQ(checker->calls.entries(), asked) << c.what;
    }

    const Action broken = action(
        R"({"type": "notification", "conditions": [[{"operator": "equals", "type": "state", "state_id": "throw", "value": 1}]]})");
    // An exception from the evaluator reaches the caller instead of becoming a false answer, so a
    // broken condition can be told apart from an unmet one.
    EXPECT_THROW(core::run_sync(m_handlers->action_conditions_pass(checker.get(), event, broken)), std::runtime_error);
}

TEST_F(ActionHandlerTest, device_commands_go_through_the_kinds_table)
{
    struct Case {
        std::string item;
        std::string method;
        std::string parameters;
        bool answer;
        std::vector<std::string> lines;
        std::optional<std::string> call; // what the device received
    };
    // Arguments are checked before the command function runs, so a missing or unexpected one
    // leaves no call, whereas "refuse" and "explode" are recorded before they answer or throw. The
    // "off" rows rely on their order: set_brightness is blocked while the item is still disabled,
    // and enable_item comes last so that the item ends up enabled.
    const std::vector<Case> cases = {
        {"lamp", "set_brightness", R"({"brightness": 50})", true, {}, R"(set_brightness(lamp, {"brightness":50}))"},
        {"lamp", "refuse", "{}", false, {"warning Device command failed: dev.refuse(lamp, {})"}, "refuse(lamp, {})"},
        {"lamp", "explode", "{}", false, {"error Error executing device command action: bridge unreachable"},
            "explode(lamp, {})"},
        {"lamp", "dance", "{}", false, {"error Error executing device command action: Device dev has no command 'dance'"},
            std::nullopt},
        {"lamp", "ping", R"({"level": 3})", false,
            {"error Error executing device command action: ping() got an unexpected keyword argument 'level'"},
            std::nullopt},
        {"lamp", "set_brightness", "{}", false,
            {"error Error executing device command action: set_brightness() missing required argument 'brightness'"},
            std::nullopt},
        // An unknown item stops nothing: the device decides.
        {"nope", "ping", "{}", true, {}, "ping(nope, {})"},
        // A disabled item takes only the three enabling commands.
        {"off", "set_brightness", R"({"brightness": 5})", false, {"info Blocked command for disabled item off: set_brightness"},
            std::nullopt},
        {"off", "toggle_item", "{}", true, {}, std::nullopt},
        {"off", "disable_item", "{}", true, {}, std::nullopt},
        {"off", "enable_item", "{}", true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item + "." + c.method + " " + c.parameters);
        m_log->clear();
        // The device's journal runs on across the rows, so a call shows as growth: exactly one
        // more entry, or none.
        const std::size_t calls_before = m_device->calls.entries().size();
        const Action subject = action(R"({"type": "device_action", "device_id": "dev", "item_id": ")" + c.item +
            R"(", "method": ")" + c.method + R"(", "parameters": )" + c.parameters + "}");
        EXPECT_EQ(run(subject), c.answer);
        EXPECT_EQ(lines(), c.lines);
        const auto calls = m_device->calls.entries();
        if (c.call) {
            // Ends the test on a wrong count, since back() needs a list that is not empty.
            ASSERT_EQ(calls.size(), calls_before + 1);
            EXPECT_EQ(calls.back(), *c.call);
        } else {
            EXPECT_EQ(calls.size(), calls_before);
        }
    }
    EXPECT_TRUE(m_device->get_item("off")->is_enabled); // a rule can enable it again
    // This message goes to the device logger, which is why the "nope" row above expects no line
    // from the rules logger.
    EXPECT_TRUE(m_device_log->contains("Item nope not found in device dev"));

    m_log->clear();
    // An unknown device is answered with false and a warning, not with an exception.
    EXPECT_FALSE(run(action(R"({"type": "device_action", "device_id": "ghost", "item_id": "lamp", "method": "ping"})")));
    EXPECT_EQ(lines(), std::vector<std::string>{"warning Device not found: ghost"});
}

// A lone sound is requested without blocking and journalled as "play a"; a "wait a" entry would
// mean that the handler held on until the sound ended. Random mode with several ids also picks
// just one.
TEST_F(ActionHandlerTest, one_sound_is_handed_over_without_waiting_for_its_end)
{
    struct Case {
        const char* what;
        std::string action;
        std::vector<std::string> allowed; // one of these requests
    };
    const std::vector<Case> cases = {
        {"sequential, one id", R"({"type": "audio", "file_ids": ["a"]})", {"play a"}},
        {"random, one id", R"({"type": "audio", "file_ids": ["a"], "playback_mode": "random"})", {"play a"}},
        {"random, three ids", R"({"type": "audio", "file_ids": ["a", "b", "c"], "playback_mode": "random"})",
            {"play a", "play b", "play c"}},
    };
    for (const Case& c : cases) {
        // A fresh player starts with an empty journal, so the count below concerns this row alone.
        auto player = std::make_shared<testing::FakeSoundPlayer>();
        // The handlers reach their player through the dependencies given at construction, so
        // another player means building both anew.
        m_handlers = std::make_unique<ActionHandlers>(*m_devices,
            std::make_shared<testing::FakeDependencies>(player, *m_states), logger());
        EXPECT_TRUE(run(action(c.action))) << c.what;
        const auto requests = player->requests.entries();
        ASSERT_EQ(requests.size(), 1u) << c.what;
        // The random pick is not fixed, so membership is checked: with three ids, one request for
        // a, b or c will do.
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), requests[0]), c.allowed.end()) << c.what;
        // Even a request that does not block has to be made away from the loop thread.
        EXPECT_FALSE(player->played_on_loop) << c.what;
    }
    // The log is not cleared inside the loop, so this one check covers all three rows.
    EXPECT_TRUE(lines().empty());
}

// Several ids in sequential mode become blocking requests, each made once the one before has
// ended. A refused sound ends the list and makes the whole action false.
TEST_F(ActionHandlerTest, a_list_of_sounds_plays_one_after_another_and_stops_at_the_first_refusal)
{
    // run() blocks until the last sound has ended, so it gets its own thread while this one
    // releases the sounds.
    auto played = std::async(std::launch::async,
        [&] { return run(action(R"({"type": "audio", "file_ids": ["a", "b", "c"]})")); });
    for (const std::string id : {"a", "b", "c"}) {
        // Each id is released only after its request has been seen. A blocking request that
        // arrives while another still plays sets `overlapped`, which is checked below.
        ASSERT_TRUE(m_player->requests.wait_for_entry("wait " + id));
        m_player->release(id);
    }
    // The bounded wait reports a hang here, before get() could block on it.
    ASSERT_EQ(played.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_TRUE(played.get());
    EXPECT_FALSE(m_player->overlapped);

    // The player reads this set without taking its lock, so it is changed only now that the first
    // action has ended.
    m_player->refused = {"missing"};
    auto refused = std::async(std::launch::async,
        [&] { return run(action(R"({"type": "audio", "file_ids": ["d", "missing", "e"]})")); });
    // Only "d" needs a release: "missing" is refused at once, and "e" is not reached.
    ASSERT_TRUE(m_player->requests.wait_for_entry("wait d"));
    m_player->release("d");
    ASSERT_EQ(refused.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    // The journal spans both runs, and the absence of "wait e" shows that the list stopped at the
    // refusal.
    EXPECT_EQ(m_player->requests.entries(),
        (std::vector<std::string>{"wait a", "wait b", "wait c", "wait d", "wait missing"}));
    EXPECT_TRUE(lines().empty());
}

TEST_F(ActionHandlerTest, sound_actions_that_cannot_play_answer_false)
{
    struct Case {
        const char* what;
        std::string action;
        bool running;
        std::vector<std::string> lines;
        std::vector<std::string> requests;
    };
    // A stopped player is noticed before the ids are looked at: an action without ids gets the
    // warning then, but is false without a line while the player runs. A refusal leaves no line
    // either, whereas an exception from the player becomes an error line and a false answer.
    const std::vector<Case> cases = {
        {"no ids", R"({"type": "audio", "file_ids": []})", true, {}, {}},
        {"player stopped", R"({"type": "audio", "file_ids": ["a"]})", false,
            {"warning Audio manager is not running, skipping audio action"}, {}},
        {"player stopped, no ids", R"({"type": "audio"})", false,
            {"warning Audio manager is not running, skipping audio action"}, {}},
        {"request refused", R"({"type": "audio", "file_ids": ["missing"]})", true, {}, {"play missing"}},
        {"request fails", R"({"type": "audio", "file_ids": ["broken"]})", true,
            {"error Error executing audio: decoder crashed"}, {"play broken"}},
    };
    for (const Case& c : cases) {
        auto player = std::make_shared<testing::FakeSoundPlayer>();
        player->running = c.running;
        player->refused = {"missing"};
        player->failing = {"broken"};
        m_handlers = std::make_unique<ActionHandlers>(*m_devices,
            std::make_shared<testing::FakeDependencies>(player, *m_states), logger());
        // New handlers still write to the same logger, so the capture has to be emptied between
        // rows.
        m_log->clear();
        EXPECT_FALSE(run(action(c.action))) << c.what;
        EXPECT_EQ(lines(), c.lines) << c.what;
        // An empty request list shows that the player was not asked at all.
        EXPECT_EQ(player->requests.entries(), c.requests) << c.what;
    }
}

// Besides its answer, execute_action can write a short reason code through its third argument. The
// code stays empty on success and also when a refusal has no known cause.
TEST_F(ActionHandlerTest, a_failed_action_tells_why_where_the_hub_can_see_it)
{
    struct Case {
        const char* what;
        std::string action;
        std::string reason; // "": the action did what it names, or nobody can tell why not
        bool answer = false;
    };
    // Leaves out "parameters", which then default to an empty object, so a command with a required
    // argument would fail for that reason instead.
    const auto device = [](const std::string& device_id, const std::string& item, const std::string& method) {
        return R"({"type": "device_action", "device_id": ")" + device_id + R"(", "item_id": ")" + item +
            R"(", "method": ")" + method + R"("})";
    };
    // An unknown item counts as a reason only after the device has refused: "nope" with "refuse"
    // gives missing_item, while "nope" with "ping" succeeds and leaves the reason empty.
    const std::vector<Case> cases = {
        {"no such device", device("ghost", "lamp", "ping"), "missing_device"},
        {"no such command", device("dev", "lamp", "dance"), "missing_command"},
        {"no such item, refused", device("dev", "nope", "refuse"), "missing_item"},
        {"no such item, done", device("dev", "nope", "ping"), "", true},
        {"item switched off", device("dev", "off", "ping"), "item_disabled"},
        {"refused by a connected device", device("dev", "lamp", "refuse"), ""},
        {"no such state", R"({"type": "set_state", "state_id": "nope", "op": "toggle"})", "missing_state"},
        {"sound refused with an output", R"({"type": "audio", "file_ids": ["missing"]})", ""},
        {"notification", R"({"type": "notification"})", "", true},
    };
    m_player->refused = {"missing"};
    for (const Case& c : cases) {
        // Declared anew for each row, so a reason left by one action cannot satisfy the next.
        std::string reason;
        EXPECT_EQ(core::run_sync(m_handlers->execute_action(action(c.action), 0, &reason)), c.answer) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }

    // What only the device's or the player's state tells.
    struct Late {
        const char* what;
        // Runs just before the action; its change is not undone for later rows.
        std::function<void()> make;
        std::string action;
        std::string reason;
    };
    // The order matters: no_output is still set when the player is stopped, so the second row also
    // shows that audio_off takes precedence over no_audio_output. The first action is the one that
    // gave an empty reason above, while the output was still available.
    const std::vector<Late> late = {
        {"sound without an output", [&] { m_player->no_output = true; }, R"({"type": "audio", "file_ids": ["missing"]})",
            "no_audio_output"},
        {"sound player stopped", [&] { m_player->running = false; }, R"({"type": "audio", "file_ids": ["a"]})",
            "audio_off"},
        {"device not connected", [&] { m_device->disconnect(); }, device("dev", "lamp", "refuse"),
            "device_not_connected"},
    };
    for (const Late& c : late) {
        c.make();
        std::string reason;
        EXPECT_FALSE(core::run_sync(m_handlers->execute_action(action(c.action), 0, &reason))) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

// The notification type appears only inside the text; the log level stays info even for "error".
TEST_F(ActionHandlerTest, notifications_are_info_lines_whatever_their_type)
{
    // An absent message takes the default text, while an empty one is kept, so the last line ends
    // after the colon and the space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type": "notification"})", "info Notification (info): Rule executed"},
        {R"({"type": "notification", "message": "Door open", "notification_type": "warning"})",
            "info Notification (warning): Door open"},
        {R"({"type": "notification", "message": "", "notification_type": "error"})", "info Notification (error): "},
    };
    for (const auto& [text, line] : cases) {
        m_log->clear();
        EXPECT_TRUE(run(action(text)));
        EXPECT_EQ(lines(), std::vector<std::string>{line});
    }
}

TEST_F(ActionHandlerTest, state_changes_follow_the_op_and_report_the_stores_refusals)
{
    const std::string level = make_state("Level", states::StateType::INT, 5, false, 0, 10);
    const std::string mode = make_state("Mode", states::StateType::STR, "day");
    const std::string flag = make_state("Flag", states::StateType::BOOL, false);
    const std::string fixed = make_state("Fixed", states::StateType::INT, 1, true);
    struct Case {
        std::string action;
        bool answer;
        std::string state;
        util::Value value; // afterwards
        std::string error; // the error line's text after "Error executing set_state action: "
    };
    // The rows for `level` build on one another within its bounds 0 to 10: 5 - 2 = 3, then 3 + 1 =
    // 4 by the default amount, 4 - 10 = -6 held at 0, "7" read as 7, and 12 held at 10. The
    // unreadable "abc" leaves that 10 in place. Moving a row changes the values the later ones
    // must expect.
    const std::vector<Case> cases = {
        {R"("op": "decrement", "amount": 2)", true, level, 3, ""},
        {R"("op": "increment")", true, level, 4, ""},
        {R"("op": "increment", "amount": -10)", true, level, 0, ""}, // within its bounds
        {R"("op": "set", "value": "7")", true, level, 7, ""},
        {R"("value": 12)", true, level, 10, ""},
        {R"("op": "set", "value": "abc")", false, level, 10, "invalid literal for int() with base 10: 'abc'"},
        {R"("op": "toggle")", true, mode, "day", ""}, // not a bool: unchanged, still true
        {R"("op": "set", "value": "night")", true, mode, "night", ""},
        {R"("op": "toggle")", true, flag, true, ""},
        {R"("op": "set", "value": 3)", false, fixed, 1, "State " + fixed + " is read-only"},
        {R"("op": "toggle")", false, "nope", nullptr, "State nope not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_log->clear();
        const Action subject = action(R"({"type": "set_state", "state_id": ")" + c.state + R"(", )" + c.action + "}");
        EXPECT_EQ(run(subject), c.answer);
        // The unknown id has no stored value to compare.
        if (c.state != "nope")
            EXPECT_EQ(state_value(c.state), c.value);
        // A refusal gives exactly one error line carrying its cause; an accepted change gives
        // none.
        EXPECT_EQ(lines(), c.error.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"error Error executing set_state action: " + c.error});
    }
    // Covers all rows: FakeDependencies raises this flag when the state manager is fetched on the
    // loop thread, so the handler has to do its store work elsewhere.
    EXPECT_FALSE(m_dependencies->states_used_on_loop);
}

TEST_F(ActionHandlerTest, a_state_change_goes_one_chain_step_deeper)
{
    const std::string level = make_state("Level", states::StateType::INT, 0);
    testing::Journal published;
    m_bus.subscribe(events::EventType::STATE_CHANGED, events::EventHandler("test.journal", [&](const events::EventPtr& e) {
        const auto& changed = std::get<events::StateChangedEvent>(*e);
        // An entry reads value first, then depth: "1 at 1" is the value 1 announced at chain depth
        // 1.
        published.add(changed.value.dump() + " at " + std::to_string(changed.chain_depth));
    }));
    // The subscription is in place before processing starts, so the journal cannot miss an
    // announcement.
    m_bus.start_processing();

    // At depth 4 the change is made but not announced; at depth 0 it is, with depth 1.
    EXPECT_TRUE(run(action(R"({"type": "set_state", "state_id": ")" + level + R"(", "value": 4})"), 4));
    // The store took the value, so the depth limit cuts off the announcement and not the change.
    EXPECT_EQ(state_value(level), 4);
    // Made after the silent change, so its event serves as a marker to wait for, with no fixed
    // delay.
    EXPECT_TRUE(run(action(R"({"type": "set_state", "state_id": ")" + level + R"(", "value": 1})"), 0));
    ASSERT_TRUE(published.wait_for_entry("1 at 1"));
    // Comparing the whole list is what tests depth 4: an announcement of the value 4 would show up
    // as a further entry.
    EXPECT_EQ(published.entries(), std::vector<std::string>{"1 at 1"});
    m_bus.stop_processing(); // before the journal goes
}

} // namespace
} // namespace corvanta::rules
