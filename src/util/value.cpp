/*
 * Gives dynamically typed values the comparison, conversion, text and rounding behaviour of
 * Python. Numbers, booleans included, are compared through a common exact form, while containers
 * are walked recursively with a depth counter that starts at 0 in the public functions and raises
 * an error once it passes MAX_NESTING. Numeric text is first reduced to plain ASCII, then checked
 * against the grammar by hand, and only then converted. Printing goes through two mutually
 * recursive helpers that append to one output string. Failures are reported as ValueError for bad
 * content and ValueTypeError for an unsuitable type.
 */
#include "util/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>

#include <unicode/uchar.h>

#include "util/numeric.h"
#include "util/unicode.h"

namespace corvanta::util {

namespace {

using Int128 = __int128;

// Both powers are exact as doubles, whereas the largest 64-bit integers are not. Range checks
// therefore compare against the power itself, with >= at the upper end.
constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;
constexpr const char* INT_TOO_LARGE = "int too large to convert to 64-bit integer";

// A number reduced to one of two exact forms: a 128-bit integer (covers int64,
// uint64 and bool) or a double.
struct Number {
    // Tells which of the two fields below holds the number; the other keeps its zero.
    bool is_float = false;
    Int128 i = 0;
    double d = 0.0;
};

// Callers make sure that `v` is a number or boolean first, because everything that is not a
// boolean or integer is read as a double here.
Number number_of(const Value& v)
{
    Number n;
    switch (v.type()) {
    case Value::value_t::boolean:
        n.i = v.get<bool>() ? 1 : 0;
        break;
    case Value::value_t::number_integer:
        n.i = v.get<std::int64_t>();
        break;
    case Value::value_t::number_unsigned:
        n.i = v.get<std::uint64_t>();
        break;
    default:
        n.is_float = true;
        n.d = v.get<double>();
        break;
    }
    return n;
}

// Exact comparison of an integer with a double, as the language does it
// (no rounding of the integer to the nearest double).
std::partial_ordering compare_int_float(Int128 i, double d)
{
    // NaN has to be caught first: it fails both range tests below and would reach the cast to an
    // integer.
    if (std::isnan(d))
        return std::partial_ordering::unordered;
    // Integers from number_of() lie between -2^63 and 2^64 - 1, so a double outside ±2^64 is
    // decided by its size alone. This also handles the infinities and keeps the cast below within
    // 128 bits.
    if (d >= TWO_POW_64)
        return std::partial_ordering::less;
    if (d < -TWO_POW_64)
        return std::partial_ordering::greater;
    double t = std::trunc(d);
    auto ti = static_cast<Int128>(t);
    // Whole parts are compared as integers. 9007199254740993 against 9007199254740992.0 gives
    // greater, although converting the integer to double would make the two equal.
    if (i < ti)
        return std::partial_ordering::less;
    if (i > ti)
        return std::partial_ordering::greater;
    // With equal whole parts the fraction decides. 3 against 3.5 is less; -3 against -3.5 is
    // greater, because truncation moved -3.5 up to -3.
    if (d > t)
        return std::partial_ordering::less;
    if (d < t)
        return std::partial_ordering::greater;
    return std::partial_ordering::equivalent;
}

std::partial_ordering compare_numbers(const Value& a, const Value& b)
{
    Number x = number_of(a);
    Number y = number_of(b);
    if (!x.is_float && !y.is_float)
        return x.i <=> y.i;
    if (x.is_float && y.is_float)
        return x.d <=> y.d;
    if (!x.is_float)
        return compare_int_float(x.i, y.d);
    // The operands are swapped to fit the helper, so less and greater must be swapped back.
    // Equivalent and unordered read the same both ways.
    auto r = compare_int_float(y.i, x.d);
    if (r == std::partial_ordering::less)
        return std::partial_ordering::greater;
    if (r == std::partial_ordering::greater)
        return std::partial_ordering::less;
    return r;
}

enum class Op { Lt, Le, Gt, Ge };

const char* op_text(Op op)
{
    switch (op) {
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    }
    return "?";
}

// Takes strong and partial orderings alike. An unordered result, which comes from NaN, makes all
// four operators false.
template <typename Ord>
bool apply(Op op, Ord ord)
{
    switch (op) {
    case Op::Lt: return ord < 0;
    case Op::Le: return ord <= 0;
    case Op::Gt: return ord > 0;
    case Op::Ge: return ord >= 0;
    }
    return false;
}

// Declared ahead because compare() needs it to find the first differing list item.
bool equal_at(const Value& a, const Value& b, int depth);

// Refuses to walk into a value below MAX_NESTING, before the stack could run out.
void check_depth(int depth, const char* what)
{
    // A depth equal to MAX_NESTING is still allowed; the first level beyond it throws.
    if (depth > MAX_NESTING)
        throw ValueError(std::string("maximum recursion depth exceeded ") + what);
}

// Orders number with number, string with string and list with list; other pairs throw, two nulls
// or two objects included. `op` is handed down unchanged, so an error deep inside a list names the
// operator the caller used.
bool compare(const Value& a, const Value& b, Op op, int depth)
{
    check_depth(depth, "in comparison");
    if (is_number(a) && is_number(b))
        return apply(op, compare_numbers(a, b));
    // Strings are ordered by their bytes taken as unsigned values, which for well-formed UTF-8 is
    // also code point order.
    if (a.is_string() && b.is_string())
        return apply(op, a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>()) <=> 0);
    if (a.is_array() && b.is_array()) {
        // The first differing item decides; without one, the shorter list is less.
        std::size_t n = std::min(a.size(), b.size());
        // Equality is tested first, so equal items are skipped even if they have no order, such as
        // two nulls. For [1, 2] < [1, 3] the 1s are passed over and 2 < 3 is the answer.
        for (std::size_t k = 0; k < n; ++k)
            if (!equal_at(a[k], b[k], depth + 1))
                return compare(a[k], b[k], op, depth + 1);
        return apply(op, a.size() <=> b.size());
    }
    throw ValueTypeError(std::string("'") + op_text(op) + "' not supported between instances of '"
                         + std::string(type_name(a)) + "' and '" + std::string(type_name(b)) + "'");
}

// ---- text helpers ----------------------------------------------------------

// White space around a number. Among ASCII characters only the C blanks
// (space, \t, \n, \v, \f, \r) count, not the separators \x1c..\x1f that
// str.isspace() also knows; beyond ASCII every Unicode white space counts.
bool is_number_space(std::int32_t cp)
{
    // A negative value is the decoder's mark for a byte that is not UTF-8.
    if (cp < 0)
        return false;
    if (cp < 0x80)
        return cp == ' ' || (cp >= '\t' && cp <= '\r');
    return is_white_space(static_cast<char32_t>(cp));
}

// Reduces a numeric text to ASCII: white space becomes ' ', decimal digits of
// any script become '0'..'9', other non-ASCII characters become '\x01' so they
// never match.
std::string to_ascii_numeric(std::string_view text)
{
    // Each character or stray byte yields exactly one output byte, so the result is never longer
    // than the input and the reservation is enough.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::int32_t cp = next_code_point(text, pos);
        // White space must be tested before the ASCII branch, which would otherwise copy tabs and
        // line breaks unchanged and leave them unstripped later.
        if (is_number_space(cp)) {
            out += ' ';
        } else if (cp >= 0 && cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp >= 0 && u_charType(cp) == U_DECIMAL_DIGIT_NUMBER) {
            out += static_cast<char>('0' + u_charDigitValue(cp));
        } else {
            out += '\x01';
        }
    }
    return out;
}

