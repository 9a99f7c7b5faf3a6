#pragma once
// Shared helpers of the item tests: JSON text of a value with ", " / ": "
// separators and UTF-8 kept, so key order, 1 versus 1.0 and units show.
#include <string>

#include "util/json_text.h"
#include "util/value.h"

namespace corvanta::devices::item_tests {

inline std::string text(const util::Value& value)
{
    return util::dump_json(value, {.ensure_ascii = false});
}

inline const std::string BASE_COMMANDS_TEXT = R"({"name": "enable", "method": "enable_item", "parameters": []}, )"
                                              R"({"name": "disable", "method": "disable_item", "parameters": []}, )"
                                              R"({"name": "toggle", "method": "toggle_item", "parameters": []})";

} // namespace corvanta::devices::item_tests
