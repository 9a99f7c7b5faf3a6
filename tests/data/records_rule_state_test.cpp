/*
 * Saves rules and states through their record classes, reads them back and compares what returns,
 * turning to raw SQL where the stored form itself is in question. Tests that depend on time move
 * m_clock by hand, so timestamps can be compared for equality. The rule tests build on make_rule,
 * which gives an unsaved rule that save accepts, and names reduces query results to an ordered
 * list. The later tests cover states and the room links that point at them. Names must differ
 * within a test because the store refuses duplicates.
 */
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/data_fixture.h"
#include "data/database.h"
#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/schema.h"
#include "data/state_record.h"
#include "support/fake_clock.h"
#include "util/unicode.h"
#include "util/uuid.h"

using namespace corvanta;
using corvanta::testing::FakeClock;
using corvanta::testing::MigratedDatabaseTest;

namespace {

class RuleStateRecordsTest : public MigratedDatabaseTest {
protected:
    // Returns an unsaved rule with the least that save accepts: a name, events and actions. The
    // caller must pass a name not yet stored, or the later save throws.
    static data::Rule make_rule(const std::string& name)
    {
        data::Rule rule;
        rule.name = name;
        rule.events = util::Value::array({{{"type", "time"}}});
        // An empty array counts as present; it is an unset optional that save refuses, as
        // rule_without_events_or_actions_is_refused shows.
        rule.actions = util::Value::array();
        return rule;
    }

    // Keeps the order of the input, so comparing the result with a list checks the sort order as
    // well as the selection.
    static std::vector<std::string> names(const std::vector<data::Rule>& rules)
    {
        std::vector<std::string> out;
        for (const auto& rule : rules)
            out.push_back(rule.name);
        return out;
    }

