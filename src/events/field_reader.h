#pragma once
// Internal to the events library: reading record fields out of a mapping with
// the validation rules of the records. Each failing field adds one FieldError
// (dotted path, reason) and reading goes on, so a caller can report every
// failing field at once. Values of a near kind are accepted the lenient way:
// 1, 1.0 and "1" for an integer (1.5 is refused), true/false, 0/1 and texts
// such as "yes"/"off" for a boolean, integers and numeric texts for a number.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/action_result.h"
#include "events/button_press.h"
#include "events/event_time_field.h"
#include "events/validation_error.h"
#include "util/value.h"

namespace corvanta::events::detail {

// Conversions of one value to a field's type; each adds its errors under
// `path` and answers whether `out` was set.
bool convert(const util::Value& value, std::string& out, const std::string& path, std::vector<FieldError>& errors);
bool convert(const util::Value& value, bool& out, const std::string& path, std::vector<FieldError>& errors);
bool convert(const util::Value& value, std::int64_t& out, const std::string& path, std::vector<FieldError>& errors);
bool convert(const util::Value& value, double& out, const std::string& path, std::vector<FieldError>& errors);
// Any value is accepted as it is.
bool convert(const util::Value& value, util::Value& out, const std::string& path, std::vector<FieldError>& errors);
// A mapping of text to number.
bool convert(const util::Value& value, std::map<std::string, double>& out, const std::string& path,
    std::vector<FieldError>& errors);
// "*" or a list of integers (the range check is separate).
bool convert(const util::Value& value, EventTimeField& out, const std::string& path, std::vector<FieldError>& errors);
// A press as a mapping (updated as ISO 8601 text).
bool convert(const util::Value& value, ButtonPress& out, const std::string& path, std::vector<FieldError>& errors);
// An action result mapping, and a list of them.
bool convert(const util::Value& value, ActionResult& out, const std::string& path, std::vector<FieldError>& errors);
bool convert(const util::Value& value, std::vector<ActionResult>& out, const std::string& path,
    std::vector<FieldError>& errors);

// True when `value` is a mapping; otherwise adds "Input should be a valid
// dictionary" (with `what` appended when given) under `path`.
bool expect_mapping(const util::Value& value, const std::string& path, std::vector<FieldError>& errors,
    std::string_view what = {});

std::string join_path(const std::string& path, std::string_view name);

class FieldReader {
public:
    // `path` is the dotted path of `mapping` itself ("" at the top).
    FieldReader(const util::Value& mapping, std::string path, std::vector<FieldError>& errors)
        : m_mapping(mapping)
        , m_path(std::move(path))
        , m_errors(errors)
    {
    }

    // Required: a missing key fails with "Field required".
    template <class T>
    void required(std::string_view name, T& out)
    {
        const util::Value* value = find(name);
        if (!value) {
            fail(name, FIELD_REQUIRED);
            return;
        }
        convert(*value, out, path_of(name), m_errors);
    }

    // Required, null gives none.
    template <class T>
    void required(std::string_view name, std::optional<T>& out)
    {
        if (!find(name)) {
            fail(name, FIELD_REQUIRED);
            return;
        }
        optional(name, out);
    }

    // With a default: a missing key keeps `out`; null fails for a type without none.
    template <class T>
    void with_default(std::string_view name, T& out)
    {
        if (const util::Value* value = find(name))
            convert(*value, out, path_of(name), m_errors);
    }

    // With a default, null gives none: the same as optional.
    template <class T>
    void with_default(std::string_view name, std::optional<T>& out)
    {
        optional(name, out);
    }

    // Optional: a missing key keeps `out`, null gives none.
    template <class T>
    void optional(std::string_view name, std::optional<T>& out)
    {
        const util::Value* value = find(name);
        if (!value)
            return;
        if (value->is_null()) {
            out.reset();
            return;
        }
        T converted{};
        if (convert(*value, converted, path_of(name), m_errors))
            out = std::move(converted);
    }

    const util::Value* find(std::string_view name) const;
    void fail(std::string_view name, std::string message);
    std::string path_of(std::string_view name) const;

private:
    static constexpr const char* FIELD_REQUIRED = "Field required";

    const util::Value& m_mapping;
    std::string m_path;
    std::vector<FieldError>& m_errors;
};

} // namespace corvanta::events::detail
