// The URL table over real sockets: every route's path, name and method rule,
// the three ways a wrong method is answered, the slash redirect, the
// converters and the built-in answers.
#include <gtest/gtest.h>

#include "web/csrf.h"
#include "web/route_table.h"
#include "web/web_fixture.h"

using namespace corvanta;
namespace support = corvanta::testing;
using web::MethodCheck;

namespace {

// Lower case with hyphens is the spelling the routes accept. The 404 cases further down use the
// same digits in upper case and without hyphens.
constexpr const char* ID = "0c4d3e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6";
// Compared byte for byte, so the spaces after the colons and the comma count too.
const std::string METHOD_NOT_ALLOWED = R"({"success": false, "error": "Method not allowed"})";

// What one named route must look like from outside. An ANY row leaves `methods` empty; the
// FRAMEWORK and VIEW rows list at least one method, which the test relies on when it calls
// front().
struct Row {
    std::string name;
    std::string path;
    // Decides who answers a wrong method. ANY refuses none, FRAMEWORK gives an empty 405 with an
    // Allow header, and VIEW gives a 405 with a JSON body.
    MethodCheck check;
    // The order counts: the list is compared with the route's own as a vector, and its first
    // method is the one sent as the accepted one.
    std::vector<std::string> methods;
    // The values that reverse() needs to rebuild `path`, keyed by the parameter names in the
    // route's pattern.
    std::vector<std::pair<std::string, std::string>> args;
};

// Written out by hand and not derived from the application, so that a changed path, name or method
// rule shows up as a difference. A new named route needs a row here; its position is free, because
// routes are looked up by name.
std::vector<Row> expected_table()
{
    // Argument lists shared by several rows. The keys differ although the value is the same, since
    // reverse() takes a value only under the name its pattern uses.
    const std::vector<std::pair<std::string, std::string>> rule{{"rule_id", ID}};
    const std::vector<std::pair<std::string, std::string>> screen{{"screen_id", ID}};
    const std::vector<std::pair<std::string, std::string>> pk{{"pk", ID}};
    const std::string id = ID;
    const auto A = MethodCheck::ANY;
    const auto F = MethodCheck::FRAMEWORK;
    const auto V = MethodCheck::VIEW;
    return {
        {"dashboard", "/dashboard", A, {}, {}},
        {"settings_overview", "/settings_overview", A, {}, {}},
        {"settings_saved", "/settings_saved", A, {}, {}},
        {"about", "/about", A, {}, {}},
        {"privacy_and_data", "/privacy_and_data", A, {}, {}},
        {"resource_usage", "/api/resource_usage/audio/" + id + "/", A, {}, {{"resource_type", "audio"}, {"pk", ID}}},
        {"search_for_hue_ip", "/api/search_for_hue_ip", A, {}, {}},
        {"search_for_hue_api_key", "/api/search_for_hue_api_key", V, {"POST"}, {}},
        {"rule_list", "/rules", A, {}, {}},
        {"create_rule", "/rules/create", A, {}, {}},
        {"edit_rule", "/rules/" + id + "/edit", A, {}, rule},
        {"delete_rule", "/rules/" + id + "/delete", V, {"POST"}, rule},
        {"copy_rule", "/rules/" + id + "/copy", V, {"POST"}, rule},
        {"toggle_rule", "/rules/" + id + "/toggle", V, {"POST"}, rule},
        {"export_rules_pack", "/rules/export_pack", A, {}, {}},
        {"import_rules_pack", "/rules/import_pack", V, {"POST"}, {}},
        {"rooms_settings", "/rooms", A, {}, {}},
        {"virtual_screens", "/virtual_screens", A, {}, {}},
        {"mobile_devices", "/mobile_devices", A, {}, {}},
        {"virtual_screen_viewer", "/virtual_screens/" + id + "/view", A, {}, screen},
        {"lan_health", "/lan/api/health", F, {"GET"}, {}},
        {"lan_pair_redeem", "/lan/api/pair/redeem", F, {"POST"}, {}},
        {"lan_me", "/lan/api/me", F, {"GET"}, {}},
        {"lan_dashboard", "/lan/api/dashboard", F, {"GET"}, {}},
        {"lan_virtual_screens", "/lan/api/virtual_screens", F, {"GET"}, {}},
        {"lan_virtual_screen_state", "/lan/api/virtual_screens/" + id + "/state", F, {"GET"}, screen},
        {"lan_virtual_screen_power", "/lan/api/virtual_screens/" + id + "/power", F, {"POST"}, screen},
        {"lan_mobile_heartbeat", "/lan/api/virtual_screens/" + id + "/heartbeat", F, {"POST"}, screen},
        {"lan_dashboard_action", "/lan/api/dashboard/toggle_audio", F, {"POST"}, {{"action", "toggle_audio"}}},
        {"lan_toggle_item", "/lan/api/toggle_item", F, {"POST"}, {}},
        {"lan_set_light_color", "/lan/api/set_light_color", F, {"POST"}, {}},
        {"lan_set_light_color_temperature", "/lan/api/set_light_color_temperature", F, {"POST"}, {}},
        {"lan_set_item_brightness", "/lan/api/set_item_brightness", F, {"POST"}, {}},
        {"lan_set_awair_display_mode", "/lan/api/set_awair_display_mode", F, {"POST"}, {}},
        {"lan_colors", "/lan/api/colors", F, {"GET"}, {}},
        {"lan_mobile_dashboard", "/lan/mobile/dashboard", F, {"GET"}, {}},
        {"audio_file_list", "/audio_files", A, {}, {}},
        {"audio_file_json", "/audio_files/json", A, {}, {}},
        {"audio_file_metadata", "/audio_files/metadata", V, {"POST"}, {}},
        {"delete_audio_file", "/audio_files/" + id + "/delete", A, {}, pk},
        {"image_file_list", "/image_files", A, {}, {}},
        {"image_file_json", "/image_files/json", A, {}, {}},
        {"image_file_metadata", "/image_files/metadata", V, {"POST"}, {}},
        {"delete_image_file", "/image_files/" + id + "/delete", A, {}, pk},
        {"keypad_sticker_list", "/keypad_stickers", A, {}, {}},
        {"keypad_library_stickers_json", "/keypad_stickers/stickers", V, {"GET", "POST"}, {}},
        {"keypad_library_sticker_json", "/keypad_stickers/stickers/" + id, V, {"GET", "POST", "DELETE"}, pk},
        {"keypad_sticker_projects_json", "/keypad_stickers/projects", V, {"GET", "POST"}, {}},
        {"keypad_sticker_project_json", "/keypad_stickers/projects/" + id, V, {"POST", "DELETE"}, pk},
        {"keypad_sticker_export_png", "/keypad_stickers/export_png", V, {"POST"}, {}},
        {"asset_catalog_preview", "/api/asset_catalog/preview", A, {}, {}},
        {"asset_catalog_audio_import", "/api/asset_catalog/audio/import", V, {"POST"}, {}},
        {"asset_catalog_images_import", "/api/asset_catalog/images/import", V, {"POST"}, {}},
        {"asset_catalog_audio", "/api/asset_catalog/audio", A, {}, {}},
        {"asset_catalog_images", "/api/asset_catalog/images", A, {}, {}},
        {"block_devtools_workspace", "/.well-known/appspecific/com.chrome.devtools.json", A, {}, {}},
    };
}

// Gives each test a running UI server of its own and a token for requests that must pass the
// forgery check.
class RouteTable : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The rig has to come first, because
    // the host takes its configuration from it.
    support::WebRig m_rig;
    web::WebHost m_host{m_rig.config()};
    std::string m_token = web::mint_csrf_token();

