/*
 * Runs stored rules through an ActionExecutor and checks what each execution leaves behind: the
 * result of every action, the rule's count in memory and in the database, the log and the
 * execution id. Rules are built from JSON and started by a simulated key press or by hand.
 * Executions end asynchronously and report through a callback that appends to a locked list, so
 * tests wait with announced() before they read results. They call settle() before they read the
 * completed history, because the callback can come before the entry. Scripted conditions and gates
 * make actions fail, skip or wait on demand.
 */
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "action_test_support.h"
#include "audio/audio_manager.h"
#include "audio/sound_fixtures.h"
#include "data/media_records.h"
#include "data/rule_record.h"
#include "fakes/fake_audio_output.h"
#include "rules/action_executor.h"
#include "rules/audio_sound_player.h"
#include "rules/rule_storage.h"
#include "rules_test_support.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace corvanta::rules {
namespace {

using testing::json;
using testing::PATIENCE;
using testing::ScriptedChecker;

const std::string RULE_ID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The JSON of the condition groups that drive ScriptedChecker.
std::string when(const std::string& script)
{
    // The script word, such as "fail" or "gate:a", travels in the state_id field and names no real
    // state. It goes into the JSON unescaped, so it must hold no quotes or backslashes.
    return R"([[{"operator": "equals", "type": "state", "state_id": ")" + script + R"(", "value": true}]])";
}

std::string notify(const std::string& message, const std::string& conditions = "[]")
{
    // The conditions are spliced in as raw JSON: "[]" makes the action unconditional, when(...)
    // makes it scripted.
    return R"({"type": "notification", "message": ")" + message + R"(", "conditions": )" + conditions + "}";
}

std::string command(const std::string& item, const std::string& method, const std::string& conditions = "[]")
{
    // The method name picks how the device behaves: "ping" succeeds, "refuse" answers false and
    // "wait" holds until the device's gate opens.
    return R"({"type": "device_action", "device_id": "dev", "item_id": ")" + item + R"(", "method": ")" + method +
        R"(", "conditions": )" + conditions + "}";
}

ActionResult ran(std::int64_t index, bool success) { return {.index = index, .success = success}; }
// A skipped action counts as a success, which is why a run whose actions were all skipped still
// succeeds and is counted.
ActionResult skipped(std::int64_t index) { return {.index = index, .success = true, .skipped = true}; }

std::string describe(const std::vector<ActionResult>& results)
{
    // One JSON string for the whole list lets a single EXPECT_EQ compare number, order and
    // content, and print both sides when they differ.
    util::Value list = util::Value::array();
    for (const auto& result : results)
        list.push_back(result.to_json());
    return list.dump();
}

// Ends at once; its only use is to take a place in the loop's queue, see settle().
boost::asio::awaitable<void> loop_turn() { co_return; }

