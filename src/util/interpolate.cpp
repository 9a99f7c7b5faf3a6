/*
 * Expands placeholders such as %(name)s with values from a JSON object, in the manner of Python's
 * % operator. A single loop copies plain text and, at each placeholder, reads the key, flags,
 * width, precision and conversion in that fixed order before it hands the value to a formatter.
 * The formatters append to one output string, and both number formatters leave the sign and the
 * padding to a shared step. Problems are thrown, so a caller gets the whole result or none of it.
 */
#include "util/interpolate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/unicode.h"
#include "util/value.h"

namespace corvanta::util {

namespace {

struct FormatFlags {
    bool left = false;  // '-'
    bool zero = false;  // '0'
    bool plus = false;  // '+'
    bool space = false; // ' '
    bool alt = false;   // '#'
    std::size_t width = 0;
    int precision = -1; // -1: none given
};

void pad_text(std::string& out, std::string_view body, const FormatFlags& flags)
{
    // The width counts code points, not bytes: "é" has two bytes but length 1, so width 3 adds two
    // spaces. The '0' flag has no effect on text.
    const std::size_t length = code_point_count(body);
    const std::size_t fill = flags.width > length ? flags.width - length : 0;
    if (!flags.left)
        out.append(fill, ' ');
    out.append(body);
    if (flags.left)
        out.append(fill, ' ');
}

// Lays out sign and digits the way printf does for numbers: '-' pads on the
// right, '0' pads with zeros between the sign and the digits, else spaces on the left.
void pad_number(std::string& out, bool negative, std::string_view digits, const FormatFlags& flags)
{
    std::string sign;
    if (negative)
        sign = "-";
    else if (flags.plus)
        sign = "+";
    else if (flags.space)
        sign = " ";
    const std::size_t length = sign.size() + digits.size();
    const std::size_t fill = flags.width > length ? flags.width - length : 0;
    // For -42 and width 6 the fill is 3: '-' gives "-42   ", '0' gives "-00042" and neither gives
    // "   -42". '-' is tested first, so it wins when both are set.
    if (flags.left) {
        out += sign;
        out.append(digits);
        out.append(fill, ' ');
    } else if (flags.zero) {
        out += sign;
        out.append(fill, '0');
        out.append(digits);
    } else {
        out.append(fill, ' ');
        out += sign;
        out.append(digits);
    }
}

void format_integer(std::string& out, const nlohmann::ordered_json& value, const FormatFlags& flags, char conversion)
{
    bool negative = false;
    std::string digits;
    // The order of these tests matters: is_number_integer is true for unsigned values as well, and
    // those above INT64_MAX would not fit the int64_t read there.
    if (value.is_boolean()) {
        digits = value.get<bool>() ? "1" : "0";
    } else if (value.is_number_unsigned()) {
        digits = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        negative = n < 0;
        // Negate in unsigned arithmetic: INT64_MIN has no positive counterpart.
        const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        digits = std::to_string(magnitude);
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d))
            throw InterpolationFormatError("cannot convert float NaN to integer");
        if (std::isinf(d))
            throw InterpolationFormatError("cannot convert float infinity to integer");
        // Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2.
        const double whole = std::trunc(d);
        negative = whole < 0; // -0.5 truncates to 0, which has no sign
        // A whole double prints exactly with "%.0f", also beyond 64 bits.
        digits = fmt::format("{:.0f}", std::fabs(whole));
    } else {
        throw InterpolationFormatError(fmt::format("%{} format: a real number is required, not {}", conversion,
                                                   type_name(value)));
    }
    // For integers the precision is a least number of digits, without the sign: -42 with precision
    // 5 becomes -00042. These zeros go in before the width is applied.
    if (flags.precision > 0 && digits.size() < static_cast<std::size_t>(flags.precision))
        digits.insert(0, static_cast<std::size_t>(flags.precision) - digits.size(), '0');
    pad_number(out, negative, digits, flags);
}

void format_fixed(std::string& out, const nlohmann::ordered_json& value, const FormatFlags& flags, bool upper)
{
    double d = 0.0;
    if (value.is_boolean())
        d = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_number())
        d = value.get<double>();
    else
        throw InterpolationFormatError(fmt::format("must be real number, not {}", type_name(value)));

    std::string digits;
    bool negative = false;
    if (std::isnan(d)) {
        digits = upper ? "NAN" : "nan"; // printed without a sign, whatever its sign bit
    } else if (std::isinf(d)) {
        negative = d < 0;
        digits = upper ? "INF" : "inf";
    } else {
        negative = std::signbit(d); // -0.0 keeps its sign, as printf does
        // The digits are printed from the absolute value, because pad_number writes the sign.
        const int precision = flags.precision < 0 ? 6 : flags.precision;
        // printf rounds the exact binary value correctly (ties to even).
        const int size = std::snprintf(nullptr, 0, flags.alt ? "%#.*f" : "%.*f", precision, std::fabs(d));
        // The call above only measured. snprintf also writes a closing null, so the string gets
        // one more byte for the second call and loses it afterwards: 1.5 with precision 2 measures
        // 4 and needs 5.
        digits.resize(static_cast<std::size_t>(size) + 1);
        std::snprintf(digits.data(), digits.size(), flags.alt ? "%#.*f" : "%.*f", precision, std::fabs(d));
        digits.resize(static_cast<std::size_t>(size));
    }
    pad_number(out, negative, digits, flags);
}

} // namespace

