// The states group through the page: the page's arguments are checked and
// converted, the state manager does the work on a real database, and its
// refusals come back as the codes the states page shows messages for.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/room_records.h"
#include "states/states_fixture.h"
#include "support/log_capture.h"
#include "ui/page_api.h"
#include "util/json_text.h"

namespace corvanta::ui {
namespace {

using corvanta::testing::LogCapture;
using states::StateType;

// Puts a page API on top of the states fixture, so a test can act from both ends. Edits go in as
// page calls and come back as parsed JSON, while manager(), stored() and drain_events() prepare
// states and show what a call really changed.
class StateGroupTest : public corvanta::testing::StatesTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the manager and the bus it provides are
        // handed to the page API below.
        StatesTest::SetUp();
        // The aliasing constructor joins an empty owner to the manager's address. The resulting
        // pointer counts no references, so dropping it never deletes the manager.
        PageServices services;
        // The fixture owns the manager and outlives the page API.
        services.states = state_calls(std::shared_ptr<states::StateManager>(std::shared_ptr<void>(), &manager()));
        m_api = PageApi::create(services, m_bus);
        // The capture is shared between tests, so lines left by an earlier one must go before this
        // one looks for its own.
        app_log().clear();
    }

    void TearDown() override
    {
        // The page API goes first, because it holds a plain, unowned pointer to the manager that
        // the base class looks after.
        m_api.reset();
        StatesTest::TearDown();
    }

    static LogCapture& app_log()
    {
        // Attached once, on first use, and kept for the rest of the process. Tests therefore clear
        // it instead of attaching again.
        static auto capture = LogCapture::attach("app");
        return *capture;
    }

    // Sends a call that must go through and returns its parsed answer. A refusal with success
    // false also counts as going through: reply.ok speaks of the call, not of the outcome. EXPECT
    // is used because ASSERT can't be used in a function that returns a value.
    Value call(const std::string& method, const std::vector<Value>& args)
    {
        const auto reply = m_api->call(method, args);
        EXPECT_TRUE(reply.ok) << method << ": " << reply.text;
        return util::parse_json(reply.text);
    }

    // Creates a state straight in the manager, past the page's checks. That is how the tests get
    // float states, which create_state on the page refuses, and read-only ones.
    std::string make(const std::string& name, StateType type, const Value& value, bool readonly = false)
    {
        return manager().create_state(name, type, value, "", readonly)->id;
    }

    // A refusal that carries a code and nothing else. Answers are compared as whole values, so an
    // extra key in the reply fails the test too.
    static Value code(const std::string& error_code) { return Value{{"success", false}, {"error_code", error_code}}; }

    std::shared_ptr<PageApi> m_api;
};

TEST_F(StateGroupTest, create_checks_name_type_and_bounds_in_order)
{
    // Stored as "Counter" without the blanks. It is the name that the "counter" case below runs
    // into, and the one row expected at the end.
    call("create_state", {"  Counter ", "int", 4});
    const Value type_error{{"success", false}, {"error", "Type must be bool, int, or str"}};
    struct Case {
        const char* what;
        std::vector<Value> args;
        Value expected;
    };
    // The first case breaks two rules at once, a blank name and a refused type, and the name must
    // win. A bound or default that can't be read as an integer answers state_not_found, the same
    // code as an unknown id. The clash reports the name as it was typed, "counter", not the stored
    // "Counter".
    const std::vector<Case> cases{
        {"blank name before a bad type", {"   ", "float", 1}, code("state_name_required")},
        {"missing name", {nullptr, "int", 1}, code("state_name_required")},
        {"float is made by rooms only", {"Level", "float", 1.5}, type_error},
        {"unknown type", {"Level", "list", 1}, type_error},
        {"name taken ignoring case", {"counter", "int", 1},
            Value{{"success", false}, {"error_code", "state_name_exists"}, {"params", {{"name", "counter"}}}}},
        {"crossed bounds", {"Level", "int", 4, "", 5, 3}, code("state_bounds_invalid")},
        {"bound of letters", {"Level", "int", 4, "", "abc", nullptr}, code("state_not_found")},
        {"default that is no integer", {"Level", "int", "many"}, code("state_not_found")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("create_state", c.args), c.expected) << c.what;

    // The refused calls left nothing behind, so the list still holds just the state made at the
    // start.
    const auto list = call("list_states", {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "Counter");
}

TEST_F(StateGroupTest, create_answers_the_full_record)
{
    // The default comes as the text "7" and is stored as the number 7, the group loses its blanks,
    // and an empty or blank bound means no bound.
    const auto reply = call("create_state", {"Level", "int", "7", " Heating ", "", "  "});
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const auto& state = reply["state"];
    // Keys are collected in the order they arrive, so the comparison pins their order as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "state_type", "value", "default_value", "group",
                        "readonly", "min_value", "max_value"}));
    EXPECT_EQ(state["state_type"], "int");
    EXPECT_EQ(state["value"], 7);
    EXPECT_EQ(state["group"], "Heating");
    EXPECT_EQ(state["readonly"], false);
    EXPECT_TRUE(state["min_value"].is_null());
    EXPECT_TRUE(state["max_value"].is_null());

    // The bound "0" becomes 0 and 10.9 is cut to 10. The default of 50 lies above that, so the
    // value is brought down to 10 instead of being refused. A null group becomes empty text.
    const auto bounded = call("create_state", {"Bounded", "int", 50, nullptr, "0", 10.9})["state"];
    EXPECT_EQ(bounded["min_value"], 0);
    EXPECT_EQ(bounded["max_value"], 10);
    EXPECT_EQ(bounded["value"], 10);
    EXPECT_EQ(bounded["group"], "");
}

