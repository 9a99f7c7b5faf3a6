/*
 * Converts state types to and from their words and holds integers inside optional bounds. Parsing
 * compares against the words to_string gives, so both directions agree.
 */
#include "states/state.h"

#include <stdexcept>
#include <string>

namespace corvanta::states {

std::string_view to_string(StateType type)
{
    switch (type) {
    case StateType::BOOL:
        return "bool";
    case StateType::INT:
        return "int";
    case StateType::STR:
        return "str";
    case StateType::FLOAT:
        return "float";
    }
    return "str";
}

StateType parse_state_type(std::string_view word)
{
    // The match is exact: "INT" or an empty word reaches the throw below.
    for (auto type : {StateType::BOOL, StateType::INT, StateType::STR, StateType::FLOAT})
        if (word == to_string(type))
            return type;
    throw std::invalid_argument(
        "state_type: Input should be 'bool', 'int', 'str' or 'float', got '" + std::string(word) + "'");
}

std::int64_t clamp_int(std::int64_t value, std::optional<std::int64_t> min_value, std::optional<std::int64_t> max_value)
{
    // With bounds 0 and 10, -3 becomes 0 and 15 becomes 10.
    if (min_value && value < *min_value)
        value = *min_value;
    if (max_value && value > *max_value)
        value = *max_value;
    return value;
}

} // namespace corvanta::states
