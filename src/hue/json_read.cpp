/*
 * Looks up members of parsed bridge JSON and hands back references into it rather than copies.
 * Lookups can be nested without testing each level, because member() answers a shared null for a
 * missing key and accepts that null as its next input. The stricter readers build on it and throw
 * BridgeDataError naming the key.
 */
#include "hue/json_read.h"

namespace corvanta::hue {

namespace {
// Gives member() something with a lasting address to refer to when there is no such key.
const Value NULL_VALUE;
}

// The result may refer into `value`, so `value` must outlive it.
const Value& member(const Value& value, std::string_view key)
{
    if (!value.is_object())
        return NULL_VALUE;
    auto it = value.find(key);
    return it == value.end() ? NULL_VALUE : *it;
}

const Value& section(const Value& value, std::string_view key)
{
    const Value& found = member(value, key);
    if (!found.is_null() && !found.is_object())
        throw BridgeDataError("'" + std::string(key) + "' is not a mapping");
    return found;
}

const Value& filled_section(const Value& value, std::string_view key)
{
    // Static, because the returned reference must stay valid after the call.
    static const Value EMPTY = Value::object();
    const Value& found = member(value, key);
    if (!filled(found))
        return EMPTY;
    if (!found.is_object())
        throw BridgeDataError("'" + std::string(key) + "' is not a mapping");
    return found;
}

std::string text_or(const Value& value, std::string_view key, std::string fallback)
{
    const Value& found = member(value, key);
    if (found.is_null())
        return fallback;
    if (!found.is_string())
        throw BridgeDataError("'" + std::string(key) + "' is not a text");
    return found.get<std::string>();
}

} // namespace corvanta::hue
