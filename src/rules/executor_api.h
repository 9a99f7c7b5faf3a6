#pragma once
// The seam between the rules manager and the action pipeline: what the manager
// calls to run a rule's actions, and what an execution calls to test an
// action's own condition groups. The manager holds the executor through
// ActionExecutorApi so that its tests can put a fake behind it; the pipeline
// holds the condition evaluator through ConditionChecker for the same reason.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "events/event.h"
#include "rules/conditions.h"
#include "rules/execution_result.h"
#include "rules/rule.h"

namespace corvanta::rules {

// Decides whether condition groups pass now. The rules engine's
// ConditionEvaluator is the production one; every triggered execution shares
// it with the manager.
class ConditionChecker {
public:
    virtual ~ConditionChecker() = default;

    // Runs on the asynchronous loop. `event` is the event that triggered the
    // rule, or null when nothing did. True when any group passes (no groups, or
    // only empty ones, pass at once). A delay condition suspends the coroutine;
    // when the awaiting task is cancelled the wait ends with
    // boost::asio::error::operation_aborted (a boost::system::system_error).
    // Every other error reaches the caller. `conditions` must stay alive until
    // the awaited evaluation ends (callers keep the rule that holds them).
    virtual boost::asio::awaitable<bool> evaluate_conditions(events::EventPtr event, const ConditionGroups& conditions) = 0;
};

// Called once per finished execution, on the loop thread, with the
// execution's own result (done, execution id, results in index order, count).
using OnExecuted = std::function<void(const ExecutionResult&)>;

// Runs the actions of rules: the action execution pipeline.
class ActionExecutorApi {
public:
    virtual ~ActionExecutorApi() = default;

    // Registers and schedules one execution of `rule`'s actions on the loop and
    // returns its execution id at once ("<rule id>_<seconds since the epoch>",
    // unique per execution), without waiting for any action. Callable from any
    // thread. `on_executed` is called exactly once per scheduled execution; never
    // when scheduling failed (the id is still returned then).
    //
    // `chain_depth` is how many rule-caused state changes led to the trigger
    // (handed to the set-state action). `event` is the triggering event, null
    // for a manual run. `condition_evaluator` tests each action's own condition
    // groups; null means they are not tested and every action runs (manual run).
    // The executor keeps `rule` (the caller's own record, marked executed on
    // success) and the evaluator alive until the execution has completed.
    virtual std::string execute_actions(RulePtr rule, OnExecuted on_executed, std::int64_t chain_depth,
        events::EventPtr event, std::shared_ptr<ConditionChecker> condition_evaluator) = 0;
};

} // namespace corvanta::rules
