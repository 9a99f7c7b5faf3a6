#pragma once
// The rules engine's validated rule: the events that trigger it, the
// condition groups that gate its actions, the actions, and its run-time
// counters. Built from the rule editor's JSON, from a stored rule row or from
// an imported rules pack; the stored row itself is data::Rule.
//
// Immutable once built except for its run-time state (`is_enabled`,
// `last_executed`, `execution_count`), which changes only through executed(),
// enable(), disable() and the counter merge of rule storage. Each of the three
// is read and written whole under the record's own lock, so any thread may
// read the record while another marks it executed or switches it. An edited
// rule is a new record.
//
// JSON form: the twelve keys "id", "name", "description", "group",
// "created_at", "is_enabled", "events", "actions", "conditions",
// "last_executed", "execution_count", "rule_version", in that order, nulls
// included; times as ISO 8601 text, events as their full mappings.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "events/event.h"
#include "rules/actions.h"
#include "rules/conditions.h"
#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::data {
struct Rule;
}

namespace corvanta::rules {

class Rule {
public:
    // Validates a rule mapping. "name", "events" and "actions" are required;
    // every other key takes its default when missing (a new random id, no
    // description, group "", created now by `clock`, enabled, no conditions,
    // never executed, count 0, this program's VERSION). Null is refused except
    // for "description" and "last_executed". An "id" must be UUID text in any
    // accepted spelling and is kept in its lower-case hyphenated form.
    // Throws ValidationError ("Rule") naming every failing field, such as
    // "actions.1.conditions.0.0" or "events.0.type"; nothing is built then.
    static Rule from_json(const util::Value& mapping, const core::Clock& clock = core::SystemClock::instance());

    // The same validation of a stored row's columns taken as the fields.
    static Rule from_row(const data::Rule& row, const core::Clock& clock = core::SystemClock::instance());

    Rule(const Rule& other);
    Rule(Rule&& other) noexcept;
    Rule& operator=(const Rule&) = delete;
    Rule& operator=(Rule&&) = delete;

    // Canonical 36-character UUID text: the rule's key in the engine and in storage.
    const std::string& id() const { return m_id; }
    const std::string& name() const { return m_name; }
    const std::optional<std::string>& description() const { return m_description; }
    const std::string& group() const { return m_group; }
    const util::Timestamp& created_at() const { return m_created_at; }
    // The trigger templates: an incoming event triggers the rule when it equals one.
    const std::vector<events::Event>& events() const { return m_events; }
    const std::vector<Action>& actions() const { return m_actions; }
    const ConditionGroups& conditions() const { return m_conditions; }
    const std::string& rule_version() const { return m_rule_version; }

    bool is_enabled() const;
    std::optional<util::Timestamp> last_executed() const;
    std::int64_t execution_count() const;

    // After a successful execution: last executed now (UTC from `clock`), then
    // the count goes up by one.
    void executed(const core::Clock& clock = core::SystemClock::instance());
    void enable();
    void disable();

    // Rule storage's merge when the record is saved over an existing row: the
    // count becomes the larger of the two, and a record that was never
    // executed takes the row's last execution time.
    void merge_stored_counters(std::int64_t stored_count, const std::optional<util::Timestamp>& stored_last_executed);

    util::Value to_json() const;

    // Every field equal; triggers under the event records' own equality.
    friend bool operator==(const Rule& a, const Rule& b);

private:
    Rule() = default;

    std::string m_id;
    std::string m_name;
    std::optional<std::string> m_description;
    std::string m_group;
    util::Timestamp m_created_at;
    std::vector<events::Event> m_events;
    std::vector<Action> m_actions;
    ConditionGroups m_conditions;
    std::string m_rule_version;

    mutable std::mutex m_mutex; // guards the three run-time fields below
    bool m_is_enabled = true;
    std::optional<util::Timestamp> m_last_executed;
    std::int64_t m_execution_count = 0;
};

// Rules are shared: the engine's registry and its per-event lists hold the
// same record, so that enabling it or counting an execution is seen by both.
using RulePtr = std::shared_ptr<Rule>;

} // namespace corvanta::rules