    // Only start() is called, not start_lan(), so the tests reach the /lan/ routes through the UI
    // server's port as well.
    void SetUp() override { m_host.start(); }

    // `method` on `path` through the UI server, carrying a valid forgery token.
    httplib::Result send(const std::string& method, const std::string& path)
    {
        // A new client for each call, so no connection or header carries over from one request to
        // the next.
        httplib::Client client("127.0.0.1", m_host.port());
        httplib::Request request;
        request.method = method;
        request.path = path;
        // The same token goes into the cookie and the header. Without the pair, the forgery check
        // could answer a POST or DELETE before the route's own method rule is seen.
        request.headers = {{"Cookie", std::string(web::CSRF_COOKIE_NAME) + "=" + m_token}, {"X-CSRFToken", m_token}};
        return client.send(request);
    }
};

// A method that the row does not accept.
std::string outside(const Row& row)
{
    // Takes the first candidate missing from the row: {"POST"} gives GET, {"GET"} gives POST, and
    // {"GET", "POST", "DELETE"} gives PUT. With an empty list it would return GET, which an ANY
    // route accepts, so the caller skips those rows first.
    for (const char* method : {"GET", "POST", "PUT", "DELETE"})
        if (std::find(row.methods.begin(), row.methods.end(), method) == row.methods.end())
            return method;
    return "PATCH";
}

} // namespace

