// Nesting limits: the JSON reader and every rule that walks into a value
// agree on MAX_NESTING, so whatever the reader accepts can be printed,
// compared and written again, and nothing deeper can exhaust the stack.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "util/json_text.h"
#include "util/value.h"

using namespace corvanta::util;

namespace {

// A list holding a list … `lists` times, with 1 innermost. Built by moving,
// without any recursion, so it can be far deeper than any reader allows.
Value nested_lists(int lists)
{
    Value inner(1);
    for (int k = 0; k < lists; ++k) {
        Value outer = Value::array();
        outer.push_back(std::move(inner));
        inner = std::move(outer);
    }
    return inner;
}

std::string nested_text(int lists) { return std::string(lists, '[') + "1" + std::string(lists, ']'); }

struct WalkCase {
    const char* name;
    std::function<void(const Value&)> walk;
};

const WalkCase WALKS[] = {
    {"to_str", [](const Value& v) { to_str(v); }},
    {"repr", [](const Value& v) { repr(v); }},
    {"dump_json", [](const Value& v) { dump_json(v); }},
    {"dump_json indented", [](const Value& v) { dump_json(v, {.indent = 2}); }},
    {"loose_equal", [](const Value& v) { loose_equal(v, v); }},
    {"less", [](const Value& v) { less(v, v); }},
    {"greater_equal", [](const Value& v) { greater_equal(v, v); }},
};

TEST(Nesting, the_deepest_value_the_reader_accepts_is_printed_compared_and_written)
{
    // MAX_NESTING lists put the innermost 1 at depth MAX_NESTING.
    const std::string text = nested_text(MAX_NESTING);
    const Value v = parse_json(text);
    EXPECT_EQ(dump_json(v), text);
    EXPECT_EQ(to_str(v), text);
    EXPECT_EQ(repr(v), text);
    EXPECT_TRUE(loose_equal(v, nested_lists(MAX_NESTING)));
    EXPECT_FALSE(less(v, v));
    for (const auto& c : WALKS)
        EXPECT_NO_THROW(c.walk(v)) << c.name;
}

TEST(Nesting, one_level_more_is_refused_by_the_reader_and_every_walk)
{
    EXPECT_THROW(parse_json(nested_text(MAX_NESTING + 1)), JsonParseError);
    EXPECT_THROW(parse_json("{\"a\": " + nested_text(MAX_NESTING) + "}"), JsonParseError);
    const Value v = nested_lists(MAX_NESTING + 1);
    EXPECT_THROW(to_str(v), ValueError);
    EXPECT_THROW(dump_json(v), JsonWriteError);
    EXPECT_THROW(loose_equal(v, v), ValueError);
}

TEST(Nesting, values_deep_enough_to_exhaust_the_stack_are_refused_not_a_crash)
{
    const Value deep = nested_lists(200000);
    for (const auto& c : WALKS) {
        try {
            c.walk(deep);
            ADD_FAILURE() << c.name << " walked a value nested 200000 deep";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.name == std::string("to_str") || c.name == std::string("repr")
                    ? "maximum recursion depth exceeded while getting the repr of an object"
                    : "maximum recursion depth exceeded in comparison")
                << c.name;
        } catch (const JsonWriteError& e) {
            EXPECT_STREQ(e.what(), "maximum recursion depth exceeded while encoding a JSON object") << c.name;
        }
    }
    // Objects as well as lists, and a deep value against a shallow one.
    Value deep_object(1);
    for (int k = 0; k < 200000; ++k) {
        Value outer = Value::object();
        outer["k"] = std::move(deep_object);
        deep_object = std::move(outer);
    }
    EXPECT_THROW(repr(deep_object), ValueError);
    EXPECT_THROW(dump_json(deep_object), JsonWriteError);
    EXPECT_THROW(loose_equal(deep_object, deep_object), ValueError);
    EXPECT_FALSE(loose_equal(deep, nested_lists(3)));
    EXPECT_THROW(parse_json(std::string(200000, '[')), JsonParseError);
}

} // namespace
