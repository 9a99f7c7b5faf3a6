/*
 * Checks the JSON writer dump_json and the reader parse_json, whose output and error texts follow
 * Python's json module. The writer tests cover layout, number forms and escaping; the reader tests
 * cover key order, number types, limits and error positions. Several reader tests write the parsed
 * value out again and compare the text, so they depend on the writer being right.
 */
#include "util/json_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace corvanta::util;

namespace {

const double INF = std::numeric_limits<double>::infinity();

Value sample()
{
    Value v = Value::object();
    // Added out of alphabetical order, so a writer or value type that sorts its keys would fail
    // the layout tests. The 1.0 and the empty containers are there because they have forms of
    // their own.
    v["zeta"] = 1;
    v["alpha"] = Value::array({1.0, "x", nullptr, true, false});
    v["empty_list"] = Value::array();
    v["empty_map"] = Value::object();
    v["nested"] = Value::object({{"k", -2.5}});
    return v;
}

TEST(DumpJson, default_form_keeps_key_order_with_spaced_separators)
{
    EXPECT_EQ(dump_json(sample()),
              "{\"zeta\": 1, \"alpha\": [1.0, \"x\", null, true, false], \"empty_list\": [], "
              "\"empty_map\": {}, \"nested\": {\"k\": -2.5}}");
}

TEST(DumpJson, compact_form)
{
    EXPECT_EQ(dump_json(sample(), {.compact = true}),
              "{\"zeta\":1,\"alpha\":[1.0,\"x\",null,true,false],\"empty_list\":[],\"empty_map\":{},"
              "\"nested\":{\"k\":-2.5}}");
}

TEST(DumpJson, indented_form)
{
    // Empty containers stay on one line even when indenting.
    EXPECT_EQ(dump_json(sample(), {.indent = 2}),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": [\n"
              "    1.0,\n"
              "    \"x\",\n"
              "    null,\n"
              "    true,\n"
              "    false\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_map\": {},\n"
              "  \"nested\": {\n"
              "    \"k\": -2.5\n"
              "  }\n"
              "}");
    // An indent of 0 still breaks lines, just without leading spaces, so it differs from no indent
    // at all. The compact option then takes the space after the colon.
    EXPECT_EQ(dump_json(Value::parse("{\"a\":[1]}"), {.indent = 0, .compact = true}), "{\n\"a\":[\n1\n]\n}");
}

TEST(DumpJson, numbers)
{
    // Floats keep a mark of their type (5.0, -0.0) and use the shortest digits that read back to
    // the same value, which for 0.1 + 0.2 takes 17. From 1e16 upward the exponent form is used.
    const std::pair<Value, const char*> cases[] = {
        {Value(0), "0"},
        {Value(-12), "-12"},
        {Value(18446744073709551615u), "18446744073709551615"},
        {Value(5.0), "5.0"},
        {Value(0.1 + 0.2), "0.30000000000000004"},
        {Value(1e16), "1e+16"},
        {Value(1e-05), "1e-05"},
        {Value(-0.0), "-0.0"},
        {Value(std::nan("")), "NaN"},
        {Value(INF), "Infinity"},
        {Value(-INF), "-Infinity"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(dump_json(value), expected);
}

TEST(DumpJson, refuses_non_finite_numbers_when_asked)
{
    try {
        // The infinity sits inside an array, so the check has to reach nested values. Without the
        // option it would be written as Infinity.
        dump_json(Value::array({1, INF}), {.allow_nan = false});
        ADD_FAILURE();
    } catch (const JsonWriteError& e) {
        EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
    }
    EXPECT_EQ(dump_json(Value(1.5), {.allow_nan = false}), "1.5");
}

TEST(DumpJson, escapes_texts)
{
    // U+1F600 lies above 0xFFFF and needs a surrogate pair: less 0x10000 it is 0xF600, whose upper
    // ten bits give d83d and lower ten de00. A byte that is not UTF-8 becomes U+FFFD in both
    // forms, and 0x7f is escaped only in the ASCII form. The text with a zero byte is given its
    // length, or it would end at that byte.
    const std::tuple<std::string, const char*, const char*> cases[] = {
        // text, ensure_ascii form, UTF-8 form
        {"plain", "\"plain\"", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\"", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\\u007f\"", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\\u00e9\"", "\"caf\xc3\xa9\""},
        {"\xe4\xb8\xad", "\"\\u4e2d\"", "\"\xe4\xb8\xad\""},
        {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
        {"a\xff" "b", "\"a\\ufffdb\"", "\"a\xef\xbf\xbd" "b\""},
    };
    for (const auto& [text, ascii, utf8] : cases) {
        EXPECT_EQ(dump_json(Value(text)), ascii);
        EXPECT_EQ(dump_json(Value(text), {.ensure_ascii = false}), utf8);
    }
    // Keys go through the same escaping as values.
    Value keyed = Value::object({{"\xc3\xa9", 1}});
    EXPECT_EQ(dump_json(keyed), "{\"\\u00e9\": 1}");
}

TEST(ParseJson, keeps_key_order_and_int_float_distinction)
{
    Value v = parse_json(" {\"b\": 1, \"a\": 1.0, \"c\": -3, \"d\": 1e2, \"e\": [true, null]} \n");
    ASSERT_TRUE(v.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, item] : v.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "d", "e"}));
    // A fraction or an exponent makes a number a float even when its value is whole, so 1e2 comes
    // back as 100.0.
    EXPECT_TRUE(v["b"].is_number_integer());
    EXPECT_TRUE(v["a"].is_number_float());
    EXPECT_EQ(v["c"].get<std::int64_t>(), -3);
    EXPECT_TRUE(v["d"].is_number_float());
    EXPECT_EQ(dump_json(v), "{\"b\": 1, \"a\": 1.0, \"c\": -3, \"d\": 100.0, \"e\": [true, null]}");
}

TEST(ParseJson, numbers_at_the_edges)
{
    EXPECT_EQ(parse_json("18446744073709551615").get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(parse_json("-9223372036854775808").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // One above the largest unsigned 64-bit number: it turns into a float instead of wrapping or
    // failing. 2 to the power of 64 is exact as a double, so equality is a fair test.
    Value big = parse_json("18446744073709551616");
    EXPECT_TRUE(big.is_number_float());
    EXPECT_EQ(big.get<double>(), 18446744073709551616.0);
    // Too large for a double, which gives infinity and not an error.
    EXPECT_EQ(parse_json("1e400").get<double>(), INF);
    EXPECT_EQ(parse_json("-Infinity").get<double>(), -INF);
    EXPECT_TRUE(std::isnan(parse_json("NaN").get<double>()));
    EXPECT_EQ(parse_json("-0.0").get<double>(), 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(parse_json("-0.0").get<double>()));
}

TEST(ParseJson, strings_and_escapes)
{
    EXPECT_EQ(parse_json("\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"").get<std::string>(), "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(parse_json("\"\\u00e9\\u4E2D\"").get<std::string>(), "\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(parse_json("\"\\ud83d\\ude00\"").get<std::string>(), "\xf0\x9f\x98\x80");
    // Half a surrogate pair becomes U+FFFD, and the x behind it is not swallowed.
    EXPECT_EQ(parse_json("\"\\ud800x\"").get<std::string>(), "\xef\xbf\xbdx"); // lone surrogate
    EXPECT_EQ(parse_json("\"caf\xc3\xa9\"").get<std::string>(), "caf\xc3\xa9");
}

TEST(ParseJson, repeated_key_keeps_its_place_and_the_last_value)
{
    Value v = parse_json("{\"a\": 1, \"b\": 2, \"a\": 3}");
    EXPECT_EQ(dump_json(v), "{\"a\": 3, \"b\": 2}");
    // The same in an object large enough to find its keys by an index: keys
    // repeated from before and after the index is made.
    std::string text = "{";
    std::string expected = "{";
    // Keys k0 to k99 get 0 at first; the tail then sets k3 and k70 to 1 and to 2. The expected
    // text has 2 at their first places and no member added at the end.
    for (int i = 0; i < 100; ++i) {
        const std::string member = "\"k" + std::to_string(i) + "\": ";
        text += member + "0, ";
        expected += member + (i == 3 || i == 70 ? "2" : "0") + (i == 99 ? "}" : ", ");
    }
    text += "\"k3\": 1, \"k70\": 1, \"k3\": 2, \"k70\": 2}";
    EXPECT_EQ(dump_json(parse_json(text)), expected);
}

TEST(ParseJson, a_text_of_more_values_than_allowed_is_refused)
{
    // Containers count as values and keys do not: the outer array, 1, the inner array, 2, the
    // object and 3 make six. A limit of 6 is therefore just enough and 5 is too few.
    EXPECT_EQ(dump_json(parse_json("[1, [2], {\"a\": 3}]", 6)), "[1, [2], {\"a\": 3}]");
    EXPECT_THROW(parse_json("[1, [2], {\"a\": 3}]", 5), JsonParseError);
    EXPECT_THROW(parse_json("[" + std::string(1000, '[') + std::string(1000, ']') + "]", 100), JsonParseError);
}

TEST(ParseJson, round_trips_the_writer)
{
    // Already in the writer's own form, spacing and escapes included; otherwise the round trip
    // could not give back the same text.
    const char* text = "{\"x\": [1, 1.0, -2.5e-07, \"\\u00e9\\ud83d\\ude00\", {}, [], NaN, -Infinity], \"y\": null}";
    EXPECT_EQ(dump_json(parse_json(text)), text);
}

TEST(ParseJson, errors_name_the_place)
{
    // Lines and columns start at 1 and the char offset at 0. In the case over three lines, x is at
    // offset 9 and the last newline at 6, so the column is 3. Offsets count characters, so é
    // counts once, except in the last message, which gives the position of the bad byte. A leading
    // zero ends the number, which is why 01 is reported as extra data.
    const std::pair<std::string, const char*> cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"   ", "Expecting value: line 1 column 4 (char 3)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
        {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"1 2", "Extra data: line 1 column 3 (char 2)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"nul", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"[\n  1,\n  x]", "Expecting value: line 3 column 3 (char 9)"},
        {"[\"\xc3\xa9\", x]", "Expecting value: line 1 column 7 (char 6)"}, // counts characters
        {"\xef\xbb\xbf{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"\"\xff\"", "'utf-8' codec can't decode byte 0xff in position 1: invalid UTF-8 text"},
    };
    for (const auto& [text, message] : cases) {
        // The full message is compared, so a changed word or a position off by one fails here.
        try {
            parse_json(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const JsonParseError& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
}

TEST(ParseJson, deep_nesting_is_an_error_not_a_crash)
{
    // The brackets are not closed, so the text is invalid at any depth. What matters is that the
    // parser gives up with an exception before its call stack runs out, which would end the whole
    // test program.
    std::string deep(100000, '[');
    EXPECT_THROW(parse_json(deep), JsonParseError);
}

} // namespace