TEST_F(RouteTable, every_route_has_its_path_name_and_method_rule)
{
    const auto rows = expected_table();
    // Catches a route added to the application without a row here, which the loop below could not
    // notice.
    ASSERT_EQ(rows.size() + 1, web::APP_ROUTE_COUNT); // and the unnamed favicon route
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Builds the path from name and arguments; the requests below then send that same path in,
        // so both directions are covered.
        EXPECT_EQ(m_host.application().reverse(row.name, row.args), row.path);
        const auto* route = m_host.application().router().find(row.name);
        // The pointer is used on the next lines, so a missing name has to end the test here.
        ASSERT_TRUE(route);
        EXPECT_EQ(route->entry().method_check, row.check);
        EXPECT_EQ(route->entry().methods, row.methods);
        // Exempt are exactly the FRAMEWORK routes that take POST: lan_pair_redeem is, while
        // lan_health (GET) and delete_rule (POST, but VIEW) are not.
        EXPECT_EQ(route->entry().csrf_exempt, row.check == MethodCheck::FRAMEWORK && row.methods == std::vector<std::string>{"POST"});

        // An accepted method reaches the route (its stub or its view).
        const std::string accepted = row.methods.empty() ? "POST" : row.methods.front();
        // Rows without a method list are tried with POST, which also shows that an ANY route takes
        // more than GET.
        auto reached = send(accepted, row.path);
        ASSERT_TRUE(reached);
        // 501 comes from a stub and 200 from a view that is already there, as for
        // block_devtools_workspace. A 403, 404 or 405 would mean that the request never got to the
        // route.
        EXPECT_TRUE(reached->status == 501 || reached->status == 200) << accepted << " " << reached->status;

        // A refused method: the framework's empty 405, or the view's JSON 405.
        if (row.check == MethodCheck::ANY)
            continue;
        const std::string wrong = outside(row);
        auto refused = send(wrong, row.path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 405) << wrong;
        if (row.check == MethodCheck::FRAMEWORK) {
            // The FRAMEWORK rows each list a single method, so Allow can be compared with the
            // first. A row with two would need the joined list here.
            EXPECT_EQ(refused->get_header_value("Allow"), row.methods.front());
            EXPECT_EQ(refused->body, "");
        } else {
            EXPECT_EQ(refused->body, METHOD_NOT_ALLOWED);
            EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
        }
    }
}

TEST_F(RouteTable, phone_routes_check_the_method_before_the_forgery_check)
{
    // A plain client, unlike send(): it carries neither cookie nor token header, which is what
    // makes the order of the two checks visible.
    httplib::Client client("127.0.0.1", m_host.port());
    // No token at all: a GET-only phone route still answers 405, not 403.
    auto response = client.Post("/lan/api/health", "", "application/json");
    ASSERT_TRUE(response);
    // lan_health is not exempt from the forgery check, so a 403 here would mean that the check ran
    // before the method rule.
    EXPECT_EQ(response->status, 405);
    EXPECT_EQ(response->get_header_value("Allow"), "GET");
    // HEAD is not GET to the phone routes.
    response = client.Head("/lan/api/me");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
    // The exempt POST routes take no token.
    response = client.Post("/lan/api/toggle_item", "{}", "application/json");
    ASSERT_TRUE(response);
    // The stub's answer shows that the request passed both checks without a token.
    EXPECT_EQ(response->status, 501);
}

