/*
 * Runs the state manager through its public calls and compares what an edit leaves behind: the
 * record returned or looked up, the stored row, the events drained from the bus and, in places,
 * the log. Edits that change a value must agree in record and row and announce one event; refused
 * edits must leave them as they were. Tests create their states through helpers that empty the
 * event queue, perform the edit, then drain again to count what it announced. Rows meant to be
 * loaded are seeded before the first call to the manager. The last tests cover edits grouped in
 * one transaction.
 */
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Exception.h>

#include "data/database.h"
#include "data/state_record.h"
#include "states/state_manager.h"
#include "states/states_fixture.h"

namespace corvanta::states {
namespace {

using testing::StatesTest;
using util::Value;
using Bound = std::optional<std::int64_t>;

// Both makers drain the bus before they return, so events counted afterwards belong to the test's
// own edits. Draining also discards events still pending from earlier edits, so call them before
// the edit whose events matter.
class StateManagerTest : public StatesTest {
protected:
    StatePtr make_int(const std::string& name, Value value, Bound min, Bound max)
    {
        // The default is none here, and none stays none on creation, so only the current value
        // comes from the argument. It passes through set_value and is therefore converted and
        // clamped like any other write.
        auto state = manager().create_state(name, StateType::INT, Value(), "", false, min, max);
        manager().set_value(state->id, value);
        drain_events();
        // Looks the record up again after the write, so a test can later compare against it to
        // show that a refused edit left the map's record in place.
        return manager().get_state(state->id);
    }
    StatePtr make(const std::string& name, StateType type, Value value)
    {
        auto state = manager().create_state(name, type, value);
        drain_events();
        return state;
    }
    // The stored value, or null for a NULL column.
    Value stored_value(const std::string& id) { return stored(id)->value.value_or(Value()); }
};

// --- creation ---------------------------------------------------------------

TEST_F(StateManagerTest, create_converts_clamps_drops_bounds_and_trims_groups)
{
    struct Case {
        const char* label;
        StateType type;
        Value default_value;
        const char* group;
        Bound min, max;
        Value expected;
        Bound expected_min, expected_max;
        const char* expected_group;
    };
    // Conversion, clamping and bounds apply to INT alone. With bounds 0 to 5, both 7 and the text
    // "7" become 5; -5.9 has no bounds and truncates toward zero to -5. STR keeps the number 12 as
    // a number and FLOAT keeps the text "1.5", and both lose their bounds. None is not pulled up
    // to the minimum. Group trimming covers Unicode blanks such as the no-break space, and a group
    // of blanks becomes empty.
    const Case cases[] = {
        {"int over max", StateType::INT, 7, "", 0, 5, 5, 0, 5, ""},
        {"int text", StateType::INT, "7", "", 0, 5, 5, 0, 5, ""},
        {"int float truncates", StateType::INT, -5.9, "", std::nullopt, std::nullopt, -5, std::nullopt, std::nullopt, ""},
        {"int none stays none", StateType::INT, Value(), "", 0, 5, Value(), 0, 5, ""},
        {"int equal bounds", StateType::INT, 1, "", 3, 3, 3, 3, 3, ""},
        {"bool drops bounds", StateType::BOOL, true, "", 0, 5, true, std::nullopt, std::nullopt, ""},
        {"str unconverted", StateType::STR, 12, "  Living room \t", 0, 5, 12, std::nullopt, std::nullopt,
            "Living room"},
        {"float unconverted", StateType::FLOAT, "1.5", "   ", std::nullopt, std::nullopt, "1.5", std::nullopt,
            std::nullopt, ""},
        {"unicode blanks trimmed", StateType::STR, "", "\u00a0Upstairs\u3000", std::nullopt, std::nullopt, "",
            std::nullopt, std::nullopt, "Upstairs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the state's name, so labels must differ by more than case or the
        // creation is refused.
        auto state = manager().create_state(c.label, c.type, c.default_value, c.group, false, c.min, c.max);
        EXPECT_EQ(state->value, c.expected);
        // The given default becomes both the default and the first value, already converted and
        // clamped.
        EXPECT_EQ(state->default_value, c.expected);
        EXPECT_EQ(state->min_value, c.expected_min);
        EXPECT_EQ(state->max_value, c.expected_max);
        EXPECT_EQ(state->group, c.expected_group);
        EXPECT_EQ(manager().get_state(state->id), state);
        auto row = stored(state->id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->name, c.label);
        EXPECT_EQ(row->state_type, to_string(c.type));
        // A none value is held as a NULL column, which reads back as an empty optional; value_or
        // turns it into none for the comparison.
        EXPECT_EQ(row->value.value_or(Value()), c.expected);
        EXPECT_EQ(row->min_value, c.expected_min);
        EXPECT_EQ(row->group, c.expected_group);
    }
    EXPECT_TRUE(drain_events().empty()); // creating is no value change
    EXPECT_TRUE(log().contains("Created state 'int over max' (state_type=int)"));
}

// Two kinds of failure meet here: crossed bounds are refused with a message, while a default that
// cannot become an integer raises the conversion's own exception. The text "5.5" is an error even
// though the number -5.9 is accepted and truncated. Both must happen before a row or a map entry
// exists.
TEST_F(StateManagerTest, create_refuses_crossed_bounds_and_bad_defaults_storing_nothing)
{
    EXPECT_EQ(refusal([&] { manager().create_state("Level", StateType::INT, 1, "", false, 10, 5); }),
        "Minimum cannot be greater than maximum");
    EXPECT_THROW(manager().create_state("Level", StateType::INT, "5.5"), util::ValueError);
    EXPECT_THROW(manager().create_state("Level", StateType::INT, Value::array({1})), util::ValueTypeError);
    EXPECT_EQ(stored_count(), 0);
    EXPECT_TRUE(manager().list_states().empty());
}

TEST_F(StateManagerTest, names_are_unique_ignoring_case_but_not_blanks)
{
    auto lamp = make("Lamp", StateType::BOOL, false);
    for (const char* name : {"lamp", "LAMP", "Lamp"})
        EXPECT_EQ(refusal([&] { manager().create_state(name, StateType::BOOL, false); }),
            std::string("A state named '") + name + "' already exists");
    // Blanks count as part of a name, so this becomes a second state beside "Lamp". The lookup
    // further down uses two trailing blanks and so matches neither.
    EXPECT_NO_THROW(manager().create_state("Lamp ", StateType::BOOL, false));

    // Names are compared by full case folding, where "ß" equals "ss". Plain lower-casing would let
    // "STRASSE" in as a second state.
    make("Straße", StateType::STR, "");
    EXPECT_EQ(refusal([&] { manager().create_state("STRASSE", StateType::STR, ""); }),
        "A state named 'STRASSE' already exists");
    EXPECT_EQ(manager().get_state_by_name("strasse")->name, "Straße");
    EXPECT_EQ(manager().get_state_by_name("LAMP"), manager().get_state(lamp->id));
    EXPECT_EQ(manager().get_state_by_name("Lamp  "), nullptr);

    auto other = make("Fan", StateType::BOOL, false);
    // A state may take its own name in another case, so the uniqueness check has to leave out the
    // state being renamed. Another state asking for the same name is still refused.
    EXPECT_EQ(manager().rename_state(lamp->id, "lamp")->name, "lamp");
    EXPECT_EQ(refusal([&] { manager().rename_state(other->id, "LAMP"); }), "A state named 'LAMP' already exists");
    EXPECT_EQ(stored(lamp->id)->name, "lamp");
    EXPECT_EQ(stored(other->id)->name, "Fan");
}

// --- refusals ---------------------------------------------------------------

struct Operation {
    const char* name;
    std::function<void(StateManager&, const std::string&)> call;
};

// The edits that take a state id, shared by the two refusal tests below. A new edit of this kind
// needs an entry here to be covered by both. The arguments are acceptable in themselves, so the
// refusal comes from the id or the read-only flag.
const std::vector<Operation>& edits()
{
    static const std::vector<Operation> operations = {
        {"rename_state", [](StateManager& m, const std::string& id) { m.rename_state(id, "New name"); }},
        {"update_default", [](StateManager& m, const std::string& id) { m.update_default(id, 1); }},
        {"set_bounds", [](StateManager& m, const std::string& id) { m.set_bounds(id, 0, 1); }},
        {"set_group", [](StateManager& m, const std::string& id) { m.set_group(id, "G"); }},
        {"delete_state", [](StateManager& m, const std::string& id) { m.delete_state(id); }},
        {"set_value", [](StateManager& m, const std::string& id) { m.set_value(id, 1); }},
        {"reset_state", [](StateManager& m, const std::string& id) { m.reset_state(id); }},
        {"toggle", [](StateManager& m, const std::string& id) { m.toggle(id); }},
        {"increment", [](StateManager& m, const std::string& id) { m.increment(id); }},
    };
    return operations;
}

TEST_F(StateManagerTest, every_edit_of_an_unknown_id_is_refused_with_the_id)
{
    const std::string id = "0b5c3a7e-1111-4222-8333-944455556666";
    for (const auto& op : edits())
        EXPECT_EQ(refusal([&] { op.call(manager(), id); }), "State " + id + " not found") << op.name;
    // None of the refused edits may have created a record under the id.
    EXPECT_EQ(manager().get_state(id), nullptr);
}

TEST_F(StateManagerTest, every_edit_of_a_read_only_state_is_refused_with_its_id)
{
    // The state is an INT, so toggle does not fit its type. It must still be refused as read-only,
    // which means that check comes before the one that merely warns about a wrong type and
    // returns.
    auto state = manager().create_state("Reading", StateType::INT, 4, "Rooms", true);
    for (const auto& op : edits()) {
        EXPECT_EQ(refusal([&] { op.call(manager(), state->id); }), "State " + state->id + " is read-only") << op.name;
        // The helper above yields the message alone, so the edit runs a second time to look at the
        // reason carried by the exception.
        try {
            op.call(manager(), state->id);
        } catch (const StateError& error) {
            EXPECT_EQ(error.reason(), StateError::Reason::READ_ONLY);
        }
    }
    EXPECT_EQ(manager().get_state(state->id), state);
    EXPECT_EQ(stored_value(state->id), 4);
    EXPECT_TRUE(drain_events().empty());

    // The flag lets a caller write a value to a read-only state. Such a write is otherwise
    // ordinary: it is stored and announced once.
    auto written = manager().set_value(state->id, 9, 0, /*allow_readonly=*/true);
    EXPECT_EQ(written->value, 9);
    EXPECT_EQ(stored_value(state->id), 9);
    ASSERT_EQ(drain_events().size(), 1u);
}

// --- write-through and events -------------------------------------------------

TEST_F(StateManagerTest, int_values_are_converted_and_clamped_before_the_write)
{
    struct Case {
        const char* label;
        Value input;
        Value expected;
    };
    // Conversion comes first and clamping second. With bounds 0 to 10, "12" parses to 12 and is
    // cut to 10, while -5.9 truncates to -5 and is raised to 0. None skips both steps, although
    // the state has a minimum.
    const Case cases[] = {
        {"float truncates", 3.9, 3},
        {"text parses, then clamps", "12", 10},
        {"text with blanks", " 7 ", 7},
        {"negative float clamps", -5.9, 0},
        {"bool", true, 1},
        {"none stays none", Value(), Value()},
    };
    auto state = make_int("Level", 5, 0, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto written = manager().set_value(state->id, c.input);
        EXPECT_EQ(written->value, c.expected);
        EXPECT_EQ(stored_value(state->id), c.expected);
        auto events = drain_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].state_id, state->id);
        // The event carries the converted and clamped value, not the caller's input, so
        // subscribers see what was stored.
        EXPECT_EQ(events[0].value, c.expected);
        EXPECT_EQ(events[0].chain_depth, 0);
    }
}

// Conversion has to fail before the row, the map or the bus is touched. Text that is no whole
// number, the empty text included, is a value error; an object is a type error. Changing the
// default follows the same conversion.
TEST_F(StateManagerTest, failed_conversions_leave_the_old_value_unwritten_and_unannounced)
{
    auto state = make_int("Level", 5, 0, 10);
    EXPECT_THROW(manager().set_value(state->id, "5.5"), util::ValueError);
    EXPECT_THROW(manager().set_value(state->id, "abc"), util::ValueError);
    EXPECT_THROW(manager().set_value(state->id, ""), util::ValueError);
    EXPECT_THROW(manager().set_value(state->id, Value::object({{"a", 1}})), util::ValueTypeError);
    EXPECT_THROW(manager().update_default(state->id, "x"), util::ValueError);
    EXPECT_EQ(manager().get_state(state->id), state);
    EXPECT_EQ(stored_value(state->id), 5);
    EXPECT_TRUE(drain_events().empty());
}

TEST_F(StateManagerTest, every_value_change_is_stored_then_announced_exactly_once)
{
    auto flag = make("Flag", StateType::BOOL, Value());
    auto text = make("Text", StateType::STR, "a");
    auto counter = make_int("Counter", 8, 0, 10);
    auto resettable = manager().create_state("Resettable", StateType::INT, 3);
    drain_events();

    // The edit is held as a callable so that it runs inside the loop, after the previous case's
    // event has been drained. The depth is the chain depth the event must pass on, 0 when the call
    // gives none.
    struct Case {
        const char* label;
        std::function<StatePtr()> call;
        std::string id;
        Value expected;
        std::int64_t depth;
    };
    // Order matters, since cases build on the values left by earlier ones. The counter starts at 8
    // with bounds 0 to 10: adding 5 gives 13, cut to 10; taking 15 gives -5, raised to 0; the
    // plain increment then gives 1. The flag goes from none to true, is set to "yes", which a BOOL
    // keeps as text, and toggles from there to false. Writing an unchanged value still announces
    // an event.
    const std::vector<Case> cases = {
        {"toggle of none", [&] { return manager().toggle(flag->id, 2); }, flag->id, true, 2},
        {"bool keeps text", [&] { return manager().set_value(flag->id, "yes"); }, flag->id, "yes", 0},
        {"toggle of text", [&] { return manager().toggle(flag->id); }, flag->id, false, 0},
        {"same value again", [&] { return manager().set_value(text->id, "a", 1); }, text->id, "a", 1},
        {"increment overshoots", [&] { return manager().increment(counter->id, 5, 3); }, counter->id, 10, 3},
        {"decrement undershoots", [&] { return manager().increment(counter->id, -15); }, counter->id, 0, 0},
        {"increment of zero", [&] { return manager().increment(counter->id); }, counter->id, 1, 0},
        {"set then reset", [&] { manager().set_value(resettable->id, 7); drain_events();
                                 // The preparing write announces an event of its own, drained
                                 // inside the call so that the loop counts just the one from the
                                 // reset.
                                 return manager().reset_state(resettable->id); }, resettable->id, 3, 0},
        {"reset when already default", [&] { return manager().reset_state(resettable->id); }, resettable->id, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto written = c.call();
        EXPECT_EQ(written->value, c.expected);
        // The record an edit returns must be the one the map now holds.
        EXPECT_EQ(manager().get_state(c.id), written);
        EXPECT_EQ(stored_value(c.id), c.expected);
        auto events = drain_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].state_id, c.id);
        EXPECT_EQ(events[0].value, c.expected);
        EXPECT_EQ(events[0].chain_depth, c.depth);
    }
}

