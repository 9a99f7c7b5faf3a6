/*
 * Turns rule mappings into validated records and back, and guards the state that changes while a
 * rule is in use. Both ways in meet in one parser: a stored row is first laid out as a mapping,
 * then read field by field like editor JSON, with errors collected in one list and thrown together
 * at the end. Writing produces the same keys, so its output can be read again. The enabled flag,
 * last execution time and count sit behind the record's mutex; the other fields are set during
 * construction and read without it.
 */
#include "rules/rule.h"

#include <algorithm>
#include <utility>

#include "core/app_info.h"
#include "data/rule_record.h"
#include "rules/rule_json.h"
#include "util/uuid.h"

namespace corvanta::rules {

namespace {

using detail::Errors;
using detail::FieldReader;

// A rule id: UUID text in any spelling Uuid::parse takes, kept in canonical
// form, so that the engine, the stored row and every later look-up name the
// rule alike.
bool read_rule_id(const util::Value& value, std::string& out, const std::string& path, Errors& errors)
{
    // Reads into a local text first, so a value that is no string or no UUID leaves `out` as it
    // was.
    std::string text;
    if (!detail::read_text(value, text, path, errors))
        return false;
    auto id = util::Uuid::try_parse(text);
    if (!id)
        return detail::fail(errors, path, std::string("Input should be a valid UUID, ") + util::UuidError().what());
    out = id->str();
    return true;
}

// One trigger, through the event model's own parser; its errors are reported
// under the trigger's place in the list.
bool read_trigger(const util::Value& value, std::optional<events::Event>& out, const std::string& path, Errors& errors)
{
    // The event parser throws where the readers here return false, so its exception is turned into
    // entries of the shared list. A parser error on "type" for the first trigger becomes
    // "events.0.type", and reading goes on with the next trigger.
    try {
        out = events::EventAdapter::parse(value);
        return true;
    } catch (const ValidationError& error) {
        for (const FieldError& field : error.errors())
            errors.push_back({detail::join_path(path, field.field), field.message});
        return false;
    }
}

// An empty list passes: no element fails, so the rule is built with no triggers. With one bad
// trigger among several, the others are still checked, but `out` stays unset.
bool read_triggers(const util::Value& value, std::vector<events::Event>& out, const std::string& path, Errors& errors)
{
    return detail::read_list(value, out, path, errors, read_trigger);
}

bool read_actions(const util::Value& value, std::vector<Action>& out, const std::string& path, Errors& errors)
{
    return detail::read_list(value, out, path, errors, detail::read_action);
}

// An absent time becomes an explicit null, which keeps the key in the mapping instead of dropping
// it.
util::Value time_json(const std::optional<util::Timestamp>& time)
{
    return time ? util::Value(time->isoformat()) : util::Value(nullptr);
}

} // namespace

Rule Rule::from_json(const util::Value& mapping, const core::Clock& clock)
{
    Errors errors;
    Rule rule;
    // FieldReader needs an object, so for any other value the fields are skipped and the single
    // error goes straight to the throw below.
    if (detail::expect_mapping(mapping, "", errors)) {
        FieldReader r(mapping, "", errors);
        // Defaults first: a missing id or creation time is made here, not read.
        if (!r.find("id"))
            rule.m_id = util::new_uuid_str();
        if (!r.find("created_at"))
            rule.m_created_at = clock.utc_now();
        // Set before the optional "rule_version" is read below, so a version in the mapping
        // replaces it and a missing one leaves this program's.
        rule.m_rule_version = core::VERSION;

        r.with_default("id", rule.m_id, read_rule_id);
        r.required("name", rule.m_name, detail::read_text);
        r.nullable("description", rule.m_description, detail::read_text);
        r.with_default("group", rule.m_group, detail::read_text);
        r.with_default("created_at", rule.m_created_at, detail::read_time);
        r.with_default("is_enabled", rule.m_is_enabled, detail::read_bool);
        r.required("events", rule.m_events, read_triggers);
        r.required("actions", rule.m_actions, read_actions);
        r.with_default("conditions", rule.m_conditions, detail::read_condition_groups);
        r.nullable("last_executed", rule.m_last_executed, detail::read_time);
        r.with_default("execution_count", rule.m_execution_count, detail::read_int);
        r.with_default("rule_version", rule.m_rule_version, detail::read_text);
    }
    // Must come after the last read: it reports all failures at once and keeps a half-filled rule
    // from being returned.
    detail::throw_if_failed("Rule", errors);
    return rule;
}

Rule Rule::from_row(const data::Rule& row, const core::Clock& clock)
{
    // All twelve keys are set, so none of the defaults for missing keys apply to a row. Absent
    // events or actions become null, which the list readers refuse, and an absent creation time is
    // refused too instead of being replaced by the current time.
    util::Value mapping = util::Value::object();
    mapping["id"] = row.id;
    mapping["name"] = row.name;
    mapping["description"] = row.description;
    mapping["group"] = row.group;
    mapping["created_at"] = time_json(row.created_at);
    mapping["is_enabled"] = row.is_enabled;
    mapping["events"] = row.events.value_or(nullptr);
    mapping["actions"] = row.actions.value_or(nullptr);
    mapping["conditions"] = row.conditions;
    mapping["last_executed"] = time_json(row.last_executed);
    mapping["execution_count"] = row.execution_count;
    mapping["rule_version"] = row.rule_version;
    return from_json(mapping, clock);
}

// Written by hand because a std::mutex cannot be copied; the new record gets its own. A field
// added to the class must be added here and in the move constructor, or copies silently hold its
// default.
Rule::Rule(const Rule& other)
    : m_id(other.m_id)
    , m_name(other.m_name)
    , m_description(other.m_description)
    , m_group(other.m_group)
    , m_created_at(other.m_created_at)
    , m_events(other.m_events)
    , m_actions(other.m_actions)
    , m_conditions(other.m_conditions)
    , m_rule_version(other.m_rule_version)
{
    // Only the source needs locking, since no other thread can know the new record yet. One lock
    // covers all three fields, so the copy cannot pair a new count with an old time.
    std::lock_guard lock(other.m_mutex);
    m_is_enabled = other.m_is_enabled;
    m_last_executed = other.m_last_executed;
    m_execution_count = other.m_execution_count;
}

Rule::Rule(Rule&& other) noexcept
    : m_id(std::move(other.m_id))
    , m_name(std::move(other.m_name))
    , m_description(std::move(other.m_description))
    , m_group(std::move(other.m_group))
    , m_created_at(other.m_created_at)
    , m_events(std::move(other.m_events))
    , m_actions(std::move(other.m_actions))
    , m_conditions(std::move(other.m_conditions))
    , m_rule_version(std::move(other.m_rule_version))
{
    // The run-time fields are copied under the source's lock even in a move, because the mutex
    // itself stays behind with the source.
    std::lock_guard lock(other.m_mutex);
    m_is_enabled = other.m_is_enabled;
    m_last_executed = other.m_last_executed;
    m_execution_count = other.m_execution_count;
}

bool Rule::is_enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_is_enabled;
}

