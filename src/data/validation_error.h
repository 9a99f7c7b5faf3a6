#pragma once
// The validation failure of a record: every failing field with its messages,
// reported together. Messages are already translated and filled.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvanta::data {

class ValidationError : public std::runtime_error {
public:
    // Field name → messages, in the order the checks found them.
    using FieldErrors = std::vector<std::pair<std::string, std::vector<std::string>>>;

    explicit ValidationError(FieldErrors errors);

    const FieldErrors& errors() const { return m_errors; }
    // The messages of one field (empty when it has none).
    std::vector<std::string> messages(const std::string& field) const;

private:
    FieldErrors m_errors;
};

// Collects field errors in order; a field named twice keeps one entry.
class FieldErrorCollector {
public:
    void add(const std::string& field, std::string message);
    bool empty() const { return m_errors.empty(); }
    // Throws ValidationError when something was added.
    void raise_if_any() const;

private:
    ValidationError::FieldErrors m_errors;
};

} // namespace corvanta::data