// Holds the executor under test and collects its announcements. Callbacks fill m_announced under
// m_mutex while the test waits on m_changed. A test may put another executor into m_executor
// before it starts a rule.
class ActionExecutorTest : public testing::ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        m_executor = make_executor();
        m_checker = std::make_shared<ScriptedChecker>();
        // Last, so that lines logged while setting up stay out of the tests that compare the whole
        // log.
        m_log->clear();
    }

    void TearDown() override
    {
        // The executor was built on the base fixture's devices, dependencies and logger, so it
        // goes before them.
        m_executor.reset();
        ActionFixture::TearDown();
    }

    std::unique_ptr<ActionExecutor> make_executor(ActionExecutor::Scheduler schedule = {})
    {
        // The clock is passed by pointer, so m_clock.advance() in a test changes the ids of later
        // executions.
        return std::make_unique<ActionExecutor>(*m_devices, m_dependencies, logger(),
            ActionExecutor::Options{.clock = &m_clock, .schedule = std::move(schedule)});
    }

    // A stored rule named "Night" with these actions (a JSON list) and counters.
    RulePtr rule(const std::string& actions, std::int64_t count = 0)
    {
        util::Value mapping = json(R"({"name": "Night", "events": [{"type": "key_press", "key_code": 65}]})");
        // A fixed id lets stored_count() find the row and lets tests write out the execution ids
        // they expect.
        mapping["id"] = RULE_ID;
        mapping["actions"] = json(actions);
        mapping["execution_count"] = count;
        auto made = std::make_shared<Rule>(Rule::from_json(mapping, m_clock));
        save_to_database(*made);
        return made;
    }

    // Triggered by a key press with the scripted checker.
    std::string trigger(const RulePtr& subject, std::int64_t chain_depth = 0)
    {
        return m_executor->execute_actions(subject, announce(), chain_depth,
            events::make_event(events::KeyPressEvent{.key_code = 65}), m_checker);
    }

    std::string run_by_hand(const RulePtr& subject)
    {
        // Without a trigger event and a checker the run is a manual one.
        return m_executor->execute_actions(subject, announce(), 0, nullptr, nullptr);
    }

    OnExecuted announce()
    {
        return [this](const ExecutionResult& result) {
            // Notified under the lock: the test may end as soon as it sees the result.
            std::lock_guard lock(m_mutex);
            m_announced.push_back(result);
            m_changed.notify_all();
        };
    }

    // Waits until `count` executions have been announced; answers them.
    std::vector<ExecutionResult> announced(std::size_t count)
    {
        // The count covers the whole test, not one call: after two runs a third is awaited with
        // announced(3). A timeout is recorded as a failure but does not end the test, and the list
        // so far is still returned.
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, PATIENCE, [&] { return m_announced.size() >= count; }))
            << "only " << m_announced.size() << " of " << count << " executions announced";
        return m_announced;
    }

    std::size_t announced_so_far()
    {
        // Does not wait, so it suits checks that nothing has been announced yet.
        std::lock_guard lock(m_mutex);
        return m_announced.size();
    }

    // Lets the completions that have called back finish: they go on without
    // suspending after the callback, so a job queued now runs after them.
    static void settle() { core::run_sync(loop_turn()); }

    // Read afresh from the database, so that it can differ from the counter in the Rule object.
    static std::int64_t stored_count() { return data::Rule::find(RULE_ID)->execution_count; }

    std::unique_ptr<ActionExecutor> m_executor;
    std::shared_ptr<ScriptedChecker> m_checker;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ExecutionResult> m_announced;
};

TEST_F(ActionExecutorTest, an_execution_is_registered_run_counted_and_announced_once)
{
    // Starts from 3, so that 4 afterwards proves an increment and not just a first write.
    const RulePtr night = rule("[" + notify("Lights out") + "]", 3);
    const std::string id = trigger(night);
    EXPECT_EQ(id, RULE_ID + "_1767600000.0"); // the simulated clock's reading

    const auto results = announced(1);
    ASSERT_EQ(results.size(), 1u);
    const ExecutionResult& result = results[0];
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.execution_id, id);
    EXPECT_EQ(result.rule_id, RULE_ID);
    EXPECT_EQ(result.rule_name, "Night");
    EXPECT_EQ(result.success(), true);
    EXPECT_EQ(describe(result.action_results), describe({ran(0, true)}));
    EXPECT_EQ(result.execution_count, 4);
    EXPECT_EQ(night->execution_count(), 4);
    EXPECT_EQ(night->last_executed(), m_clock.utc_now());
    EXPECT_EQ(stored_count(), 4);
    EXPECT_EQ(lines(), (std::vector<std::string>{"info Scheduling actions for rule: Night",
                           "info Notification (info): Lights out", "info Rule Night executed successfully"}));
    // Checked before settle(): an execution must have left the in-flight set by the time its
    // callback runs. Only the history below may come later.
    EXPECT_TRUE(m_executor->in_flight_ids().empty());
    settle();
    ASSERT_EQ(m_executor->completed_executions().size(), 1u);
    EXPECT_EQ(m_executor->completed_executions()[0].execution_id, id);
}

