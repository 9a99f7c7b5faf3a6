/*
 * Converts loosely typed JSON values into the members of event records, collecting failures as
 * pairs of path and message instead of stopping at the first. Each convert() overload either sets
 * `out` and returns true, or adds at least one error, leaves `out` as it was and returns false.
 * The overloads for lists and mappings call the scalar ones with a longer path, so an error names
 * the exact element. FieldReader does the lookup by key and shares the caller's error list, which
 * may already hold errors of earlier fields.
 */
#include "events/field_reader.h"

#include <cmath>
#include <limits>

namespace corvanta::events::detail {

namespace {

const char* const NOT_A_STRING = "Input should be a valid string";
const char* const NOT_A_BOOL = "Input should be a valid boolean";
const char* const BOOL_UNINTERPRETABLE = "Input should be a valid boolean, unable to interpret input";
const char* const NOT_AN_INT = "Input should be a valid integer";
const char* const INT_FRACTION = "Input should be a valid integer, got a number with a fractional part";
const char* const INT_BAD_TEXT = "Input should be a valid integer, unable to parse string as an integer";
const char* const INT_TOO_LARGE = "Input should be a valid integer, unable to parse input as an integer";
const char* const NOT_FINITE = "Input should be a finite number";
const char* const NOT_A_NUMBER = "Input should be a valid number";
const char* const NUMBER_BAD_TEXT = "Input should be a valid number, unable to parse string as a number";
const char* const NOT_A_LIST = "Input should be a valid list";
const char* const NOT_A_TIME_FIELD = "Input should be '*' or a list of integers";

// Returns false in each case, so that a converter can record its error and fail in one return
// statement.
bool add(std::vector<FieldError>& errors, const std::string& path, std::string message)
{
    errors.push_back({path, std::move(message)});
    return false;
}

// Changes only A to Z, whatever the locale; the bytes of other UTF-8 characters stay as they are.
std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

// At the top level there is no leading dot: "" and "hour" give "hour", then "hour" and "0" give
// "hour.0".
std::string join_path(const std::string& path, std::string_view name)
{
    if (path.empty())
        return std::string(name);
    return path + "." + std::string(name);
}

// A null pointer means that the key is missing or the value is no mapping. A key that is present
// with a null gives a valid pointer to that null, so callers must test for it separately. The
// pointer refers into the reader's mapping and is not a copy.
const util::Value* FieldReader::find(std::string_view name) const
{
    if (!m_mapping.is_object())
        return nullptr;
    auto it = m_mapping.find(std::string(name));
    return it == m_mapping.end() ? nullptr : &*it;
}

void FieldReader::fail(std::string_view name, std::string message)
{
    m_errors.push_back({path_of(name), std::move(message)});
}

std::string FieldReader::path_of(std::string_view name) const { return join_path(m_path, name); }

bool expect_mapping(const util::Value& value, const std::string& path, std::vector<FieldError>& errors,
    std::string_view what)
{
    if (value.is_object())
        return true;
    // With `what` set to "ButtonPress" the message ends in "dictionary or instance of
    // ButtonPress".
    std::string message = "Input should be a valid dictionary";
    if (!what.empty())
        message += " or instance of " + std::string(what);
    return add(errors, path, std::move(message));
}

bool convert(const util::Value& value, std::string& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (!value.is_string())
        return add(errors, path, NOT_A_STRING);
    out = value.get<std::string>();
    return true;
}

// Text is compared without regard to case but is not trimmed: "Yes" is true, " yes" is refused. A
// number or text of no known meaning gets a different message from a value of the wrong kind, such
// as a list or null.
bool convert(const util::Value& value, bool& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (value.is_boolean()) {
        out = value.get<bool>();
        return true;
    }
    if (value.is_number()) {
        // Only the numbers 0 and 1 stand for a boolean.
        double number = value.get<double>();
        if (number == 0 || number == 1) {
            out = number == 1;
            return true;
        }
        return add(errors, path, BOOL_UNINTERPRETABLE);
    }
    if (value.is_string()) {
        const std::string text = lower_ascii(value.get<std::string>());
        for (const char* word : {"1", "on", "t", "true", "y", "yes"}) {
            if (text == word) {
                out = true;
                return true;
            }
        }
        for (const char* word : {"0", "off", "f", "false", "n", "no"}) {
            if (text == word) {
                out = false;
                return true;
            }
        }
        return add(errors, path, BOOL_UNINTERPRETABLE);
    }
    return add(errors, path, NOT_A_BOOL);
}

bool convert(const util::Value& value, std::int64_t& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (value.is_boolean()) {
        out = value.get<bool>() ? 1 : 0;
        return true;
    }
    // Unsigned values are checked before the signed branch because the upper half of their range
    // does not fit: 9223372036854775808 is refused here, while a plain cast would make it
    // negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return add(errors, path, INT_TOO_LARGE);
        out = static_cast<std::int64_t>(number);
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return true;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Must come before the two tests below to give the right message: NaN differs from itself
        // and would be reported as a fraction, and infinity would be reported as too large.
        if (!std::isfinite(number))
            return add(errors, path, NOT_FINITE);
        // A whole number in float form is accepted, so 3.0 becomes 3 and 3.5 is refused.
        if (std::trunc(number) != number)
            return add(errors, path, INT_FRACTION);
        // 2^63 itself is out of range; every double below it converts exactly.
        if (number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return add(errors, path, INT_TOO_LARGE);
        out = static_cast<std::int64_t>(number);
        return true;
    }
    if (value.is_string()) {
        // A parse failure arrives as an exception and becomes a field error here, so one bad text
        // does not end the reading of the other fields. `out` is assigned only once parsing has
        // succeeded.
        try {
            out = util::parse_int(value.get_ref<const std::string&>());
            return true;
        } catch (const util::ValueError&) {
            return add(errors, path, INT_BAD_TEXT);
        }
    }
    return add(errors, path, NOT_AN_INT);
}

// Unlike the integer overload, this one makes no finiteness test of its own; to_json_text() writes
// non-finite numbers as null.
bool convert(const util::Value& value, double& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (value.is_boolean() || value.is_number()) {
        out = util::to_float(value);
        return true;
    }
    if (value.is_string()) {
        try {
            out = util::parse_float(value.get_ref<const std::string&>());
            return true;
        } catch (const util::ValueError&) {
            return add(errors, path, NUMBER_BAD_TEXT);
        }
    }
    return add(errors, path, NOT_A_NUMBER);
}

// Accepts any value, null included, and cannot fail, which is why the path and error list are
// unnamed.
bool convert(const util::Value& value, util::Value& out, const std::string&, std::vector<FieldError>&)
{
    out = value;
    return true;
}

bool convert(const util::Value& value, std::map<std::string, double>& out, const std::string& path,
    std::vector<FieldError>& errors)
{
    if (!expect_mapping(value, path, errors))
        return false;
    // Entries are gathered in a local map and the loop goes on after a failure, so all bad entries
    // are reported at once. For {"x": 0.3, "y": null} at "color_xy" the error is at "color_xy.y"
    // and `out` keeps its old content, without the new x.
    std::map<std::string, double> result;
    bool ok = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        double number = 0;
        if (convert(it.value(), number, join_path(path, it.key()), errors))
            result[it.key()] = number;
        else
            ok = false;
    }
    if (ok)
        out = std::move(result);
    return ok;
}

// Only the exact text "*" or a list is accepted; a bare 7 is refused. An empty list converts to a
// list of no values, not to the wildcard. The bounds in the TimeField table are not applied here,
// so [99] converts for an hour.
bool convert(const util::Value& value, EventTimeField& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (value.is_string() && value.get_ref<const std::string&>() == "*") {
        out = EventTimeField::wildcard();
        return true;
    }
    if (!value.is_array())
        return add(errors, path, NOT_A_TIME_FIELD);
    std::vector<std::int64_t> values;
    values.reserve(value.size());
    bool ok = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::int64_t number = 0;
        if (convert(value[i], number, join_path(path, std::to_string(i)), errors))
            values.push_back(number);
        else
            ok = false;
    }
    if (ok)
        out = EventTimeField::of(std::move(values));
    return ok;
}

