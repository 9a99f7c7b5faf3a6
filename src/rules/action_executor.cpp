/*
 * Turns each request to run a rule's actions into an in-flight entry that passes through three
 * stages: a parallel run of the actions, an ordered collection of their outcomes, and a
 * completion. The coroutines are static and work on a shared block, not on the executor object, so
 * their only link to it is a shared_ptr held in each coroutine's frame. An entry must be
 * registered before its run is scheduled, because the run looks it up by id and completion takes
 * it out again by the same id. The mutex guards the id stamps, the in-flight map and the history;
 * an entry's result is filled without it, on the loop thread.
 */
#include "rules/action_executor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/logger.h>

#include "core/async_loop.h"
#include "core/worker_threads.h"
#include "rules/rule_storage.h"
#include "util/error_text.h"
#include "util/numeric.h"

namespace corvanta::rules {

namespace asio = boost::asio;

namespace {

// A wait that was cancelled ends the task that waited; it is not the action's
// own failure.
bool is_cancellation(const std::exception& error)
{
    // The cast gives null for any other exception type, so a std::runtime_error, for example,
    // counts as a failure of the action and not as a cancellation.
    const auto* system_error = dynamic_cast<const boost::system::system_error*>(&error);
    return system_error && system_error->code() == asio::error::operation_aborted;
}

// Keeps the fraction of the second: an instant 1700000000250 ms after the epoch gives
// 1700000000.25. Ids made within one second therefore normally differ already by their time.
double seconds_since_epoch(const util::Timestamp& now)
{
    return std::chrono::duration<double>(now.instant().time_since_epoch()).count();
}

} // namespace

struct ActionExecutor::InFlightExecution {
    RulePtr rule;             // the caller's own record: marked executed on success
    ExecutionResult result;   // filled by the run, only on the loop thread
    OnExecuted on_executed;
    std::int64_t chain_depth = 0;
    events::EventPtr event;   // the trigger; null for a manual run
    std::shared_ptr<ConditionChecker> condition_evaluator; // null: action conditions not tested
};

// What the executor and its running executions have in common. The clock is kept as a reference,
// so it must be non-null when passed in and must live as long as the last running execution, not
// just as long as the executor.
struct ActionExecutor::Shared {
    Shared(devices::DeviceManager& device_manager, std::shared_ptr<ActionDependencies> dependencies,
        std::shared_ptr<spdlog::logger> logger, Options options)
        : handlers(device_manager, std::move(dependencies), std::move(logger))
        , clock(*options.clock)
        , schedule(std::move(options.schedule))
    {
    }

    spdlog::logger& log() const { return *handlers.logger(); }

    // The execution id of a new execution of `rule_id`, stamped `now` or, when
    // the rule's previous execution was stamped at or after that, just after
    // it. Called under `mutex`.
    std::string issue_id_locked(const std::string& rule_id, double now)
    {
        constexpr double LATER = std::numeric_limits<double>::infinity();
        // try_emplace leaves an existing stamp untouched, so a rule's first execution uses `now`
        // as it is and later ones go through the comparison. With a last stamp of 1700000000.25
        // and the same `now`, the new stamp is the next double, about 0.00000024 s later. If the
        // clock was set back, stamps go on rising from the old value in such steps until the clock
        // has caught up.
        auto [last, fresh] = last_stamp.try_emplace(rule_id, now);
        if (!fresh)
            last->second = now > last->second ? now : std::nextafter(last->second, LATER);
        return rule_id + "_" + util::float_repr(last->second);
    }

    // Uses up a stamp without storing an entry, for a request that failed before it was
    // registered. The clock is read before the lock is taken; issue_id_locked still keeps stamps
    // rising when two threads arrive in the other order.
    std::string issue_id(const std::string& rule_id)
    {
        const double now = seconds_since_epoch(clock.utc_now());
        std::lock_guard lock(mutex);
        return issue_id_locked(rule_id, now);
    }

    // Gives the entry its id and stores it in `in_flight`, in one step.
    std::string register_execution(const std::shared_ptr<InFlightExecution>& entry)
    {
        const double now = seconds_since_epoch(clock.utc_now());
        std::lock_guard lock(mutex);
        std::string id = issue_id_locked(entry->rule->id(), now);
        // Throwing before anything is stored leaves execute_actions without an id, so its error
        // path issues another one and does not remove the entry that already holds this one.
        if (in_flight.contains(id))
            throw std::logic_error("execution id " + id + " is already in flight");
        // The id is written into the result before the entry becomes visible in the map, so
        // whoever finds the entry sees it complete.
        entry->result.execution_id = id;
        in_flight.emplace(id, entry);
        return id;
    }

    std::shared_ptr<InFlightExecution> find(const std::string& id) const
    {
        std::lock_guard lock(mutex);
        auto found = in_flight.find(id);
        return found == in_flight.end() ? nullptr : found->second;
    }

    // Looks up and removes under one lock, so of several callers with the same id only one gets
    // the entry and the others get null. This is what keeps an execution from being completed
    // twice.
    std::shared_ptr<InFlightExecution> take(const std::string& id)
    {
        std::lock_guard lock(mutex);
        auto found = in_flight.find(id);
        if (found == in_flight.end())
            return nullptr;
        auto entry = std::move(found->second);
        in_flight.erase(found);
        return entry;
    }