TEST_F(ActionExecutorTest, the_outcome_of_every_action_decides_the_execution)
{
    struct Case {
        const char* what;
        std::string actions;
        std::vector<ActionResult> results;
        std::int64_t count; // afterwards, from 0
        std::vector<std::string> errors;
    };
    // A run succeeds only if every action does, and only a successful run is counted. With "one of
    // three answers false" the results are true, false, true: the third action still runs, the
    // count stays 0, and the log holds the device's warning followed by the rule's error.
    const std::vector<Case> cases = {
        {"no actions", "[]", {}, 1, {}},
        {"all skipped", "[" + notify("a", when("fail")) + ", " + notify("b", when("fail")) + "]",
            {skipped(0), skipped(1)}, 1, {}},
        {"skipped and ran", "[" + notify("a", when("fail")) + ", " + notify("b", when("pass")) + "]",
            {skipped(0), ran(1, true)}, 1, {}},
        {"one of three answers false",
            "[" + notify("a") + ", " + command("lamp", "refuse") + ", " + notify("c") + "]",
            {ran(0, true), ran(1, false), ran(2, true)}, 0,
            {"warning Device command failed: dev.refuse(lamp, {})", "error Rule Night execution failed"}},
        {"an action's conditions raise", "[" + notify("a", when("throw")) + ", " + notify("b") + "]",
            {ran(0, false), ran(1, true)}, 0,
            {"error Error executing action ActionType.NOTIFICATION: condition broke",
                "error Rule Night execution failed"}},
        // Errors that escape an action's own step still fail that action.
        {"an action's wait is cancelled", "[" + notify("a", when("cancel")) + ", " + notify("b") + "]",
            {ran(0, false), ran(1, true)}, 0,
            {"error Unexpected error executing rule action: Operation canceled [system:125]",
                "error Rule Night execution failed"}},
        {"an action throws what is no std::exception", "[" + notify("a") + ", " + command("lamp", "ping", when("alien")) + "]",
            {ran(0, true), ran(1, false)}, 0,
            {"error Unexpected error executing rule action: unknown error", "error Rule Night execution failed"}},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log->clear();
        // Every case stores its rule under the same RULE_ID, so the row of the case before has to
        // go first.
        data::connection().exec(R"(DELETE FROM "baseapp_rule")");
        const RulePtr subject = rule(c.actions);
        trigger(subject);
        // The list of announcements lives on across the cases, so the target grows by one each
        // time and back() is the result of this case.
        const ExecutionResult result = announced(++count).back();
        EXPECT_EQ(describe(result.action_results), describe(c.results));
        // The rule starts from 0, so an expected count of 1 also stands for success and 0 for
        // failure.
        EXPECT_EQ(result.success(), c.count == 1);
        EXPECT_EQ(result.execution_count, c.count);
        EXPECT_EQ(stored_count(), c.count);
        // Searching from position 0 makes rfind a test of the line's start: info lines are
        // dropped, warnings and errors stay.
        std::vector<std::string> errors;
        for (const auto& line : lines())
            if (line.rfind("info", 0) != 0)
                errors.push_back(line);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST_F(ActionExecutorTest, a_manual_run_tests_no_action_conditions)
{
    // Either script would show if it were consulted: "fail" would skip the first action and
    // "throw" would fail the second. Both actions run and the checker's journal stays empty.
    const RulePtr night = rule("[" + notify("a", when("fail")) + ", " + command("lamp", "ping", when("throw")) + "]");
    run_by_hand(night);
    const ExecutionResult result = announced(1).back();
    EXPECT_EQ(describe(result.action_results), describe({ran(0, true), ran(1, true)}));
    EXPECT_EQ(result.execution_count, 1);
    EXPECT_TRUE(m_checker->calls.entries().empty());
    EXPECT_EQ(m_device->calls.entries(), std::vector<std::string>{"ping(lamp, {})"});
}

TEST_F(ActionExecutorTest, the_trigger_and_its_depth_reach_every_action)
{
    const std::string level = m_states->create_state("Level", states::StateType::INT, 0)->id;
    testing::Journal published;
    m_bus.subscribe(events::EventType::STATE_CHANGED, events::EventHandler("test.journal", [&](const events::EventPtr& e) {
        published.add("depth " + std::to_string(std::get<events::StateChangedEvent>(*e).chain_depth));
    }));
    // The journal hears of the change only through the bus, so the bus must be running to deliver
    // it.
    m_bus.start_processing();

    const RulePtr night = rule(R"([{"type": "set_state", "state_id": ")" + level + R"(", "op": "increment",
        "conditions": )" + when("pass") + "}]");
    // The run starts at depth 2, and the state change it causes carries 2 + 1 = 3.
    trigger(night, 2);
    EXPECT_EQ(announced(1).back().success(), true);
    EXPECT_EQ(m_checker->calls.entries(), std::vector<std::string>{"pass on key_press"});
    EXPECT_TRUE(published.wait_for_entry("depth 3"));
    EXPECT_EQ(m_states->get_state(level)->value, 1);
    m_bus.stop_processing(); // before the journal goes
}

