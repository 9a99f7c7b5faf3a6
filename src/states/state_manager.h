#pragma once
// StateManager: the process's one store of states. It holds one immutable
// runtime record per state (insertion order kept), writes every change through
// to the stored row before the change takes effect in memory, and announces
// value changes on the event bus as StateChangedEvents carrying their chain
// depth. From MAX_STATE_CHAIN_DEPTH on a change is still made and stored but
// not announced, which ends chains of rules reacting to state changes.
//
// Ownership: built once by the application context with the event bus, which
// must outlive it. It has no thread of its own.
//
// Threads: every method may be called from any thread. Edits are serialised by
// one edit lock held across the database write and the publication of the
// event, so events reach the bus in the order of the writes and a subscriber's
// latest event always carries the latest stored value. Publishing only queues
// (handlers run later on the bus thread and may call back in), so holding the
// lock there never waits for a handler. Look-ups (get_state,
// get_state_by_name) never wait for an edit's database write: they see the
// record from before or after it.
//
// Refusals throw StateError (a util::ValueError) with a fixed message; a value
// that cannot be converted for an "int" state throws util::ValueError or
// util::ValueTypeError; database failures propagate unchanged. In every such
// case nothing was written and nothing published.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "states/state.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::events {
class EventBus;
}

namespace corvanta::states {

// Changes made at this chain depth or deeper are stored but not announced.
inline constexpr std::int64_t MAX_STATE_CHAIN_DEPTH = 5;

// A refusal of the state manager. what() is one of:
//   "State {state_id} not found"                 NOT_FOUND
//   "State {state_id} is read-only"              READ_ONLY
//   "A state named '{name}' already exists"      NAME_TAKEN
//   "Minimum cannot be greater than maximum"     BOUNDS_CROSSED
// Both state messages carry the id the caller gave, never the state's name.
class StateError : public util::ValueError {
public:
    enum class Reason { NOT_FOUND, READ_ONLY, NAME_TAKEN, BOUNDS_CROSSED };

    StateError(Reason reason, const std::string& message)
        : util::ValueError(message)
        , m_reason(reason)
    {
    }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

class StateManager;

// One edit of the stored states and the map together, for code that changes
// several states at once (the room service creating or deleting a room's
// states, the rules-pack import inserting states). Only valid inside
// StateManager::edit_map, under the edit lock: the rows it writes belong to the
// edit's database transaction, and the map changes it asks for are staged and
// reach the map only when that transaction commits.
class StateMapEdit {
public:
    // The record as this edit leaves it: its staged change, else the map's.
    StatePtr find(std::string_view state_id) const;
    // Replaces the record with the same id in its place, or appends it.
    void put(StatePtr state);
    // Removes the record; false when there was none.
    bool erase(std::string_view state_id);
    // StateManager::create_state within this edit: the same checks (names are
    // unique ignoring case among the records as this edit leaves them), the
    // same refusals and the stored row; the record is staged like put() and
    // its "Created state" line is logged once the edit has committed.
    StatePtr create_state(const std::string& name, StateType state_type, const util::Value& default_value,
        std::string_view group = "", bool readonly = false, std::optional<std::int64_t> min_value = std::nullopt,
        std::optional<std::int64_t> max_value = std::nullopt);

private:
    friend class StateManager;
    explicit StateMapEdit(StateManager& manager)
        : m_manager(manager)
    {
    }
    // The first record, as this edit leaves them, named `name` ignoring case.
    StatePtr find_by_name(std::string_view name) const;

    struct Change {
        std::string id;
        StatePtr state; // null: removed
    };
    StateManager& m_manager;
    std::vector<Change> m_changes;  // in the order asked for; the last one of an id counts
    std::vector<StatePtr> m_created; // for the log lines after the commit
};

class StateManager {
public:
    // Loads every stored state (logging "Loaded {count} states"). A failed
    // read of the stored rows throws.
    explicit StateManager(events::EventBus& event_bus);
    ~StateManager();
    StateManager(const StateManager&) = delete;
    StateManager& operator=(const StateManager&) = delete;

