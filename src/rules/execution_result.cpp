/*
 * Settles an execution's overall outcome by scanning its results in order, so an early failure
 * hides a later result that lacks its flag.
 */
#include "rules/execution_result.h"

#include <stdexcept>

namespace corvanta::rules {

std::optional<bool> ExecutionResult::success() const
{
    if (!done)
        return std::nullopt;
    for (const ActionResult& result : action_results) {
        if (!result.success)
            throw std::logic_error("action result without 'success' in execution " + execution_id);
        if (!*result.success)
            return false;
    }
    return true;
}

} // namespace corvanta::rules
