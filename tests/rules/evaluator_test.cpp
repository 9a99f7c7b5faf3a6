/*
 * Tests rule evaluation from the comparison of two values up to whole condition groups with delays
 * in them. The value tests call free functions directly, while the evaluator tests run a
 * ConditionEvaluator on the shared loop over the fixture's devices, states, fake clock and
 * simulated delays. A test that has to end a simulated delay starts the evaluation, waits until
 * the delay is pending, moves the clock and only then reads the future. Room-property conditions
 * double as probes that record, under a mutex, which conditions were reached. Time conditions are
 * checked separately, without the loop.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "engine_test_support.h"
#include "events/event.h"
#include "rooms/rooms_fixture.h"
#include "rules/evaluator.h"
#include "rules_test_support.h"
#include "util/uuid.h"

namespace corvanta::rules {
namespace {

using namespace std::chrono_literals;
using corvanta::testing::FakeClock;
using rules::testing::json;
using rules::testing::SimulatedDelays;
using rules::testing::text;
using util::Value;

ConditionGroups groups(std::string_view mapping)
{
    return parse_condition_groups(json(mapping));
}

Condition condition(std::string_view mapping)
{
    return parse_condition(json(mapping));
}

events::EventPtr event(std::string_view mapping)
{
    return events::EventAdapter::parse_shared(json(mapping));
}

// Turns both kinds of operand into text so that one table can expect either. The "press " prefix
// keeps a button press apart from an ordinary mapping with the same content.
std::string describe(const Operand& operand)
{
    if (const auto* press = std::get_if<events::ButtonPress>(&operand))
        return "press " + text(press->to_json());
    return text(std::get<Value>(operand));
}

// ---------------------------------------------------------------- values

TEST(ConditionValueTest, texts_read_as_booleans_and_numbers_where_they_spell_one)
{
    struct Case {
        const char* given;
        const char* read;
    };
    // Only a text at the top level is converted, with blanks around it and the case of true and
    // false ignored. A text with a whole value becomes an integer, so "21.0" and "2.1e1" read as
    // 21, while the JSON number 21.0 is left as it is. Texts inside lists and mappings stay texts,
    // and a text that spells nothing, such as " Abc ", keeps its blanks.
    const Case cases[] = {
        {R"("true")", "true"}, {R"("True")", "true"}, {R"(" TRUE ")", "true"}, {R"("false")", "false"},
        {R"("21")", "21"}, {R"(" 21 ")", "21"}, {R"("21.0")", "21"}, {R"("2.1e1")", "21"}, {R"("2_1")", "21"},
        {R"("21.5")", "21.5"}, {R"(".5")", "0.5"}, {R"("-3.")", "-3"}, {R"("1e300")", "1e+300"},
        {R"("on")", R"("on")"}, {R"("yes")", R"("yes")"}, {R"("")", R"("")"}, {R"("0x10")", R"("0x10")"},
        {R"("*")", R"("*")"}, {R"("abc")", R"("abc")"}, {R"(" Abc ")", R"(" Abc ")"}, {R"("nan")", R"("nan")"},
        {"21.0", "21.0"}, {"true", "true"}, {"null", "null"}, {"[1, \"2\"]", "[1, \"2\"]"},
        {R"({"a": "1"})", R"({"a": "1"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(parse_condition_value(json(c.given))), c.read) << c.given;
}

TEST(ConditionValueTest, an_infinite_number_cannot_become_whole)
{
    // "1e999" is too large for a double and must be refused just like a spelled-out infinity.
    // "nan" is different: the table above expects it to stay a text.
    for (const char* given : {R"("inf")", R"("-Infinity")", R"("1e999")"})
        EXPECT_THROW(parse_condition_value(json(given)), OverflowError) << given;
}

TEST(ConditionValueTest, comparisons_by_operator)
{
    using Op = ConditionOperator;
    struct Case {
        const char* left;
        Op op;
        const char* right;
        bool passes;
    };
    // The right value is converted only when the left one is not a text. With 21 on the left,
    // "20.5" is read as 20.5 and greater_than passes; with the text "21" on the left, " 21" is
    // compared as written and differs by its blank. A null on either side makes an ordering
    // comparison false instead of an error.
    const Case cases[] = {
        // The wildcard passes whatever the operator and the left value.
        {"null", Op::EQUALS, R"("*")", true},
        {"null", Op::GREATER_THAN, R"("*")", true},
        {R"("x")", Op::LESS_THAN, R"("*")", true},
        // A missing left value.
        {"null", Op::EQUALS, "null", true},
        {"null", Op::EQUALS, R"("on")", false},
        {"null", Op::NOT_EQUALS, R"("on")", true},
        {"null", Op::NOT_EQUALS, "null", false},
        {"null", Op::GREATER_THAN, "5", false},
        {"5", Op::LESS_THAN, "null", false},
        // A light's is_on.
        {"true", Op::EQUALS, "true", true},
        {"true", Op::EQUALS, R"("true")", true},
        {"true", Op::EQUALS, R"(" True ")", true},
        {"true", Op::EQUALS, "1", true},
        {"true", Op::EQUALS, R"("on")", false},
        // An integer state.
        {"21", Op::EQUALS, "21", true},
        {"21", Op::EQUALS, R"("21")", true},
        {"21", Op::EQUALS, R"("21.0")", true},
        {"21", Op::EQUALS, "21.0", true},
        {"21", Op::GREATER_THAN, R"("20.5")", true},
        {"21", Op::LESS_THAN, R"("20.5")", false},
        // Two texts compare as written.
        {R"("21")", Op::EQUALS, R"("21")", true},
        {R"("true")", Op::EQUALS, R"("true")", true},
        {R"("21")", Op::EQUALS, R"(" 21")", false},
        {R"("abc")", Op::GREATER_THAN, R"("abb")", true},
        {R"("ab")", Op::LESS_THAN, R"("abc")", true},
        {R"("Abc")", Op::EQUALS, R"("abc")", false},
        // A text left value against a value that reads as a number never equals it.
        {R"("21")", Op::EQUALS, "21", false},
        {R"("x")", Op::NOT_EQUALS, "21", true},
        // Lists and mappings.
        {"[1, 2]", Op::EQUALS, "[1.0, 2]", true},
        {"[1, 2]", Op::LESS_THAN, "[1, 3]", true},
        {R"({"a": 1})", Op::EQUALS, R"({"a": 1.0})", true},
        {R"("nan")", Op::EQUALS, R"("nan")", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_values(json(c.left), c.op, json(c.right)), c.passes)
            << c.left << " " << to_string(c.op) << " " << c.right;
    }
}

TEST(ConditionValueTest, values_without_an_order_refuse_an_ordering_comparison)
{
    using Op = ConditionOperator;
    // A text and a number have no order, and mappings have equality but no order, so these throw
    // instead of quietly answering false.
    EXPECT_THROW(compare_values(json(R"("abc")"), Op::GREATER_THAN, json("5")), util::ValueTypeError);
    EXPECT_THROW(compare_values(json(R"({"a": 1})"), Op::LESS_THAN, json(R"({"a": 2})")), util::ValueTypeError);
    // The right text is converted before it is compared, so an infinite one throws even for
    // equals.
    EXPECT_THROW(compare_values(json("1"), Op::EQUALS, json(R"("inf")")), OverflowError);

    // Null and the wildcard are settled before the press itself is compared, so they give an
    // answer. Against a text a press throws even for equals; a rule has to step into a field such
    // as last_event.press_type to compare it.
    const Operand press = events::ButtonPress("short_release", "1");
    EXPECT_FALSE(compare_values(press, Op::EQUALS, json("null")));
    EXPECT_TRUE(compare_values(press, Op::NOT_EQUALS, json("null")));
    EXPECT_TRUE(compare_values(press, Op::EQUALS, json(R"("*")")));
    EXPECT_THROW(compare_values(press, Op::EQUALS, json(R"("short_release")")), util::ValueTypeError);
    EXPECT_THROW(compare_values(press, Op::GREATER_THAN, json("1")), util::ValueTypeError);
}

TEST(ConditionValueTest, event_paths_step_into_fields_mappings_and_records)
{
    const auto sensor = event(R"({"type": "sensor", "device_id": "d", "item_id": "i", "motion": true})");
    const auto light = event(R"({"type": "light", "device_id": "d", "item_id": "i", "color_xy": {"x": 0.3, "y": 0.4}})");
    const auto plain_light = event(R"({"type": "light", "device_id": "d", "item_id": "i"})");
    const auto press = event(R"({"type": "switch", "device_id": "d", "item_id": "i",
        "last_event": {"press_type": "short_release", "button_id": "b1"}})");
    // The rows hold references to the event pointers declared above, so those must outlive the
    // table.
    struct Case {
        const events::EventPtr& event;
        const char* path;
        const char* value;
    };
    // A path that leads nowhere reads null instead of throwing, whether the field is unknown,
    // belongs to another kind of event or is a step into a plain boolean. A trailing dot is
    // ignored. The type field can be taken apart further, into its stored text by .value and its
    // member name by .name. A path ending at last_event yields the press as a whole, and one step
    // further yields a plain text.
    const Case cases[] = {
        {sensor, "motion", "true"},
        {sensor, "motion.", "true"},
        {sensor, "device_id", R"("d")"},
        {sensor, "type", R"("sensor")"},
        {sensor, "type.value", R"("sensor")"},
        {sensor, "type.name", R"("SENSOR")"},
        {sensor, "data.temperature", "null"},
        {sensor, "motion.x", "null"},
        {light, "motion", "null"},
        {light, "color_xy.x", "0.3"},
        {light, "color_xy.z", "null"},
        {plain_light, "color_xy.x", "null"},
        {press, "last_event.press_type", R"("short_release")"},
        {press, "last_event", R"(press {"press_type": "short_release", "button_id": "b1", "updated": null})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(event_value(c.event.get(), c.path)), c.value) << c.path;
    EXPECT_EQ(describe(event_value(nullptr, "motion")), "null");
}

// ---------------------------------------------------------------- the evaluator

class EvaluatorTest : public rooms::testing::RoomsTest {
protected:
    // The base set-up has to run first, because m_device and m_states are used straight after it.
    // The int state holds the number 21 and the text state the text "21", so tests can tell the
    // two apart under the same comparison.
    void SetUp() override
    {
        RoomsTest::SetUp();
        m_device->add_item("light", "Light", {{"is_on", true}, {"brightness", 40}});
        m_int = m_states->create_state("int state", states::StateType::INT, 21)->id;
        m_text = m_states->create_state("text state", states::StateType::STR, "21")->id;
        m_pass = m_states->create_state("pass", states::StateType::INT, 1)->id;
    }

    // The evaluator receives raw pointers into the fixture and must not be used after the fixture
    // is gone. The room look-up is handed over in this call, so a test that replaces m_lookup has
    // to do so beforehand.
    std::shared_ptr<ConditionEvaluator> make_evaluator(bool with_states = true)
    {
        return std::make_shared<ConditionEvaluator>(ConditionEvaluator::Sources{
            .device_manager = m_devices.get(),
            .state_manager = with_states ? m_states.get() : nullptr,
            .clock = &m_clock,
            .delay_timer = &m_delays,
            .room_state_lookup = m_lookup,
        });
    }

    // Blocks the test thread until the loop has produced the result, so the caller's conditions
    // stay alive for the whole evaluation. An exception thrown by the evaluation comes out of this
    // call.
    bool evaluate(ConditionEvaluator& evaluator, const ConditionGroups& conditions, events::EventPtr trigger = nullptr)
    {
        return core::run_sync(evaluator.evaluate_conditions(std::move(trigger), conditions));
    }

    // Uses a fresh evaluator for one evaluation. The temporary lives until the end of the full
    // expression and thus past the blocking call.
    bool evaluate(const ConditionGroups& conditions, events::EventPtr trigger = nullptr)
    {
        return evaluate(*make_evaluator(), conditions, std::move(trigger));
    }

    // A probe: a room-property condition whose room id names its outcome
    // ("pass…" reads 1, anything else none) and which records that it ran.
    static std::string probe(const std::string& room)
    {
        // The state behind m_pass holds 1, so a room whose name starts with "pass" satisfies this
        // comparison. For other rooms the left value is none, which does not equal 1.
        return R"({"type": "room_property", "operator": "equals", "room_id": ")" + room
            + R"(", "property_key": "co2", "value": 1})";
    }

    // Returns a copy taken under the lock, since the look-up appends to the list while an
    // evaluation runs.
    std::vector<std::string> probed()
    {
        std::lock_guard lock(m_probe_mutex);
        return m_probed;
    }

    // Begins an evaluation without waiting for it, so that the test can change states or move the
    // clock while a delay is pending. The result, or the exception, arrives through the future.
    std::future<bool> start(std::shared_ptr<ConditionEvaluator> evaluator, ConditionGroups conditions,
        events::EventPtr trigger = nullptr)
    {
        return core::fire_and_forget(hold(std::move(evaluator), std::move(conditions), std::move(trigger)));
    }

    // Takes its arguments by value so that the coroutine owns the evaluator and the conditions
    // until the evaluation ends. Callers pass temporaries to start, and these would be gone while
    // a delay is still pending.
    static boost::asio::awaitable<bool> hold(
        std::shared_ptr<ConditionEvaluator> evaluator, ConditionGroups conditions, events::EventPtr trigger)
    {
        co_return co_await evaluator->evaluate_conditions(std::move(trigger), conditions);
    }

    FakeClock m_clock;
    // SimulatedDelays keeps a reference to the clock, so m_clock has to stay declared before it.
    SimulatedDelays m_delays{m_clock};
    std::string m_int;
    std::string m_text;
    std::string m_pass;
    std::mutex m_probe_mutex;
    std::vector<std::string> m_probed;
    // Answers with the id of a state, not with the property's value; the evaluator then reads that
    // state from the store. The property key is ignored, so the room name alone decides the
    // outcome.
    RoomStateLookup m_lookup = [this](std::string_view room, std::string_view) -> std::optional<std::string> {
        std::lock_guard lock(m_probe_mutex);
        m_probed.emplace_back(room);
        if (room.starts_with("pass"))
            return m_pass;
        return std::nullopt;
    };
};

TEST_F(EvaluatorTest, any_passing_group_passes_and_its_conditions_run_in_order_up_to_the_first_failure)
{
    struct Case {
        std::string groups;
        bool passes;
        std::vector<std::string> probed;
    };
    // One passing group is enough, and within a group every condition has to pass. Evaluation
    // stops as soon as the outcome is known: the group of pass, fail and pass2 probes only the
    // first two, and an empty group passes without the group after it being looked at. Having no
    // groups at all also passes.
    const Case cases[] = {
        {"[]", true, {}},
        {"[[]]", true, {}},
        {"[[], []]", true, {}},
        {"[[], [" + probe("pass") + "]]", true, {}},
        {"[[" + probe("fail") + "], []]", true, {"fail"}},
        {"[[" + probe("fail") + "], [" + probe("pass2") + "]]", true, {"fail", "pass2"}},
        {"[[" + probe("pass") + "], [" + probe("pass2") + "]]", true, {"pass"}},
        {"[[" + probe("pass") + ", " + probe("fail") + ", " + probe("pass2") + "]]", false, {"pass", "fail"}},
        {"[[" + probe("fail") + "], [" + probe("fail2") + "]]", false, {"fail", "fail2"}},
    };
    for (const Case& c : cases) {
        // Each row expects only its own probes, so the list starts empty. No evaluation is running
        // at this point, because evaluate returns only with a result.
        m_probed.clear();
        EXPECT_EQ(evaluate(groups(c.groups)), c.passes) << c.groups;
        EXPECT_EQ(probed(), c.probed) << c.groups;
    }
}

TEST_F(EvaluatorTest, left_values_are_read_live_from_each_source)
{
    struct Case {
        std::string condition;
        bool passes;
    };
    // The fragment ends inside the open quote of state_id; each row that uses it adds the id and
    // the closing quote.
    const std::string state = R"("type": "state", "state_id": ")";
    // A missing device, item, attribute or state reads none and is not an error. Equals null
    // therefore passes, not_equals "on" passes and greater_than 5 fails. The int state 21 equals
    // the text "21.0" because the text is converted, while the text state "21" does not equal the
    // number 21.
    const Case cases[] = {
        {R"({"type": "device", "operator": "equals", "device_id": "dev", "item_id": "light", "attribute": "is_on", "value": " True "})", true},
        {R"({"type": "device", "operator": "equals", "device_id": "dev", "item_id": "light", "attribute": "is_on", "value": "on"})", false},
        {R"({"type": "device", "operator": "greater_than", "device_id": "dev", "item_id": "light", "attribute": "brightness", "value": "39.5"})", true},
        {R"({"type": "device", "operator": "equals", "device_id": "dev", "item_id": "light", "attribute": "colour", "value": null})", true},
        {R"({"type": "device", "operator": "equals", "device_id": "dev", "item_id": "none", "attribute": "is_on", "value": null})", true},
        {R"({"type": "device", "operator": "equals", "device_id": "gone", "item_id": "i", "attribute": "a", "value": null})", true},
        {R"({"type": "device", "operator": "equals", "device_id": "gone", "item_id": "i", "attribute": "a", "value": "on"})", false},
        {R"({"type": "device", "operator": "not_equals", "device_id": "gone", "item_id": "i", "attribute": "a", "value": "on"})", true},
        {R"({"type": "device", "operator": "greater_than", "device_id": "gone", "item_id": "i", "attribute": "a", "value": 5})", false},
        {"{" + state + m_int + R"(", "operator": "equals", "value": "21.0"})", true},
        {"{" + state + m_int + R"(", "operator": "greater_than", "value": "20.5"})", true},
        {"{" + state + m_text + R"(", "operator": "equals", "value": "21"})", true},
        {"{" + state + m_text + R"(", "operator": "equals", "value": 21})", false},
        {"{" + state + R"(missing", "operator": "equals", "value": null})", true},
        {"{" + state + R"(missing", "operator": "less_than", "value": "*"})", true},
        {probe("pass"), true},
        {probe("fail"), false},
    };
    auto evaluator = make_evaluator();
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(*evaluator, {{condition(c.condition)}}), c.passes) << c.condition;
}

TEST_F(EvaluatorTest, without_a_state_store_states_and_room_properties_read_none)
{
    // The state and the binding do exist in the fixture, but this evaluator has no store to read
    // them from. The empty probe list shows that the room look-up is not even called in that case.
    auto evaluator = make_evaluator(false);
    const std::string state = R"({"type": "state", "operator": "equals", "state_id": ")" + m_int + R"(", "value": null})";
    EXPECT_TRUE(evaluate(*evaluator, {{condition(state)}}));
    EXPECT_FALSE(evaluate(*evaluator, {{condition(probe("pass"))}}));
    EXPECT_TRUE(probed().empty());
}

TEST_F(EvaluatorTest, room_properties_resolve_through_the_stored_room_bindings)
{
    m_lookup = nullptr; // the rooms' own look-up
    auto evaluator = make_evaluator();
    // A well-formed id that belongs to no room, as opposed to the malformed "not a uuid" used
    // around it.
    const std::string room = util::new_uuid_str();
    // A key that is no room property reads none without touching the database.
    EXPECT_TRUE(evaluate(*evaluator, groups(R"([[{"type": "room_property", "operator": "equals", "room_id": "not a uuid", "property_key": "noise", "value": null}]])")));
    // An unknown room reads none; a room id that is no UUID is an error.
    EXPECT_TRUE(evaluate(*evaluator, groups(R"([[{"type": "room_property", "operator": "equals", "room_id": ")" + room + R"(", "property_key": "co2", "value": null}]])")));
    // The same malformed id passed with the key "noise" above, because the key is checked first.
    // With a real key the id has to be parsed, and that fails.
    EXPECT_ANY_THROW(evaluate(*evaluator, groups(R"([[{"type": "room_property", "operator": "equals", "room_id": "not a uuid", "property_key": "co2", "value": null}]])")));
}

TEST_F(EvaluatorTest, errors_reach_the_caller)
{
    auto evaluator = make_evaluator();
    // The state holds the text "21", which has no order against the number 5.
    const std::string text_state = R"({"type": "state", "operator": "greater_than", "state_id": ")" + m_text + R"(", "value": 5})";
    EXPECT_THROW(evaluate(*evaluator, {{condition(text_state)}}), util::ValueTypeError);
    const std::string infinite = R"({"type": "state", "operator": "equals", "state_id": ")" + m_int + R"(", "value": "inf"})";
    EXPECT_THROW(evaluate(*evaluator, {{condition(infinite)}}), OverflowError);
    try {
        // Delays are handled while a group is being walked, so asking for one as a single
        // condition is refused with its type named in the message.
        core::run_sync(evaluator->evaluate_single_condition(condition(R"({"type": "delay", "seconds": 1})"), nullptr));
        ADD_FAILURE() << "a delay is no single condition";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unknown condition type: delay");
    }
}

TEST_F(EvaluatorTest, event_conditions_read_the_event_of_their_own_evaluation)
{
    auto moving = event(R"({"type": "sensor", "device_id": "d", "item_id": "i", "motion": true})");
    auto still = event(R"({"type": "sensor", "device_id": "d", "item_id": "i", "motion": false})");
    auto evaluator = make_evaluator();
    // The delay comes first, so this evaluation is suspended with its own event while a second one
    // runs on the same evaluator. If the evaluator kept the event in a shared member, the first
    // would read motion as false after the delay and fail.
    auto waiting = start(evaluator,
        groups(R"([[{"type": "delay", "seconds": 5}, {"type": "event", "operator": "equals", "event_path": "motion", "value": true}]])"),
        moving);
    // The deadline is set from the clock when the wait begins. Moving the clock before that would
    // not count towards the delay, and waiting.get() would then never return.
    ASSERT_TRUE(m_delays.wait_for_pending(1));
    // Another evaluation with another event runs to its end meanwhile.
    EXPECT_TRUE(evaluate(*evaluator,
        groups(R"([[{"type": "event", "operator": "equals", "event_path": "motion", "value": false}]])"), still));
    m_delays.advance(5s);
    EXPECT_TRUE(waiting.get());
    // Without an event every event path reads none.
    EXPECT_TRUE(evaluate(*evaluator,
        groups(R"([[{"type": "event", "operator": "equals", "event_path": "motion", "value": null}]])")));
}

TEST_F(EvaluatorTest, a_delay_waits_at_its_place_and_later_conditions_read_values_after_it)
{
    auto evaluator = make_evaluator();
    // The state starts at 21, so this condition passes only if it is read after the value has been
    // changed.
    const std::string equals_22 = R"({"type": "state", "operator": "equals", "state_id": ")" + m_int + R"(", "value": 22})";
    auto waiting = start(evaluator, groups(R"([[{"type": "delay", "seconds": 5}, )" + equals_22 + "]]"));
    ASSERT_TRUE(m_delays.wait_for_pending(1));
    // The change is made while the delay is pending. A value read at the start of the evaluation
    // would still be 21 and the result false.
    m_states->set_value(m_int, 22);
    m_delays.advance(4999ms);
    // At 4999 ms of 5000 the delay is not due. The 50 ms of real time give an evaluation woken too
    // early the chance to show itself.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    // The last millisecond brings the clock exactly to the deadline, which counts as due.
    m_delays.advance(1ms);
    EXPECT_TRUE(waiting.get());

    // A failing condition before a delay ends its group without waiting.
    auto failing = start(evaluator, groups("[[" + probe("fail") + R"(, {"type": "delay", "seconds": 5}]])"));
    // The clock is not moved here, so this call would hang if the evaluation had gone on to the
    // delay.
    EXPECT_FALSE(failing.get());
    EXPECT_EQ(m_delays.pending(), 0u);

    // A group of a delay alone passes after it; a zero delay passes at once.
    auto delay_only = start(evaluator, groups(R"([[{"type": "delay", "seconds": 2.5}]])"));
    ASSERT_TRUE(m_delays.wait_for_pending(1));
    m_delays.advance(2500ms);
    EXPECT_TRUE(delay_only.get());
    // Nothing advances the clock during this blocking call, so a zero delay has to finish by
    // itself.
    EXPECT_TRUE(evaluate(*evaluator, groups(R"([[{"type": "delay", "seconds": 0}]])")));
}

TEST_F(EvaluatorTest, cancelling_the_task_ends_a_real_delay_at_once)
{
    // No delay timer or clock is given, so the evaluator falls back on its own and the delay runs
    // in real time.
    ConditionEvaluator evaluator({.device_manager = m_devices.get(), .state_manager = m_states.get()});
    // The delay is far longer than the ten seconds allowed below, so an end within that limit can
    // only come from the cancellation or an error.
    const ConditionGroups hour_long = groups(R"([[{"type": "delay", "seconds": 3600}]])");
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    // The outcome is read on the loop, where the error lives.
    std::promise<boost::system::error_code> ended;
    auto& loop = core::get_loop();
    // A cancellation_signal is not thread-safe, so binding its slot and emitting it are both done
    // in jobs on the loop and not from the test thread.
    boost::asio::post(loop, [&] {
        boost::asio::co_spawn(loop, evaluator.evaluate_conditions(nullptr, hour_long),
            boost::asio::bind_cancellation_slot(signal->slot(), [&](std::exception_ptr error, bool) {
                // The code stays empty if the evaluation ends normally. Any exception other than a
                // system_error is recorded as a fault, so neither case can be mistaken for
                // operation_aborted.
                boost::system::error_code code;
                try {
                    if (error)
                        std::rethrow_exception(error);
                } catch (const boost::system::system_error& e) {
                    code = e.code();
                } catch (...) {
                    code = boost::asio::error::fault;
                }
                ended.set_value(code);
            }));
    });
    // Gives the evaluation time on the loop to reach its timer, so that the cancellation meets a
    // wait already under way.
    rules::testing::drain_loop(2);
    // Coroutines started by co_spawn react only to terminal cancellation unless they ask for more,
    // so a weaker type could be ignored.
    boost::asio::post(loop, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    auto future = ended.get_future();
    // Asserted because get() on a future that is not ready would block the test for good.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), boost::asio::error::operation_aborted);
}

// The now field holds local civil time, not UTC. Fields left out of the initialiser, such as the
// seconds, take their defaults.
struct TimeCase {
    util::CivilFields now;
    const char* condition;
    bool passes;
};

// The cases fix how set fields combine. Hour and minute are ordered together as a time of day, so
// 08:05 is greater than 07:30 although 5 is less than 30. The day of week is compared on its own
// and must pass as well: Friday 23:00 is not greater than day 5 at 22:00, and neither is Saturday
// 21:59, but Saturday 22:01 is. Sunday ranks above 5, so it is not counted as 0.
class TimeConditionTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeConditionTest, compares_the_local_clock)
{
    // With the offset of two hours, 07:30 in a case is 05:30 UTC on the clock. An evaluator
    // reading UTC fields would fail the rows that expect hour 7.
    const TimeCase& c = GetParam();
    // Local time is two hours ahead of UTC here: the condition reads local fields.
    FakeClock clock(util::Timestamp::from_civil(c.now, 2h).to_utc(), 2h);
    // A time condition needs only the clock, so the other sources are left out, and the direct
    // call needs no loop.
    ConditionEvaluator evaluator({.clock = &clock});
    EXPECT_EQ(evaluator.evaluate_time_condition(std::get<TimeCondition>(condition(c.condition))), c.passes);
}

// 2026-01-05 is a Monday, 2026-01-10 a Saturday.
INSTANTIATE_TEST_SUITE_P(Cases, TimeConditionTest,
    ::testing::Values(
        TimeCase{{2026, 1, 5, 7, 30}, R"({"type": "time", "operator": "equals", "hour": 7, "minute": 30})", true},
        TimeCase{{2026, 1, 5, 7, 31}, R"({"type": "time", "operator": "equals", "hour": 7, "minute": 30})", false},
        TimeCase{{2026, 1, 5, 7, 30}, R"({"type": "time", "operator": "greater_than", "hour": 7, "minute": 30})", false},
        TimeCase{{2026, 1, 5, 7, 31}, R"({"type": "time", "operator": "greater_than", "hour": 7, "minute": 30})", true},
        TimeCase{{2026, 1, 5, 23, 59}, R"({"type": "time", "operator": "greater_than", "hour": 7, "minute": 30})", true},
        TimeCase{{2026, 1, 5, 8, 5}, R"({"type": "time", "operator": "greater_than", "hour": 7, "minute": 30})", true},
        TimeCase{{2026, 1, 5, 0, 0}, R"({"type": "time", "operator": "less_than", "hour": 8})", true},
        TimeCase{{2026, 1, 5, 7, 59}, R"({"type": "time", "operator": "less_than", "hour": 8})", true},
        TimeCase{{2026, 1, 5, 8, 0}, R"({"type": "time", "operator": "less_than", "hour": 8})", false},
        TimeCase{{2026, 1, 5, 13, 0}, R"({"type": "time", "operator": "equals", "minute": 0})", true},
        TimeCase{{2026, 1, 5, 13, 1}, R"({"type": "time", "operator": "equals", "minute": 0})", false},
        TimeCase{{2026, 1, 9, 12, 0}, R"({"type": "time", "operator": "greater_than", "day_of_week": 5})", false},
        TimeCase{{2026, 1, 10, 12, 0}, R"({"type": "time", "operator": "greater_than", "day_of_week": 5})", true},
        TimeCase{{2026, 1, 11, 12, 0}, R"({"type": "time", "operator": "greater_than", "day_of_week": 5})", true},
        TimeCase{{2028, 2, 29, 12, 0}, R"({"type": "time", "operator": "equals", "day": 29, "month": 2})", true},
        TimeCase{{2028, 3, 29, 12, 0}, R"({"type": "time", "operator": "equals", "day": 29, "month": 2})", false},
        TimeCase{{2026, 1, 10, 22, 1}, R"({"type": "time", "operator": "greater_than", "hour": 22, "minute": 0, "day_of_week": 5})", true},
        TimeCase{{2026, 1, 10, 21, 59}, R"({"type": "time", "operator": "greater_than", "hour": 22, "minute": 0, "day_of_week": 5})", false},
        TimeCase{{2026, 1, 9, 23, 0}, R"({"type": "time", "operator": "greater_than", "hour": 22, "minute": 0, "day_of_week": 5})", false},
        TimeCase{{2027, 1, 9, 23, 0}, R"({"type": "time", "operator": "equals", "year": 2027})", true}));

} // namespace
} // namespace corvanta::rules