    void store_completion(const ExecutionResult& result)
    {
        std::lock_guard lock(mutex);
        // Appends first and trims from the front: with 100 results held, the 101st pushes out the
        // oldest.
        completed.push_back(result);
        while (completed.size() > MAX_COMPLETED_EXECUTIONS)
            completed.pop_front();
    }

    ActionHandlers handlers;
    const core::Clock& clock;
    Scheduler schedule;

    mutable std::mutex mutex; // the three members below
    std::unordered_map<std::string, std::shared_ptr<InFlightExecution>> in_flight;
    // Stamps stay after their executions have ended; dropping one would let a clock that was set
    // back issue an old id again.
    std::unordered_map<std::string, double> last_stamp; // rule id -> stamp of its latest execution id
    std::deque<ExecutionResult> completed;
};

ActionExecutor::ActionExecutor(devices::DeviceManager& device_manager,
    std::shared_ptr<ActionDependencies> dependencies, std::shared_ptr<spdlog::logger> logger, Options options)
{
    if (!options.schedule)
        options.schedule = [](asio::awaitable<void> job) { core::fire_and_forget(std::move(job)); };
    m_shared = std::make_shared<Shared>(device_manager, std::move(dependencies), std::move(logger),
        std::move(options));
}

ActionExecutor::~ActionExecutor() = default;

// Reports failure to schedule only through the log and never through an exception of the
// std::exception family, except for a null rule, which is refused up front. `execution_id` doubles
// as a progress mark: empty in the catch block means that registration did not succeed, non-empty
// means that an entry may need withdrawing. A withdrawn execution never reaches `on_executed`.
std::string ActionExecutor::execute_actions(RulePtr rule, OnExecuted on_executed, std::int64_t chain_depth,
    events::EventPtr event, std::shared_ptr<ConditionChecker> condition_evaluator)
{
    if (!rule)
        throw std::invalid_argument("execute_actions needs a rule");
    std::string execution_id;
    try {
        m_shared->log().info("Scheduling actions for rule: {}", rule->name());
        auto entry = std::make_shared<InFlightExecution>(InFlightExecution{
            .rule = rule,
            .result = ExecutionResult(false, rule->id(), std::string(), rule->name()),
            .on_executed = std::move(on_executed),
            .chain_depth = chain_depth,
            .event = std::move(event),
            .condition_evaluator = std::move(condition_evaluator),
        });
        execution_id = m_shared->register_execution(entry);
        m_shared->schedule(run_execution(m_shared, execution_id));
    } catch (const std::exception& error) {
        // Nothing would ever complete an execution that was not scheduled.
        if (execution_id.empty())
            execution_id = m_shared->issue_id(rule->id());
        else
            m_shared->take(execution_id);
        m_shared->log().error("Error scheduling actions for rule {}: {}", rule->name(), error.what());
    }
    return execution_id;
}

// A snapshot in no particular order, since it walks an unordered map; entries may finish as soon
// as the lock is released.
std::vector<std::string> ActionExecutor::in_flight_ids() const
{
    std::lock_guard lock(m_shared->mutex);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m_shared->in_flight)
        ids.push_back(id);
    return ids;
}

std::vector<ExecutionResult> ActionExecutor::completed_executions() const
{
    std::lock_guard lock(m_shared->mutex);
    return {m_shared->completed.begin(), m_shared->completed.end()};
}