TEST_F(StateGroupTest, set_value_converts_by_the_state_type)
{
    const auto flag = make("Flag", StateType::BOOL, false);
    const auto count = make("Count", StateType::INT, 0);
    const auto text = make("Text", StateType::STR, "x");
    const auto level = make("Level", StateType::FLOAT, 0.0);
    struct Case {
        std::string state_id;
        Value given;
        Value stored;
    };
    // Flags don't follow plain truthiness: "off" is false although it isn't empty, while unknown
    // words such as "maybe" and even blanks are true. Numbers for an int state lose their
    // fraction, so 2.9 becomes 2. For a text state null becomes empty text and true becomes
    // "True".
    const std::vector<Case> cases{
        {flag, "Yes ", true},
        {flag, "off", false},
        {flag, "maybe", true},
        {flag, "   ", true},
        {flag, "", false},
        {flag, 0, false},
        {flag, Value::array(), false},
        {count, "12", 12},
        {count, 2.9, 2},
        {count, true, 1},
        {text, nullptr, ""},
        {text, true, "True"},
        {text, 5, "5"},
        {level, "2.5", 2.5},
    };
    // The stored value is read back from the manager as well, so a reply that merely echoes the
    // converted input isn't enough.
    for (const auto& c : cases) {
        const auto reply = call("set_state_value", {c.state_id, c.given});
        EXPECT_EQ(reply["success"], true) << c.given.dump();
        EXPECT_EQ(reply["state"]["value"], c.stored) << c.given.dump();
        EXPECT_EQ(manager().get_state(c.state_id)->value, c.stored) << c.given.dump();
    }
}

TEST_F(StateGroupTest, refusals_of_the_editing_methods)
{
    const auto count = make("Count", StateType::INT, 1);
    const auto reading = make("Kitchen temperature", StateType::INT, 21, true);
    // Well formed as an id, but no state has it.
    const std::string missing = "00000000-0000-4000-8000-000000000000";
    struct Case {
        const char* method;
        std::vector<Value> args;
        Value expected;
    };
    // The rows also pin the order of checks. Setting "1.5" on the read-only state answers
    // state_not_found while 3 answers state_readonly, so the value is converted before the
    // read-only check. The text "1.5" is no integer, although the number 2.9 is accepted and cut.
    // A name clash ignores letter case and outer blanks, and reports the trimmed name.
    const std::vector<Case> cases{
        {"rename_state", {missing, "New"}, code("state_not_found")},
        {"rename_state", {reading, "New"}, code("state_readonly")},
        {"rename_state", {count, " "}, code("state_name_required")},
        {"rename_state", {count, " kitchen TEMPERATURE "},
            Value{{"success", false}, {"error_code", "state_name_exists"}, {"params", {{"name", "kitchen TEMPERATURE"}}}}},
        {"update_state_default", {missing, 1}, code("state_not_found")},
        {"update_state_default", {reading, 1}, code("state_readonly")},
        {"update_state_default", {count, "abc"}, code("state_not_found")},
        {"set_state_bounds", {missing, 1, 2}, code("state_not_found")},
        {"set_state_bounds", {reading, 1, 2}, code("state_readonly")},
        {"set_state_bounds", {count, 5, 3}, code("state_bounds_invalid")},
        {"set_state_bounds", {count, "x", 3}, code("state_not_found")},
        {"set_state_group", {missing, "g"}, code("state_not_found")},
        {"set_state_group", {reading, "g"}, code("state_readonly")},
        {"reset_state", {missing}, code("state_not_found")},
        {"reset_state", {reading}, code("state_readonly")},
        {"set_state_value", {missing, 1}, code("state_not_found")},
        {"set_state_value", {reading, 3}, code("state_readonly")},
        {"set_state_value", {reading, "1.5"}, code("state_not_found")},
        {"set_state_value", {count, "1.5"}, code("state_not_found")},
        {"increment_state", {missing}, code("state_not_found")},
        {"increment_state", {reading}, code("state_readonly")},
        {"increment_state", {count, "x"}, code("state_not_found")},
        {"delete_state", {missing}, code("state_not_found")},
        {"delete_state", {reading}, code("state_readonly")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.args), c.expected) << c.method << " " << Value(c.args).dump();

    // No refused call may change a value or a name, or publish an event. Creating the two states
    // published none either.
    EXPECT_EQ(manager().get_state(count)->value, 1);
    EXPECT_EQ(manager().get_state(reading)->value, 21);
    EXPECT_EQ(manager().get_state(reading)->name, "Kitchen temperature");
    EXPECT_TRUE(drain_events().empty());
}