// A slow action holds up only itself; the results still come in action order.
TEST_F(ActionExecutorTest, actions_run_side_by_side_and_the_slowest_ends_the_execution)
{
    // Only the third action is free to run. Opening gate b and then gate a forces the order third,
    // second, first, while the results must still come as 0, 1, 2.
    const RulePtr night = rule("[" + command("first", "ping", when("gate:a")) + ", " +
        command("second", "ping", when("gate:b")) + ", " + command("third", "ping") + "]");
    trigger(night);
    ASSERT_TRUE(m_device->calls.wait_for_entry("ping(third, {})"));
    m_checker->gate("b").open();
    ASSERT_TRUE(m_device->calls.wait_for_entry("ping(second, {})"));
    // No race: the first action is still behind its closed gate, so the execution cannot have
    // ended.
    EXPECT_EQ(announced_so_far(), 0u);
    m_checker->gate("a").open();

    const ExecutionResult result = announced(1).back();
    EXPECT_EQ(m_device->calls.entries(),
        (std::vector<std::string>{"ping(third, {})", "ping(second, {})", "ping(first, {})"}));
    EXPECT_EQ(describe(result.action_results), describe({ran(0, true), ran(1, true), ran(2, true)}));
}

// Two executions at one reading of the clock each keep an id of their own.
TEST_F(ActionExecutorTest, executions_of_one_rule_never_share_an_id)
{
    // The "wait" command keeps the first execution in flight while the second gets its id.
    const RulePtr night = rule("[" + command("lamp", "wait") + "]");
    const std::string first = trigger(night);
    const std::string second = trigger(night);
    EXPECT_EQ(first, RULE_ID + "_1767600000.0");
    // The next double above the clock's reading: at this size doubles lie 2^-22 apart, about
    // 0.00000024, which prints as .0000002.
    EXPECT_EQ(second, RULE_ID + "_1767600000.0000002");
    EXPECT_EQ(m_executor->in_flight_ids().size(), 2u);

    m_device->gate.open();
    const auto results = announced(2);
    // The two may finish in either order, so whichever result is not the first execution must be
    // the second.
    EXPECT_EQ(results[0].execution_id == first ? results[1].execution_id : results[0].execution_id, second);
    EXPECT_EQ(night->execution_count(), 2);
    EXPECT_EQ(stored_count(), 2);

    // Later readings are used as they are.
    m_clock.advance(std::chrono::milliseconds(1500));
    // 1500 ms after 1767600000.0 is 1767600001.5, which is past both earlier ids and needs no
    // adjusting.
    EXPECT_EQ(run_by_hand(night), RULE_ID + "_1767600001.5");
    announced(3);
}

TEST_F(ActionExecutorTest, a_failed_scheduling_returns_an_id_and_announces_nothing)
{
    // This scheduler throws instead of taking the coroutine, so no action ever starts. The caller
    // still gets an id, but nothing may stay in flight and the counter must not move.
    m_executor = make_executor([](boost::asio::awaitable<void>) { throw std::runtime_error("loop gone"); });
    const RulePtr night = rule("[" + notify("a") + "]");
    EXPECT_EQ(trigger(night), RULE_ID + "_1767600000.0");
    EXPECT_EQ(lines(), (std::vector<std::string>{"info Scheduling actions for rule: Night",
                           "error Error scheduling actions for rule Night: loop gone"}));
    EXPECT_TRUE(m_executor->in_flight_ids().empty());
    EXPECT_EQ(night->execution_count(), 0);
    EXPECT_EQ(announced_so_far(), 0u);
}

// An error while completing is logged with the rule's name, and the execution
// is announced all the same.
TEST_F(ActionExecutorTest, a_failing_count_write_still_announces_the_execution)
{
    const RulePtr night = rule("[" + notify("a") + "]");
    // Dropped after the rule was saved, so that storing it works and the count write at the end of
    // the run finds no table.
    data::connection().exec(R"(DROP TABLE "baseapp_rule")");
    trigger(night);
    const ExecutionResult result = announced(1).back();
    EXPECT_EQ(result.success(), true);
    // The count in memory has gone from 0 to 1 even though the stored one could not be written.
    EXPECT_EQ(result.execution_count, 1);
    const auto all = lines();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].rfind("error Error completing execution of rule Night: ", 0), 0u) << all[3];
    EXPECT_NE(all[3].find("no such table"), std::string::npos) << all[3];
    settle();
    EXPECT_EQ(m_executor->completed_executions().size(), 1u);
}

TEST_F(ActionExecutorTest, a_failing_callback_is_logged_and_the_execution_kept)
{
    const RulePtr night = rule("[]");
    testing::Journal called;
    // The id is noted before the throw, so the journal shows only that the callback was entered.
    // The error line comes after it, hence settle() before the log and the history are read.
    m_executor->execute_actions(night, [&called](const ExecutionResult& result) {
        called.add(result.execution_id);
        throw std::runtime_error("page closed");
    }, 0, nullptr, nullptr);
    ASSERT_TRUE(called.wait_for(1));
    settle();
    ASSERT_EQ(m_executor->completed_executions().size(), 1u);
    EXPECT_EQ(lines().back(), "error Error announcing execution of rule Night: page closed");
}

