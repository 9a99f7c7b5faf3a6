/*
 * Turns bus events into rule executions. The bus handler matches an event against the listed
 * triggers, gives each matching rule a new generation number and posts a task to the loop. There
 * start_pipeline replaces the rule's waiting evaluation, evaluate_and_execute awaits the
 * conditions, and a result that is still current goes to the executor, whose callback publishes
 * the outcome on the bus. One mutex guards the rules, listings and generations; the map of pending
 * evaluations has no lock and belongs to the loop thread. Posted tasks share State, so it can
 * outlive the manager.
 */
#include "rules/rules_manager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/logger.h>

#include "core/async_loop.h"
#include "core/logger.h"
#include "rooms/room_properties.h"
#include "rules/rule_storage.h"
#include "states/state_manager.h"
#include "util/unicode.h"

namespace corvanta::rules {

namespace asio = boost::asio;
using events::Event;
using events::EventPtr;
using events::EventType;

namespace {

// "EventType.SENSOR": the type as the enumeration's name and the member's name.
std::string type_name(EventType type)
{
    return "EventType." + util::to_upper(events::to_string(type));
}

// The type a trigger is listed under: a room-property trigger stands for a
// change of the state behind it.
EventType listing_type(const Event& trigger)
{
    const EventType type = events::type_of(trigger);
    // No listing is ever kept under ROOM_PROPERTY_CHANGED, so an event of that type finds no rules
    // in triggered_rules.
    return type == EventType::ROOM_PROPERTY_CHANGED ? EventType::STATE_CHANGED : type;
}

// Depends on the order of its arguments, because the seed is shifted and the value is not: with
// seed 1 the shifts add 64 and 0. Unsigned arithmetic wraps, so overflow is harmless.
std::size_t mix(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_text(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// An absent value gives 0, while a present one is mixed with seed 1, so that a value whose own
// hash is 0 does not simply fall together with "absent".
template <class T>
std::size_t hash_optional(const std::optional<T>& value)
{
    return value ? mix(1, std::hash<T>{}(*value)) : 0;
}

std::size_t hash_pair(std::string_view a, std::string_view b)
{
    return mix(hash_text(a), hash_text(b));
}

// A digest of what event equality compares, so that equal events have equal
// digests; none for time patterns, which match by overlap (see MinuteIndex). Events with equal digests are still compared in full.
std::optional<std::size_t> match_digest(const Event& event)
{
    return std::visit(
        [](const auto& e) -> std::optional<std::size_t> {
            using Record = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Record, events::TimeEvent>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<Record, events::LightEvent> || std::is_same_v<Record, events::PlugEvent>
                || std::is_same_v<Record, events::SwitchEvent> || std::is_same_v<Record, events::SensorEvent>) {
                // The kind of event is left out of the digest because every type has its own
                // listing, and so its own index.
                return hash_pair(e.device_id, e.item_id);
            } else if constexpr (std::is_same_v<Record, events::KeyPressEvent>) {
                return mix(hash_optional(e.key_code), hash_optional(e.key_name));
            } else if constexpr (std::is_same_v<Record, events::SettingsChangedEvent>) {
                return hash_optional(e.full_restart);
            } else if constexpr (std::is_same_v<Record, events::RuleExecutedEvent>) {
                return mix(hash_text(e.rule_id), e.success ? 1 : 0);
            } else if constexpr (std::is_same_v<Record, events::StateChangedEvent>) {
                return hash_text(e.state_id);
            } else {
                // All triggers of such a kind share bucket 0 of their type's listing.
                return 0; // kinds that compare by their type alone
            }
        },
        event);
}

// The listed minutes that name a minute of the hour, each once.
std::vector<std::int64_t> distinct_minutes(const events::EventTimeField& field)
{
    std::vector<std::int64_t> minutes;
    // The range check keeps the results usable as indexes into by_minute, and dropping repeats
    // keeps a trigger from entering one bucket twice. For example 5, 5, 60, -1 gives just 5; a
    // field with no value from 0 to 59 gives an empty list.
    for (std::int64_t value : field.values()) {
        if (value >= 0 && value < 60 && std::find(minutes.begin(), minutes.end(), value) == minutes.end())
            minutes.push_back(value);
    }
    return minutes;
}

} // namespace

// Must be created through a shared_ptr, since posted tasks call shared_from_this to keep it alive.
// The bus handler and the executor's callback hold weak pointers instead and do nothing once it is
// gone.
struct RulesManager::State : std::enable_shared_from_this<RulesManager::State> {
    // One trigger of a listed rule.
    struct Entry {
        RulePtr rule;
        // All triggers a rule has in one type carry the same number, so sorting by it brings them
        // together and triggered_rules can drop repeats by looking at its last result.
        std::uint64_t order; // the rule's place in its type's list
        // Points into the record's own events, so changing that container while the rule is listed
        // can leave this dangling.
        const Event* trigger; // inside `rule`, which the entry keeps alive
    };
    // One type's listed rules and the index of their triggers.
    struct Listing {
        std::vector<RulePtr> rules;                                  // listing order
        std::unordered_map<std::size_t, std::vector<Entry>> indexed; // by match digest
        std::array<std::vector<Entry>, 60> by_minute;                // time patterns, under each listed minute
        std::vector<Entry> any_minute;                               // time patterns with minute "*"
        std::unordered_map<std::size_t, std::vector<Entry>> room_properties; // by (room id, key)
    };
    // The evaluation task of a rule still pending; on the loop thread only.
    struct Pending {
        // Tells end_pipeline whether the entry is still its own or that of a newer evaluation.
        std::uint64_t generation;
        std::shared_ptr<asio::cancellation_signal> signal;
    };

