/*
 * Copies states field by field between the runtime record and the database row, in both
 * directions. The type travels as its word and a null value as an absent one. A new field must be
 * added to both copies, or it is lost on the next load.
 */
#include "states/state_storage.h"

#include <exception>

#include "core/logger.h"
#include "data/state_record.h"

namespace corvanta::states {

namespace {

std::optional<util::Value> stored_json(const util::Value& value)
{
    // Null is stored as no value; state_from_row turns the absence back into null, so none
    // survives a round trip.
    if (value.is_null())
        return std::nullopt;
    return value;
}

} // namespace

void save_to_database(const State& state)
{
    data::State row;
    row.id = state.id;
    row.name = state.name;
    row.state_type = std::string(to_string(state.state_type));
    row.value = stored_json(state.value);
    row.default_value = stored_json(state.default_value);
    row.group = state.group;
    row.readonly = state.readonly;
    row.min_value = state.min_value;
    row.max_value = state.max_value;
    row.save(); // update (keeping created_at) or insert, in one transaction
}

State state_from_row(const data::State& row)
{
    State state;
    state.id = row.id;
    state.name = row.name;
    // Throws on an unknown word, which load_all_states catches.
    state.state_type = parse_state_type(row.state_type);
    state.value = row.value.value_or(util::Value());
    state.default_value = row.default_value.value_or(util::Value());
    state.group = row.group;
    state.readonly = row.readonly;
    state.min_value = row.min_value;
    state.max_value = row.max_value;
    return state;
}

std::vector<StatePtr> load_all_states()
{
    std::vector<StatePtr> states;
    for (const auto& row : data::State::all()) {
        // The try sits inside the loop, so one bad row does not stop the rest, while a failed read
        // of the rows still propagates.
        try {
            states.push_back(share(state_from_row(row)));
        } catch (const std::exception& error) {
            core::get_logger("state_manager")->error("Error loading state {}: {}", row.id, error.what());
        }
    }
    return states;
}

} // namespace corvanta::states
