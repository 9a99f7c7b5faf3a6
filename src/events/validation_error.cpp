/*
 * Builds the text that what() returns from the title and field errors, then keeps both for
 * callers.
 */
#include "events/validation_error.h"

namespace corvanta::events {

namespace {

// "2 validation errors for LightEvent", then each field and its reason.
std::string describe(const std::string& title, const std::vector<FieldError>& errors)
{
    std::string text = std::to_string(errors.size()) + (errors.size() == 1 ? " validation error for " : " validation errors for ") + title;
    for (const FieldError& error : errors) {
        text += '\n';
        // An error of the record as a whole has no path, so its message stands without a path
        // line.
        if (!error.field.empty())
            text += error.field + "\n";
        text += "  " + error.message;
    }
    return text;
}

} // namespace

// The base is initialised first, so describe() reads both arguments before they are moved.
ValidationError::ValidationError(std::string title, std::vector<FieldError> errors)
    : std::runtime_error(describe(title, errors))
    , m_title(std::move(title))
    , m_errors(std::move(errors))
{
}

} // namespace corvanta::events