// Returns a copy, since a reference would be read after the lock is released.
std::optional<util::Timestamp> Rule::last_executed() const
{
    std::lock_guard lock(m_mutex);
    return m_last_executed;
}

std::int64_t Rule::execution_count() const
{
    std::lock_guard lock(m_mutex);
    return m_execution_count;
}

void Rule::executed(const core::Clock& clock)
{
    // The clock is read before locking, which keeps the locked part to two assignments; both then
    // change together.
    const util::Timestamp now = clock.utc_now();
    std::lock_guard lock(m_mutex);
    m_last_executed = now;
    ++m_execution_count;
}

void Rule::enable()
{
    std::lock_guard lock(m_mutex);
    m_is_enabled = true;
}

void Rule::disable()
{
    std::lock_guard lock(m_mutex);
    m_is_enabled = false;
}

void Rule::merge_stored_counters(std::int64_t stored_count, const std::optional<util::Timestamp>& stored_last_executed)
{
    std::lock_guard lock(m_mutex);
    // Takes the larger count, not the sum: 3 here and 5 in the row give 5, so saving the same
    // record repeatedly does not inflate it. A last execution time already held here wins, even
    // when the row's is later.
    m_execution_count = std::max(m_execution_count, stored_count);
    if (!m_last_executed)
        m_last_executed = stored_last_executed;
}

util::Value Rule::to_json() const
{
    // Started as an array so that a rule without triggers writes an empty list; null would be
    // refused when the text is read back.
    util::Value triggers = util::Value::array();
    for (const events::Event& event : m_events)
        triggers.push_back(events::to_json_mapping(event));
    util::Value actions = util::Value::array();
    for (const Action& action : m_actions)
        actions.push_back(rules::to_json(action));

    util::Value object = util::Value::object();
    object["id"] = m_id;
    object["name"] = m_name;
    object["description"] = m_description ? util::Value(*m_description) : util::Value(nullptr);
    object["group"] = m_group;
    object["created_at"] = m_created_at.isoformat();
    // The run-time values come through the locking accessors, each under its own short lock, so an
    // execution in between may show in the count but not in the time written just before it.
    object["is_enabled"] = is_enabled();
    object["events"] = std::move(triggers);
    object["actions"] = std::move(actions);
    object["conditions"] = condition_groups_to_json(m_conditions);
    object["last_executed"] = time_json(last_executed());
    object["execution_count"] = execution_count();
    object["rule_version"] = m_rule_version;
    return object;
}

bool operator==(const Rule& a, const Rule& b)
{
    // The accessors lock and release one at a time, so no two mutexes are held together: comparing
    // a rule with itself, or two rules in opposite orders on two threads, cannot deadlock.
    return a.m_id == b.m_id && a.m_name == b.m_name && a.m_description == b.m_description && a.m_group == b.m_group
        && a.m_created_at == b.m_created_at && a.is_enabled() == b.is_enabled() && a.m_events == b.m_events
        && a.m_actions == b.m_actions && a.m_conditions == b.m_conditions && a.last_executed() == b.last_executed()
        && a.execution_count() == b.execution_count() && a.m_rule_version == b.m_rule_version;
}

} // namespace corvanta::rules