    // The table name is pasted into the SQL because SQLite cannot bind an identifier as a
    // parameter. Pass literal table names here, not input.
    static std::int64_t count(const std::string& table)
    {
        return data::connection().execAndGet("SELECT COUNT(*) FROM \"" + table + "\"").getInt64();
    }

};

TEST_F(RuleStateRecordsTest, new_rule_round_trips_with_its_defaults)
{
    auto rule = make_rule("Morning");
    rule.description = "lights on";
    rule.save();

    auto loaded = data::Rule::find(rule.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "Morning");
    EXPECT_EQ(loaded->description, "lights on");
    EXPECT_EQ(loaded->group, "");
    EXPECT_TRUE(loaded->is_enabled);
    EXPECT_EQ(loaded->rule_version, "0.0.30");
    // events is optional and has to be dereferenced, while conditions is a plain value that starts
    // as an empty array.
    EXPECT_EQ(*loaded->events, rule.events);
    EXPECT_EQ(loaded->conditions, util::Value::array());
    EXPECT_FALSE(loaded->last_executed);
    EXPECT_EQ(loaded->execution_count, 0);
    // Exact equality holds because the clock has not been advanced since the save.
    EXPECT_EQ(loaded->created_at, m_clock.utc_now());
    EXPECT_EQ(loaded->str(), "Morning");

    // The key is stored as 32 lower-case hex digits and handed out hyphenated.
    EXPECT_EQ(data::connection().execAndGet("SELECT id FROM baseapp_rule").getString(), util::Uuid::parse(rule.id).hex());
    // 32 hex digits plus 4 hyphens give 36 characters.
    EXPECT_EQ(loaded->id.size(), 36u);
}

TEST_F(RuleStateRecordsTest, rule_without_events_or_actions_is_refused)
{
    // The two rules lack one document each and carry different names, so a clash of names cannot
    // be what refuses the second one.
    auto no_events = make_rule("a");
    no_events.events.reset();
    auto no_actions = make_rule("b");
    no_actions.actions.reset();
    for (auto* rule : {&no_events, &no_actions}) {
        // A try block replaces EXPECT_THROW because the exception object is needed:
        // is_constraint_error must recognise it as a constraint failure, not just as any error.
        try {
            rule->save();
            ADD_FAILURE() << "saved " << rule->name;
        } catch (const std::exception& error) {
            EXPECT_TRUE(data::is_constraint_error(error)) << error.what();
        }
    }
    EXPECT_EQ(count("baseapp_rule"), 0);
}

TEST_F(RuleStateRecordsTest, saving_an_unloaded_copy_keeps_the_creation_time)
{
    auto rule = make_rule("r");
    rule.save();
    const auto created = *rule.created_at;
    // With the clock an hour ahead, a save that stamped the present time would give a value
    // different from created.
    m_clock.advance(std::chrono::hours(1));

    auto copy = make_rule("renamed");
    // Taking over the id makes this save an update of the existing row, although the copy was
    // never loaded and has no created_at of its own.
    copy.id = rule.id;
    copy.save();

    // The save also puts the stored creation time into the copy in memory, so the object and its
    // row agree.
    EXPECT_EQ(copy.created_at, created);
    EXPECT_EQ(data::Rule::find(rule.id)->created_at, created);
    EXPECT_EQ(data::Rule::find(rule.id)->name, "renamed");
}

TEST_F(RuleStateRecordsTest, save_with_fields_writes_only_those_columns)
{
    auto rule = make_rule("r");
    rule.save();
    rule.name = "not written";
    rule.execution_count = 5;
    rule.last_executed = m_clock.utc_now();
    // name was changed in memory but is not listed here, so the row keeps "r" while the two listed
    // columns change.
    rule.save({"execution_count", "last_executed"});

    auto loaded = data::Rule::find(rule.id);
    EXPECT_EQ(loaded->name, "r");
    EXPECT_EQ(loaded->execution_count, 5);
    EXPECT_EQ(loaded->last_executed, m_clock.utc_now());

    // An unknown field name is a caller's mistake and throws invalid_argument, unlike a missing
    // row below.
    EXPECT_THROW(rule.save({"no_such_field"}), std::invalid_argument);
    auto unsaved = make_rule("x");
    // A save with a field list updates and does not insert: with no row for this id it throws
    // instead of creating a partial one.
    EXPECT_THROW(unsaved.save({"name"}), data::RowNotFoundError);
}

TEST_F(RuleStateRecordsTest, rule_names_are_unique_and_compared_exactly)
{
    auto first = make_rule("Alarm");
    first.save();
    EXPECT_THROW(make_rule("Alarm").save(), std::exception);
    make_rule("ALARM").save(); // letter case counts in the store

    struct Case {
        std::string name;
        bool exclude_own;
        bool expected;
    };
    // The store holds "Alarm" and "ALARM". With the first rule's id left out, "Alarm" has no exact
    // match because "ALARM" differs in case. "alarm" matches neither row, and the trailing space
    // in "Alarm " counts too.
    for (const auto& c : std::vector<Case>{{"Alarm", false, true}, {"Alarm", true, false}, {"alarm", false, false},
             {"Alarm ", false, false}}) {
        // The view points into first.id, which outlives the loop, so no copy is needed.
        auto exclude = c.exclude_own ? std::optional<std::string_view>(first.id) : std::nullopt;
        EXPECT_EQ(data::Rule::name_exists(c.name, exclude), c.expected) << c.name;
    }
}

TEST_F(RuleStateRecordsTest, lookups_by_id_accept_any_uuid_form_and_refuse_other_text)
{
    auto rule = make_rule("r");
    rule.save();
    const auto uuid = util::Uuid::parse(rule.id);
    std::string upper = rule.id;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Hyphenated, bare hex, upper-case and braced forms must lead to the same row, though the key
    // is stored in one form.
    for (const auto& form : {rule.id, uuid.hex(), upper, "{" + rule.id + "}"})
        EXPECT_TRUE(data::Rule::find(form)) << form;
    // Text that is no UUID throws instead of counting as not found; the last entry is a valid id
    // with a 37th character.
    for (const std::string& bad : std::vector<std::string>{"", "not-a-uuid", rule.id + "0"})
        EXPECT_THROW(data::Rule::find(bad), util::UuidError) << bad;
    // A well-formed id without a row gives an empty result, so callers can tell an absent rule
    // from malformed input.
    EXPECT_FALSE(data::Rule::find(util::new_uuid_str()));
}

TEST_F(RuleStateRecordsTest, orderings_and_enabled_filter)
{
    for (const auto* name : {"b", "C", "a"}) {
        auto rule = make_rule(name);
        rule.is_enabled = std::string(name) != "C";
        rule.save();
        // One second between saves gives the rules distinct creation times; without it the two
        // creation orders would have ties.
        m_clock.advance(std::chrono::seconds(1));
    }
    using Order = data::Rule::Order;
    // Names sort by character code: "C" is 0x43 and comes before "a" at 0x61.
    EXPECT_EQ(names(data::Rule::all(Order::Name)), (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_EQ(names(data::Rule::all(Order::CreatedOldestFirst)), (std::vector<std::string>{"b", "C", "a"}));
    EXPECT_EQ(names(data::Rule::all(Order::CreatedNewestFirst)), (std::vector<std::string>{"a", "C", "b"}));
    EXPECT_EQ(data::Rule::all().size(), 3u);
    EXPECT_EQ(data::Rule::enabled().size(), 2u);
}

TEST_F(RuleStateRecordsTest, mentioning_searches_the_three_documents_ignoring_ascii_case)
{
    const std::string id = util::new_uuid_str();
    // The names start with z and y in saving order, so the expected result, y before z, can come
    // only from sorting by name.
    auto in_actions = make_rule("z actions");
    in_actions.actions = util::Value::array({{{"type", "audio"}, {"audio_id", id}}});
    in_actions.save();
    auto in_conditions = make_rule("y conditions");
    in_conditions.conditions = util::Value::array({util::Value::array({{{"state_id", id}}})});
    in_conditions.save();
    // Here the id stands in the name and in none of the three documents, so the search must not
    // return this rule.
    auto in_name_only = make_rule(id);
    in_name_only.save();
    make_rule("other").save();

    std::string upper = id;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(names(data::Rule::mentioning(upper)), (std::vector<std::string>{"y conditions", "z actions"}));
    // LIKE wildcards in the text are plain characters: neither matches "audio_id".
    EXPECT_TRUE(data::Rule::mentioning("audio%id").empty());
    EXPECT_TRUE(data::Rule::mentioning("audi__id").empty());
    // The match is on "audio_id", an object key, so the search covers the keys of the stored JSON
    // as well as its values.
    EXPECT_EQ(data::Rule::mentioning("AUDIO_ID").size(), 1u);
}

TEST_F(RuleStateRecordsTest, using_device_item_finds_the_pair_at_any_depth_of_the_three_documents)
{
    using util::Value;
    const std::string item = util::new_uuid_str();
    const Value pair{{"device_id", "virtual_screen"}, {"item_id", item}};
    struct Case {
        const char* name;
        const char* document; // "events", "conditions" or "actions"
        Value value;
        bool found;
    };
    // The first three cases put the pair at growing depth. The others each break one condition:
    // another device, an item id in other letter case (which mentioning would ignore), and the two
    // halves in separate objects. The names start with a to f, so case order, saving order and
    // name order agree.
    const std::vector<Case> cases{
        {"a in events", "events", Value::array({pair}), true},
        {"b nested in conditions", "conditions", Value::array({Value::array({Value{{"all", Value::array({pair})}}})}),
            true},
        {"c deep in an action object", "actions", Value::array({Value{{"then", Value{{"target", pair}}}}}), true},
        {"d other device", "actions", Value::array({Value{{"device_id", "pixoo"}, {"item_id", item}}}), false},
        {"e item id in capitals", "actions",
            Value::array({Value{{"device_id", "virtual_screen"}, {"item_id", util::to_upper(item)}}}), false},
        {"f the two in different objects", "actions",
            Value::array({Value{{"device_id", "virtual_screen"}}, Value{{"item_id", item}}}), false},
    };
    for (const auto& c : cases) {
        auto rule = make_rule(c.name);
        // Made a std::string because == on two const char pointers would compare addresses. The
        // choice below yields a reference, so the assignment changes one document in the rule and
        // leaves the other two as make_rule set them.
        const std::string document = c.document;
        (document == "events" ? *rule.events : document == "conditions" ? rule.conditions : *rule.actions) = c.value;
        rule.save();
    }
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (c.found)
            expected.push_back(c.name);
    EXPECT_EQ(names(data::Rule::using_device_item("virtual_screen", item)), expected);

    // An id that the stored text writes escaped is still found.
    auto quoted = make_rule("quoted");
    *quoted.actions = Value::array({Value{{"device_id", "hub"}, {"item_id", "say \"hi\" \u00e9"}}});
    quoted.save();
    EXPECT_EQ(names(data::Rule::using_device_item("hub", "say \"hi\" \u00e9")), (std::vector<std::string>{"quoted"}));
}

TEST_F(RuleStateRecordsTest, state_round_trips_including_null_values)
{
    struct Case {
        std::optional<util::Value> value;
        std::optional<util::Value> expected;
        bool stored_null;
    };
    // An unset value and an explicit null both end up as SQL NULL and both read back as unset, so
    // the difference between them does not survive a save.
    for (const auto& c : std::vector<Case>{{util::Value(true), util::Value(true), false},
             {util::Value(2.5), util::Value(2.5), false}, {util::Value("on"), util::Value("on"), false},
             {std::nullopt, std::nullopt, true}, {util::Value(nullptr), std::nullopt, true}}) {
        data::State state;
        // The five cases share one database and state names are unique, hence a new name for each.
        state.name = "s" + util::new_uuid_str();
        state.state_type = std::string(data::State::StateType::STR);
        state.value = c.value;
        state.min_value = -3;
        state.readonly = true;
        state.save();
        auto loaded = data::State::find(state.id);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->value, c.expected);
        EXPECT_FALSE(loaded->default_value);
        EXPECT_EQ(loaded->min_value, -3);
        EXPECT_FALSE(loaded->max_value);
        EXPECT_TRUE(loaded->readonly);
        EXPECT_EQ(loaded->str(), state.name);
        // Asks the engine for SQL NULL directly. The JSON text null in the column would give 0
        // here, although it might look the same once loaded.
        SQLite::Statement raw(data::connection(), "SELECT value IS NULL FROM baseapp_state WHERE id = ?");
        // The id column holds bare hex, so binding the hyphenated id would match no row.
        raw.bind(1, util::Uuid::parse(state.id).hex());
        ASSERT_TRUE(raw.executeStep());
        EXPECT_EQ(raw.getColumn(0).getInt() == 1, c.stored_null);
    }
    EXPECT_EQ(data::State::StateType::CHOICES.size(), 4u);
}

TEST_F(RuleStateRecordsTest, state_names_are_unique_exactly)
{
    data::State a;
    a.name = "Mode";
    a.state_type = "str";
    a.save();
    data::State b;
    b.name = "Mode";
    b.state_type = "str";
    EXPECT_THROW(b.save(), std::exception);
    // The same object is saved again after the refusal, which shows that a failed save leaves it
    // usable and that names differing in case can coexist.
    b.name = "mode";
    EXPECT_NO_THROW(b.save());
}

TEST_F(RuleStateRecordsTest, deleting_states_removes_their_room_links_but_not_rooms_or_rules)
{
    data::Room room;
    room.name = "Hall";
    room.save();
    std::vector<data::State> states(3);
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].name = "s" + std::to_string(i);
        states[i].state_type = "int";
        states[i].save();
        data::RoomPropertyState link;
        link.room_id = room.id;
        // Each link needs its own key because a room may hold a property key once, and the list
        // must have at least three keys for this loop.
        link.property_key = std::string(data::Room::DASHBOARD_PROPERTY_KEYS[i]);
        link.state_id = states[i].id;
        link.save();
    }
    auto rule = make_rule("uses state");
    rule.actions = util::Value::array({{{"type", "set_state"}, {"state_id", states[0].id}}});
    rule.save();

