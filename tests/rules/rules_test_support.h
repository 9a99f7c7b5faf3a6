#pragma once
// Helpers of the rules tests: JSON from text, the exact text of a dump, and
// the field errors a validation reports.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "events/validation_error.h"
#include "util/json_text.h"
#include "util/value.h"

namespace corvanta::events {

// Failing field errors print readably in test output.
inline void PrintTo(const FieldError& error, std::ostream* out)
{
    *out << "{\"" << error.field << "\", \"" << error.message << "\"}";
}

} // namespace corvanta::events

namespace corvanta::rules::testing {

inline util::Value json(std::string_view text) { return util::parse_json(text); }

// The stored text form: ", " and ": " between tokens, key order kept.
inline std::string text(const util::Value& value) { return util::dump_json(value); }

// The errors `validate` reports; empty when it succeeds.
inline std::vector<events::FieldError> errors_of(const std::function<void()>& validate)
{
    try {
        validate();
    } catch (const events::ValidationError& error) {
        return error.errors();
    }
    return {};
}

} // namespace corvanta::rules::testing