TEST_F(ActionExecutorTest, the_history_keeps_the_latest_hundred)
{
    const RulePtr night = rule("[]");
    // One run more than the history holds, all at the same clock reading, so the comparison below
    // also relies on each run having its own id.
    for (int i = 0; i < 101; ++i)
        run_by_hand(night);
    const auto results = announced(101);
    settle();

    // In completion order, which is the order of the callbacks.
    std::vector<std::string> latest;
    // Starts at 1 to leave out the first execution announced, the one that the 101st pushes out.
    for (std::size_t i = 1; i < results.size(); ++i)
        latest.push_back(results[i].execution_id);
    std::vector<std::string> kept;
    for (const auto& result : m_executor->completed_executions())
        kept.push_back(result.execution_id);
    EXPECT_EQ(kept.size(), ActionExecutor::MAX_COMPLETED_EXECUTIONS);
    EXPECT_EQ(kept, latest);
    // The rule's counter is not bound by the limit of the history.
    EXPECT_EQ(night->execution_count(), 101);
}

// The program's own sound player behind the audio action: a sound that finds
// no output device fails its action, and with it the run (and so the test of
// a rule's actions), with the reason in the log.
TEST_F(ActionExecutorTest, a_sound_that_cannot_play_fails_its_action_and_the_run)
{
    // Puts the real AudioSoundPlayer behind the executor in place of the fixture's sound player,
    // and keeps the fixture's state manager by reference.
    class Sounding final : public ActionDependencies {
    public:
        Sounding(std::shared_ptr<audio::AudioManager> manager, states::StateManager& states)
            : m_player(std::make_shared<AudioSoundPlayer>(std::move(manager)))
            , m_states(states)
        {
        }
        std::shared_ptr<SoundPlayer> audio_manager() override { return m_player; }
        states::StateManager& state_manager() override { return m_states; }

    private:
        std::shared_ptr<SoundPlayer> m_player;
        states::StateManager& m_states;
    };
    // The test keeps its own pointer to the output so that it can make opening fail while the
    // manager is using it.
    auto output = std::make_shared<corvanta::testing::FakeAudioOutput>();
    auto manager = std::make_shared<audio::AudioManager>(output, std::make_shared<corvanta::testing::FakeClock>());
    manager->start();
    m_executor = std::make_unique<ActionExecutor>(*m_devices, std::make_shared<Sounding>(manager, *m_states), logger(),
        ActionExecutor::Options{.clock = &m_clock});

    const auto folder = corvanta::testing::make_temp_dir("corvanta-sound-");
    corvanta::testing::write_sound(folder / "chime.wav", {.frames = 100});
    data::AudioFile chime;
    chime.name = "Chime";
    chime.store_file_from(folder / "chime.wav", "chime.wav");
    // The rule refers to the sound by its id, so the record is saved before any run looks for it.
    chime.save();
    const RulePtr night = rule(R"([{"type": "audio", "file_ids": [")" + chime.id + R"("]}])");

    struct Case {
        const char* what;
        std::string output_failure; // "": the output opens
        bool success;
        std::string error_line;     // "": none
        // Keyed by action index; {0, "no_audio_output"} says that the first action failed for want
        // of a device.
        std::map<std::int64_t, std::string> reasons;
    };
    // The order matters: the failure comes first, so the second case also shows that the same
    // manager plays once the output opens and no longer reports it as unavailable.
    const std::vector<Case> cases{
        {"no output device", "no audio device: none here", false,
            "error Error executing audio: Playback failed: no audio device: none here", {{0, "no_audio_output"}}},
        {"an output device", "", true, "", {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        output->fail_opens_with(c.output_failure);
        m_log->clear();
        run_by_hand(night);
        const auto results = announced(i + 1);
        ASSERT_EQ(results.size(), i + 1);
        EXPECT_EQ(results[i].success(), c.success);
        EXPECT_EQ(describe(results[i].action_results), describe({ran(0, c.success)}));
        EXPECT_EQ(results[i].failure_reasons, c.reasons);
        const auto logged = lines();
        const bool has_error = std::find(logged.begin(), logged.end(), c.error_line) != logged.end();
        EXPECT_EQ(has_error, !c.error_line.empty()) << ::testing::PrintToString(logged);
        EXPECT_EQ(manager->output_unavailable(), !c.output_failure.empty());
    }
    // Lets the last completion finish before the manager stops and the folder is removed.
    settle();
    manager->stop();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace corvanta::rules