TEST_F(StateManagerTest, increment_of_a_none_int_starts_from_zero)
{
    // None counts as zero, so the first increment gives 1 instead of failing. The second state has
    // a lower bound only: 2 minus 5 is -3, which is raised to 0.
    auto state = make_int("Empty", Value(), std::nullopt, std::nullopt);
    auto low = make_int("Low", 2, 0, std::nullopt);
    EXPECT_EQ(manager().increment(state->id)->value, 1);
    EXPECT_EQ(manager().increment(low->id, -5)->value, 0);
    EXPECT_EQ(drain_events().size(), 2u);
}

TEST_F(StateManagerTest, edits_that_are_no_value_change_are_stored_but_not_announced)
{
    auto state = make_int("Level", 5, 0, 10);
    manager().rename_state(state->id, "Height");
    manager().set_group(state->id, "  Upstairs ");
    manager().update_default(state->id, 20);
    manager().set_bounds(state->id, 0, 8); // value stays inside
    // The row is read after all four edits and before the deletion, which must also pass without
    // an event.
    auto row = stored(state->id);
    EXPECT_EQ(row->name, "Height");
    EXPECT_EQ(row->group, "Upstairs");
    EXPECT_EQ(*row->default_value, 8); // 10, then clamped again by the new bounds
    EXPECT_EQ(*row->value, 5);
    EXPECT_EQ(row->max_value, Bound(8));
    manager().delete_state(state->id);
    EXPECT_FALSE(stored(state->id));
    EXPECT_EQ(manager().get_state(state->id), nullptr);
    EXPECT_TRUE(drain_events().empty());
}