    states[0].remove();
    EXPECT_FALSE(data::State::exists(states[0].id));
    EXPECT_FALSE(data::RoomPropertyState::find_by_state(states[0].id));
    EXPECT_TRUE(data::Room::exists(room.id));
    // Rules name states inside their JSON, which no foreign key covers, so the rule keeps the id
    // of the deleted state unchanged.
    EXPECT_EQ(data::Rule::find(rule.id)->actions, rule.actions);

    // The ids removed here are the two states left over, so both tables must end up empty, links
    // included.
    data::State::remove_many({states[1].id, states[2].id});
    EXPECT_EQ(count("baseapp_state"), 0);
    EXPECT_EQ(count("baseapp_roompropertystate"), 0);
    EXPECT_NO_THROW(data::State::remove(util::new_uuid_str())); // none: nothing happens
}

TEST_F(RuleStateRecordsTest, find_many_selects_by_any_id_form)
{
    std::vector<data::State> states(3);
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].name = "s" + std::to_string(i);
        states[i].state_type = "bool";
        states[i].save();
    }
    // Three ids go in, one hyphenated, one bare hex and one unknown. The unknown one is passed
    // over without an error, which leaves two.
    auto found = data::State::find_many({states[0].id, util::Uuid::parse(states[2].id).hex(), util::new_uuid_str()});
    ASSERT_EQ(found.size(), 2u);
    // An empty list selects nothing; it does not mean "no filter".
    EXPECT_TRUE(data::State::find_many({}).empty());
    EXPECT_THROW(data::State::find_many({"nope"}), util::UuidError);
    EXPECT_EQ(data::State::all().size(), 3u);
}

} // namespace