asio::awaitable<void> ActionExecutor::run_execution(std::shared_ptr<Shared> shared, std::string execution_id)
{
    std::shared_ptr<InFlightExecution> entry = shared->find(execution_id);
    if (!entry)
        co_return;
    // The error is carried out of the catch block because C++ allows no co_await inside a handler,
    // and completion has to follow a failed run as well.
    std::exception_ptr error;
    try {
        co_await run_actions(shared, entry);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        shared->log().error("Unexpected error during execution of rule {}: {}", entry->rule->name(),
            util::error_text(error));
    co_await complete_actions(shared, std::move(execution_id));
}

asio::awaitable<void> ActionExecutor::run_actions(std::shared_ptr<Shared> shared,
    std::shared_ptr<InFlightExecution> entry)
{
    // Every action runs in a task of its own; an error in one neither stops
    // nor cancels the others. The outcomes are collected in action order.
    struct Join {
        // The timer serves as a signal, not as a timeout: it is set to the farthest time point,
        // and the last task to end cancels it. That ends the wait with operation_aborted, which
        // as_tuple returns as a value, so the normal end of the wait does not throw.
        explicit Join(const asio::any_io_executor& executor, std::size_t count)
            : outcomes(count)
            , remaining(count)
            , all_ended(executor, asio::steady_timer::time_point::max())
        {
        }
        std::vector<std::variant<std::monostate, ActionResult, std::exception_ptr>> outcomes;
        std::size_t remaining;
        asio::steady_timer all_ended; // cancelled when the last task ends
    };

    const std::size_t count = entry->rule->actions().size();
    auto executor = co_await asio::this_coro::executor;
    auto join = std::make_shared<Join>(executor, count);
    for (std::size_t index = 0; index < count; ++index) {
        // Each completion writes only to its own slot of a vector whose size is fixed beforehand,
        // so tasks may end in any order. Capturing `join` keeps slots and timer alive until the
        // last completion has run. With no actions nothing is spawned and the wait is skipped.
        asio::co_spawn(executor, run_action_at_index(shared, entry, index),
            [join, index](std::exception_ptr error, ActionResult result) {
                if (error)
                    join->outcomes[index] = std::move(error);
                else
                    join->outcomes[index] = std::move(result);
                if (--join->remaining == 0)
                    join->all_ended.cancel();
            });
    }
    // The tasks and their completions run on this same thread, so none can end
    // between the test and the start of the wait.
    if (join->remaining > 0)
        co_await join->all_ended.async_wait(asio::as_tuple(asio::use_awaitable));

    ExecutionResult& result = entry->result;
    for (std::size_t index = 0; index < count; ++index) {
        if (auto* error = std::get_if<std::exception_ptr>(&join->outcomes[index])) {
            shared->log().error("Unexpected error executing rule action: {}", util::error_text(*error));
            // The action did not succeed, whatever ended it.
            result.action_results.push_back(ActionResult{.index = static_cast<std::int64_t>(index), .success = false});
        } else if (auto* outcome = std::get_if<ActionResult>(&join->outcomes[index])) {
            result.action_results.push_back(std::move(*outcome));
        }
    }
    std::stable_sort(result.action_results.begin(), result.action_results.end(),
        [](const ActionResult& a, const ActionResult& b) { return a.index.value_or(0) < b.index.value_or(0); });
}

asio::awaitable<ActionResult> ActionExecutor::run_action_at_index(std::shared_ptr<Shared> shared,
    std::shared_ptr<InFlightExecution> entry, std::size_t index)
{
    // The entry held in this frame keeps the rule, and with it the referenced action, alive across
    // the awaits below.
    const Action& action = entry->rule->actions()[index];
    const auto position = static_cast<std::int64_t>(index);
    try {
        events::EventPtr event = entry->event;
        ConditionChecker* evaluator = entry->condition_evaluator.get();
        const bool may_run = co_await shared->handlers.action_conditions_pass(evaluator, std::move(event), action);
        if (!may_run)
            co_return ActionResult{.index = position, .success = true, .skipped = true};
        // Lives in this coroutine's frame, so the pointer given to the handler stays valid while
        // the handler is suspended.
        std::string reason;
        const bool done = co_await shared->handlers.execute_action(action, entry->chain_depth, &reason);
        // The action tasks and the execution's own task share the loop thread.
        if (!done && !reason.empty())
            entry->result.failure_reasons[position] = std::move(reason);
        co_return ActionResult{.index = position, .success = done};
    } catch (const std::exception& error) {
        // A rethrown cancellation leaves through co_spawn as an exception_ptr, and run_actions
        // then records a failed result for this index. Other errors are logged here, where the
        // kind of action is known.
        if (is_cancellation(error))
            throw;
        shared->log().error("Error executing action {}: {}", qualified_name(type_of(action)), error.what());
    }
    co_return ActionResult{.index = position, .success = false};
}

asio::awaitable<void> ActionExecutor::complete_actions(std::shared_ptr<Shared> shared, std::string execution_id)
{
    // Taking the entry first removes the id from in_flight_ids before the database write begins.
    // The result enters the history only at the end, after the callback.
    std::shared_ptr<InFlightExecution> entry = shared->take(execution_id);
    if (!entry)
        co_return;
    const RulePtr& rule = entry->rule;
    ExecutionResult& result = entry->result;
    result.done = true;

    // A failure here is logged and the execution is announced all the same.
    std::exception_ptr error;
    try {
        // A success value that is not set counts as failure, so the rule is marked executed only
        // on a definite success.
        if (result.success().value_or(false)) {
            shared->log().info("Rule {} executed successfully", rule->name());
            // Marks the rule before the save is queued, because the save reads the counters from
            // this same rule object. The lambda holds its own reference to the rule for the time
            // on the worker thread.
            rule->executed(shared->clock);
            std::function<void()> save = [rule] { save_execution_count(*rule); };
            co_await core::run_on_database_worker(std::move(save));
        } else {
            shared->log().error("Rule {} execution failed", rule->name());
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        shared->log().error("Error completing execution of rule {}: {}", rule->name(), util::error_text(error));
    // Read after the rule was marked, so callback and history get the count as it stands after
    // this run; a failed run reports the count without marking the rule.
    result.execution_count = rule->execution_count();

    // Has its own try block so that a throwing callback cannot keep the result out of the history.
    try {
        if (entry->on_executed)
            entry->on_executed(result);
    } catch (...) {
        shared->log().error("Error announcing execution of rule {}: {}", rule->name(),
            util::error_text(std::current_exception()));
    }
    shared->store_completion(result);
}

} // namespace corvanta::rules
