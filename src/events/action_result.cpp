/*
 * Converts an action's outcome from and to JSON, reporting conversion errors together in one
 * exception.
 */
#include "events/action_result.h"

#include "events/field_reader.h"

namespace corvanta::events {

ActionResult ActionResult::from_json(const util::Value& mapping)
{
    std::vector<FieldError> errors;
    ActionResult result;
    if (!detail::convert(mapping, result, "", errors))
        throw ValidationError("ActionResult", std::move(errors));
    return result;
}

util::Value ActionResult::to_json() const
{
    util::Value object = util::Value::object();
    // Presence is tested, not the value: an index of 0 or a success of false is still written.
    if (index)
        object["index"] = *index;
    if (success)
        object["success"] = *success;
    if (skipped)
        object["skipped"] = *skipped;
    return object;
}

} // namespace corvanta::events
