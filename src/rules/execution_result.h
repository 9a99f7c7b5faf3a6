#pragma once
// What one execution of a rule's actions did. ActionResult (one action's
// outcome) is the record the rule-executed event carries; ExecutionResult is
// the whole execution, filled by the action pipeline and read by whoever
// announces it.
//
// ExecutionResult is a plain mutable value without a lock: it is created on
// the thread that starts the execution and from then on filled, finished and
// read by that execution's own task only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "events/action_result.h"

namespace corvanta::rules {

using events::ActionResult;

struct ExecutionResult {
    ExecutionResult(bool done, std::string rule_id, std::string execution_id, std::string rule_name = {})
        : done(done)
        , rule_id(std::move(rule_id))
        , execution_id(std::move(execution_id))
        , rule_name(std::move(rule_name))
    {
    }

    bool done;                                // the execution has finished
    std::string rule_id;                      // the rule executed
    std::string execution_id;                 // this execution's id
    std::string rule_name;                    // the rule's name when the execution started
    std::optional<std::int64_t> execution_count{}; // the rule's count once finished; none until then
    std::vector<ActionResult> action_results{};    // in ascending index once finished
    // Why failed actions failed, by index, where their handler could tell (a
    // failure_reason code of action_handlers.h). Not part of any action
    // result's JSON: only the hub's own pages read it.
    std::map<std::int64_t, std::string> failure_reasons{};

    // None while not done; true when done with no results; otherwise whether
    // every result's `success` is true, read in list order up to the first
    // false one. Throws std::logic_error for a result read without `success`
    // (the pipeline never writes one).
    std::optional<bool> success() const;
};

} // namespace corvanta::rules
