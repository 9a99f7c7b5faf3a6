/*
 * Converts loosely typed values into typed fields, collecting problems in an error list along with
 * the path where each arose. A reader either writes its output and returns true, or adds one error
 * through fail, returns false and leaves the output as it was. A caller can therefore carry on
 * after a bad field and gather further errors in the same list. The join_path functions build the
 * dotted paths, and FieldReader looks up the fields by name.
 */
#include "rules/record_reader.h"

#include <cmath>
#include <limits>

namespace corvanta::rules::detail {

namespace {

// 2^63: the first double beyond the signed 64-bit range.
constexpr double INT64_END = 9223372036854775808.0;

// Only A to Z are folded and only in the text, so the words must be passed in lower case. Nothing
// is trimmed: " true" does not match. Equal sizes are established first, which keeps the index
// valid in both.
bool is_word_of(std::string_view text, std::initializer_list<std::string_view> words)
{
    for (std::string_view word : words) {
        if (text.size() != word.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < text.size() && same; ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == word[i];
        }
        if (same)
            return true;
    }
    return false;
}

} // namespace

// "actions" and "type" give "actions.type", and the index overload gives "actions.0". An empty
// part adds no dot.
std::string join_path(const std::string& path, std::string_view name)
{
    if (name.empty())
        return path;
    if (path.empty())
        return std::string(name);
    return path + "." + std::string(name);
}

std::string join_path(const std::string& path, std::size_t index) { return join_path(path, std::to_string(index)); }

// The constant false result lets callers record an error and report failure in one expression, as
// in `ok || fail(...)`.
bool fail(Errors& errors, const std::string& path, std::string message)
{
    errors.push_back({path, std::move(message)});
    return false;
}

bool read_text(const util::Value& value, std::string& out, const std::string& path, Errors& errors)
{
    if (!value.is_string())
        return fail(errors, path, "Input should be a valid string");
    out = value.get<std::string>();
    return true;
}

bool read_bool(const util::Value& value, bool& out, const std::string& path, Errors& errors)
{
    if (value.is_boolean()) {
        out = value.get<bool>();
        return true;
    }
    const char* const uninterpretable = "Input should be a valid boolean, unable to interpret input";
    if (value.is_number()) {
        const double number = value.get<double>();
        // Both 1 and 1.0 are accepted, 2 is refused, and NaN is refused too because it differs
        // from both numbers.
        if (number != 0 && number != 1)
            return fail(errors, path, uninterpretable);
        out = number == 1;
        return true;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (is_word_of(text, {"1", "on", "t", "true", "y", "yes"}))
            out = true;
        else if (is_word_of(text, {"0", "off", "f", "false", "n", "no"}))
            out = false;
        else
            return fail(errors, path, uninterpretable);
        return true;
    }
    return fail(errors, path, "Input should be a valid boolean");
}

bool read_int(const util::Value& value, std::int64_t& out, const std::string& path, Errors& errors)
{
    const char* const too_large = "Input should be a valid integer, unable to parse input as an integer";
    if (value.is_boolean()) {
        out = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        // The unsigned branch has to precede the integer one, since is_number_integer also holds
        // for unsigned values and a number above the signed maximum would then skip this range
        // check.
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(errors, path, too_large);
        out = static_cast<std::int64_t>(number);
    } else if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // Infinity equals its own truncation, so it has to be caught before the fraction test.
        if (!std::isfinite(number))
            return fail(errors, path, "Input should be a finite number");
        if (std::trunc(number) != number)
            return fail(errors, path, "Input should be a valid integer, got a number with a fractional part");
        // Keeps the cast below defined: -2^63 is allowed, 2^63 is not. A float such as 3.0 passes
        // all three checks and becomes 3.
        if (number < -INT64_END || number >= INT64_END)
            return fail(errors, path, too_large);
        out = static_cast<std::int64_t>(number);
    } else if (value.is_string()) {
        try {
            out = util::parse_int(value.get_ref<const std::string&>());
        } catch (const util::ValueError&) {
            return fail(errors, path, "Input should be a valid integer, unable to parse string as an integer");
        }
    } else {
        return fail(errors, path, "Input should be a valid integer");
    }
    return true;
}

bool read_number(const util::Value& value, double& out, const std::string& path, Errors& errors)
{
    if (value.is_boolean() || value.is_number()) {
        out = util::to_float(value);
        return true;
    }
    if (!value.is_string())
        return fail(errors, path, "Input should be a valid number");
    try {
        out = util::parse_float(value.get_ref<const std::string&>());
    } catch (const util::ValueError&) {
        return fail(errors, path, "Input should be a valid number, unable to parse string as a number");
    }
    return true;
}

bool read_time(const util::Value& value, util::Timestamp& out, const std::string& path, Errors& errors)
{
    // Stays empty for a value that is not text as well as for text that does not parse, so both
    // give the same error.
    std::optional<util::Timestamp> parsed;
    if (value.is_string())
        parsed = util::Timestamp::parse_iso(value.get_ref<const std::string&>());
    if (!parsed)
        return fail(errors, path, "Input should be a valid datetime");
    out = *parsed;
    return true;
}

// Shares the parameter list of the other readers but cannot fail, hence the unnamed path and
// errors.
bool read_any(const util::Value& value, util::Value& out, const std::string&, Errors&)
{
    out = value;
    return true;
}

bool read_object(const util::Value& value, util::Value& out, const std::string& path, Errors& errors)
{
    if (!expect_mapping(value, path, errors))
        return false;
    // Only the outer shape has been checked; the entries are copied as they are.
    out = value;
    return true;
}

bool expect_list(const util::Value& value, const std::string& path, Errors& errors)
{
    return value.is_array() || fail(errors, path, "Input should be a valid list");
}

bool expect_mapping(const util::Value& value, const std::string& path, Errors& errors)
{
    return value.is_object() || fail(errors, path, "Input should be a valid dictionary");
}

bool check_not_empty(const std::string& text, const std::string& path, Errors& errors)
{
    return !text.empty() || fail(errors, path, "String should have at least 1 character");
}

std::string quoted_choices(const std::vector<std::string_view>& texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Three texts a, b and c give 'a', 'b' or 'c'. A single text gets no separator, and an
        // empty list gives an empty string.
        if (i > 0)
            out += i + 1 == texts.size() ? " or " : ", ";
        out += "'" + std::string(texts[i]) + "'";
    }
    return out;
}

// Null means the field is absent; a field present with a null value gives a pointer to that value.
// The pointer refers into the mapping, so it must not outlive it.
const util::Value* FieldReader::find(std::string_view name) const
{
    auto it = m_mapping.find(std::string(name));
    return it == m_mapping.end() ? nullptr : &*it;
}

} // namespace corvanta::rules::detail