// A new default obeys the bounds, so 20 becomes 10, but the current value of 4 stays as it is
// until a reset or another write.
TEST_F(StateManagerTest, update_default_clamps_to_the_state_bounds_and_keeps_the_value)
{
    auto state = make_int("Level", 4, 0, 10);
    auto updated = manager().update_default(state->id, 20);
    EXPECT_EQ(updated->default_value, 10);
    EXPECT_EQ(updated->value, 4);
    EXPECT_EQ(*stored(state->id)->default_value, 10);
}

TEST_F(StateManagerTest, set_bounds_announces_only_a_moved_int_value)
{
    auto level = manager().create_state("Level", StateType::INT, 15);
    // Moves the value away from the default, so that the new maximum of 10 has to cut two
    // different numbers, 12 and 15. One event is expected, for the value; the clamped default adds
    // none.
    manager().set_value(level->id, 12);
    drain_events();
    auto bounded = manager().set_bounds(level->id, std::nullopt, 10);
    EXPECT_EQ(bounded->value, 10);
    EXPECT_EQ(bounded->default_value, 10);
    EXPECT_EQ(*stored(level->id)->value, 10);
    auto events = drain_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, 10);
    EXPECT_EQ(events[0].chain_depth, 0);

    // The refusal must come before any change, so the map still holds the record from the previous
    // call.
    EXPECT_EQ(refusal([&] { manager().set_bounds(level->id, 6, 5); }), "Minimum cannot be greater than maximum");
    EXPECT_EQ(manager().get_state(level->id), bounded);

    // Setting bounds on a state that is not an INT is accepted but leaves it without any, as
    // creation does.
    auto text = make("Text", StateType::STR, "x");
    auto unbounded = manager().set_bounds(text->id, 0, 5);
    EXPECT_FALSE(unbounded->min_value);
    EXPECT_FALSE(unbounded->max_value);
    EXPECT_TRUE(drain_events().empty());
}