    // Moves three members out of the caller's parts and leaves load_rules in place, which the
    // manager's constructor still calls afterwards.
    State(events::EventBus& bus, Parts& parts)
        : bus(bus)
        , evaluator(std::move(parts.condition_evaluator))
        , executor(std::move(parts.action_executor))
        , room_property_of_state(std::move(parts.room_property_of_state))
        , logger(core::get_logger(LOGGER_NAME))
    {
        if (!room_property_of_state)
            room_property_of_state = rooms::room_property_for_state_id;
    }

    events::EventBus& bus;
    const std::shared_ptr<ConditionChecker> evaluator;
    const std::shared_ptr<ActionExecutorApi> executor;
    RoomPropertyOfState room_property_of_state;
    const std::shared_ptr<spdlog::logger> logger;
    // Optional because the handler captures a weak pointer to this State, which exists only after
    // make_shared has returned.
    std::optional<events::EventHandler> handler; // set once, before any subscription

    // Not recursive: methods marked "under the lock" must not call has_room_property_triggers,
    // is_current or triggered_rules, which lock it themselves. The bus is also called with it
    // held, so subscribe, unsubscribe and publish must not run the handler on the calling thread.
    mutable std::mutex mutex; // guards everything below
    // Set once by the manager's destructor. Matching, scheduling, is_current and announcing check
    // it under the lock, so none of them uses the bus or starts a rule afterwards.
    bool closed = false;
    std::unordered_map<std::string, RulePtr> rules;
    // A type has an entry exactly while at least one rule is listed under it, and creating or
    // erasing the entry is what subscribes or unsubscribes the handler.
    std::map<EventType, Listing> listings;
    std::uint64_t next_order = 0;
    // The number of entries in the room_properties indexes; while it is 0, state changes skip the
    // room look-up.
    std::size_t room_property_triggers = 0;
    // The newest generation of each rule's pipeline; values never repeat.
    std::unordered_map<std::string, std::uint64_t> generations;
    std::uint64_t last_generation = 0;

    // Holds at most one evaluation per rule id. Code on other threads has to post to the loop to
    // reach it.
    std::unordered_map<std::string, Pending> pending; // loop thread only

    // ------------------------------------------------------------ listing