// Looks for ' ' alone because to_ascii_numeric() has already turned the other white space into it.
// The result is a view into the argument's buffer, which must outlive it.
std::string_view strip_ascii_spaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes underscores that sit between two digits; returns false for any
// other underscore.
bool remove_digit_underscores(std::string_view in, std::string& out)
{
    // "1_000" becomes "1000", while "_1", "1_", "1__0" and "1_.5" are refused. `in` must not view
    // `out`, which is emptied first.
    out.clear();
    for (std::size_t k = 0; k < in.size(); ++k) {
        if (in[k] == '_') {
            if (k == 0 || k + 1 >= in.size() || !is_digit(in[k - 1]) || !is_digit(in[k + 1]))
                return false;
            continue;
        }
        out += in[k];
    }
    return true;
}

// Only `a` is folded, and only its ASCII letters; `lower` must already be in lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char c = a[k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[k])
            return false;
    }
    return true;
}

bool is_printable(std::int32_t cp)
{
    // The plain space belongs to the space separators refused below, so it has to be let through
    // before the category is looked up.
    if (cp == ' ')
        return true;
    switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
        return false;
    default:
        return true;
    }
}

// Writes exactly `digits` hex digits, highest first, with leading zeros. For 0x1f and two digits,
// shift 4 gives '1' and shift 0 gives 'f'. Bits beyond that width are dropped.
void append_hex_escape(std::string& out, char kind, std::uint32_t v, int digits)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += HEX[(v >> shift) & 0xF];
}