// Unlike a read-only state, a state of the wrong type does not raise an error: the call logs a
// warning and returns the current record, with no write and no event.
TEST_F(StateManagerTest, wrong_types_for_toggle_and_increment_warn_and_change_nothing)
{
    auto number = make_int("Number", 3, std::nullopt, std::nullopt);
    auto text = make("Text", StateType::STR, "a");
    EXPECT_EQ(manager().toggle(number->id), number);
    EXPECT_EQ(manager().increment(text->id), text);
    EXPECT_TRUE(log().contains("toggle called on non-bool state 'Number', ignoring"));
    EXPECT_TRUE(log().contains("increment called on non-int state 'Text', ignoring"));
    EXPECT_EQ(stored_value(number->id), 3);
    EXPECT_TRUE(drain_events().empty());
}

TEST_F(StateManagerTest, changes_at_the_chain_depth_limit_are_stored_but_not_announced)
{
    auto state = make("Chain", StateType::STR, "");
    // One below the limit is the deepest change that is still announced; with a limit of 5 that is
    // depth 4.
    manager().set_value(state->id, "four", MAX_STATE_CHAIN_DEPTH - 1);
    auto events = drain_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].chain_depth, 4);

    // Covers the limit itself and a depth beyond it, 5 and 8, so the check has to be "at or above"
    // and not "equal". The value is stored and the map updated in both cases; the event alone is
    // dropped.
    for (std::int64_t depth : {MAX_STATE_CHAIN_DEPTH, MAX_STATE_CHAIN_DEPTH + 3}) {
        // Clears the log so that the message found below comes from this depth and not from the
        // one before.
        log().clear();
        auto written = manager().set_value(state->id, "deep " + std::to_string(depth), depth);
        EXPECT_EQ(manager().get_state(state->id), written);
        EXPECT_EQ(stored_value(state->id), "deep " + std::to_string(depth));
        EXPECT_TRUE(log().contains("State chain depth limit (5) reached for state " + state->id +
            ", dropping StateChangedEvent to prevent infinite loop"));
    }
    auto flag = make("Flag", StateType::BOOL, false);
    // Toggling goes through the same limit as setting a value.
    manager().toggle(flag->id, 5);
    EXPECT_EQ(stored_value(flag->id), true);
    EXPECT_TRUE(drain_events().empty());
}