TEST_F(RouteTable, paths_without_a_route)
{
    // The client does not follow redirects unless told to, so the 301 and 302 answers arrive here
    // as they were sent.
    httplib::Client client("127.0.0.1", m_host.port());
    const std::string id = ID;
    struct Case {
        std::string path;
        int status;
        // Empty where no redirect is expected: get_header_value gives an empty string for an
        // absent header, so the 404 rows also check that no Location was sent.
        std::string location;
    };
    // The two redirects treat a query differently: the slash redirect keeps "?a=1" behind the
    // added slash, while the favicon redirect drops "?v=2".
    const Case cases[] = {
        {"/", 404, ""},
        {"/dashboard/", 404, ""}, // no slash is ever removed
        {"/Dashboard", 404, ""},
        {"/rules/0C4D3E2A-1B2C-4D5E-8F90-A1B2C3D4E5F6/edit", 404, ""},
        {"/rules/0c4d3e2a1b2c4d5e8f90a1b2c3d4e5f6/edit", 404, ""},
        {"/lan/api/dashboard/toggle_audio/more", 404, ""},
        // The slash redirect: only the resource-usage route ends with "/".
        {"/api/resource_usage/audio/" + id, 301, "/api/resource_usage/audio/" + id + "/"},
        {"/api/resource_usage/audio/" + id + "?a=1", 301, "/api/resource_usage/audio/" + id + "/?a=1"},
        {"/favicon.ico", 302, "/static/favicon.ico"},
        {"/favicon.ico?v=2", 302, "/static/favicon.ico"},
    };
    for (const auto& c : cases) {
        auto response = client.Get(c.path);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_EQ(response->get_header_value("Location"), c.location) << c.path;
    }
}

TEST_F(RouteTable, built_in_answers)
{
    httplib::Client client("127.0.0.1", m_host.port());
    auto response = client.Get("/.well-known/appspecific/com.chrome.devtools.json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{}");
    EXPECT_EQ(response->get_header_value("Content-Type"), "application/json");

    // A route without its view yet answers from the stub.
    response = client.Get("/dashboard");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 501);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(RouteTable, leading_slashes_count_as_one)
{
    // A viewer URL built from the base URL ("http://127.0.0.1:port/") and "/virtual_screens/…".
    const auto response = support::raw_exchange(m_host.port(),
        support::raw_get(std::string("//virtual_screens/") + ID + "/view", "127.0.0.1"));
    // The stub's 501 means that the doubled slash was matched directly, neither refused with 404
    // nor redirected first.
    EXPECT_EQ(support::raw_status(response), 501);
    const auto redirect = support::raw_exchange(m_host.port(),
        support::raw_get(std::string("///api/resource_usage/audio/") + ID, "127.0.0.1"));
    EXPECT_EQ(support::raw_status(redirect), 301);
    // The target has to start with one slash, since browsers read "//api/…" as a host name. The
    // line end in the search text pins the end of the value, so nothing may follow the added
    // slash.
    EXPECT_NE(redirect.find(std::string("Location: /api/resource_usage/audio/") + ID + "/\r\n"), std::string::npos);
}

// Builds its own host instead of using the fixture, because views have to be in the configuration
// before the host is constructed.
TEST(RouteTableViews, bound_views_replace_stubs_and_unknown_names_are_refused)
{
    support::WebRig rig;
    auto config = rig.config();
    // The key is the route's name, and the view reads that same name back from the request, so the
    // body proves which route was matched.
    config.views["lan_health"] = [](web::Request& request) {
        return web::Response::json_text(200, "{\"route\": \"" + request.route_name + "\"}");
    };
    config.views["rules_action"] = [](web::Request&) { return web::Response::empty(200); };
    // A view under a name that no route has is refused in the constructor, so a misspelt name
    // fails before anything is served.
    EXPECT_THROW(web::WebHost{config}, std::invalid_argument);

    // The same configuration is used again below; with the unknown name left in, the second host
    // would throw as well.
    config.views.erase("rules_action");
    config.views["edit_rule"] = [](web::Request& request) {
        // Reads the parameter as a UUID and writes it back as text, so the body equals ID only if
        // the conversion keeps the lower-case hyphenated form.
        return web::Response::json_text(200, "\"" + request.param_uuid("rule_id").str() + "\"");
    };
    web::WebHost host(config);
    host.start();
    httplib::Client client("127.0.0.1", host.port());
    auto response = client.Get("/lan/api/health");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, R"({"route": "lan_health"})");
    response = client.Get(std::string("/rules/") + ID + "/edit");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, std::string("\"") + ID + "\"");
}