    // Under the lock.
    void add_for_execution(const RulePtr& rule)
    {
        // A set, so that each type is handled once: a rule with two sensor triggers and a
        // room-property trigger is listed once under SENSOR and once under STATE_CHANGED, with a
        // separate order number in each.
        std::set<EventType> types;
        for (const Event& trigger : rule->events())
            types.insert(listing_type(trigger));
        for (EventType type : types) {
            auto [found, created] = listings.try_emplace(type);
            Listing& listing = found->second;
            if (created)
                bus.subscribe(type, *handler);
            // Makes a repeated call harmless, which subscribe_rule relies on, as does enable_rule
            // for a rule that is already enabled. The check goes by id, so a replaced record has
            // to be removed before its successor is added.
            const bool listed = std::any_of(listing.rules.begin(), listing.rules.end(),
                [&](const RulePtr& held) { return held->id() == rule->id(); });
            if (listed)
                continue;
            listing.rules.push_back(rule);
            const std::uint64_t order = next_order++;
            for (const Event& trigger : rule->events()) {
                if (listing_type(trigger) != type)
                    continue;
                Entry entry{rule, order, &trigger};
                // A state event names no room, so these triggers are kept apart under the room and
                // key that triggered_rules looks up for the state.
                if (const auto* room = std::get_if<events::RoomPropertyChangedEvent>(&trigger)) {
                    listing.room_properties[hash_pair(room->room_id, room->property_key)].push_back(entry);
                    ++room_property_triggers;
                } else if (auto digest = match_digest(trigger)) {
                    listing.indexed[*digest].push_back(entry);
                } else {
                    add_time_pattern(listing, entry);
                }
            }
            logger->debug("Added rule {} for execution", rule->name());
        }
    }

    // Under the lock.
    static void add_time_pattern(Listing& listing, const Entry& entry)
    {
        // The get cannot throw here, because time events are the one kind for which match_digest
        // gives no digest.
        const auto& minute = std::get<events::TimeEvent>(*entry.trigger).minute;
        if (minute.is_wildcard()) {
            listing.any_minute.push_back(entry);
            return;
        }
        // A pattern for minutes 0 and 30 goes into two buckets. A tick that reaches both still
        // yields the rule once, since triggered_rules drops repeats.
        for (std::int64_t value : distinct_minutes(minute))
            listing.by_minute[static_cast<std::size_t>(value)].push_back(entry);
    }

    // Under the lock.
    void remove_for_execution(const RulePtr& rule)
    {
        // The listings to clean are found through the triggers of the record passed in, so it must
        // have the trigger types under which the rule was listed. That is why update_rule passes
        // the old record and not the new one.
        std::set<EventType> types;
        for (const Event& trigger : rule->events())
            types.insert(listing_type(trigger));
        const auto is_rule = [&](const Entry& entry) { return entry.rule->id() == rule->id(); };
        for (EventType type : types) {
            auto found = listings.find(type);
            if (found == listings.end())
                continue;
            Listing& listing = found->second;
            const auto erased = std::erase_if(listing.rules, [&](const RulePtr& held) { return held->id() == rule->id(); });
            // The rule is not listed here, or an earlier call has already removed it, as happens
            // when unsubscribe_rule calls once per trigger.
            if (erased == 0)
                continue;
            // The held record may be another object than `rule`: drop its entries by id.
            for (auto bucket = listing.indexed.begin(); bucket != listing.indexed.end();) {
                std::erase_if(bucket->second, is_rule);
                // Erasing from the map invalidates the iterator, so the loop goes on from the one
                // that erase returns.
                bucket = bucket->second.empty() ? listing.indexed.erase(bucket) : std::next(bucket);
            }
            for (auto bucket = listing.room_properties.begin(); bucket != listing.room_properties.end();) {
                room_property_triggers -= std::erase_if(bucket->second, is_rule);
                bucket = bucket->second.empty() ? listing.room_properties.erase(bucket) : std::next(bucket);
            }
            for (auto& bucket : listing.by_minute)
                std::erase_if(bucket, is_rule);
            std::erase_if(listing.any_minute, is_rule);
            logger->debug("Removed rule {} for execution", rule->name());
            if (listing.rules.empty()) {
                // This destroys the object that `listing` refers to, so nothing may use it after
                // this line.
                listings.erase(found);
                bus.unsubscribe(type, *handler);
            }
        }
    }

    // Under the lock.
    void subscribe_rule(const RulePtr& rule)
    {
        // The first pass lists the rule under all its types; the later passes find it listed and
        // add no more than their log line. A rule without triggers is held but not listed.
        for (const Event& trigger : rule->events()) {
            add_for_execution(rule);
            logger->debug("Subscribed to event type: {}", type_name(events::type_of(trigger)));
        }
    }

