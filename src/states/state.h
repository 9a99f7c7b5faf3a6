#pragma once
// The runtime state: one named, typed variable of the hub as the state manager
// holds it in memory. Records are immutable once built and shared by
// StatePtr: whoever holds one keeps a consistent snapshot after the manager has
// replaced it. An edit copies the record, changes the copy and shares it anew.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.h"
#include "util/value.h"

namespace corvanta::states {

// The four kinds of state. Only INT converts and clamps its values and keeps bounds.
enum class StateType { BOOL, INT, STR, FLOAT };

// "bool", "int", "str", "float".
std::string_view to_string(StateType type);
// The type named by `word` (exactly one of the four words). Throws
// std::invalid_argument ("state_type: …") for any other text.
StateType parse_state_type(std::string_view word);

struct State {
    std::string id = util::new_uuid_str(); // canonical 36-character UUID text
    std::string name{};
    StateType state_type = StateType::STR;
    util::Value value{};         // any JSON value; null is "none"
    util::Value default_value{}; // what a reset restores
    std::string group{};
    bool readonly = false;
    std::optional<std::int64_t> min_value{}; // INT only; none: unbounded
    std::optional<std::int64_t> max_value{};
};

using StatePtr = std::shared_ptr<const State>;

// Shares a finished record.
inline StatePtr share(State state) { return std::make_shared<const State>(std::move(state)); }

// `value` brought inside the bounds: the minimum is applied first, then the
// maximum (so crossed bounds give the maximum). Pure.
std::int64_t clamp_int(std::int64_t value, std::optional<std::int64_t> min_value, std::optional<std::int64_t> max_value);

} // namespace corvanta::states