TEST_F(StateGroupTest, values_of_the_wrong_kind_answer_the_failure_text)
{
    const auto count = make("Count", StateType::INT, 1);
    const auto reading = make("Reading", StateType::INT, 1, true);
    // Null and an array can't be converted to an integer at all, so the answer is a plain error
    // text without a code. The array goes to a read-only state and still gets that text, since
    // conversion comes first.
    for (const auto& [method, args] : std::vector<std::pair<std::string, std::vector<Value>>>{
             {"set_state_value", {count, nullptr}},
             {"set_state_value", {reading, Value::array()}},
             {"increment_state", {count, nullptr}},
         }) {
        // Cleared in each round, so the log line found below belongs to this call and not to the
        // one before.
        app_log().clear();
        const auto reply = call(method, args);
        EXPECT_EQ(reply["success"], false) << method;
        EXPECT_FALSE(reply.contains("error_code")) << method;
        EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty()) << reply.dump();
        EXPECT_TRUE(app_log().contains("State operation failed")) << method;
    }
    EXPECT_EQ(manager().get_state(count)->value, 1);
}

TEST_F(StateGroupTest, edits_reach_the_state_manager)
{
    const auto count = call("create_state", {"Count", "int", 5})["state"]["id"].get<std::string>();
    const auto flag = make("Flag", StateType::BOOL, true);
    // Ids are trimmed before the lookup, so this one must still find the state.
    const auto padded = "  " + count + " ";

    // A state may take its own name in other letter case; that is no clash with itself.
    EXPECT_EQ(call("rename_state", {padded, "COUNT"})["state"]["name"], "COUNT");
    // From 5, the text "3" gives 8, a missing amount counts as 1 and gives 9, and -20 gives -11.
    EXPECT_EQ(call("increment_state", {count, "3"})["state"]["value"], 8);
    EXPECT_EQ(call("increment_state", {count})["state"]["value"], 9);
    EXPECT_EQ(call("increment_state", {count, -20})["state"]["value"], -11);
    // An empty bound means none. The value -11 lies below the new minimum, so it is raised to -5
    // at once.
    const auto bounded = call("set_state_bounds", {count, -5, ""})["state"];
    EXPECT_EQ(bounded["min_value"], -5);
    EXPECT_TRUE(bounded["max_value"].is_null());
    EXPECT_EQ(bounded["value"], -5);
    // Changing the default leaves the current value alone; the reset further down is what brings
    // it to 2.
    EXPECT_EQ(call("update_state_default", {count, "2"})["state"]["default_value"], 2);
    EXPECT_EQ(call("set_state_group", {count, nullptr})["state"]["group"], "");
    EXPECT_EQ(call("set_state_group", {count, " Heating "})["state"]["group"], "Heating");
    EXPECT_EQ(call("reset_state", {count})["state"]["value"], 2);

    // A flag can't be counted up: the call succeeds but leaves it as it was, and no event for it
    // appears in the list below.
    const auto unchanged = call("increment_state", {flag, 3});
    EXPECT_EQ(unchanged["success"], true);
    EXPECT_EQ(unchanged["state"]["value"], true);

    // The state must be gone from the manager and from the database, not from just one of them.
    EXPECT_EQ(call("delete_state", {count}), Value({{"success", true}}));
    EXPECT_EQ(manager().get_state(count), nullptr);
    EXPECT_FALSE(stored(count).has_value());

    std::vector<Value> values;
    for (const auto& event : drain_events())
        values.push_back(event.value);
    // One event for each change of value: three increments, the raise to the new minimum, and the
    // reset. Renaming, the new default, the group changes and the delete add none.
    EXPECT_EQ(values, (std::vector<Value>{8, 9, -11, -5, 2}));
}

TEST_F(StateGroupTest, listing_marks_states_that_back_a_room_property)
{
    // With no states the answer is an empty array, not null.
    EXPECT_EQ(call("list_states", {}), Value::array());

    const auto plain = make("Plain", StateType::STR, "a");
    const auto reading = make("Kitchen temperature", StateType::FLOAT, 21.5, true);
    data::Room room;
    room.name = "Kitchen";
    room.save();
    // This row ties the room's property to the state. Just the state it points to is listed with
    // room set to true.
    data::RoomPropertyState link;
    link.room_id = room.id;
    link.property_key = "temperature";
    link.state_id = reading;
    link.save();

    const auto list = call("list_states", {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], plain);
    EXPECT_EQ(list[0]["room"], false);
    EXPECT_EQ(list[1]["id"], reading);
    EXPECT_EQ(list[1]["room"], true);
    EXPECT_EQ(list[1]["readonly"], true);
    EXPECT_EQ(list[1]["value"], 21.5);
}

} // namespace
} // namespace corvanta::ui