    // Under the lock.
    void unsubscribe_rule(const RulePtr& rule)
    {
        for (const Event& trigger : rule->events()) {
            remove_for_execution(rule);
            logger->debug("Unsubscribed from event type: {}", type_name(events::type_of(trigger)));
        }
    }

    // ------------------------------------------------------------ matching

    std::vector<RulePtr> triggered_rules(const Event& event) const
    {
        // The room look-up reads the database: never under the lock.
        std::optional<std::pair<std::string, std::string>> room_property;
        const auto* change = std::get_if<events::StateChangedEvent>(&event);
        // The count is read under a short lock of its own, which is released before the look-up
        // starts.
        if (change && has_room_property_triggers())
            room_property = room_property_of_state(change->state_id);

        // These point into the listings and are valid only while the lock below is held, which is
        // why the answer is built from copied rule pointers.
        std::vector<const Entry*> matched;
        std::lock_guard lock(mutex);
        if (closed)
            return {};
        auto found = listings.find(events::type_of(event));
        if (found == listings.end())
            return {};
        const Listing& listing = found->second;
        auto take = [&](const std::vector<Entry>& entries) {
            for (const Entry& entry : entries) {
                if (event == *entry.trigger)
                    matched.push_back(&entry);
            }
        };
        // The digest only narrows the search; `take` then compares in full, so two triggers with
        // colliding digests cannot be confused.
        if (auto digest = match_digest(event)) {
            if (auto bucket = listing.indexed.find(*digest); bucket != listing.indexed.end())
                take(bucket->second);
        }
        if (const auto* tick = std::get_if<events::TimeEvent>(&event)) {
            // A time pattern can only match the minutes it lists.
            take(listing.any_minute);
            // A tick at minute 30 is compared with any_minute and by_minute[30] and leaves the
            // other 59 buckets alone. A tick with a wildcard minute has to go through them all.
            if (tick->minute.is_wildcard()) {
                for (const auto& bucket : listing.by_minute)
                    take(bucket);
            } else {
                for (std::int64_t minute : distinct_minutes(tick->minute))
                    take(listing.by_minute[static_cast<std::size_t>(minute)]);
            }
        }
        if (room_property && !listing.room_properties.empty()) {
            const auto& [room_id, key] = *room_property;
            if (auto bucket = listing.room_properties.find(hash_pair(room_id, key)); bucket != listing.room_properties.end()) {
                for (const Entry& entry : bucket->second) {
                    const auto& trigger = std::get<events::RoomPropertyChangedEvent>(*entry.trigger);
                    // Different pairs of room and key can share a hash, so both parts are compared
                    // again.
                    if (trigger.room_id == room_id && trigger.property_key == key)
                        matched.push_back(&entry);
                }
            }
        }

        // Matches come from several buckets and need sorting to get back to listing order. The
        // sort is not stable, but equal numbers belong to the same rule, so their order among
        // themselves does not matter.
        std::sort(matched.begin(), matched.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
        std::vector<RulePtr> rules;
        rules.reserve(matched.size());
        for (const Entry* entry : matched) {
            // Orders 4, 2, 4 are now 2, 4, 4 and give two rules. The enabled check leaves out a
            // record that was switched off directly, without disable_rule, and is therefore still
            // listed.
            if ((rules.empty() || rules.back() != entry->rule) && entry->rule->is_enabled())
                rules.push_back(entry->rule);
        }
        return rules;
    }

    // Holds a rule whose id is new (listed when enabled); false after the
    // warning for a held id. Under the lock.
    bool hold_new(const RulePtr& rule)
    {
        // Among loaded rules with the same id, the first one is therefore kept.
        if (rules.contains(rule->id())) {
            logger->warn("Rule with id {} already exists", rule->id());
            return false;
        }
        rules.emplace(rule->id(), rule);
        if (rule->is_enabled())
            subscribe_rule(rule);
        return true;
    }

    // The held record, or null after the warning; under the lock.
    RulePtr held_or_warn(const std::string& rule_id) const
    {
        auto held = rules.find(rule_id);
        if (held != rules.end())
            return held->second;
        logger->warn("Rule with id {} not found", rule_id);
        return nullptr;
    }

    bool has_room_property_triggers() const
    {
        std::lock_guard lock(mutex);
        return room_property_triggers > 0;
    }

    // ------------------------------------------------------------ pipelines

    // Starts a new generation of the rule's pipeline; under the lock.
    std::uint64_t next_generation(const std::string& rule_id)
    {
        // One counter serves all rules: rule A may get 1, rule B 2 and A again 3. A rule deleted
        // and added again under its id thus cannot get a number that an old evaluation still
        // carries.
        const std::uint64_t generation = ++last_generation;
        generations[rule_id] = generation;
        return generation;
    }

    // Locks the mutex itself, so it must be called without it. After the manager is destroyed it
    // answers false for every evaluation.
    bool is_current(const std::string& rule_id, std::uint64_t generation) const
    {
        std::lock_guard lock(mutex);
        auto found = generations.find(rule_id);
        return !closed && found != generations.end() && found->second == generation;
    }

    // Ends the rule's pending evaluation: from now on no pipeline started
    // before acts, and the evaluation still waiting is cancelled on the loop.
    // Under the lock.
    void cancel_pending(const std::string& rule_id)
    {
        // With evaluation 5 waiting, this makes 6 the newest, so 5 fails is_current at once, even
        // before the loop gets to the cancellation. A trigger that follows gets 7, which the
        // posted task leaves alone because it cancels only what is below 6.
        const std::uint64_t generation = next_generation(rule_id);
        asio::post(core::get_loop(), [self = shared_from_this(), rule_id, generation] {
            self->cancel_pending_before(rule_id, generation);
        });
    }

    // On the loop.
    void cancel_pending_before(const std::string& rule_id, std::uint64_t generation)
    {
        auto found = pending.find(rule_id);
        if (found == pending.end() || found->second.generation >= generation)
            return;
        // Emitting calls the slot's handler directly, so the entry is taken out of the map first,
        // and the local pointer keeps the signal alive during the call.
        auto signal = std::move(found->second.signal);
        pending.erase(found);
        signal->emit(asio::cancellation_type::terminal);
    }

    // The bus handler, on the dispatch thread.
    void handle_event(const EventPtr& event)
    {
        std::int64_t chain_depth = 0;
        if (const auto* change = std::get_if<events::StateChangedEvent>(event.get())) {
            // A change one below the limit still triggers rules. Its depth travels with the
            // pipeline to the executor; events of other kinds start at 0.
            if (change->chain_depth >= states::MAX_STATE_CHAIN_DEPTH) {
                logger->warn("State chain depth limit reached for state {}, dropping event to prevent infinite loop",
                    change->state_id);
                return;
            }
            chain_depth = change->chain_depth;
        }
        // The whole list is made before anything is scheduled.
        const std::vector<RulePtr> triggered = triggered_rules(*event);
        // triggered_rules has released the lock, so the manager may have closed in between.
        // Holding it over the loop also keeps the posts in the order of their generations: if a
        // rule gets 8 and then 9 before the loop runs, start_pipeline drops 8 and evaluates 9.
        std::lock_guard lock(mutex);
        if (closed)
            return;
        for (const RulePtr& rule : triggered) {
            const std::uint64_t generation = next_generation(rule->id());
            asio::post(core::get_loop(), [self = shared_from_this(), event, rule, chain_depth, generation] {
                self->start_pipeline(event, rule, chain_depth, generation);
            });
        }
    }

    // On the loop: replaces the rule's pending evaluation by a new one,
    // unless a newer generation has begun since the trigger.
    void start_pipeline(const EventPtr& event, const RulePtr& rule, std::int64_t chain_depth, std::uint64_t generation)
    {
        if (!is_current(rule->id(), generation))
            return;
        cancel_pending_before(rule->id(), generation);
        auto signal = std::make_shared<asio::cancellation_signal>();
        // Stored before the coroutine is spawned, so that its completion finds the entry to
        // remove.
        pending[rule->id()] = Pending{generation, signal};
        asio::co_spawn(core::get_loop(), evaluate_and_execute(shared_from_this(), event, rule, chain_depth, generation),
            asio::bind_cancellation_slot(signal->slot(),
                [self = shared_from_this(), rule, generation, signal](std::exception_ptr error) {
                    self->end_pipeline(*rule, generation, error);
                }));
    }

    // On the loop, when an evaluation task has ended however it ended.
    void end_pipeline(const Rule& rule, std::uint64_t generation, const std::exception_ptr& error)
    {
        auto found = pending.find(rule.id());
        // A cancelled evaluation can end after its successor has been stored, and must not remove
        // the successor's entry.
        if (found != pending.end() && found->second.generation == generation)
            pending.erase(found);
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            // An aborted operation is the normal end of a cancelled evaluation and is not logged.
            if (e.code() != asio::error::operation_aborted)
                logger->error("Error in the pipeline of rule {}: {}", rule.name(), e.what());
        } catch (const std::exception& e) {
            logger->error("Error in the pipeline of rule {}: {}", rule.name(), e.what());
        } catch (...) {
            logger->error("Error in the pipeline of rule {}: unknown error", rule.name());
        }
    }