// The base class is initialised before m_key, so repr_string reads `key` before it is moved from.
InterpolationKeyError::InterpolationKeyError(std::string key)
    : std::out_of_range(repr_string(key))
    , m_key(std::move(key))
{
}

std::string interpolate(std::string_view text, const nlohmann::ordered_json& values)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto percent = text.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, percent - i));
        i = percent + 1;
        if (i >= text.size())
            throw InterpolationFormatError("incomplete format");
        if (text[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        if (text[i] != '(')
            throw InterpolationFormatError("format requires a mapping");

        // The key runs to the matching ')' (nested parentheses are part of it).
        const std::size_t key_start = ++i;
        // In "%(a(b)c)s" the depth runs 1, 2, 1, 0 and the key is "a(b)c". The loop ends one past
        // the closing ')', hence the - 1 in the key's length.
        int depth = 1;
        while (i < text.size() && depth > 0) {
            if (text[i] == '(')
                ++depth;
            else if (text[i] == ')')
                --depth;
            ++i;
        }
        if (depth > 0)
            throw InterpolationFormatError("incomplete format key");
        const std::string key(text.substr(key_start, i - 1 - key_start));
        // Tested only when a key has to be looked up, so a text without placeholders works with
        // values of any kind.
        if (!values.is_object())
            throw InterpolationFormatError("format requires a mapping");
        const auto found = values.find(key);
        if (found == values.end())
            throw InterpolationKeyError(key);
        const auto& value = *found;

        FormatFlags flags;
        // Flags may repeat and come in any order. In "%(n)05d" the 0 is taken here as a flag, and
        // the loop for the width then reads 5.
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '-')
                flags.left = true;
            else if (c == '0')
                flags.zero = true;
            else if (c == '+')
                flags.plus = true;
            else if (c == ' ')
                flags.space = true;
            else if (c == '#')
                flags.alt = true;
            else
                break;
        }
        // In printf '*' takes the number from the next argument, and a mapping has no next
        // argument.
        if (i < text.size() && text[i] == '*')
            throw InterpolationFormatError("* wants int");
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            flags.width = flags.width * 10 + static_cast<std::size_t>(text[i] - '0');
            // Tested after every digit, so the number is stopped long before it could overflow;
            // 100000 itself is still accepted.
            if (flags.width > 100000)
                throw InterpolationFormatError("width too big");
        }
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (i < text.size() && text[i] == '*')
                throw InterpolationFormatError("* wants int");
            // A point without digits means precision 0, not the default: "%(x).f" turns 2.5 into
            // "2", and "%(x).s" gives an empty text.
            flags.precision = 0;
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                flags.precision = flags.precision * 10 + (text[i] - '0');
                if (flags.precision > 100000)
                    throw InterpolationFormatError("precision too big");
            }
        }
        while (i < text.size() && (text[i] == 'h' || text[i] == 'l' || text[i] == 'L'))
            ++i; // length modifiers mean nothing here
        if (i >= text.size())
            throw InterpolationFormatError("incomplete format");

        const char conversion = text[i];
        switch (conversion) {
        case 's': {
            std::string str = to_str(value);
            // For text the precision is a greatest length, so "abcdef" with precision 3 becomes
            // "abc". The cut comes before the padding, which then works from the shortened text.
            if (flags.precision >= 0)
                str = first_chars(str, static_cast<std::size_t>(flags.precision));
            pad_text(out, str, flags);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
            format_integer(out, value, flags, conversion);
            break;
        case 'f':
        case 'F':
            format_fixed(out, value, flags, conversion == 'F');
            break;
        default: {
            // Decodes from a copy of the position, so `i` still marks the character when the
            // message counts its index in code points. A character beyond ASCII is shown as '?'
            // with its number, since `conversion` holds only its first byte.
            std::size_t end = i;
            const std::int32_t decoded = next_code_point(text, end);
            // A byte that is not UTF-8 is shown as itself.
            const auto code = decoded < 0 ? static_cast<unsigned char>(text[i]) : static_cast<std::uint32_t>(decoded);
            throw InterpolationFormatError(
                fmt::format("unsupported format character '{}' (0x{:x}) at index {}",
                            code < 0x80 ? std::string(1, conversion) : std::string("?"),
                            code, code_point_count(text.substr(0, i))));
        }
        }
        ++i;
    }
    return out;
}

} // namespace corvanta::util
