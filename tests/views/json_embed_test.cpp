#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/json_text.h"
#include "views/json_embed.h"

namespace corvanta::views {
namespace {

TEST(ScriptSafeJson, no_stored_text_can_end_the_script_block)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
        {"<!-- a & b -->", R"("\u003c!-- a \u0026 b --\u003e")"},
        {"Küche \u2028", R"("K\u00fcche \u2028")"},
        {"plain", R"("plain")"},
    };
    for (const auto& [text, expected] : cases) {
        const util::Value value{{"name", text}};
        const std::string json = script_safe_json(value);
        EXPECT_EQ(json, R"({"name": )" + expected + "}");
        EXPECT_EQ(util::parse_json(json), value) << "reads back unchanged";
    }
}

TEST(ScriptSafeJson, non_finite_numbers_are_written_as_null)
{
    const double inf = std::numeric_limits<double>::infinity();
    util::Value value{{"nan", std::numeric_limits<double>::quiet_NaN()}, {"list", {inf, -inf, 1.5, 2}},
        {"nested", {{"x", util::Value{{"y", -inf}}}}}, {"text", "NaN"}};
    EXPECT_EQ(script_safe_json(value),
        R"({"nan": null, "list": [null, null, 1.5, 2], "nested": {"x": {"y": null}}, "text": "NaN"})");
    EXPECT_TRUE(std::isnan(value["nan"].get<double>())) << "the caller's value stays as it was";
}

TEST(ScriptSafeJson, a_value_nested_too_deeply_still_fails)
{
    // The loop runs MAX_NESTING + 2 times, so the NaN lies within that many arrays: replacing it
    // must not hide the depth error.
    util::Value value = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i <= util::MAX_NESTING + 1; ++i)
        value = util::Value::array({std::move(value)});
    EXPECT_THROW(script_safe_json(value), util::JsonWriteError);
}

} // namespace
} // namespace corvanta::views