    // Static, with every argument taken by value: the coroutine outlives the call that starts it,
    // so references or a bare `this` could dangle while it waits.
    static asio::awaitable<void> evaluate_and_execute(
        std::shared_ptr<State> self, EventPtr event, RulePtr rule, std::int64_t chain_depth, std::uint64_t generation)
    {
        bool passed = false;
        try {
            passed = co_await self->evaluator->evaluate_conditions(event, rule->conditions());
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted)
                throw; // cancelled: ends the task quietly
            self->logger->error("Error evaluating conditions of rule {}: {}", rule->name(), error.what());
            co_return;
        } catch (const std::exception& error) {
            self->logger->error("Error evaluating conditions of rule {}: {}", rule->name(), error.what());
            co_return;
        }
        // A newer trigger, a disable, an update or a delete during the wait
        // leaves this evaluation without effect.
        if (!passed || !self->is_current(rule->id(), generation))
            co_return;
        self->executor->execute_actions(rule, self->announcer(), chain_depth, std::move(event), self->evaluator);
    }

    // ------------------------------------------------------------ announcing

    OnExecuted announcer()
    {
        // A weak pointer, so that an execution still running does not keep State alive; a result
        // that arrives after State is gone is dropped.
        return [weak = weak_from_this()](const ExecutionResult& result) {
            if (auto self = weak.lock())
                self->announce(result);
        };
    }

