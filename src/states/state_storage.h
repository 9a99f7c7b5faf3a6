#pragma once
// Translation between runtime states and their stored rows (data::State).
// Called by the state manager only; runs on the calling thread's database
// connection and catches nothing but what is said below.
#include <vector>

#include "states/state.h"

namespace corvanta::data {
struct State;
}

namespace corvanta::states {

// Creates or updates the stored row keyed by `state.id` with every field of the
// record; an existing row keeps its creation time. Database errors (a name
// another row holds letter for letter) propagate unchanged.
void save_to_database(const State& state);

// The runtime record of a stored row. Throws std::invalid_argument when the
// row forms no valid runtime state (an unknown state_type).
State state_from_row(const data::State& row);

// Every stored row that forms a valid runtime state, in the database's order.
// A row that does not (an unknown state_type) is logged on "state_manager" as
// "Error loading state {id}: {error}" and skipped; it stays stored. A failed
// read propagates.
std::vector<StatePtr> load_all_states();

} // namespace corvanta::states
