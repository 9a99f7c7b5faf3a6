#pragma once
// Moves rules between the engine's record (rules::Rule) and the stored rule
// row (data::Rule): the row keeps the triggers, condition groups and actions
// as the JSON of the records' dumps. Keeps no cache: every call goes to the
// database, on the calling thread's connection.
#include <memory>
#include <vector>

#include <spdlog/logger.h>

#include "rules/rule.h"

namespace corvanta::data {
struct Rule;
}

namespace corvanta::rules {

// Writes the whole rule to its row in one transaction. A new row takes the
// record's counters and is created now; an existing row keeps its own counters
// and creation time, and the record then takes the larger execution count and,
// when it has none, the row's last execution time. The record's own creation
// time is never written. Database errors (a name another row holds) reach the
// caller; the record is unchanged then.
void save_to_database(Rule& rule);

// Writes only the record's execution count and last execution time to its
// row; no row with that id is no error. Database errors reach the caller.
void save_execution_count(const Rule& rule);

class RuleStorage {
public:
    // Every line goes to `logger` (the rules manager's "rules_manager").
    explicit RuleStorage(std::shared_ptr<spdlog::logger> logger)
        : m_logger(std::move(logger))
    {
    }

    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

    // The records of the enabled rows that convert, in the database's order.
    // Never throws: a row that does not convert is logged and skipped (it stays
    // stored), then "Loaded <n> rules from Django database" is logged at info
    // level. A failing read logs "Error loading rules from Django: <error>", a
    // line break and the error's kind and text at error level, then
    // "Loaded <n> rules" at info level, and answers the records read so far.
    std::vector<RulePtr> load_all_rules() const;

    // As load_all_rules, for every stored row, enabled or not.
    std::vector<RulePtr> load_every_rule() const;

    // One row's record, or nullptr after logging
    // "Error converting Django rule to business rule: <error>" at error level.
    RulePtr django_to_rule(const data::Rule& row) const;

private:
    std::vector<RulePtr> load(bool enabled_only) const;

    std::shared_ptr<spdlog::logger> m_logger;
};

} // namespace corvanta::rules