constexpr const char* IN_REPR = "while getting the repr of an object";

void append_repr(std::string& out, const Value& v, int depth);

// A string passed in directly is appended as it stands, but items of containers go through
// append_repr() and are quoted: "a" prints as a, ["a"] as ['a'].
void append_str(std::string& out, const Value& v, int depth)
{
    check_depth(depth, IN_REPR);
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        out += "None";
        break;
    case Value::value_t::boolean:
        out += v.get<bool>() ? "True" : "False";
        break;
    case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Value::value_t::number_float:
        out += float_repr(v.get<double>());
        break;
    case Value::value_t::string:
        out += v.get_ref<const std::string&>();
        break;
    case Value::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += ", ";
            first = false;
            append_repr(out, item, depth + 1);
        }
        out += ']';
        break;
    }
    case Value::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first)
                out += ", ";
            first = false;
            // The key is a plain string, so it is quoted directly without passing through
            // append_repr().
            out += repr_string(key);
            out += ": ";
            append_repr(out, item, depth + 1);
        }
        out += '}';
        break;
    }
    case Value::value_t::binary: {
        out += "b'";
        for (std::uint8_t byte : v.get_binary()) {
            // Binary data is always enclosed in single quotes, so that quote and the backslash
            // need escaping. Tabs and line breaks get no short form here: byte 9 prints as \x09.
            if (byte == '\'' || byte == '\\') {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte >= 0x20 && byte < 0x7F) {
                out += static_cast<char>(byte);
            } else {
                append_hex_escape(out, 'x', byte, 2);
            }
        }
        out += '\'';
        break;
    }
    }
}

void append_repr(std::string& out, const Value& v, int depth)
{
    // Strings have nothing nested in them and are written without a depth check; all other types
    // are checked in append_str().
    if (v.is_string())
        out += repr_string(v.get_ref<const std::string&>());
    else
        append_str(out, v, depth);
}

[[noreturn]] void throw_round_type_error(const Value& v)
{
    throw ValueTypeError("type " + std::string(type_name(v)) + " doesn't define __round__ method");
}

// A whole-number result. Values hold integers of 64 bits (signed, or unsigned
// above the signed range); a whole number beyond them is held as the nearest
// float, as the JSON reader holds such numbers, instead of failing where the
// language would give a big int. It then keeps 15-17 significant digits and
// takes the float's text form ("1e+20" for 10**20).
Value whole_number(Int128 v)
{
    // The signed form is preferred, so 2^63 - 1 stays signed, 2^63 becomes unsigned and 2^64
    // becomes a float. Negative values below -2^63 also become floats.
    if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max())
        return Value(static_cast<std::int64_t>(v));
    if (v > 0 && v <= static_cast<Int128>(std::numeric_limits<std::uint64_t>::max()))
        return Value(static_cast<std::uint64_t>(v));
    return Value(static_cast<double>(v));
}

bool equal_at(const Value& a, const Value& b, int depth)
{
    check_depth(depth, "in comparison");
    // Numbers come before the type check because equal numbers may have different types: true, 1
    // and 1.0 are all equal here. NaN compares as unordered and so equals nothing, itself
    // included.
    if (is_number(a) && is_number(b))
        return compare_numbers(a, b) == std::partial_ordering::equivalent;
    if (a.is_null() || b.is_null())
        return a.is_null() && b.is_null();
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::value_t::string:
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (!equal_at(a[k], b[k], depth + 1))
                return false;
        return true;
    }
    case Value::value_t::object: {
        // Keys are unique within an object, so with equal sizes it is enough to look up each key
        // of `a` in `b`. The order of the keys plays no part.
        if (a.size() != b.size())
            return false;
        for (const auto& [key, item] : a.items()) {
            auto it = b.find(key);
            if (it == b.end() || !equal_at(item, *it, depth + 1))
                return false;
        }
        return true;
    }
    case Value::value_t::binary:
        return a.get_binary() == b.get_binary();
    default:
        return a == b;
    }
}

} // namespace

