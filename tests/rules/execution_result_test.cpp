/*
 * Checks how an execution record turns its done flag and its per-action entries into one overall
 * success, and how an entry is written as JSON. The two builders make the entries; the tests put
 * them into action_results by hand and then read the answer from success(), which works on the
 * list as it stands at the call.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "rules/execution_result.h"
#include "rules_test_support.h"

namespace corvanta::rules {
namespace {

ActionResult ran(std::int64_t index, bool success) { return {.index = index, .success = success}; }
// A skipped entry carries success = true, so it does not turn a finished run into a failed one.
ActionResult skipped(std::int64_t index) { return {.index = index, .success = true, .skipped = true}; }

TEST(ExecutionResultTest, success_follows_done_and_every_entry)
{
    struct Case {
        const char* what;
        bool done;
        std::vector<ActionResult> results;
        std::optional<bool> success;
    };
    // Until done is set the answer is nullopt, even with a failed entry in the list. Once done, an
    // empty list counts as success, and one false among true, true, false makes the whole false.
    const std::vector<Case> cases = {
        {"not done, no entries", false, {}, std::nullopt},
        {"not done, a failure", false, {ran(0, false)}, std::nullopt},
        {"done, no entries", true, {}, true},
        {"done, true true false", true, {ran(0, true), ran(1, true), ran(2, false)}, false},
        {"done, all true, one skipped", true, {ran(0, true), skipped(1), ran(2, true)}, true},
        {"done, only skipped", true, {skipped(0), skipped(1)}, true},
    };
    for (const Case& c : cases) {
        ExecutionResult result(c.done, "rule", "rule_1.5", "Night");
        result.action_results = c.results;
        EXPECT_EQ(result.success(), c.success) << c.what;
    }
}

TEST(ExecutionResultTest, an_entry_without_success_is_an_error_once_reached)
{
    ExecutionResult result(true, "rule", "rule_1.5");
    // {.index = 1} leaves success unset. Entry 0 passes here, so the walk goes on to entry 1 and
    // throws.
    result.action_results = {ran(0, true), {.index = 1}};
    EXPECT_THROW(result.success(), std::logic_error);
    // A failure before it decides first.
    result.action_results = {ran(0, false), {.index = 1}};
    EXPECT_EQ(result.success(), false);
}

TEST(ExecutionResultTest, new_records_start_empty_and_share_no_list)
{
    ExecutionResult a(false, "rule", "rule_1.5", "Night");
    ExecutionResult b(false, "rule", "rule_2.5");
    a.action_results.push_back(ran(0, true));
    EXPECT_TRUE(b.action_results.empty());
    EXPECT_EQ(b.rule_name, "");
    EXPECT_FALSE(b.execution_count);
    EXPECT_EQ(a.rule_name, "Night");
}

TEST(ExecutionResultTest, action_results_write_only_the_keys_present)
{
    EXPECT_EQ(testing::text(ran(0, true).to_json()), R"({"index": 0, "success": true})");
    EXPECT_EQ(testing::text(ran(1, false).to_json()), R"({"index": 1, "success": false})");
    EXPECT_EQ(testing::text(skipped(2).to_json()), R"({"index": 2, "success": true, "skipped": true})");
}

} // namespace
} // namespace corvanta::rules