bool convert(const util::Value& value, ActionResult& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (!expect_mapping(value, path, errors))
        return false;
    // The list may already hold errors from other fields, so success is judged by whether it grew,
    // not by whether it is empty.
    const std::size_t before = errors.size();
    ActionResult result;
    FieldReader reader(value, path, errors);
    reader.optional("index", result.index);
    reader.optional("success", result.success);
    reader.optional("skipped", result.skipped);
    if (errors.size() != before)
        return false;
    out = result;
    return true;
}

bool convert(const util::Value& value, std::vector<ActionResult>& out, const std::string& path,
    std::vector<FieldError>& errors)
{
    if (!value.is_array())
        return add(errors, path, NOT_A_LIST);
    std::vector<ActionResult> results;
    results.reserve(value.size());
    bool ok = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        ActionResult result;
        // The index becomes part of the path: a bad "index" in the second element of
        // "action_results" is reported at "action_results.1.index".
        if (convert(value[i], result, join_path(path, std::to_string(i)), errors))
            results.push_back(result);
        else
            ok = false;
    }
    if (ok)
        out = std::move(results);
    return ok;
}

bool convert(const util::Value& value, ButtonPress& out, const std::string& path, std::vector<FieldError>& errors)
{
    if (!expect_mapping(value, path, errors, "ButtonPress"))
        return false;
    const std::size_t before = errors.size();
    // The parts are read into locals because the ButtonPress is built in one step by its
    // constructor, after all three have been checked.
    std::optional<std::string> press_type;
    std::optional<std::string> button_id;
    std::optional<util::Timestamp> updated;
    FieldReader reader(value, path, errors);
    reader.optional("press_type", press_type);
    reader.optional("button_id", button_id);
    // A null time counts as absent and leaves `updated` none without an error.
    if (const util::Value* time = reader.find("updated"); time && !time->is_null()) {
        std::optional<util::Timestamp> parsed;
        if (time->is_string())
            parsed = util::Timestamp::parse_iso(time->get_ref<const std::string&>());
        // `parsed` is still empty both for a value that is not text and for text that is no ISO
        // time, so the two share one message. The error added by fail() also makes the size check
        // below refuse the press.
        if (parsed)
            updated = parsed;
        else
            reader.fail("updated", "Input should be a valid datetime");
    }
    if (errors.size() != before)
        return false;
    out = ButtonPress(std::move(press_type), std::move(button_id), updated);
    return true;
}

} // namespace corvanta::events::detail
