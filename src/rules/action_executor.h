#pragma once
// ActionExecutor: the action execution pipeline. One request to run a rule's
// actions becomes one execution: it is registered under a new execution id,
// every action runs in a task of its own on the shared asynchronous loop
// (first its own condition groups, then its handler), one ActionResult per
// action is recorded, and when the last action has ended the execution is
// completed: on success the rule is marked executed and its counters written
// to its row, then the caller's callback gets the finished ExecutionResult.
//
// Nothing is retried and nothing is cancelled: an execution runs to its end
// once scheduled, also when its rule is disabled, changed or deleted meanwhile.
// Every error is caught where it arises and written as one line on the logger
// (the rules engine's "rules_manager") with the rule's name; an action that
// fails in any way records a failed result for its index, and an execution
// whose completion steps fail is still handed to the callback.
//
// Threads: execute_actions may be called from any thread and never waits for
// an action. The run, the actions, the completion and the callback run on the
// loop thread; the count is written on the database worker thread. The
// executor's state lives in one shared block that every running execution
// holds, so the executor itself may go before its executions end; the device
// registry and the dependencies must outlive them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "rules/action_handlers.h"
#include "rules/executor_api.h"

namespace spdlog {
class logger;
}
namespace corvanta::devices {
class DeviceManager;
}

namespace corvanta::rules {

struct ActionExecutorOptions {
    // Hands one job to the loop without waiting for it; may throw.
    using Scheduler = std::function<void(boost::asio::awaitable<void> job)>;

    // Stamps execution ids and the rules' last execution time.
    const core::Clock* clock = &core::SystemClock::instance();
    // Empty: core::fire_and_forget.
    Scheduler schedule{};
};

class ActionExecutor final : public ActionExecutorApi {
public:
    // How many finished executions the history keeps.
    static constexpr std::size_t MAX_COMPLETED_EXECUTIONS = 100;

    using Options = ActionExecutorOptions;
    using Scheduler = ActionExecutorOptions::Scheduler;

    ActionExecutor(devices::DeviceManager& device_manager, std::shared_ptr<ActionDependencies> dependencies,
        std::shared_ptr<spdlog::logger> logger, Options options = {});
    ~ActionExecutor() override;
    ActionExecutor(const ActionExecutor&) = delete;
    ActionExecutor& operator=(const ActionExecutor&) = delete;

    // Logs "Scheduling actions for rule: <name>", registers the execution and
    // schedules its run. Ids are "<rule id>_<seconds since the epoch>" (the
    // shortest form of the double, always with a point); an execution of a
    // rule stamped at or before the rule's previous one takes the next double
    // after it, so every id is unique. When scheduling fails the error is
    // logged ("Error scheduling actions for rule <name>: <error>"), the
    // execution withdrawn and its id returned all the same.
    std::string execute_actions(RulePtr rule, OnExecuted on_executed, std::int64_t chain_depth,
        events::EventPtr event, std::shared_ptr<ConditionChecker> condition_evaluator) override;

    // The ids of the executions registered and not yet completed.
    std::vector<std::string> in_flight_ids() const;
    // The latest finished executions, oldest first.
    std::vector<ExecutionResult> completed_executions() const;

private:
    struct Shared;
    struct InFlightExecution;

    static boost::asio::awaitable<void> run_execution(std::shared_ptr<Shared> shared, std::string execution_id);
    static boost::asio::awaitable<void> run_actions(std::shared_ptr<Shared> shared,
        std::shared_ptr<InFlightExecution> entry);
    static boost::asio::awaitable<ActionResult> run_action_at_index(std::shared_ptr<Shared> shared,
        std::shared_ptr<InFlightExecution> entry, std::size_t index);
    static boost::asio::awaitable<void> complete_actions(std::shared_ptr<Shared> shared, std::string execution_id);

    std::shared_ptr<Shared> m_shared;
};

} // namespace corvanta::rules
