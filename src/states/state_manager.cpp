/*
 * Keeps the states in memory in step with their stored rows and announces value changes. A
 * single-state edit takes the edit lock, copies the current record, changes the copy and passes it
 * to store(), which writes the row before replacing the map entry; value changes are then
 * published while the lock is still held. Edits of several states go through edit_map, where a
 * StateMapEdit stages map changes that are applied after the transaction commits. Look-ups take
 * only the map mutex, which is always acquired after the edit lock when both are needed.
 */
#include "states/state_manager.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include <spdlog/logger.h>

#include "core/logger.h"
#include "data/database.h"
#include "data/state_record.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "states/state_storage.h"
#include "util/unicode.h"

namespace corvanta::states {

namespace {

using Bounds = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

[[noreturn]] void refuse_not_found(std::string_view state_id)
{
    throw StateError(StateError::Reason::NOT_FOUND, "State " + std::string(state_id) + " not found");
}

[[noreturn]] void refuse_read_only(std::string_view state_id)
{
    throw StateError(StateError::Reason::READ_ONLY, "State " + std::string(state_id) + " is read-only");
}

[[noreturn]] void refuse_name_taken(std::string_view name)
{
    throw StateError(StateError::Reason::NAME_TAKEN, "A state named '" + std::string(name) + "' already exists");
}

// Other types drop their bounds; crossed bounds are refused, equal ones kept.
Bounds normalize_bounds(StateType type, std::optional<std::int64_t> min_value, std::optional<std::int64_t> max_value)
{
    if (type != StateType::INT)
        return {std::nullopt, std::nullopt};
    if (min_value && max_value && *min_value > *max_value)
        throw StateError(StateError::Reason::BOUNDS_CROSSED, "Minimum cannot be greater than maximum");
    return {min_value, max_value};
}

// The integer form of a value stored into an "int" state, inside the bounds;
// none stays none. Throws util::ValueError / util::ValueTypeError.
util::Value int_value(const util::Value& value, std::optional<std::int64_t> min_value,
    std::optional<std::int64_t> max_value)
{
    // An "int" state may therefore hold none, which bounds leave alone.
    if (value.is_null())
        return value;
    // Conversion comes before clamping, so the bounds apply to the integer: with bounds 0 and 10,
    // 42 is stored as 10.
    return util::Value(clamp_int(util::to_int(value), min_value, max_value));
}

} // namespace

StatePtr StateMapEdit::find(std::string_view state_id) const
{
    // Searched from the newest change back, because one id may be staged several times. A staged
    // removal returns its null here and does not fall back to the map, which still holds the old
    // record until the commit.
    for (auto change = m_changes.rbegin(); change != m_changes.rend(); ++change) {
        if (change->id == state_id)
            return change->state;
    }
    return m_manager.get_state(state_id);
}

StatePtr StateMapEdit::find_by_name(std::string_view name) const
{
    const std::string folded = util::case_fold(name);
    for (const auto& change : m_changes) {
        // A staged record counts only while it is the latest for its id. If an id was staged as
        // "Lamp" and then as "Desk", find() returns the second pointer, so the first no longer
        // occupies its name.
        if (change.state && util::case_fold(change.state->name) == folded && find(change.id) == change.state)
            return change.state;
    }
    auto held = m_manager.find_by_name(name);
    // A held record this edit changed was judged above, as the edit leaves it.
    if (held && find(held->id) != held)
        return nullptr;
    return held;
}

void StateMapEdit::put(StatePtr state)
{
    // Copied out first, because the pointer is moved away on the next line.
    std::string id = state->id;
    m_changes.push_back({std::move(id), std::move(state)});
}

bool StateMapEdit::erase(std::string_view state_id)
{
    if (!find(state_id))
        return false;
    // The null marks a removal for edit_map to carry out. Only the map side is staged here; the
    // stored row is not touched.
    m_changes.push_back({std::string(state_id), nullptr});
    return true;
}

StatePtr StateMapEdit::create_state(const std::string& name, StateType state_type, const util::Value& default_value,
    std::string_view group, bool readonly, std::optional<std::int64_t> min_value, std::optional<std::int64_t> max_value)
{
    // The edit lock is held from this check to the map change, so two
    // creations at the same time cannot both take names equal ignoring case.
    if (find_by_name(name))
        refuse_name_taken(name);
    // Bounds are settled before the default is converted, so crossed bounds are refused before
    // anything is written and the default is clamped to the bounds really kept.
    const auto [lo, hi] = normalize_bounds(state_type, min_value, max_value);
    const util::Value start = state_type == StateType::INT ? int_value(default_value, lo, hi) : default_value;

    // The id is not set below: State's own initializer gives each new record a fresh UUID.
    State state;
    state.name = name;
    state.state_type = state_type;
    state.value = start;
    state.default_value = start;
    state.group = util::strip(group);
    state.readonly = readonly;
    state.min_value = lo;
    state.max_value = hi;
    // The row is written at once inside edit_map's transaction, while the record is only staged.
    // If this throws, nothing has been staged and the rollback undoes earlier rows.
    save_to_database(state);
    auto created = share(std::move(state));
    // Once staged, the record is visible to later calls in the same edit, so a second creation
    // with the same name is refused.
    put(created);
    m_created.push_back(created);
    return created;
}

StateManager::StateManager(events::EventBus& event_bus)
    : m_event_bus(event_bus)
    , m_logger(core::get_logger("state_manager"))
{
    for (auto& state : load_all_states())
        map_put(std::move(state));
    std::size_t count = 0;
    {
        std::lock_guard guard(m_map_mutex);
        count = m_entries.size();
    }
    m_logger->info("Loaded {} states", count);
}

StateManager::~StateManager() = default;

// --- the map --------------------------------------------------------------

void StateManager::map_put(StatePtr state)
{
    // The name is folded before the mutex is taken, which keeps look-ups from waiting on it. The
    // pointer is copied, not moved, because the id is still read below.
    Entry entry{state, util::case_fold(state->name)};
    std::lock_guard guard(m_map_mutex);
    // A known id is replaced in its slot, so an edited state keeps its place in the list and the
    // index needs no change.
    if (auto found = m_index.find(state->id); found != m_index.end()) {
        m_entries[found->second] = std::move(entry);
        return;
    }
    // The size before the append is the new entry's position, so this line must come before
    // push_back.
    m_index.emplace(state->id, m_entries.size());
    m_entries.push_back(std::move(entry));
}

bool StateManager::map_erase(std::string_view state_id)
{
    std::lock_guard guard(m_map_mutex);
    auto found = m_index.find(state_id);
    if (found == m_index.end())
        return false;
    // Read out before the erase below, which invalidates the iterator.
    const std::size_t position = found->second;
    m_index.erase(found);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
    // Entries behind the gap have moved down by one and need new positions: removing position 1 of
    // three changes the last one's index from 2 to 1.
    for (std::size_t i = position; i < m_entries.size(); ++i)
        m_index[m_entries[i].state->id] = i;
    return true;
}

// --- look-ups ---------------------------------------------------------------

std::vector<StatePtr> StateManager::list_states() const
{
    std::lock_guard guard(m_map_mutex);
    std::vector<StatePtr> states;
    states.reserve(m_entries.size());
    // Only pointers are copied, so the caller's list stays a stable snapshot while later edits
    // replace records.
    for (const auto& entry : m_entries)
        states.push_back(entry.state);
    return states;
}

StatePtr StateManager::get_state(std::string_view state_id) const
{
    std::lock_guard guard(m_map_mutex);
    auto found = m_index.find(state_id);
    return found == m_index.end() ? nullptr : m_entries[found->second].state;
}

StatePtr StateManager::get_state_by_name(std::string_view name) const { return find_by_name(name); }

StatePtr StateManager::find_by_name(std::string_view name) const
{
    const std::string folded = util::case_fold(name);
    std::lock_guard guard(m_map_mutex);
    // A linear scan over names folded when they were put in the map; the earliest entry in map
    // order wins.
    for (const auto& entry : m_entries)
        if (entry.folded_name == folded)
            return entry.state;
    return nullptr;
}

StatePtr StateManager::require_mutable(std::string_view state_id) const
{
    auto state = get_state(state_id);
    if (!state)
        refuse_not_found(state_id);
    if (state->readonly)
        refuse_read_only(state_id);
    return state;
}

StatePtr StateManager::require_existing(std::string_view state_id) const
{
    auto state = get_state(state_id);
    if (!state)
        refuse_not_found(state_id);
    return state;
}

StatePtr StateManager::store(State next)
{
    // The row goes first: if the write throws, the map still holds the old record and no caller
    // reaches its publication.
    save_to_database(next);
    auto stored = share(std::move(next));
    map_put(stored);
    return stored;
}

// --- edits ------------------------------------------------------------------

StatePtr StateManager::create_state(const std::string& name, StateType state_type, const util::Value& default_value,
    std::string_view group, bool readonly, std::optional<std::int64_t> min_value, std::optional<std::int64_t> max_value)
{
    StatePtr created;
    // The record leaves the callback through `created`. A failed check, write or commit throws out
    // of edit_map, so a record that was not committed is never returned.
    edit_map([&](StateMapEdit& map) {
        created = map.create_state(name, state_type, default_value, group, readonly, min_value, max_value);
    });
    return created;
}

StatePtr StateManager::rename_state(std::string_view state_id, const std::string& name)
{
    // Refuses a missing or read-only state without waiting for the edit lock.
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    // Read again under the lock, since another edit may have replaced or deleted the record
    // meanwhile. Copying the earlier one would undo that edit's changes.
    auto current = require_existing(state_id);
    // The state itself may hold the name, so changing only its case, "lamp" to "Lamp", is allowed.
    if (auto holder = find_by_name(name); holder && holder->id != current->id)
        refuse_name_taken(name);
    State next = *current;
    next.name = name;
    return store(std::move(next));
}

StatePtr StateManager::update_default(std::string_view state_id, const util::Value& default_value)
{
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    State next = *current;
    // The new default obeys the bounds already held; the current value is left as it is.
    next.default_value = current->state_type == StateType::INT
        ? int_value(default_value, current->min_value, current->max_value)
        : default_value;
    return store(std::move(next));
}

StatePtr StateManager::set_bounds(
    std::string_view state_id, std::optional<std::int64_t> min_value, std::optional<std::int64_t> max_value)
{
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    // Both bounds are replaced together: one left out is cleared, not kept.
    const auto [lo, hi] = normalize_bounds(current->state_type, min_value, max_value);
    State next = *current;
    next.min_value = lo;
    next.max_value = hi;
    bool value_moved = false;
    if (current->state_type == StateType::INT) {
        // Narrowing the bounds to 0 and 20 turns a value of 50 into 20, which is announced below.
        // A value of 10 stays and is not announced, even if the default moved.
        next.value = int_value(current->value, lo, hi);
        next.default_value = int_value(current->default_value, lo, hi);
        value_moved = util::loose_not_equal(next.value, current->value);
    }
    auto updated = store(std::move(next));
    if (value_moved)
        publish_change(*updated, 0);
    return updated;
}

StatePtr StateManager::set_group(std::string_view state_id, std::string_view group)
{
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    State next = *current;
    next.group = util::strip(group);
    return store(std::move(next));
}

void StateManager::delete_state(std::string_view state_id)
{
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    // The row is removed before the map entry, so a database error leaves the record in memory.
    // `current` keeps the id alive while map_erase drops the map's own pointer.
    data::State::remove(current->id); // its room-property link goes with it
    map_erase(current->id);
}

StatePtr StateManager::set_value(
    std::string_view state_id, const util::Value& value, std::int64_t chain_depth, bool allow_readonly)
{
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    // Checked under the lock on the same record that is copied below.
    if (current->readonly && !allow_readonly)
        refuse_read_only(state_id);
    State next = *current;
    next.value = current->state_type == StateType::INT
        ? int_value(value, current->min_value, current->max_value)
        : value;
    auto updated = store(std::move(next));
    publish_change(*updated, chain_depth);
    return updated;
}

StatePtr StateManager::reset_state(std::string_view state_id)
{
    auto current = require_mutable(state_id);
    // Called without holding the edit lock, because set_value takes it and the mutex is not
    // recursive.
    return set_value(state_id, current->default_value, 0, false);
}

StatePtr StateManager::toggle(std::string_view state_id, std::int64_t chain_depth)
{
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    if (current->state_type != StateType::BOOL) {
        m_logger->warn("toggle called on non-bool state '{}', ignoring", current->name);
        return current;
    }
    State next = *current;
    // The negation gives a plain bool, whatever kind of value was held before.
    next.value = !util::truthy(current->value);
    auto updated = store(std::move(next));
    publish_change(*updated, chain_depth);
    return updated;
}

StatePtr StateManager::increment(std::string_view state_id, std::int64_t amount, std::int64_t chain_depth)
{
    require_mutable(state_id);
    std::lock_guard lock(m_lock);
    auto current = require_existing(state_id);
    if (current->state_type != StateType::INT) {
        m_logger->warn("increment called on non-int state '{}', ignoring", current->name);
        return current;
    }
    // A value that counts as false, such as none, starts from 0 and skips the conversion.
    const std::int64_t base = util::truthy(current->value) ? util::to_int(current->value) : 0;
    // Summed wide and clamped before narrowing: a bound stops an overshoot.
    __int128 sum = static_cast<__int128>(base) + amount;
    // With value 5, amount 10 and maximum 10, the sum of 15 is stored as 10.
    if (current->min_value && sum < *current->min_value)
        sum = *current->min_value;
    if (current->max_value && sum > *current->max_value)
        sum = *current->max_value;
    // Reached only on a side without a bound: adding 1 to the largest 64-bit value throws if there
    // is no maximum. Nothing has been written yet.
    if (sum < std::numeric_limits<std::int64_t>::min() || sum > std::numeric_limits<std::int64_t>::max())
        throw util::ValueError("integer result out of range for a 64-bit integer");
    State next = *current;
    next.value = static_cast<std::int64_t>(sum);
    auto updated = store(std::move(next));
    publish_change(*updated, chain_depth);
    return updated;
}

void StateManager::edit_map(const std::function<void(StateMapEdit&)>& edit)
{
    if (data::Transaction::active())
        throw std::logic_error("StateManager::edit_map called inside an open transaction");
    // Declared outside the locked block so that its list of created states is still there for the
    // log lines.
    StateMapEdit editor(*this);
    {
        // Taken before the transaction opens, so on a throw the rollback finishes before the lock
        // is released.
        std::lock_guard lock(m_lock);
        data::Transaction transaction;
        edit(editor);
        transaction.commit();
        // Applied in the order asked for, so the last change of an id wins: a put followed by an
        // erase leaves no record.
        for (auto& change : editor.m_changes) {
            if (change.state)
                map_put(std::move(change.state));
            else
                map_erase(change.id);
        }
    }
    // Logged after the lock is released, and only when the commit succeeded.
    for (const auto& state : editor.m_created)
        m_logger->info("Created state '{}' (state_type={})", state->name, to_string(state->state_type));
}

// --- announcing -------------------------------------------------------------

void StateManager::publish_change(const State& state, std::int64_t chain_depth)
{
    // With the limit at 5, depth 4 is still published and depth 5 is dropped. The callers have
    // stored the change by then, so only the event is lost.
    if (chain_depth >= MAX_STATE_CHAIN_DEPTH) {
        m_logger->warn("State chain depth limit ({}) reached for state {}, dropping StateChangedEvent to prevent "
                       "infinite loop",
            MAX_STATE_CHAIN_DEPTH, state.id);
        return;
    }
    events::StateChangedEvent event;
    event.state_id = state.id;
    event.value = state.value;
    event.chain_depth = chain_depth;
    m_event_bus.publish(events::make_event(std::move(event)));
}

} // namespace corvanta::states
