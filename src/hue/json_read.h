#pragma once
// Reading bridge JSON: every field has its own default, and an absent section
// reads as empty. A present section of the wrong kind is an error of the
// resource (BridgeDataError), which the callers report per resource.
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/value.h"

namespace corvanta::hue {

using util::Value;

class BridgeDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The member `key` of an object, or null when `value` is not an object or lacks it.
const Value& member(const Value& value, std::string_view key);
// As member(), but a present value must be an object (or null): else BridgeDataError.
const Value& section(const Value& value, std::string_view key);
// A text member, or `fallback` when absent or null; another kind is an error.
std::string text_or(const Value& value, std::string_view key, std::string fallback = {});
// True unless false, null, 0 or an empty text, list or object.
inline bool filled(const Value& value)
{
    return util::truthy(value);
}

// A section that counts as false (absent, null, empty, 0, "") reads as an
// empty mapping; one that counts as true must be a mapping: else BridgeDataError.
const Value& filled_section(const Value& value, std::string_view key);

} // namespace corvanta::hue
