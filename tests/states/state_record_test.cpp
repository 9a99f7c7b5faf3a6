/*
 * Checks state records on their own and through the database. The StateRecord cases need no
 * fixture: they cover ids, type words and integer clamping in memory. The StateStorageTest cases
 * start on a migrated database, write with save_to_database or seed_row, then read back through
 * load_all_states or the raw stored row. None of them calls manager(), so no state manager is
 * built.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "states/state.h"
#include "states/state_storage.h"
#include "states/states_fixture.h"

namespace corvanta::states {
namespace {

using testing::StatesTest;
using Bound = std::optional<std::int64_t>;

TEST(StateRecord, new_records_get_distinct_hyphenated_ids)
{
    State a;
    State b;
    EXPECT_NE(a.id, b.id);
    // The size check is an ASSERT because the indexing below it needs all 36 characters.
    for (const auto& id : {a.id, b.id}) {
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t position : {8u, 13u, 18u, 23u})
            EXPECT_EQ(id[position], '-') << id;
        EXPECT_EQ(util::Uuid::parse(id).version(), 4);
    }
}

TEST(StateRecord, state_type_words_round_trip_and_others_are_refused)
{
    for (auto type : {StateType::BOOL, StateType::INT, StateType::STR, StateType::FLOAT})
        EXPECT_EQ(parse_state_type(to_string(type)), type);
    // Matching is exact: a capital letter or a trailing space is enough for a refusal.
    for (const char* word : {"percent", "", "Int", "bool "})
        EXPECT_THROW(parse_state_type(word), std::invalid_argument) << word;
}

TEST(StateRecord, clamp_applies_the_minimum_then_the_maximum)
{
    struct Case {
        std::int64_t value;
        Bound min, max;
        std::int64_t expected;
    };
    // With crossed bounds the order shows: 7 is raised to the minimum 10, then cut to the maximum
    // 5. The reverse order would give 10.
    const Case cases[] = {
        {13, std::nullopt, 10, 10},
        {-3, 0, std::nullopt, 0},
        {7, std::nullopt, std::nullopt, 7},
        {7, 10, 5, 5}, // crossed bounds give the maximum
        {5, 5, 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clamp_int(c.value, c.min, c.max), c.expected) << c.value;
}

TEST(StateRecord, records_take_values_outside_their_bounds_unchanged)
{
    State state{.name = "Odd", .state_type = StateType::INT, .value = 50, .default_value = -1, .min_value = 10,
        .max_value = 5};
    EXPECT_EQ(state.value, 50);
    EXPECT_EQ(*state.min_value, 10);
}

// Adds nothing to the fixture; it gives the storage tests their own suite name.
class StateStorageTest : public StatesTest {};

TEST_F(StateStorageTest, save_then_load_keeps_every_field)
{
    State state{.name = "Level", .state_type = StateType::INT, .value = 3, .default_value = 1, .group = "",
        .readonly = true, .min_value = 0, .max_value = 9};
    save_to_database(state);
    // A null inside a nested value and a null default must both survive storage.
    State text{.name = "Mood", .state_type = StateType::STR, .value = util::Value::parse(R"({"a": [1, null]})"),
        .default_value = util::Value(), .group = "Home"};
    save_to_database(text);

    auto loaded = load_all_states();
    ASSERT_EQ(loaded.size(), 2u);
    // Indexing relies on rows loading in the order they were first saved.
    const auto& a = *loaded[0];
    EXPECT_EQ(a.id, state.id);
    EXPECT_EQ(a.name, "Level");
    EXPECT_EQ(a.state_type, StateType::INT);
    EXPECT_EQ(a.value, 3);
    EXPECT_EQ(a.default_value, 1);
    EXPECT_EQ(a.group, "");
    EXPECT_TRUE(a.readonly);
    EXPECT_EQ(a.min_value, Bound(0));
    EXPECT_EQ(a.max_value, Bound(9));
    const auto& b = *loaded[1];
    EXPECT_EQ(b.value, text.value);
    EXPECT_TRUE(b.default_value.is_null());
    EXPECT_EQ(b.group, "Home");
    EXPECT_FALSE(b.min_value);
}

TEST_F(StateStorageTest, saving_twice_updates_one_row_and_keeps_its_creation_time)
{
    State state{.name = "Counter", .state_type = StateType::INT, .value = 1, .default_value = 0};
    save_to_database(state);
    // Copied before the second save, so the last check compares against the first write.
    const auto created = stored(state.id)->created_at;
    state.value = 2;
    save_to_database(state);
    EXPECT_EQ(stored_count(), 1);
    EXPECT_EQ(*stored(state.id)->value, 2);
    EXPECT_EQ(stored(state.id)->created_at, created);
}

TEST_F(StateStorageTest, a_row_of_unknown_type_is_skipped_with_an_error_and_kept)
{
    seed_row("A", "bool");
    // The type is a plain string in the stored row, so seed_row can write a word that
    // parse_state_type refuses.
    const auto bad = seed_row("B", "percent");
    seed_row("C", "str");
    seed_row("D", "float");

    auto loaded = load_all_states();
    ASSERT_EQ(loaded.size(), 3u);
    for (const auto& state : loaded)
        EXPECT_NE(state->id, bad.id);
    int errors = 0;
    // The log capture is shared by the whole process; SetUp clears it, so only this test's lines
    // are counted.
    for (const auto& line : log().lines())
        if (line.level == spdlog::level::err) {
            ++errors;
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(line.message.rfind("Error loading state " + bad.id, 0), 0u) << line.message;
        }
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(stored(bad.id));
}

TEST_F(StateStorageTest, an_empty_table_loads_nothing) { EXPECT_TRUE(load_all_states().empty()); }

} // namespace
} // namespace corvanta::states