// Supplies the type names used in error messages. Signed and unsigned integers share one name, so
// the storage form does not show.
std::string_view type_name(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return "NoneType";
    case Value::value_t::boolean:
        return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "int";
    case Value::value_t::number_float:
        return "float";
    case Value::value_t::string:
        return "str";
    case Value::value_t::array:
        return "list";
    case Value::value_t::object:
        return "dict";
    case Value::value_t::binary:
        return "bytes";
    }
    return "object";
}

bool is_number(const Value& value)
{
    // Booleans count as numbers, which lets comparison and rounding treat true as 1 and false as
    // 0.
    return value.is_number() || value.is_boolean();
}

bool truthy(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return false;
    case Value::value_t::boolean:
        return value.get<bool>();
    case Value::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
        return value.get<double>() != 0.0; // NaN is true
    case Value::value_t::string:
        // The string itself must be asked: empty() on the value looks at containers and reports
        // false even for an empty string. The same holds for binary data below.
        return !value.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
        return !value.empty();
    case Value::value_t::binary:
        return !value.get_binary().empty();
    }
    return true;
}

// Values of unrelated types are simply unequal, whereas the ordering functions below throw for
// them. Nesting that is too deep throws in both cases.
bool loose_equal(const Value& a, const Value& b) { return equal_at(a, b, 0); }

// Each operator is evaluated on its own, not as the negation of another: with NaN on either side,
// both less_equal() and greater() are false.
bool less(const Value& a, const Value& b) { return compare(a, b, Op::Lt, 0); }
bool less_equal(const Value& a, const Value& b) { return compare(a, b, Op::Le, 0); }
bool greater(const Value& a, const Value& b) { return compare(a, b, Op::Gt, 0); }
bool greater_equal(const Value& a, const Value& b) { return compare(a, b, Op::Ge, 0); }

std::int64_t parse_int(std::string_view text)
{
    // The error quotes the caller's text, not the ASCII form derived from it. The declared return
    // type lets the callers write `return fail()`, though it always throws.
    auto fail = [&]() -> std::int64_t {
        throw ValueError("invalid literal for int() with base 10: " + repr_string(text));
    };
    std::string ascii = to_ascii_numeric(text);
    std::string_view s = strip_ascii_spaces(ascii);
    bool negative = false;
    // One sign at most is taken. In "+-5" or "- 5" the next character is not a digit, and the loop
    // below refuses it.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::string digits;
    // A lone sign leaves nothing and fails here. With the sign already gone, "-_5" fails too,
    // because its underscore comes first.
    if (s.empty() || !remove_digit_underscores(s, digits))
        return fail();
    Int128 v = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return fail();
        // Before each step `v` is at most 2^64 - 1, so the multiplication cannot overflow 128
        // bits. The check after it stops long digit strings early.
        v = v * 10 + (c - '0');
        if (v > static_cast<Int128>(std::numeric_limits<std::uint64_t>::max()))
            throw ValueError(INT_TOO_LARGE);
    }
    // The signed limits are tested only once the sign is applied, since the digits of
    // -9223372036854775808 exceed the largest positive value by one.
    if (negative)
        v = -v;
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
        throw ValueError(INT_TOO_LARGE);
    return static_cast<std::int64_t>(v);
}

std::int64_t to_int(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer:
        return value.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw ValueError(INT_TOO_LARGE);
        return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
        double d = value.get<double>();
        if (std::isnan(d))
            throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d))
            throw ValueError("cannot convert float infinity to integer");
        // The fraction is dropped towards zero, so -2.7 gives -2. The lower bound -2^63 is itself
        // valid; 2^63 is not, and the cast would be undefined for it.
        double t = std::trunc(d);
        if (t < -TWO_POW_63 || t >= TWO_POW_63)
            throw ValueError(INT_TOO_LARGE);
        return static_cast<std::int64_t>(t);
    }
    case Value::value_t::string:
        // Text must be a whole number: the float 3.7 converts to 3, but the string "3.7" throws.
        return parse_int(value.get_ref<const std::string&>());
    default:
        throw ValueTypeError("int() argument must be a string, a bytes-like object or a real number, not '"
                             + std::string(type_name(value)) + "'");
    }
}