TEST_F(StateManagerTest, a_refused_database_write_keeps_the_map_and_announces_nothing)
{
    // The seeding must come before the first use of the manager, which reads the rows when it
    // loads. "percent" is no known state type, so the map lacks "Ghost" and the manager's own name
    // check lets the name pass. The refusal then comes from the database, late enough to show that
    // the map changes only after a successful write.
    seed_row("Ghost", "percent"); // skipped at loading; its name stays taken in the store
    auto kept = make("Kept", StateType::STR, "v");
    const auto count = manager().list_states().size();

    EXPECT_THROW(manager().create_state("Ghost", StateType::STR, ""), SQLite::Exception);
    EXPECT_THROW(manager().rename_state(kept->id, "Ghost"), SQLite::Exception);
    EXPECT_EQ(manager().list_states().size(), count);
    EXPECT_EQ(manager().get_state(kept->id), kept);
    EXPECT_EQ(manager().get_state_by_name("ghost"), nullptr);
    EXPECT_TRUE(drain_events().empty());
}

// --- loading and order ----------------------------------------------------------

TEST_F(StateManagerTest, loads_stored_states_in_database_order_and_appends_new_ones)
{
    seed_row("One", "bool", true);
    seed_row("Two", "int", 2);
    seed_row("Three", "str", "3");
    // The expected order is read from the database instead of assumed to be the order of seeding.
    std::vector<std::string> expected;
    for (const auto& row : data::State::all())
        expected.push_back(row.name);

    EXPECT_EQ(manager().list_states().size(), 3u);
    EXPECT_TRUE(log().contains("Loaded 3 states"));
    manager().create_state("Four", StateType::FLOAT, 4.0);
    expected.push_back("Four");
    // Renames whichever state came second. A rename must keep its place in the list, while the new
    // state goes to the end.
    manager().rename_state(manager().get_state_by_name(expected[1])->id, "Second");
    expected[1] = "Second";

    std::vector<std::string> names;
    for (const auto& state : manager().list_states())
        names.push_back(state->name);
    EXPECT_EQ(names, expected);
}

