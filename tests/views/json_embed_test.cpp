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

} // namespace
} // namespace corvanta::views
