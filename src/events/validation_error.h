#pragma once
// The error of a record that could not be built: it names every failing field
// (a dotted path such as "last_event.press_type" or "action_results.0.index";
// empty for a check of the record as a whole) with the reason. Thrown by the
// record parsers and by make_event; nothing is built when it is thrown.
#include <stdexcept>
#include <string>
#include <vector>

namespace corvanta::events {

struct FieldError {
    std::string field;   // dotted path of the failing field, "" for the whole record
    std::string message; // why it failed ("Field required", "hour: list cannot be empty => use '*' for wildcard")

    friend bool operator==(const FieldError&, const FieldError&) = default;
};

class ValidationError : public std::runtime_error {
public:
    // `title` names what was being built ("LightEvent", "Event").
    ValidationError(std::string title, std::vector<FieldError> errors);

    const std::string& title() const { return m_title; }
    const std::vector<FieldError>& errors() const { return m_errors; }

private:
    std::string m_title;
    std::vector<FieldError> m_errors;
};

} // namespace corvanta::events