    // Look-ups: no edit lock, never wait for a database write.
    // All records in map order (a new list).
    std::vector<StatePtr> list_states() const;
    // The record, or nullptr.
    StatePtr get_state(std::string_view state_id) const;
    // The first record whose name equals `name` under Unicode full case
    // folding (no trimming), or nullptr.
    StatePtr get_state_by_name(std::string_view name) const;

    // A new state whose value and default are `default_value` (an "int"
    // default converted and clamped). Bounds are dropped for types other than
    // "int"; `group` is trimmed. Names are unique ignoring case, checked under
    // the edit lock. Not announced. One edit_map of its own (so not inside an
    // open Transaction).
    StatePtr create_state(const std::string& name, StateType state_type, const util::Value& default_value,
        std::string_view group = "", bool readonly = false, std::optional<std::int64_t> min_value = std::nullopt,
        std::optional<std::int64_t> max_value = std::nullopt);

    // The edits below refuse a read-only state. None of them is announced
    // except where said.
    StatePtr rename_state(std::string_view state_id, const std::string& name);
    StatePtr update_default(std::string_view state_id, const util::Value& default_value);
    // Announced (depth 0) only when an "int" state's value moved.
    StatePtr set_bounds(std::string_view state_id, std::optional<std::int64_t> min_value = std::nullopt,
        std::optional<std::int64_t> max_value = std::nullopt);
    StatePtr set_group(std::string_view state_id, std::string_view group);
    // Deletes the stored row (and its room-property link) and the record.
    void delete_state(std::string_view state_id);

    // Value writes, always announced below the depth limit (also when the
    // value did not change). set_value refuses a read-only state unless
    // `allow_readonly`.
    StatePtr set_value(std::string_view state_id, const util::Value& value, std::int64_t chain_depth = 0,
        bool allow_readonly = false);
    // set_value of the default at depth 0.
    StatePtr reset_state(std::string_view state_id);
    // "bool" only; another type logs a warning and returns the record unchanged.
    StatePtr toggle(std::string_view state_id, std::int64_t chain_depth = 0);
    // "int" only; another type logs a warning and returns the record unchanged.
    StatePtr increment(std::string_view state_id, std::int64_t amount = 1, std::int64_t chain_depth = 0);

    // Runs `edit` under the edit lock inside one database transaction, all or
    // nothing: when `edit` or the commit throws, the transaction rolls back,
    // the map stays as it was and the error propagates; otherwise the staged
    // map changes are made after the commit. `edit` must not call back into
    // this manager (the lock is not re-entrant). Throws std::logic_error when
    // the calling thread already has a Transaction open: the map could not
    // follow that transaction's rollback.
    void edit_map(const std::function<void(StateMapEdit&)>& edit);

private:
    friend class StateMapEdit;
    struct Entry {
        StatePtr state;
        std::string folded_name; // name after case folding, for get_state_by_name
    };

    // The record, refusing a missing one (NOT_FOUND) or a read-only one (READ_ONLY).
    StatePtr require_mutable(std::string_view state_id) const;
    // The record, refusing a missing one (NOT_FOUND). Takes no lock: callers
    // that need a stable answer hold the edit lock.
    StatePtr require_existing(std::string_view state_id) const;
    StatePtr find_by_name(std::string_view name) const;
    // Under the edit lock: writes `next` to its stored row, then puts it into the map.
    StatePtr store(State next);
    void map_put(StatePtr state);
    bool map_erase(std::string_view state_id);
    // Under the edit lock: queues the StateChangedEvent of `state`'s value, or
    // logs the drop from MAX_STATE_CHAIN_DEPTH on.
    void publish_change(const State& state, std::int64_t chain_depth);

    events::EventBus& m_event_bus;
    std::shared_ptr<spdlog::logger> m_logger;

    // Serialises edits; held across the database write and the publication.
    std::mutex m_lock;

    // Guards the map itself, held only for single map operations, so look-ups
    // never wait for a database write.
    mutable std::mutex m_map_mutex;
    std::vector<Entry> m_entries; // map order
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
    };
    std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> m_index; // id -> position in m_entries
};

} // namespace corvanta::states