double parse_float(std::string_view text)
{
    auto fail = [&]() -> double {
        throw ValueError("could not convert string to float: " + repr_string(text));
    };
    std::string ascii = to_ascii_numeric(text);
    std::string_view s = strip_ascii_spaces(ascii);
    std::string clean;
    if (s.empty() || !remove_digit_underscores(s, clean))
        return fail();

    std::string_view body = clean;
    bool negative = false;
    // The sign is taken off here and applied to the result at the end, because std::from_chars
    // does not accept a leading '+'.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // The special words are recognised here because the digit grammar below would refuse them.
    // Letter case is ignored and a sign is allowed.
    if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignore_case(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t k = 0;
    std::size_t int_digits = 0;
    std::size_t frac_digits = 0;
    while (k < body.size() && is_digit(body[k])) {
        ++k;
        ++int_digits;
    }
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && is_digit(body[k])) {
            ++k;
            ++frac_digits;
        }
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." and "e5" do not.
    if (int_digits + frac_digits == 0)
        return fail();
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-'))
            ++k;
        std::size_t exp_digits = 0;
        while (k < body.size() && is_digit(body[k])) {
            ++k;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return fail();
    }
    // Anything left over makes the whole text invalid, such as the second point in "1.2.3", an
    // inner space or a '\x01' placeholder.
    if (k != body.size())
        return fail();

    double result = 0.0;
    // The syntax is settled by now, so the conversion mainly supplies the value. On a range error
    // it leaves `result` unchanged, and the branch below has to set it.
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), result, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the decimal exponent
        // of the first significant digit.
        long exponent = 0;
        auto e = body.find_first_of("eE");
        if (e != std::string_view::npos) {
            std::string_view exp_text = body.substr(e + 1);
            bool exp_negative = !exp_text.empty() && exp_text.front() == '-';
            if (!exp_text.empty() && (exp_text.front() == '+' || exp_text.front() == '-'))
                exp_text.remove_prefix(1);
            for (char c : exp_text) {
                exponent = exponent * 10 + (c - '0');
                // Stopping here keeps a very long exponent from overflowing `exponent`.
                if (exponent > 1000000)
                    break;
            }
            if (exp_negative)
                exponent = -exponent;
        }
        std::string_view mantissa = body.substr(0, e);
        auto first = mantissa.find_first_of("123456789");
        auto point = mantissa.find('.');
        if (point == std::string_view::npos)
            point = mantissa.size();
        // The value lies between 10^(magnitude - 1) and 10^magnitude. "12e400" has its point at 2
        // and first digit at 0, giving 402 and infinity; "0.001e-400" has them at 1 and 4, giving
        // -402 and zero.
        long magnitude = exponent + (first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point) + 1);
        result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return fail();
    }
    // Negating at the end also keeps the sign of zero, so "-0" gives -0.0.
    return negative ? -result : result;
}

// Integers of any size are accepted, but those beyond 2^53 may be rounded to a double that differs
// from them.
double to_float(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::boolean:
        return value.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
        return static_cast<double>(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
        return static_cast<double>(value.get<std::uint64_t>());
    case Value::value_t::number_float:
        return value.get<double>();
    case Value::value_t::string:
        return parse_float(value.get_ref<const std::string&>());
    default:
        throw ValueTypeError("float() argument must be a string or a real number, not '"
                             + std::string(type_name(value)) + "'");
    }
}

std::string to_str(const Value& value)
{
    std::string out;
    append_str(out, value, 0);
    return out;
}

std::string repr(const Value& value)
{
    std::string out;
    append_repr(out, value, 0);
    return out;
}