TEST_F(StateManagerTest, edit_map_inserts_and_removes_records_directly)
{
    auto a = make("A", StateType::STR, "a");
    auto b = make("B", StateType::STR, "b");
    // This record is built by hand and put into the map without a creation call, so nothing here
    // converts its value or checks its name.
    auto imported = share(State{.name = "Imported", .state_type = StateType::BOOL, .value = true,
        .default_value = false});
    // Erasing reports whether the record was there, so the second attempt returns false. Lookups
    // through the edit already see its own changes. Afterwards the new record stands behind the
    // remaining one, and the lookup by name finds it too.
    manager().edit_map([&](StateMapEdit& map) {
        EXPECT_TRUE(map.erase(a->id));
        EXPECT_FALSE(map.erase(a->id));
        map.put(imported);
        EXPECT_EQ(map.find(imported->id), imported);
    });
    const auto list = manager().list_states();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], b);
    EXPECT_EQ(list[1], imported);
    EXPECT_EQ(manager().get_state_by_name("IMPORTED"), imported);
    EXPECT_EQ(manager().get_state(a->id), nullptr);
}

TEST_F(StateManagerTest, edit_map_changes_the_map_only_when_its_transaction_commits)
{
    auto lamp = make("Lamp", StateType::BOOL, false);
    const auto before = manager().list_states();
    log().clear();

    // The exception leaves the callback after a creation and a removal, passes on to the caller,
    // and undoes both: rows are rolled back and the staged map is dropped.
    EXPECT_THROW(manager().edit_map([&](StateMapEdit& map) {
        auto staged = map.create_state("Staged", StateType::STR, "s");
        EXPECT_EQ(map.find(staged->id), staged);
        EXPECT_EQ(manager().get_state(staged->id), nullptr); // staged: not yet in the map
        EXPECT_TRUE(map.erase(lamp->id));
        // The map entry and the row are removed by separate calls, so an edit that deletes a state
        // has to make both.
        data::State::remove(lamp->id);
        throw std::runtime_error("edit failed");
    }), std::runtime_error);
    EXPECT_EQ(manager().list_states(), before);
    EXPECT_EQ(stored_count(), 1);
    EXPECT_TRUE(stored(lamp->id));
    // The creation is logged once the edit commits, so a failed edit leaves no message about a
    // state that does not exist.
    EXPECT_FALSE(log().contains("Created state 'Staged'"));

    StatePtr created;
    manager().edit_map([&](StateMapEdit& map) {
        EXPECT_TRUE(map.erase(lamp->id));
        data::State::remove(lamp->id);
        // Names are judged as the edit leaves the records: "Lamp" is free, "LAMP" then taken.
        created = map.create_state("LAMP", StateType::INT, 3, "", false, 0, 2);
        // The refusal is caught inside the callback, so the edit goes on and commits the state
        // created just before it. That state's 3 was clamped to its maximum of 2.
        EXPECT_EQ(refusal([&] { map.create_state("lamp", StateType::BOOL, false); }),
            "A state named 'lamp' already exists");
    });
    EXPECT_EQ(created->value, 2);
    const auto after = manager().list_states();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], created);
    EXPECT_EQ(stored_count(), 1);
    EXPECT_TRUE(log().contains("Created state 'LAMP' (state_type=int)"));
    EXPECT_TRUE(drain_events().empty());
}

// Map and rows stay in step because the map changes on commit. Within a transaction opened
// outside, the rows could still be rolled back after the edit had finished, so the call is
// rejected at once, even for an edit that does nothing or creates a single state.
TEST_F(StateManagerTest, edits_of_several_states_refuse_to_run_inside_an_open_transaction)
{
    // Builds the manager first, so that its loading does not take place inside the transaction
    // opened next.
    manager();
    data::Transaction outer;
    EXPECT_THROW(manager().edit_map([](StateMapEdit&) {}), std::logic_error);
    EXPECT_THROW(manager().create_state("Inside", StateType::BOOL, false), std::logic_error);
}

} // namespace
} // namespace corvanta::states
