/*
 * Moves rules between the engine's records and their database rows. Saving writes the definition
 * inside a transaction and then brings the record's counters in line with an existing row; a
 * separate call writes only the counters. Loading converts rows one by one and logs failures
 * instead of passing them on.
 */
#include "rules/rule_storage.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "data/database.h"
#include "data/rule_record.h"

namespace corvanta::rules {

namespace {

// What a log line can show of where an error came from: its kind and text
// ("SQLite::Exception: no such table: baseapp_rule").
std::string error_trace(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into a string and then freed;
    // on failure the raw name is used.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string kind = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return kind + ": " + error.what();
}

} // namespace

void save_to_database(Rule& rule)
{
    const util::Value dump = rule.to_json();
    data::Rule row;
    row.id = rule.id();
    row.name = rule.name();
    // A missing description is stored as empty text.
    row.description = rule.description().value_or("");
    row.group = rule.group();
    row.is_enabled = rule.is_enabled();
    row.rule_version = rule.rule_version();
    row.events = dump.at("events");
    row.actions = dump.at("actions");
    row.conditions = dump.at("conditions");

    // The look-up that chooses between updating and inserting shares one transaction with the
    // write that depends on it.
    data::Transaction transaction;
    const auto stored = data::Rule::find_counters(rule.id());
    if (stored) {
        // The row keeps its own counters and creation time.
        row.save({"name", "description", "group", "is_enabled", "rule_version", "events", "actions", "conditions"});
    } else {
        row.execution_count = rule.execution_count();
        row.last_executed = rule.last_executed();
        row.save();
    }
    transaction.commit();
    // Merged only after the commit, so a save that throws leaves the record's counters untouched.
    if (stored)
        rule.merge_stored_counters(stored->execution_count, stored->last_executed);
}

void save_execution_count(const Rule& rule)
{
    data::Rule::update_counters(rule.id(), {rule.execution_count(), rule.last_executed()});
}

std::vector<RulePtr> RuleStorage::load_all_rules() const { return load(true); }

std::vector<RulePtr> RuleStorage::load_every_rule() const { return load(false); }

// A row that cannot be converted is skipped: of three rows with a bad second one, two rules are
// returned. An error in the query itself ends the loop, and the rules gathered so far are still
// returned.
std::vector<RulePtr> RuleStorage::load(bool enabled_only) const
{
    std::vector<RulePtr> rules;
    try {
        for (const data::Rule& row : enabled_only ? data::Rule::enabled() : data::Rule::all()) {
            if (RulePtr rule = django_to_rule(row))
                rules.push_back(std::move(rule));
        }
        m_logger->info("Loaded {} rules from Django database", rules.size());
    } catch (const std::exception& error) {
        m_logger->error("Error loading rules from Django: {}\n{}", error.what(), error_trace(error));
        m_logger->info("Loaded {} rules", rules.size());
    }
    return rules;
}

RulePtr RuleStorage::django_to_rule(const data::Rule& row) const
{
    // Null tells the caller to leave this row out.
    try {
        return std::make_shared<Rule>(Rule::from_row(row));
    } catch (const std::exception& error) {
        m_logger->error("Error converting Django rule to business rule: {}", error.what());
        return nullptr;
    }
}

} // namespace corvanta::rules
