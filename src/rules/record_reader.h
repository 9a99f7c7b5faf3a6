#pragma once
// Internal to the rules library: reading the fields of the rule records
// (conditions, actions, the rule) out of parsed JSON. Every failing field adds
// one FieldError (dotted path such as "actions.2.conditions.0.1.seconds", and
// the reason) and reading goes on, so a caller reports every failing field of
// a rule at once; a record is built only when none of its fields failed.
//
// Values of a near kind are taken leniently: 1, 1.0 and "1" for an integer
// (1.5 and "1.5" are refused), true/false, 0/1 and words such as "yes"/"off"
// for a boolean, integers and numeric texts for a number. A text field takes
// only a JSON string.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/validation_error.h"
#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::rules::detail {

using events::FieldError;
using Errors = std::vector<FieldError>;

// "a.b", or "b" when `path` is empty, or "a" when `name` is.
std::string join_path(const std::string& path, std::string_view name);
std::string join_path(const std::string& path, std::size_t index);

// Adds one error; answers false so that a conversion can return it.
bool fail(Errors& errors, const std::string& path, std::string message);

// Conversions of one value; each adds its error under `path` and answers
// whether `out` was set.
bool read_text(const util::Value& value, std::string& out, const std::string& path, Errors& errors);
bool read_bool(const util::Value& value, bool& out, const std::string& path, Errors& errors);
bool read_int(const util::Value& value, std::int64_t& out, const std::string& path, Errors& errors);
bool read_number(const util::Value& value, double& out, const std::string& path, Errors& errors);
// ISO 8601 text ("2026-01-05T08:00:00+00:00"; no offset reads as UTC).
bool read_time(const util::Value& value, util::Timestamp& out, const std::string& path, Errors& errors);
// Any JSON value, kept as it is.
bool read_any(const util::Value& value, util::Value& out, const std::string& path, Errors& errors);
// A JSON object with any values, kept as it is.
bool read_object(const util::Value& value, util::Value& out, const std::string& path, Errors& errors);

// Whether `value` is a list / a mapping; otherwise the error is added.
bool expect_list(const util::Value& value, const std::string& path, Errors& errors);
bool expect_mapping(const util::Value& value, const std::string& path, Errors& errors);

// "String should have at least 1 character" for the empty text.
bool check_not_empty(const std::string& text, const std::string& path, Errors& errors);

// "'a', 'b' or 'c'": the accepted texts as errors list them.
std::string quoted_choices(const std::vector<std::string_view>& texts);

// An enumeration read from and written as its member texts.
template <class E, std::size_t N>
struct ChoiceTable {
    struct Entry {
        E member;
        std::string_view text;
    };
    std::array<Entry, N> entries;

    std::string_view text(E member) const
    {
        for (const Entry& entry : entries) {
            if (entry.member == member)
                return entry.text;
        }
        return {};
    }

    std::optional<E> find(std::string_view text) const
    {
        for (const Entry& entry : entries) {
            if (entry.text == text)
                return entry.member;
        }
        return std::nullopt;
    }

    std::string expected() const
    {
        std::vector<std::string_view> texts;
        for (const Entry& entry : entries)
            texts.push_back(entry.text);
        return quoted_choices(texts);
    }

    // Reads a member text; anything else fails with "Input should be 'a' or 'b'".
    bool operator()(const util::Value& value, E& out, const std::string& path, Errors& errors) const
    {
        if (value.is_string()) {
            if (auto member = find(value.get_ref<const std::string&>())) {
                out = *member;
                return true;
            }
        }
        return fail(errors, path, "Input should be " + expected());
    }
};

// The member a tagged-union mapping selects with its "type" text. A mapping
// without "type" fails with "Unable to extract tag using discriminator 'type'",
// a text that names no member with "Input tag '<tag>' found using 'type' does
// not match any of the expected tags: 'a', 'b'".
template <class E, std::size_t N>
std::optional<E> read_tag(const util::Value& mapping, const ChoiceTable<E, N>& tags, const std::string& path,
    Errors& errors)
{
    auto found = mapping.find("type");
    if (found == mapping.end()) {
        fail(errors, path, "Unable to extract tag using discriminator 'type'");
        return std::nullopt;
    }
    if (found->is_string()) {
        if (auto member = tags.find(found->template get_ref<const std::string&>()))
            return member;
    }
    std::string listed;
    for (const auto& entry : tags.entries)
        listed += (listed.empty() ? "'" : ", '") + std::string(entry.text) + "'";
    const std::string tag = found->is_string() ? found->template get<std::string>() : found->dump();
    fail(errors, join_path(path, "type"),
        "Input tag '" + tag + "' found using 'type' does not match any of the expected tags: " + listed);
    return std::nullopt;
}

// The fields of one mapping. `Read` is one of the conversions above (or a
// ChoiceTable): called as read(value, out, path, errors).
class FieldReader {
public:
    // `path` is the dotted path of `mapping` itself ("" at the top). The
    // mapping must be an object (see expect_mapping).
    FieldReader(const util::Value& mapping, std::string path, Errors& errors)
        : m_mapping(mapping)
        , m_path(std::move(path))
        , m_errors(errors)
    {
    }

    // The value under `name`; nullptr when the key is missing.
    const util::Value* find(std::string_view name) const;
    const std::string& path() const { return m_path; }
    std::string path_of(std::string_view name) const { return join_path(m_path, name); }
    Errors& errors() const { return m_errors; }

    // A missing key fails with "Field required".
    template <class T, class Read>
    void required(std::string_view name, T& out, const Read& read)
    {
        if (const util::Value* value = find(name))
            read(*value, out, path_of(name), m_errors);
        else
            fail(m_errors, path_of(name), "Field required");
    }

    // A missing key keeps `out` (its default).
    template <class T, class Read>
    void with_default(std::string_view name, T& out, const Read& read)
    {
        if (const util::Value* value = find(name))
            read(*value, out, path_of(name), m_errors);
    }

    // A missing key keeps `out`, null gives none.
    template <class T, class Read>
    void nullable(std::string_view name, std::optional<T>& out, const Read& read)
    {
        const util::Value* value = find(name);
        if (!value)
            return;
        if (value->is_null()) {
            out.reset();
            return;
        }
        T converted{};
        if (read(*value, converted, path_of(name), m_errors))
            out = std::move(converted);
    }

private:
    const util::Value& m_mapping;
    std::string m_path;
    Errors& m_errors;
};

} // namespace corvanta::rules::detail
