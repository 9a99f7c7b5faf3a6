/*
 * Saves rules with save_to_database and save_execution_count, then checks both what reached the
 * table and what load_all_rules and load_every_rule make of it. The stored helper reads a row
 * directly, while loading converts rows back into Rule objects, so a case can tell a storage error
 * from a conversion error. Saving can also change the record passed in, which is why several cases
 * check that object after the call. The captured log outlives a case and has to be cleared before
 * its lines are compared. The last case runs on a database without the rule table.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include "core/logger.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "data/rule_record.h"
#include "rules/rule_storage.h"
#include "rules_test_support.h"
#include "support/log_capture.h"

namespace corvanta::rules {
namespace {

using corvanta::testing::LogCapture;
using testing::json;
using testing::text;

// The lines of "rules_manager", attached once per test binary.
LogCapture& rules_log()
{
    // The lambda runs on the first call only, and later calls return the same capture. Lines
    // therefore pile up across cases until someone clears them.
    static auto capture = [] {
        core::get_logger("rules_manager");
        return LogCapture::attach("rules_manager");
    }();
    return *capture;
}

// Joins level and message, as in "info Loaded 2 rules from Django database", so one vector
// comparison checks severity, text, order and the absence of further lines.
std::vector<std::string> log_lines()
{
    std::vector<std::string> lines;
    for (const auto& line : rules_log().lines())
        lines.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.message);
    return lines;
}

// TIME_0 has to stay earlier than TIME_1: the case with the larger count depends on the record's
// time being the newer one.
const char* const TIME_0 = "2026-01-01T06:00:00+00:00";
const char* const TIME_1 = "2026-01-02T06:00:00+00:00";

class RuleStorageTest : public corvanta::testing::MigratedDatabaseTest {
protected:
    void SetUp() override
    {
        // Clearing comes after the base set-up, so lines logged there cannot end up in a case's
        // exact comparison.
        MigratedDatabaseTest::SetUp();
        rules_log().clear();
    }

    RuleStorage storage() const { return RuleStorage(core::get_logger("rules_manager")); }

    // A rule with the given name, id and counters, from its JSON.
    static Rule rule(const std::string& name, const std::string& id, std::int64_t count = 0,
        const char* last_executed = nullptr)
    {
        // The mapping leaves out optional keys such as key_name, conditions and created_at, so the
        // cases also see what is filled in for them.
        util::Value mapping = json(R"({"events": [{"type": "key_press", "key_code": 65}],
            "actions": [{"type": "notification", "message": "hello"}]})");
        mapping["name"] = name;
        mapping["id"] = id;
        mapping["execution_count"] = count;
        // Without a time the key is still present, holding an explicit JSON null.
        mapping["last_executed"] = last_executed ? util::Value(last_executed) : util::Value(nullptr);
        return Rule::from_json(mapping);
    }

    // The id must belong to a stored row, because the lookup result is dereferenced at once.
    // RuleStorage is not involved, so columns are seen without conversion to a business rule.
    static data::Rule stored(const std::string& id) { return *data::Rule::find(id); }

    static std::int64_t row_count()
    {
        return data::connection().execAndGet(R"(SELECT COUNT(*) FROM "baseapp_rule")").getInt64();
    }

    // A row written directly, as an earlier version or an import would have left it.
    static data::Rule seed_row(const std::string& name, util::Value actions, bool enabled = true)
    {
        // Filling the record directly goes around Rule::from_json, which is how an action type
        // that does not convert can get into the table.
        data::Rule row;
        row.name = name;
        row.is_enabled = enabled;
        row.events = util::Value::array();
        row.actions = std::move(actions);
        row.save();
        return row;
    }
};

// Lower case with dashes is the form that ids are expected to come back in; the spelling case
// compares against this constant.
const std::string ID_A = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string ID_B = "1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";

TEST_F(RuleStorageTest, a_new_rule_is_created_with_its_counters_and_the_current_time)
{
    Rule fresh = rule("Morning", ID_A);
    save_to_database(fresh);
    const data::Rule row = stored(ID_A);
    EXPECT_EQ(row.name, "Morning");
    EXPECT_EQ(row.execution_count, 0);
    EXPECT_FALSE(row.last_executed);
    // An exact comparison works because the test clock does not move between the save and this
    // check.
    EXPECT_EQ(row.created_at, m_clock.utc_now());
    EXPECT_EQ(row.description, "");
    // The input had no key_name, notification_type or conditions. The row holds them with their
    // defaults, null, "info" and an empty list.
    EXPECT_EQ(text(*row.events), R"([{"type": "key_press", "key_code": 65, "key_name": null}])");
    EXPECT_EQ(text(*row.actions),
        R"([{"conditions": [], "type": "notification", "message": "hello", "notification_type": "info"}])");
    EXPECT_EQ(text(row.conditions), "[]");

    Rule counted = rule("Counted", ID_B, 3, TIME_0);
    save_to_database(counted);
    // A record without a row brings its own counters along: 3 and TIME_0 are written. Once the row
    // exists, its counters win over those of a later save.
    EXPECT_EQ(stored(ID_B).execution_count, 3);
    EXPECT_EQ(stored(ID_B).last_executed->isoformat(), TIME_0);
}

// JSON → record → database → record → JSON gives back the text it started with.
TEST_F(RuleStorageTest, a_rule_round_trips_through_its_row_unchanged)
{
    const std::string original =
        R"({"id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "Hall motion", "description": "Light the hall", )"
        R"("group": "Hall", "created_at": "2026-01-05T08:00:00+00:00", "is_enabled": true, )"
        R"("events": [{"type": "sensor", "device_id": "bridge-1", "item_id": "motion-1", "motion": null, "temperature": null, )"
        R"("light_level": null, "contact": null, "humidity": null, "co2": null, "pm25": null, "voc": null, "score": null}, )"
        R"({"type": "switch", "device_id": "bridge-1", "item_id": "sw-1", "last_event": {"press_type": "short_release", "button_id": "b-1", "updated": null}}], )"
        R"("actions": [{"conditions": [[{"operator": "equals", "type": "event", "event_path": "motion", "value": true}, {"type": "delay", "seconds": 2.5}]], )"
        R"("type": "device_action", "device_id": "bridge-1", "item_id": "light-1", "method": "set_light", "parameters": {"brightness": 80, "color": "#ffaa00", "transition": 0.5}}, )"
        R"({"conditions": [], "type": "set_state", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "op": "set", "value": {"list": [1, 2.0, "\u00fc"]}, "amount": 1}], )"
        R"("conditions": [[{"operator": "less_than", "type": "state", "state_id": "6f1c2d9e-3b4a-4c5d-8e7f-a0b1c2d3e4f5", "value": 5}], []], )"
        R"("last_executed": "2026-01-04T23:59:59.000001+00:00", "execution_count": 41, "rule_version": "0.0.28"})";
    Rule first = Rule::from_json(json(original));
    save_to_database(first);

    const auto loaded = storage().load_all_rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(text(loaded[0]->to_json()), original);
    EXPECT_TRUE(*loaded[0] == first);
}

TEST_F(RuleStorageTest, saving_over_a_row_keeps_its_counters_and_creation_time)
{
    Rule counted = rule("Morning", ID_A, 7, TIME_0);
    save_to_database(counted);
    // Moving the clock makes an overwritten creation time visible: it would be one hour later than
    // the one expected below.
    m_clock.advance(std::chrono::hours(1));

    // A record from the editor: no counters of its own.
    Rule edited = rule("Morning, edited", ID_A);
    // The merge also runs back into the argument: edited goes in with count 0 and no time, and
    // comes out with 7 and TIME_0.
    save_to_database(edited);
    const data::Rule row = stored(ID_A);
    EXPECT_EQ(row.name, "Morning, edited");
    EXPECT_EQ(row.execution_count, 7);
    EXPECT_EQ(row.last_executed->isoformat(), TIME_0);
    EXPECT_EQ(row.created_at, m_clock.utc_now() - std::chrono::hours(1));
    EXPECT_EQ(edited.execution_count(), 7);
    EXPECT_EQ(edited.last_executed()->isoformat(), TIME_0);
    EXPECT_EQ(row_count(), 1);
}

TEST_F(RuleStorageTest, a_larger_count_stays_with_the_record_until_the_next_execution)
{
    Rule seven = rule("Morning", ID_A, 7, TIME_0);
    save_to_database(seven);
    Rule ten = rule("Morning", ID_A, 10, TIME_1);
    // The row stays at 7 while the record stays at 10, so the two differ until
    // save_execution_count writes the record's value.
    save_to_database(ten);
    EXPECT_EQ(stored(ID_A).execution_count, 7);
    EXPECT_EQ(stored(ID_A).last_executed->isoformat(), TIME_0);
    EXPECT_EQ(ten.execution_count(), 10);
    // A newer time of the record is kept; the row keeps its older one.
    EXPECT_EQ(ten.last_executed()->isoformat(), TIME_1);

    // The execution raises the record from 10 to 11 and sets its time to the clock's; the next
    // call writes both to the row.
    ten.executed(m_clock);
    save_execution_count(ten);
    EXPECT_EQ(stored(ID_A).execution_count, 11);
    EXPECT_EQ(stored(ID_A).last_executed, m_clock.utc_now());
    EXPECT_EQ(stored(ID_A).name, "Morning");
}

// The engine registers a rule under its record's id and later deletes or
// switches it by the id the row hands out: both must be the same text.
TEST_F(RuleStorageTest, a_rule_saved_under_any_uuid_spelling_loads_under_the_same_id)
{
    util::Value mapping = json(R"({"name": "Shouted", "events": [], "actions": []})");
    // These are the digits of ID_A in upper case without dashes. The id is normalised in the
    // record, so the row and later lookups use the same text.
    mapping["id"] = "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D";
    Rule saved = Rule::from_json(mapping);
    save_to_database(saved);
    const auto loaded = storage().load_all_rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->id(), saved.id());
    EXPECT_EQ(saved.id(), ID_A);
    EXPECT_TRUE(data::Rule::exists(saved.id()));
}

// The call updates an existing row only. For an unknown id it neither throws nor inserts one.
TEST_F(RuleStorageTest, execution_count_for_a_missing_row_writes_nothing)
{
    Rule ghost = rule("Ghost", ID_A, 4, TIME_0);
    EXPECT_NO_THROW(save_execution_count(ghost));
    EXPECT_EQ(row_count(), 0);
}

TEST_F(RuleStorageTest, a_null_description_is_stored_and_read_back_as_empty_text)
{
    Rule plain = rule("Plain", ID_A);
    // The record starts with no description at all, which differs from an empty one; after the
    // round trip only the empty text is left.
    ASSERT_FALSE(plain.description());
    save_to_database(plain);
    EXPECT_EQ(stored(ID_A).description, "");
    const auto loaded = storage().load_all_rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->description(), std::optional<std::string>(""));
}

TEST_F(RuleStorageTest, a_loaded_rule_carries_the_rows_creation_time)
{
    Rule first = rule("Morning", ID_A);
    save_to_database(first);
    // The gap of 30 hours separates the two candidates, the row's creation time and the time of
    // loading.
    m_clock.advance(std::chrono::hours(30));
    const auto loaded = storage().load_all_rules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->created_at(), stored(ID_A).created_at);
    EXPECT_NE(loaded[0]->created_at(), m_clock.utc_now());
}

// A refused write leaves no trace: no row, no changed columns, no merged record.
TEST_F(RuleStorageTest, a_refused_save_leaves_rows_and_record_as_they_were)
{
    Rule taken = rule("Taken", ID_A, 5, TIME_0);
    save_to_database(taken);
    Rule other = rule("Other", ID_B, 2);
    save_to_database(other);

    // The name is what clashes. With an unused id the save is refused as an insert, so the count
    // stays at 2; with ID_B below it is refused as an update.
    Rule clash_new = rule("Taken", "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f");
    EXPECT_THROW(save_to_database(clash_new), SQLite::Exception);
    EXPECT_EQ(row_count(), 2);

    Rule clash_edit = rule("Taken", ID_B);
    EXPECT_THROW(save_to_database(clash_edit), SQLite::Exception);
    EXPECT_EQ(stored(ID_B).name, "Other");
    // The row of ID_B has count 2, so a merge that survived the failure would show here as 2
    // instead of 0.
    EXPECT_EQ(clash_edit.execution_count(), 0);
    EXPECT_FALSE(clash_edit.last_executed());
    EXPECT_FALSE(data::Transaction::active());
}

TEST_F(RuleStorageTest, loading_skips_rows_that_do_not_convert_and_counts_the_rest)
{
    seed_row("Good one", json(R"([{"type": "notification"}])"));
    // The first action is valid, yet one bad entry drops the whole rule. The "actions.1.type" in
    // the expected message is the zero-based position of that entry.
    const data::Rule bad = seed_row("Bad", json(R"([{"type": "notification"}, {"type": "bogus"}])"));
    seed_row("Good two", json(R"([{"type": "audio", "file_ids": ["f"]}])"));
    // This row would not convert either, but it is disabled and produces no error line:
    // load_all_rules leaves it out before conversion.
    seed_row("Off", json(R"([{"type": "bogus"}])"), false);

    const auto loaded = storage().load_all_rules();
    std::vector<std::string> names;
    for (const RulePtr& rule : loaded)
        names.push_back(rule->name());
    // Sorting keeps the check independent of the order in which rows are loaded.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Good one", "Good two"}));
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{
            "error Error converting Django rule to business rule: 1 validation error for Rule\nactions.1.type\n"
            "  Input tag 'bogus' found using 'type' does not match any of the expected tags: "
            "'device_action', 'audio', 'notification', 'set_state'",
            "info Loaded 2 rules from Django database",
        }));
    // The row that did not convert stays stored as it was.
    EXPECT_EQ(text(*stored(bad.id).actions), R"([{"type": "notification"}, {"type": "bogus"}])");
}

TEST_F(RuleStorageTest, disabled_rows_are_handed_out_only_when_every_rule_is_asked_for)
{
    Rule on = rule("On", ID_A);
    save_to_database(on);
    Rule off = rule("Off", ID_B);
    off.disable();
    save_to_database(off);

    const auto enabled = storage().load_all_rules();
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0]->id(), ID_A);

    const auto every = storage().load_every_rule();
    ASSERT_EQ(every.size(), 2u);
    // One comparison covers both directions: ID_A must be enabled and the other rule must not be.
    for (const RulePtr& rule : every)
        EXPECT_EQ(rule->is_enabled(), rule->id() == ID_A);
}

// The base prepares a database without migrating it, so the query for rules meets a missing table.
class RuleStorageWithoutTableTest : public corvanta::testing::FreshDatabaseTest {
};

TEST_F(RuleStorageWithoutTableTest, a_failing_query_logs_the_error_and_answers_no_rules)
{
    // This fixture has no SetUp of its own that clears the shared log, so the case does it.
    rules_log().clear();
    const auto loaded = RuleStorage(core::get_logger("rules_manager")).load_all_rules();
    EXPECT_TRUE(loaded.empty());
    // The failure is logged and turned into an empty result instead of reaching the caller. The
    // closing line also differs from the one after a successful load.
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{
            "error Error loading rules from Django: no such table: baseapp_rule\n"
            "SQLite::Exception: no such table: baseapp_rule",
            "info Loaded 0 rules",
        }));
}

} // namespace
} // namespace corvanta::rules
