#pragma once
// Dynamic values: one JSON-shaped value type (`Value`, an ordered_json) and the
// rules every subsystem applies to it — truthiness, loose equality across
// int/float/bool, ordering, strict int/float conversion, text forms and
// rounding. The rules are those of a dynamically typed scripting language:
// 1 == 1.0 == true, "" is false, comparing a text with a number is a type error.
//
// Free functions, no state: callable from any thread on values the caller owns
// or has locked.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::util {

using Value = nlohmann::ordered_json;

// A value of the right kind but unusable content ("abc" as an int, NaN as an
// int, an int beyond 64 bits).
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation that the value's kind does not support ("'<' not supported
// between instances of 'str' and 'int'", int() of null).
class ValueTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How deeply lists and objects may nest (the outermost value is at depth 0).
// The JSON reader refuses text that nests deeper; the rules below that walk
// into values (loose equality, ordering, to_str, repr) and the JSON writer
// throw instead of walking deeper, so no value can exhaust the stack.
inline constexpr int MAX_NESTING = 1000;

// Kind names as errors show them: "NoneType", "bool", "int", "float", "str",
// "list", "dict" ("bytes" for binary values).
std::string_view type_name(const Value& value);

// True when the value is an int, an unsigned int, a float or a bool.
bool is_number(const Value& value);

// false, null, 0, 0.0, "", [] and {} are false; everything else is true.
bool truthy(const Value& value);

// Loose equality: numbers (bool included) compare by exact value across kinds,
// texts byte for byte, lists element-wise and objects by key set (order does not
// matter), both with the same loose rule; null equals only null; NaN equals nothing.
// A value nested beyond MAX_NESTING throws ValueError ("maximum recursion depth
// exceeded in comparison"); so do the orderings, and to_str and repr.
bool loose_equal(const Value& a, const Value& b);
inline bool loose_not_equal(const Value& a, const Value& b) { return !loose_equal(a, b); }

// Ordering: numbers and bools among themselves, texts by code point, lists
// lexicographically. Other pairings throw ValueTypeError.
bool less(const Value& a, const Value& b);
bool less_equal(const Value& a, const Value& b);
bool greater(const Value& a, const Value& b);
bool greater_equal(const Value& a, const Value& b);

// int(x): bool as 0/1, float truncated toward zero, int as is, text as decimal
// digits (see parse_int). Throws ValueError for bad content or a result outside
// 64 bits, ValueTypeError for null, lists and objects.
std::int64_t to_int(const Value& value);

// int(text): optional white space, optional sign, decimal digits with single
// underscores between digits, optional white space. White space here is any
// Unicode white space except the ASCII separators \x1c..\x1f (as in float()).
// Throws ValueError ("invalid literal for int() with base 10: 'abc'").
std::int64_t parse_int(std::string_view text);

// float(x): numbers and bools by value, text through parse_float. Throws
// ValueTypeError for null, lists and objects.
double to_float(const Value& value);

// float(text): white space around, sign, digits with an optional '.', optional
// exponent, underscores between digits; "inf", "infinity", "nan" in any case.
// Throws ValueError ("could not convert string to float: 'abc'").
double parse_float(std::string_view text);

// str(x): "True"/"False"/"None", ints plain, floats via float_repr, texts as
// they are, lists and objects in literal form ("[1, 'a', True]", "{'a': 1}").
std::string to_str(const Value& value);

// repr(x): as to_str, except that texts are quoted and escaped ('abc', "it's").
std::string repr(const Value& value);
std::string repr_string(std::string_view text);

// round(x): an int for ints, bools and floats (ties to even). A whole number
// beyond 64 bits (round(1e20)) is held as a float, the way the JSON reader
// holds integers beyond 64 bits. Throws ValueError for a non-finite float,
// ValueTypeError for other kinds.
Value round_value(const Value& value);

// round(x, ndigits): ints and bools give an int (rounded to tens, hundreds …
// when ndigits is negative; beyond 64 bits a float as above), floats a float
// rounded half to even on their exact binary value. Non-finite floats come
// back unchanged.
Value round_value(const Value& value, int ndigits);

} // namespace corvanta::util
