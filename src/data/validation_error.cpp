/*
 * Gathers messages per field and throws them together as one exception. Checks call add as they go
 * and raise_if_any once at the end, which does nothing when no error was added.
 */
#include "data/validation_error.h"

namespace corvanta::data {

namespace {

// Two messages on "name" and one on "group" read "name: a; name: b; group: c".
std::string describe(const ValidationError::FieldErrors& errors)
{
    std::string text;
    for (const auto& [field, messages] : errors) {
        for (const auto& message : messages) {
            if (!text.empty())
                text += "; ";
            text += field + ": " + message;
        }
    }
    return text;
}

} // namespace

// The base class is initialised before m_errors, so describe reads the errors before they are
// moved away.
ValidationError::ValidationError(FieldErrors errors)
    : std::runtime_error(describe(errors))
    , m_errors(std::move(errors))
{
}

std::vector<std::string> ValidationError::messages(const std::string& field) const
{
    for (const auto& [name, messages] : m_errors)
        if (name == field)
            return messages;
    return {};
}

void FieldErrorCollector::add(const std::string& field, std::string message)
{
    for (auto& [name, messages] : m_errors) {
        if (name == field) {
            messages.push_back(std::move(message));
            return;
        }
    }
    // A new field goes to the end, which keeps the order of first failure.
    m_errors.push_back({field, {std::move(message)}});
}

void FieldErrorCollector::raise_if_any() const
{
    if (!m_errors.empty())
        throw ValidationError(m_errors);
}

} // namespace corvanta::data