std::string repr_string(std::string_view text)
{
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when they save escaping: it's is shown as "it's". Text with both
    // kinds gets single quotes, and its single quotes are escaped.
    char quote = has_single && !has_double ? '"' : '\'';

    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The decoder moves `pos`, so the start is kept to copy the character's original bytes or
        // show the one bad byte.
        std::size_t start = pos;
        std::int32_t cp = next_code_point(text, pos);
        if (cp < 0) {
            // Not UTF-8: show the raw byte.
            append_hex_escape(out, 'x', static_cast<unsigned char>(text[start]), 2);
        } else if (cp == quote || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            append_hex_escape(out, 'x', static_cast<std::uint32_t>(cp), 2);
        } else if (cp < 0x7F || is_printable(cp)) {
            // Printable ASCII is settled by the first test, without a Unicode category lookup.
            out.append(text.substr(start, pos - start));
        } else if (cp <= 0xFF) {
            append_hex_escape(out, 'x', static_cast<std::uint32_t>(cp), 2);
        } else if (cp <= 0xFFFF) {
            append_hex_escape(out, 'u', static_cast<std::uint32_t>(cp), 4);
        } else {
            append_hex_escape(out, 'U', static_cast<std::uint32_t>(cp), 8);
        }
    }
    out += quote;
    return out;
}

// Without a digit count a float becomes an integer where one can hold it, and NaN and infinity are
// errors. Booleans come back as the integers 0 and 1.
Value round_value(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::boolean:
        return Value(static_cast<std::int64_t>(value.get<bool>() ? 1 : 0));
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return value;
    case Value::value_t::number_float: {
        double d = value.get<double>();
        if (std::isnan(d))
            throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d))
            throw ValueError("cannot convert float infinity to integer");
        // The result depends on the current rounding mode; in the default one 2.5 gives 2 and 3.5
        // gives 4.
        const double whole = std::nearbyint(d); // ties to even
        // Every float this large is whole already, and no 128-bit integer holds all of them.
        if (std::fabs(whole) >= TWO_POW_64)
            return Value(whole);
        // The magnitude is below 2^64, so the cast is exact. 1e19 becomes an unsigned integer,
        // while -1e19 fits neither 64-bit form and stays a float.
        return whole_number(static_cast<Int128>(whole));
    }
    default:
        throw_round_type_error(value);
    }
}

Value round_value(const Value& value, int ndigits)
{
    // With a digit count a float stays a float, even for zero digits.
    if (value.is_number_float()) {
        double d = value.get<double>();
        // Beyond these limits the exact decimal value has no digit to round.
        constexpr int NDIGITS_MAX = 323;
        constexpr int NDIGITS_MIN = -308;
        // NaN and infinity are handed back unchanged here, unlike in the overload without a digit
        // count, which throws for them.
        if (!std::isfinite(d) || ndigits > NDIGITS_MAX)
            return value;
        // Half of 10^309 exceeds every finite double, so the result is zero. Multiplying by `d`
        // keeps its sign: -5.0 gives -0.0.
        if (ndigits < NDIGITS_MIN)
            return Value(0.0 * d);
        double r = round_half_even(d, ndigits);
        // Rounding up can leave the range of a double: 1.79e308 to the nearest 10^308 would be
        // 2e308.
        if (!std::isfinite(r))
            throw ValueError("rounded value too large to represent");
        return Value(r);
    }
    if (!is_number(value))
        throw_round_type_error(value);

    // Floats and non-numbers have been dealt with above, so the integer field is the one that is
    // set.
    Int128 v = number_of(value).i;
    if (ndigits >= 0)
        return whole_number(v);
    if (ndigits < -20)
        return Value(static_cast<std::int64_t>(0)); // half of 10^21 exceeds every 64-bit value
    // At most 20 factors of ten are multiplied, and 10^20 fits easily in 128 bits.
    Int128 scale = 1;
    for (int k = 0; k < -ndigits; ++k)
        scale *= 10;
    // Floor division, then ties to the even quotient.
    Int128 q = v / scale;
    Int128 r = v % scale;
    // C++ division truncates towards zero, so a negative remainder is shifted into 0..scale-1. For
    // -25 and -1 digits, -2 and -5 become -3 and 5; the tie with an odd quotient then moves it to
    // -2, giving -20.
    if (r < 0) {
        r += scale;
        q -= 1;
    }
    if (2 * r > scale || (2 * r == scale && (q & 1) != 0))
        q += 1;
    // Rounding up can pass the 64-bit range: 18446744073709551615 to tens is 18446744073709551620,
    // which whole_number() returns as a float.
    return whole_number(q * scale);
}

} // namespace corvanta::util
