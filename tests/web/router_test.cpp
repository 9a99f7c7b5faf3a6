// The router on its own: the two converters, first-match order, reverse by
// name, and refused patterns.
#include <gtest/gtest.h>

#include "web/router.h"

using namespace corvanta;
using web::MethodCheck;
using web::RouteEntry;

namespace {

constexpr const char* ID = "0c4d3e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6";

// A small table that uses each converter, with and without a slash at the end, and has one unnamed
// route. Patterns are written without the leading "/", which resolve() expects in the path and
// reverse() puts in front.
web::Router sample_router()
{
    return web::Router({
        RouteEntry{"rules/<uuid:rule_id>/edit", "edit_rule", MethodCheck::ANY, {}, false, {}},
        RouteEntry{"lan/api/dashboard/<str:action>", "lan_dashboard_action", MethodCheck::FRAMEWORK, {"POST"}, true, {}},
        RouteEntry{"api/resource_usage/<str:resource_type>/<uuid:pk>/", "resource_usage", MethodCheck::ANY, {}, false, {}},
        RouteEntry{"media/<rest:path>", "", MethodCheck::ANY, {}, false, {}},
    });
}

} // namespace

TEST(Router, converters_match_only_their_own_text)
{
    const auto router = sample_router();
    struct Case {
        std::string path;
        // An empty string is not the same as nullptr: it expects a match on the unnamed media
        // route.
        const char* route; // nullptr: no match
    };
    const Case cases[] = {
        {std::string("/rules/") + ID + "/edit", "edit_rule"},
        {"/rules/0C4D3E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6/edit", nullptr}, // upper-case digits
        {"/rules/0c4d3e2a1b2c4d5e8f90a1b2c3d4e5f6/edit", nullptr},     // no hyphens
        {"/rules/{0c4d3e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6}/edit", nullptr},
        {std::string("/rules/") + ID + "/edit/", nullptr},             // no slash is ever dropped
        {"/lan/api/dashboard/toggle_audio", "lan_dashboard_action"},
        {"/lan/api/dashboard/any text at all", "lan_dashboard_action"},
        {"/lan/api/dashboard/", nullptr},                              // str needs one character
        {"/lan/api/dashboard/toggle_audio/x", nullptr},                // nor may it hold "/"
        {std::string("/api/resource_usage/audio/") + ID + "/", "resource_usage"},
        {std::string("/api/resource_usage/audio/") + ID, nullptr},
        {"/media/", ""},
        {"/media/images/a b.png", ""},
        {"/media/a\nb", nullptr}, // the tail stops at a line break
        {"rules", nullptr},       // a path without its leading "/"
    };
    for (const auto& c : cases) {
        const auto match = router.resolve(c.path);
        // Tests the pointer and not the text, so the rows with "" go on to the match checks below.
        if (!c.route) {
            EXPECT_FALSE(match) << c.path;
            continue;
        }
        ASSERT_TRUE(match) << c.path;
        EXPECT_EQ(match->route->name(), c.route) << c.path;
    }
}

TEST(Router, parameters_arrive_converted)
{
    const auto router = sample_router();
    auto match = router.resolve(std::string("/api/resource_usage/keypad_sticker/") + ID + "/");
    ASSERT_TRUE(match);
    // std::get throws if the variant holds another type, so these lines check the type as well as
    // the value: text for str, a Uuid for uuid.
    EXPECT_EQ(std::get<std::string>(match->params.at("resource_type")), "keypad_sticker");
    EXPECT_EQ(std::get<util::Uuid>(match->params.at("pk")), util::Uuid::parse(ID));

    match = router.resolve("/media/audio/x.wav");
    ASSERT_TRUE(match);
    // The rest converter keeps the inner slashes but not the one before it, which belongs to the
    // pattern.
    EXPECT_EQ(std::get<std::string>(match->params.at("path")), "audio/x.wav");
}

TEST(Router, reverse_builds_paths_by_name)
{
    const auto router = sample_router();
    EXPECT_EQ(router.reverse("edit_rule", {{"rule_id", ID}}), std::string("/rules/") + ID + "/edit");
    EXPECT_EQ(router.reverse("resource_usage", {{"resource_type", "audio"}, {"pk", ID}}),
        std::string("/api/resource_usage/audio/") + ID + "/");
    // A str value is percent-encoded. Left as it is, the "?" would end the path and start a query.
    EXPECT_EQ(router.reverse("lan_dashboard_action", {{"action", "a b?"}}), "/lan/api/dashboard/a%20b%3F");

    // Arguments have to fit the pattern exactly: none missing, none extra, and each value one that
    // its converter would also match in a path. "a/b" and "" are refused here just as resolve()
    // finds no route for them.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> refused{
        {"no_such_route", {}},
        {"", {}},                                                   // the unnamed route
        {"edit_rule", {}},                                          // missing argument
        {"edit_rule", {{"rule_id", "0C4D3E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6"}}}, // not canonical
        {"edit_rule", {{"rule_id", ID}, {"extra", "1"}}},
        {"lan_dashboard_action", {{"action", "a/b"}}},
        {"lan_dashboard_action", {{"action", ""}}},
    };
    for (const auto& [name, args] : refused)
        EXPECT_THROW(router.reverse(name, args), web::NoReverseMatch) << name;
}

TEST(Router, malformed_patterns_are_refused)
{
    // In order: a bracket never closed, an unknown converter, a parameter without a name, and text
    // after a rest converter, which already takes the whole tail. The Route constructor throws, so
    // a bad pattern shows when the table is built and not at the first request.
    for (const char* pattern : {"rules/<uuid:id", "rules/<int:id>", "rules/<uuid:>", "media/<rest:path>/x"})
        EXPECT_THROW(web::Route(RouteEntry{pattern, "x", MethodCheck::ANY, {}, false, {}}), std::invalid_argument)
            << pattern;
}