    void announce(const ExecutionResult& result)
    {
        // A result that cannot tell its outcome is announced as failed.
        bool success = false;
        // Has its own try block so that a failure here is logged and the event is still published,
        // with success false.
        try {
            success = result.success().value_or(false);
        } catch (const std::exception& error) {
            logger->error("Error in the result of rule {}: {}", result.rule_name, error.what());
        }
        try {
            events::RuleExecutedEvent executed;
            executed.rule_id = result.rule_id;
            executed.execution_id = result.execution_id;
            executed.success = success;
            executed.action_results = result.action_results;
            executed.execution_count = result.execution_count.value_or(0);
            EventPtr event = events::make_event(std::move(executed));
            std::lock_guard lock(mutex); // the bus lives as long as the manager
            // The destructor sets closed under this same mutex, so a publish either finishes
            // before the manager goes or does not happen.
            if (!closed)
                bus.publish(std::move(event));
        } catch (const std::exception& error) {
            logger->error("Error announcing the execution of rule {}: {}", result.rule_name, error.what());
        }
    }
};

RulesManager::RulesManager(events::EventBus& event_bus, Parts parts)
    : m_state(std::make_shared<State>(event_bus, parts))
{
    // State stores this handler itself, so a strong pointer would form a cycle and State would
    // never be freed.
    std::weak_ptr<State> weak = m_state;
    m_state->handler.emplace(HANDLER_NAME, [weak](const EventPtr& event) {
        if (auto state = weak.lock())
            state->handle_event(event);
    });

    const std::vector<RulePtr> loaded
        = parts.load_rules ? parts.load_rules() : RuleStorage(m_state->logger).load_every_rule();
    // Loading is done before the lock is taken. The first enabled rule already subscribes the
    // handler, so an event arriving now waits in the handler until all rules are held.
    std::lock_guard lock(m_state->mutex);
    std::size_t count = 0;
    for (const RulePtr& rule : loaded)
        count += m_state->hold_new(rule) ? 1 : 0;
    m_state->logger->debug("Loaded {} rules", count);
}

RulesManager::~RulesManager()
{
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    for (const auto& [type, listing] : m_state->listings)
        m_state->bus.unsubscribe(type, *m_state->handler);
    m_state->listings.clear();
    m_state->generations.clear();
    // The pending map may be touched only on the loop, so its cleanup is posted. The captured
    // pointer keeps State alive until then, and the destructor does not wait for it.
    asio::post(core::get_loop(), [state = m_state] {
        for (auto& [rule_id, pending] : state->pending)
            pending.signal->emit(asio::cancellation_type::terminal);
        state->pending.clear();
    });
}

void RulesManager::add_rule(RulePtr rule)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->hold_new(rule))
        m_state->logger->debug("Added rule {} for execution", rule->name());
}

