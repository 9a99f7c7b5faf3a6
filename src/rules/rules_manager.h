#pragma once
// The rules manager: holds every rule at run time, ties the enabled ones to
// the event bus by trigger type, decides which rules an incoming event
// triggers, and runs each triggered rule's pipeline on the shared loop: the
// condition evaluation, then, when the conditions pass, one execution of the
// rule's actions. Every finished execution is announced as a
// RuleExecutedEvent.
//
// Rules. Every stored rule is held from construction on, enabled or not; only
// enabled rules are listed under the types of their triggers (a room-property
// trigger under "state_changed"), and the bus handler is subscribed exactly
// for the types that have listed rules. Within a type, the triggers are
// indexed by what event equality compares (the item, the key, the state, the
// rule), so an event is tested only against the triggers that can match it;
// time-pattern triggers are tested one by one.
//
// Evaluations. At most one evaluation per rule survives: each trigger, and
// every disable, update and delete of the rule, starts a new generation of
// it and cancels the evaluation still pending (a delay condition ends at
// once). An evaluation acts only when its generation is still the newest
// after its last wait, so a burst of triggers runs the actions at most once,
// for the last trigger. Actions already started are never stopped.
//
// Errors of an evaluation and of a pipeline are logged on "rules_manager"
// with the rule's name; the other triggered rules are not affected.
//
// Threads: the public operations may be called from any thread. The bus
// handler runs on the bus's dispatch thread and only matches and schedules;
// evaluations, the executor's callback and the announcement run on the
// loop. The bus must outlive the manager; the evaluator and the executor are
// shared with the work still running when the manager goes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events/event.h"
#include "events/event_bus.h"
#include "rules/executor_api.h"
#include "rules/rule.h"

namespace corvanta::rules {

// (room id, property key) of the room property that a state backs, or none.
using RoomPropertyOfState = std::function<std::optional<std::pair<std::string, std::string>>(std::string_view state_id)>;

class RulesManager {
public:
    // Logger of the whole rules engine.
    static constexpr const char* LOGGER_NAME = "rules_manager";
    // Name of the bus handler in the bus's log lines.
    static constexpr const char* HANDLER_NAME = "RulesManager._handle_rules_event";

    struct Parts {
        // Evaluates every rule's condition groups; handed to each triggered
        // execution for the actions' own groups.
        std::shared_ptr<ConditionChecker> condition_evaluator;
        std::shared_ptr<ActionExecutorApi> action_executor;
        // The rules held at construction; empty: every stored rule.
        std::function<std::vector<RulePtr>()> load_rules{};
        // Empty: the rooms' stored bindings. Called on the dispatch thread.
        RoomPropertyOfState room_property_of_state{};
    };

    // Loads the rules and subscribes the handler for the types of the enabled ones.
    RulesManager(events::EventBus& event_bus, Parts parts);
    // Unsubscribes the handler and cancels the pending evaluations.
    ~RulesManager();
    RulesManager(const RulesManager&) = delete;
    RulesManager& operator=(const RulesManager&) = delete;

    // Holds a new rule (listed when enabled). A held id is refused with the
    // warning "Rule with id <id> already exists".
    void add_rule(RulePtr rule);
    // Holds `rule` in place of the record under its id (or as a new rule),
    // listed by its own triggers when enabled; the old record's pending
    // evaluation is cancelled.
    void update_rule(RulePtr rule);
    // Forgets the rule and cancels its pending evaluation.
    void delete_rule(const std::string& rule_id);
    // The held record, or null.
    RulePtr get_rule(const std::string& rule_id) const;
    // Switch a held rule on or off (in memory: callers write the stored row).
    // Disabling cancels its pending evaluation. An id not held gets the
    // warning "Rule with id <rule_id> not found".
    void enable_rule(const std::string& rule_id);
    void disable_rule(const std::string& rule_id);

    // Runs the rule's actions now, by hand: no condition group is evaluated,
    // the rule need be neither enabled nor held. Answers the execution id at
    // once; the execution is announced like any other, and then handed to
    // `finished` (if given) on the loop thread.
    std::string execute_actions(RulePtr rule, OnExecuted finished = {});

    // The enabled listed rules that `event` triggers, in listing order: what
    // the bus handler schedules. A state change looks up the room property
    // its state backs when room-property triggers are listed (errors of that
    // look-up reach the caller).
    std::vector<RulePtr> triggered_rules(const events::Event& event) const;
    // The rules listed under `type`, in listing order.
    std::vector<RulePtr> listed_rules(events::EventType type) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace corvanta::rules
