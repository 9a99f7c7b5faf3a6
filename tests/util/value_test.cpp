/*
 * Checks how dynamic values are tested for truth, compared, converted, rounded and turned into
 * text. The tests are mostly tables of inputs with an expected result or the exact error message,
 * so the wording of messages is part of what is fixed here. Two error types are told apart:
 * ValueTypeError for a kind that an operation does not take, and ValueError for a fitting kind
 * whose content can't be used. Signed, unsigned and floating point numbers are stored differently
 * but are to behave as one family, so many cases sit at the limits of 64 bits and of the precision
 * of a double.
 */
#include "util/value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace corvanta::util;

namespace {

const double INF = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so expected NaN results are tested with isnan or through their text.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Lets the tables write lists and objects as JSON text.
Value json(const char* text) { return Value::parse(text); }

TEST(Truthy, false_only_for_empty_and_zero_values)
{
    // Each kind has one empty or zero value that counts as false, and -0.0 counts as zero.
    const Value falsy[] = {Value(false), Value(nullptr), Value(0), Value(0u), Value(0.0), Value(-0.0),
                           Value(""), Value::array(), Value::object()};
    for (const auto& v : falsy)
        EXPECT_FALSE(truthy(v)) << v.dump();
    // Being empty is what matters, not what is inside: "0", "False", a list holding 0 and an
    // object holding null are all true, and so is NaN, which is not zero.
    const Value truthy_values[] = {Value(true), Value(1), Value(-1), Value(0.1), Value(NaN), Value(" "),
                                   Value("0"), Value("False"), json("[0]"), json("{\"a\":null}")};
    for (const auto& v : truthy_values)
        EXPECT_TRUE(truthy(v)) << v.dump();
}

// The expected result holds for both orders of a and b.
struct PairCase {
    Value a;
    Value b;
    bool expected;
};

TEST(LooseEqual, compares_numbers_by_value_and_containers_structurally)
{
    // Bools count as 1 and 0 at any depth, so [1, [true]] equals [1.0, [1]], but numbers do not
    // equal texts or null. The largest uint64 against -1 catches a plain cast, which would turn -1
    // into that same value. 9007199254740993 is 2^53 + 1, which no double can hold; turned into
    // one it would become 9007199254740992 and wrongly match.
    const PairCase cases[] = {
        {Value(1), Value(1.0), true},
        {Value(1), Value(true), true},
        {Value(1.0), Value(true), true},
        {Value(0), Value(false), true},
        {Value(0.0), Value(-0.0), true},
        {Value(2), Value(true), false},
        {Value(1u), Value(1), true},
        {Value(std::numeric_limits<std::uint64_t>::max()), Value(-1), false},
        // Integers compare exactly with floats, not after rounding to a double.
        {Value(9007199254740993), Value(9007199254740992.0), false},
        {Value(9007199254740992), Value(9007199254740992.0), true},
        {Value(NaN), Value(NaN), false},
        {Value(INF), Value(INF), true},
        {Value("1"), Value(1), false},
        {Value(""), Value(false), false},
        {Value("abc"), Value("abc"), true},
        {Value(nullptr), Value(nullptr), true},
        {Value(nullptr), Value(0), false},
        {Value(nullptr), Value(""), false},
        {json("[1]"), json("[1.0]"), true},
        {json("[1, [true]]"), json("[1.0, [1]]"), true},
        {json("[1, 2]"), json("[1]"), false},
        {json("{\"a\": 1}"), json("{\"a\": true}"), true},
        {json("{\"a\": 1, \"b\": 2}"), json("{\"b\": 2, \"a\": 1}"), true},
        {json("{\"a\": 1}"), json("{\"a\": 1, \"b\": 2}"), false},
        {json("{\"a\": 1}"), json("{\"b\": 1}"), false},
        {json("[]"), json("{}"), false},
        {json("[]"), Value(false), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loose_equal(c.a, c.b), c.expected) << c.a.dump() << " == " << c.b.dump();
        EXPECT_EQ(loose_equal(c.b, c.a), c.expected) << c.b.dump() << " == " << c.a.dump();
        // Not-equal is the exact opposite in every case, for NaN as well.
        EXPECT_EQ(loose_not_equal(c.a, c.b), !c.expected);
    }
}

TEST(Ordering, numbers_texts_and_lists)
{
    EXPECT_TRUE(less(Value(1), Value(1.5)));
    EXPECT_TRUE(less(Value(false), Value(1)));
    EXPECT_TRUE(less_equal(Value(1), Value(true)));
    // The integer is larger by one, a difference that is lost if it is first converted to a
    // double.
    EXPECT_TRUE(greater(Value(9007199254740993), Value(9007199254740992.0)));
    EXPECT_TRUE(greater(Value(std::numeric_limits<std::uint64_t>::max()), Value(-1)));
    // Infinity is ordered against integers too, below even the smallest int64.
    EXPECT_TRUE(less(Value(-INF), Value(std::numeric_limits<std::int64_t>::min())));
    // Each comparison with NaN is false, so less_equal can't be had by negating greater.
    EXPECT_FALSE(less(Value(NaN), Value(1)));
    EXPECT_FALSE(greater_equal(Value(NaN), Value(1)));
    EXPECT_FALSE(less_equal(Value(1), Value(NaN)));

    // Texts are ordered by character code, so capitals come before small letters: B is 0x42 and a
    // is 0x61.
    EXPECT_TRUE(less(Value("B"), Value("a")));
    EXPECT_TRUE(less(Value("a"), Value("ab")));
    EXPECT_TRUE(less(Value("z"), Value("\xc3\xa9"))); // by code point, not by locale
    EXPECT_TRUE(greater_equal(Value("abc"), Value("abc")));

    EXPECT_TRUE(less(json("[1, 2]"), json("[1, 3]")));
    // When one list runs out with all pairs equal, the shorter one is less.
    EXPECT_TRUE(less(json("[1, 2]"), json("[1, 2, 0]")));
    EXPECT_TRUE(less_equal(json("[1, 2]"), json("[1.0, 2.0]")));
    // Lists that are equal item by item are not less, although the kinds of their numbers differ.
    EXPECT_FALSE(less(json("[1, 2]"), json("[1.0, 2.0]")));
    // 2 against 1 settles it at the first pair; the text after it is not compared with anything,
    // so there is no type error.
    EXPECT_TRUE(greater(json("[2]"), json("[1, \"x\"]")));
    EXPECT_TRUE(less(json("[]"), json("[[]]")));
}

// The comparison is a function pointer, so one table can cover all four operators, each naming its
// own sign in the message.
struct TypeErrorCase {
    Value a;
    Value b;
    bool (*op)(const Value&, const Value&);
    const char* message;
};

TEST(Ordering, incompatible_kinds_are_a_type_error)
{
    // Equality does not imply an order: two nulls or two empty objects are equal, yet asking which
    // is smaller is an error. In the last case the equal leading 1s are passed over, and the
    // message names str and int rather than list.
    const TypeErrorCase cases[] = {
        {Value("a"), Value(1), less, "'<' not supported between instances of 'str' and 'int'"},
        {Value(1.5), Value("a"), less_equal, "'<=' not supported between instances of 'float' and 'str'"},
        {Value(nullptr), Value(nullptr), greater, "'>' not supported between instances of 'NoneType' and 'NoneType'"},
        {json("{}"), json("{}"), greater_equal, "'>=' not supported between instances of 'dict' and 'dict'"},
        {json("[1]"), Value(1), less, "'<' not supported between instances of 'list' and 'int'"},
        {Value(true), Value(nullptr), less, "'<' not supported between instances of 'bool' and 'NoneType'"},
        // Lists: the first differing pair decides, and its kinds are named.
        {json("[1, \"a\"]"), json("[1, 2]"), less, "'<' not supported between instances of 'str' and 'int'"},
    };
    for (const auto& c : cases) {
        try {
            c.op(c.a, c.b);
            // Reached only when the comparison returned without throwing.
            ADD_FAILURE() << "no error for " << c.a.dump() << " and " << c.b.dump();
        } catch (const ValueTypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

struct IntCase {
    Value value;
    std::int64_t expected;
};

TEST(ToInt, converts_bools_floats_ints_and_decimal_texts)
{
    // Floats are cut towards zero, so -2.9 gives -2 and -0.5 gives 0. Texts may have white space
    // around them, a sign, leading zeros and single underscores between digits. The text of -2^63
    // must be read without first building its positive value, which is one more than an int64 can
    // hold.
    const IntCase cases[] = {
        {Value(true), 1},
        {Value(false), 0},
        {Value(2.9), 2},
        {Value(-2.9), -2},
        {Value(-0.5), 0},
        {Value(1e18), 1000000000000000000},
        {Value(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {Value(42), 42},
        {Value(9223372036854775807u), std::numeric_limits<std::int64_t>::max()},
        {Value("12"), 12},
        {Value("  -7\n"), -7},
        {Value("+0"), 0},
        {Value("007"), 7},
        {Value("1_000_000"), 1000000},
        {Value("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {Value("\xc2\xa0" "5\xe3\x80\x80"), 5},      // no-break and ideographic spaces
        {Value("\xd9\xa1\xd9\xa2"), 12},              // Arabic-Indic digits
        {Value("\x0b" "5\x0c"), 5},                  // vertical tab, form feed
        {Value("\xc2\x85" "5"), 5},                   // next line (U+0085)
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_int(c.value), c.expected) << c.value.dump();
}

// Used for both error types; the catch clause in each test says which one is meant.
struct ErrorCase {
    Value value;
    const char* message;
};

TEST(ToInt, bad_content_is_a_value_error_with_the_literal)
{
    // The message quotes the text as it was given, untrimmed and in its repr form: ' 1 2' keeps
    // its leading space, and "it's" appears in double quotes. A fraction is refused in a text
    // although the float 1.5 would be cut to 1. Well-formed numbers that are too large get a
    // message of their own: 9223372036854775808 is 2^63, one above the largest int64, whether it
    // comes as float, unsigned or text.
    const ErrorCase cases[] = {
        {Value("abc"), "invalid literal for int() with base 10: 'abc'"},
        {Value(""), "invalid literal for int() with base 10: ''"},
        {Value("1.5"), "invalid literal for int() with base 10: '1.5'"},
        {Value(" 1 2"), "invalid literal for int() with base 10: ' 1 2'"},
        {Value("- 1"), "invalid literal for int() with base 10: '- 1'"},
        {Value("1__0"), "invalid literal for int() with base 10: '1__0'"},
        {Value("_1"), "invalid literal for int() with base 10: '_1'"},
        {Value("1_"), "invalid literal for int() with base 10: '1_'"},
        {Value("0x10"), "invalid literal for int() with base 10: '0x10'"},
        // The ASCII separators are no white space around a number.
        {Value("\x1c" "5"), "invalid literal for int() with base 10: '\\x1c5'"},
        {Value("5\x1d"), "invalid literal for int() with base 10: '5\\x1d'"},
        {Value("\x1e" "5\x1f"), "invalid literal for int() with base 10: '\\x1e5\\x1f'"},
        {Value("it's"), "invalid literal for int() with base 10: \"it's\""},
        {Value(INF), "cannot convert float infinity to integer"},
        {Value(-INF), "cannot convert float infinity to integer"},
        {Value(NaN), "cannot convert float NaN to integer"},
        {Value(9223372036854775808.0), "int too large to convert to 64-bit integer"},
        {Value(9223372036854775808u), "int too large to convert to 64-bit integer"},
        {Value("9223372036854775808"), "int too large to convert to 64-bit integer"},
        {Value("99999999999999999999999"), "int too large to convert to 64-bit integer"},
    };
    for (const auto& c : cases) {
        try {
            to_int(c.value);
            ADD_FAILURE() << "no error for " << c.value.dump();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ToInt, other_kinds_are_a_type_error)
{
    // Here the kind alone decides, so even an empty list or object is not taken as 0.
    const ErrorCase cases[] = {
        {Value(nullptr), "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
        {json("[1]"), "int() argument must be a string, a bytes-like object or a real number, not 'list'"},
        {json("{}"), "int() argument must be a string, a bytes-like object or a real number, not 'dict'"},
    };
    for (const auto& c : cases) {
        try {
            to_int(c.value);
            ADD_FAILURE() << "no error for " << c.value.dump();
        } catch (const ValueTypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

struct FloatCase {
    const char* text;
    double expected;
};

TEST(ParseFloat, reads_decimal_notation_and_the_special_words)
{
    // A number too large for a double becomes infinity and one too small becomes zero, both
    // without an error. Digits may be missing on one side of the point, and the special words are
    // read in any mix of capitals.
    const FloatCase cases[] = {
        {"1.5", 1.5},
        {" -2 ", -2.0},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E-3", 0.001},
        {"1_000.25", 1000.25},
        {"\t12.5\n", 12.5},
        {"inf", INF},
        {"-Infinity", -INF},
        {"+INF", INF},
        {"1e999", INF},
        {"-1e999", -INF},
        {"1e-999", 0.0},
        {"0.1", 0.1},
        {"\x0b" "2.5\x0c", 2.5},
        {"\xe2\x80\xa8" "2.5", 2.5}, // line separator (U+2028)
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_float(c.text), c.expected) << c.text;
    // Kept out of the table, as EXPECT_EQ fails for NaN even when the result is right.
    EXPECT_TRUE(std::isnan(parse_float("nan")));
    EXPECT_TRUE(std::isnan(parse_float(" -NaN ")));
    // A negative number too small to hold still leaves its sign on the zero, which the table could
    // not show.
    EXPECT_TRUE(std::signbit(parse_float("-1e-999")));
}

TEST(ParseFloat, bad_content_is_a_value_error_with_the_literal)
{
    // An underscore has to stand between two digits, so 1_000.25 is read but 1_.5 is not. A lone
    // point and an exponent without digits are refused, as is a word that is cut short.
    const ErrorCase cases[] = {
        {Value("abc"), "could not convert string to float: 'abc'"},
        {Value(""), "could not convert string to float: ''"},
        {Value("."), "could not convert string to float: '.'"},
        {Value("e5"), "could not convert string to float: 'e5'"},
        {Value("1e"), "could not convert string to float: '1e'"},
        {Value("1_.5"), "could not convert string to float: '1_.5'"},
        {Value("0x1p3"), "could not convert string to float: '0x1p3'"},
        {Value("infinit"), "could not convert string to float: 'infinit'"},
        {Value("1,5"), "could not convert string to float: '1,5'"},
        {Value("\x1c" "1.5"), "could not convert string to float: '\\x1c1.5'"},
        {Value("1.5\x1f"), "could not convert string to float: '1.5\\x1f'"},
    };
    for (const auto& c : cases) {
        try {
            // The texts go in through to_float, so its way of handling strings is covered together
            // with the messages.
            to_float(c.value);
            ADD_FAILURE() << "no error for " << c.value.dump();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ToFloat, numbers_and_bools_by_value_other_kinds_are_a_type_error)
{
    EXPECT_EQ(to_float(Value(true)), 1.0);
    EXPECT_EQ(to_float(Value(-3)), -3.0);
    EXPECT_EQ(to_float(Value(2.5)), 2.5);
    // Texts are converted by content, with the spaces around them ignored.
    EXPECT_EQ(to_float(Value(" 7 ")), 7.0);
    try {
        to_float(Value(nullptr));
        ADD_FAILURE();
    } catch (const ValueTypeError& e) {
        EXPECT_STREQ(e.what(), "float() argument must be a string or a real number, not 'NoneType'");
    }
    EXPECT_THROW(to_float(json("[]")), ValueTypeError);
}

// str is the plain text of a value and repr the quoted form; the two differ just for strings that
// stand on their own.
struct TextCase {
    Value value;
    const char* str;
    const char* repr;
};

TEST(TextForms, str_and_repr_of_every_kind)
{
    // Strings inside lists and objects appear in quoted form even in str, so the list holding "a"
    // is written with 'a' in both columns. Whole floats keep ".0", which tells them apart from
    // integers, and the largest uint64 must not be printed as a negative number.
    const TextCase cases[] = {
        {Value(true), "True", "True"},
        {Value(false), "False", "False"},
        {Value(nullptr), "None", "None"},
        {Value(42), "42", "42"},
        {Value(-7), "-7", "-7"},
        {Value(18446744073709551615u), "18446744073709551615", "18446744073709551615"},
        {Value(5.0), "5.0", "5.0"},
        {Value(0.1), "0.1", "0.1"},
        {Value(1e-05), "1e-05", "1e-05"},
        {Value(INF), "inf", "inf"},
        {Value(NaN), "nan", "nan"},
        {Value("abc"), "abc", "'abc'"},
        {Value(""), "", "''"},
        {json("[1, \"a\", true, null, 2.0]"), "[1, 'a', True, None, 2.0]", "[1, 'a', True, None, 2.0]"},
        {json("{\"a\": 1, \"b\": [\"x\"]}"), "{'a': 1, 'b': ['x']}", "{'a': 1, 'b': ['x']}"},
        {json("[]"), "[]", "[]"},
        {json("{}"), "{}", "{}"},
        {json("[\"it's\"]"), "[\"it's\"]", "[\"it's\"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_str(c.value), c.str);
        EXPECT_EQ(repr(c.value), c.repr);
    }
}

TEST(TextForms, repr_string_quotes_and_escapes)
{
    const std::pair<std::string, const char*> cases[] = {
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\\b", "'a\\\\b'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {std::string("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
        {"\xc3\xa9", "'\xc3\xa9'"},                      // é is printable
        {"\xc2\x85\xc2\xa0", "'\\x85\\xa0'"},             // NEL and no-break space are not
        {"\xe2\x80\x8b", "'\\u200b'"},                    // zero-width space (format)
        {"\xe2\x80\xa8", "'\\u2028'"},                    // line separator
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},       // emoji kept
        {"\xf3\xa0\x80\x81", "'\\U000e0001'"},            // language tag (format)
        {"\xee\x80\x80", "'\\ue000'"},                    // private use
        {"\xe4\xb8\xad", "'\xe4\xb8\xad'"},
        {"a\xff" "b", "'a\\xffb'"},                       // a byte that is not UTF-8
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(repr_string(text), expected);
}

// The result is compared as text, which also shows the sign of zero; is_float tells an integer
// from a whole float.
struct RoundValueCase {
    Value value;
    const char* expected; // str() of the result
    bool is_float;
};

TEST(RoundValue, without_digits_gives_an_int)
{
    // Ties go to the even neighbour, so 0.5 and 2.5 go down and 1.5 goes up. An integer has no
    // negative zero, so -0.5 gives plain 0.
    const RoundValueCase cases[] = {
        {Value(0.5), "0", false},
        {Value(1.5), "2", false},
        {Value(2.5), "2", false},
        {Value(-0.5), "0", false},
        {Value(-1.5), "-2", false},
        {Value(2.675), "3", false},
        {Value(7), "7", false},
        {Value(true), "1", false},
    };
    for (const auto& c : cases) {
        Value r = round_value(c.value);
        EXPECT_EQ(to_str(r), c.expected) << c.value.dump();
        EXPECT_TRUE(r.is_number_integer()) << c.value.dump();
    }
    // Infinity and NaN have no integer to round to, so without digits they are errors; with
    // digits, infinity is returned as it is.
    EXPECT_THROW(round_value(Value(INF)), ValueError);
    EXPECT_THROW(round_value(Value(NaN)), ValueError);
}

TEST(RoundValue, large_floats_give_an_int_within_64_bits_and_stay_whole_floats_beyond)
{
    // The integer range reaches from -2^63 up to just below 2^64, as large positive results can be
    // held unsigned. -9223372036854777856 is the next double below -2^63, so it is the first on
    // that side to stay a float.
    const RoundValueCase cases[] = {
        {Value(1e19), "10000000000000000000", false},
        {Value(9223372036854775808.0), "9223372036854775808", false},
        {Value(18446744073709549568.0), "18446744073709549568", false}, // largest double below 2**64
        {Value(-9223372036854775808.0), "-9223372036854775808", false},
        {Value(18446744073709551616.0), "1.8446744073709552e+19", true}, // 2**64
        {Value(-9223372036854777856.0), "-9.223372036854778e+18", true},
        {Value(1e20), "1e+20", true},
        {Value(-1e300), "-1e+300", true},
        {Value(std::numeric_limits<double>::max()), "1.7976931348623157e+308", true},
    };
    for (const auto& c : cases) {
        Value r = round_value(c.value);
        EXPECT_EQ(to_str(r), c.expected) << c.value.dump();
        EXPECT_EQ(r.is_number_float(), c.is_float) << c.value.dump();
    }
    // Ints rounded to tens beyond 64 bits follow the same rule.
    Value r = round_value(Value(std::numeric_limits<std::uint64_t>::max()), -1);
    // 18446744073709551615 lies halfway between two tens and goes to the even one, ending in 620.
    // That is above the largest uint64, so the result turns into a float.
    EXPECT_TRUE(r.is_number_float());
    EXPECT_EQ(to_str(r), "1.8446744073709552e+19");
}

TEST(RoundValue, with_digits_keeps_the_kind)
{
    // Giving a digit count keeps floats as floats, even with 0 digits: 0.5 gives 0.0. Integers
    // don't change for counts of zero or more, and negative counts round them to tens and beyond
    // with ties to even, so 25 gives 20, 35 gives 40 and -5 gives 0. Bools are rounded as
    // integers. The last case passes the int64 limit but still fits unsigned, so it stays an
    // integer.
    const std::tuple<Value, int, const char*, bool> cases[] = {
        {Value(2.675), 2, "2.67", true},
        {Value(0.5), 0, "0.0", true},
        {Value(-0.5), 0, "-0.0", true},
        {Value(1.25), 1, "1.2", true},
        {Value(15.0), -1, "20.0", true},
        {Value(INF), 2, "inf", true},
        {Value(1.5), 400, "1.5", true},
        {Value(-1.5), -400, "-0.0", true},
        {Value(25), -1, "20", false},
        {Value(35), -1, "40", false},
        {Value(-25), -1, "-20", false},
        {Value(-5), -1, "0", false},
        {Value(1234), 2, "1234", false},
        {Value(1234), -30, "0", false},
        {Value(true), 1, "1", false},
        {Value(true), -1, "0", false},
        {Value(9223372036854775807), -1, "9223372036854775810", false},
    };
    for (const auto& [value, digits, expected, is_float] : cases) {
        Value r = round_value(value, digits);
        EXPECT_EQ(to_str(r), expected) << value.dump() << " to " << digits;
        EXPECT_EQ(r.is_number_float(), is_float) << value.dump() << " to " << digits;
    }
    try {
        // In units of 1e308 the value rounds up to 2e308, which no double can hold. Here that is
        // an error, whereas an input that is already infinite passes through.
        round_value(Value(1.7e308), -308);
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "rounded value too large to represent");
    }
}

TEST(RoundValue, other_kinds_are_a_type_error)
{
    try {
        // Both forms of the call are tried, without digits here and with digits below, since each
        // has to refuse kinds that are not numbers.
        round_value(Value("a"));
        ADD_FAILURE();
    } catch (const ValueTypeError& e) {
        EXPECT_STREQ(e.what(), "type str doesn't define __round__ method");
    }
    try {
        round_value(Value(nullptr), 2);
        ADD_FAILURE();
    } catch (const ValueTypeError& e) {
        EXPECT_STREQ(e.what(), "type NoneType doesn't define __round__ method");
    }
}

TEST(TypeName, names_every_kind)
{
    // These names appear in the error messages expected above. Signed and unsigned integers share
    // "int", so a message does not depend on how a number is stored.
    EXPECT_EQ(type_name(Value(nullptr)), "NoneType");
    EXPECT_EQ(type_name(Value(true)), "bool");
    EXPECT_EQ(type_name(Value(1)), "int");
    EXPECT_EQ(type_name(Value(1u)), "int");
    EXPECT_EQ(type_name(Value(1.0)), "float");
    EXPECT_EQ(type_name(Value("")), "str");
    EXPECT_EQ(type_name(json("[]")), "list");
    EXPECT_EQ(type_name(json("{}")), "dict");
}

} // namespace