void RulesManager::update_rule(RulePtr rule)
{
    std::lock_guard lock(m_state->mutex);
    // The old record is unlisted before it is replaced, because its triggers tell which listings
    // to clean: a change from a sensor to a switch trigger must clear the sensor listing. The lock
    // is held throughout, so no event sees the rule half changed.
    if (auto held = m_state->rules.find(rule->id()); held != m_state->rules.end()) {
        m_state->cancel_pending(rule->id());
        m_state->unsubscribe_rule(held->second);
    }
    m_state->rules.insert_or_assign(rule->id(), rule);
    if (rule->is_enabled())
        m_state->subscribe_rule(rule);
    m_state->logger->debug("Updated rule {}", rule->name());
}

void RulesManager::delete_rule(const std::string& rule_id)
{
    std::lock_guard lock(m_state->mutex);
    // This copy keeps the record alive after it is erased from the map, for the unlisting and the
    // log line below.
    const RulePtr rule = m_state->held_or_warn(rule_id);
    if (!rule)
        return;
    m_state->rules.erase(rule_id);
    m_state->cancel_pending(rule_id);
    m_state->unsubscribe_rule(rule);
    m_state->logger->debug("Removed rule {}", rule->name());
}

RulePtr RulesManager::get_rule(const std::string& rule_id) const
{
    std::lock_guard lock(m_state->mutex);
    auto held = m_state->rules.find(rule_id);
    return held == m_state->rules.end() ? nullptr : held->second;
}

void RulesManager::enable_rule(const std::string& rule_id)
{
    std::lock_guard lock(m_state->mutex);
    const RulePtr rule = m_state->held_or_warn(rule_id);
    if (!rule)
        return;
    rule->enable();
    // Enabling starts no new generation, so an evaluation already waiting for an enabled rule goes
    // on.
    m_state->add_for_execution(rule);
    m_state->logger->info("Enabled rule: {}", rule->name());
}

void RulesManager::disable_rule(const std::string& rule_id)
{
    std::lock_guard lock(m_state->mutex);
    const RulePtr rule = m_state->held_or_warn(rule_id);
    if (!rule)
        return;
    // Makes waiting evaluations stale under the same lock that unlists the rule, so they can no
    // longer pass is_current.
    m_state->cancel_pending(rule_id);
    rule->disable();
    m_state->remove_for_execution(rule);
    m_state->logger->info("Disabled rule: {}", rule->name());
}

std::string RulesManager::execute_actions(RulePtr rule, OnExecuted finished)
{
    OnExecuted announce = m_state->announcer();
    // The announcement comes first, so the event has been handed to the bus by the time `finished`
    // runs.
    if (finished)
        announce = [announce = std::move(announce), finished = std::move(finished)](const ExecutionResult& result) {
            announce(result);
            finished(result);
        };
    // A run by hand has no triggering event and starts at chain depth 0. It takes no generation,
    // so it neither cancels the rule's waiting evaluation nor is cancelled by a later trigger.
    return m_state->executor->execute_actions(std::move(rule), std::move(announce), 0, nullptr, nullptr);
}

std::vector<RulePtr> RulesManager::triggered_rules(const events::Event& event) const
{
    return m_state->triggered_rules(event);
}

std::vector<RulePtr> RulesManager::listed_rules(events::EventType type) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->listings.find(type);
    // Returns a copy, which stays valid after the lock is released, and does not apply the enabled
    // check that triggered_rules makes.
    return found == m_state->listings.end() ? std::vector<RulePtr>{} : found->second.rules;
}

} // namespace corvanta::rules
