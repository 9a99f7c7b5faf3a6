// The dashboard page as the web application serves it: the layout around the
// page, the integrations and the update notice from this request's settings
// and release check, the request's language and the page's forgery token.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "web/application.h"
#include "web/pages/page_views.h"
#include "forms_fixture.h"

using namespace corvanta;
using corvanta::testing::change_settings;
using corvanta::testing::MigratedDatabaseTest;

namespace {

// Sends one request through a whole web::Application, with only the release check replaced by a
// fixed answer.
class DashboardPageTest : public MigratedDatabaseTest {
protected:
    web::Response get(const web::AppUpdateInfo& update)
    {
        // Settings and application are built anew for each request, so nothing held by an earlier
        // application can carry over between cases.
        web::ProjectSettings settings = web::ProjectSettings::from_environment();
        // The callback holds its own copy of `update`, so it does not depend on the caller's
        // object.
        const web::Application app(settings, web::page_views(settings, [update] { return update; }),
            [] { return std::vector<std::string>{}; });
        web::Request request;
        request.method = "GET";
        request.path = request.raw_path = "/dashboard";
        // The host part is one of the allowed hosts that from_environment() gives; the port is
        // simply carried along.
        request.headers.set("Host", "127.0.0.1:8520");
        return app.handle(request);
    }
};

// An exact, case-sensitive substring search, so expected markup must match the page in attribute
// order, quoting and spacing.
bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

TEST_F(DashboardPageTest, shows_the_stored_integrations_and_the_update_notice_in_the_stored_language)
{
    struct Case {
        const char* name;
        bool hue, divoom, awair;
        const char* language;
        web::AppUpdateInfo update;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    // The fourth field says that a newer release exists and the fifth that the check succeeded. A
    // default-constructed value therefore stands for a failed check.
    const web::AppUpdateInfo newer{"0.0.31", "https://www.tarnwick.example/s.exe", "s.exe", true, true};
    // The absent texts matter as much as the shown ones: the bare prefix "data-integration=" rules
    // out every integration at once. In the German row, "\"On\": \"Ein\"" shows that the texts
    // handed to the page scripts are translated as well as the markup.
    const std::vector<Case> cases{
        {"nothing enabled, check failed", false, false, false, "en", {},
            {"<title>Dashboard · Tarnwick Corvanta</title>", "data-needs-page-api", "Smart home"},
            {"data-integration=", "update-notice"}},
        {"two integrations, update", true, false, true, "en", newer,
            {"data-integration=\"hue\"", "data-integration=\"awair\"", "id=\"update-notice\"",
                "<strong class=\"update-version\">0.0.31</strong>", "data-installer-filename=\"s.exe\""},
            {"data-integration=\"divoom\""}},
        {"checked, nothing newer", false, true, false, "en", {"0.0.30", "u", "f", false, true},
            {"data-integration=\"divoom\""}, {"update-notice"}},
        {"German", false, false, false, "de", {},
            {"<html lang=\"de\"", "<title>Übersicht · Tarnwick Corvanta</title>", ">Regeln</a>", "Smart Home",
                "\"On\": \"Ein\""},
            {">Rules</a>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets all four fields in every case, because the cases share one database and would
        // otherwise inherit values from the row before.
        change_settings([&](data::AppSettings& s) {
            s.hue_enabled = c.hue;
            s.divoom_enabled = c.divoom;
            s.awair_enabled = c.awair;
            s.language = c.language;
        });
        const web::Response response = get(c.update);
        // Stops the whole test, later cases included, since an error page would make the text
        // checks below meaningless.
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.get("Content-Language"), c.language);
        for (const auto& text : c.shown)
            EXPECT_TRUE(has(response.body, text)) << text;
        for (const auto& text : c.absent)
            EXPECT_FALSE(has(response.body, text)) << text;
    }
}

TEST_F(DashboardPageTest, the_layout_marks_the_page_and_hands_the_page_its_forgery_token)
{
    const web::Response response = get({});
    ASSERT_EQ(response.status, 200);
    EXPECT_TRUE(has(response.body, "data-route=\"dashboard\" aria-current=\"page\""));
    // Paired with the line above: the current-page mark must be on the dashboard link and not on
    // another one.
    EXPECT_FALSE(has(response.body, "data-route=\"rule_list\" aria-current"));
    EXPECT_TRUE(has(response.body, "<html lang=\"en\" data-theme=\"light\">"));
    // The token in the page is the one whose cookie the response sets.
    const auto cookie = response.headers.get("Set-Cookie");
    // Must come before the cookie is dereferenced below.
    ASSERT_TRUE(cookie.has_value());
    const std::string marker = "<meta name=\"csrf-token\" content=\"";
    const auto at = response.body.find(marker);
    // Without this stop, npos plus the marker length would wrap around and the token would be cut
    // from the wrong place.
    ASSERT_NE(at, std::string::npos);
    // Takes 64 characters straight after the marker; a shorter token would bring the closing quote
    // along and fail the comparison with the cookie.
    const std::string token = response.body.substr(at + marker.size(), 64);
    EXPECT_TRUE(has(*cookie, "csrftoken=" + token));
    // An update link from the feed is text in the page, never markup.
    const web::Response hostile = get({"<b>1</b>", "\"><script>", "x", true, true});
    EXPECT_FALSE(has(hostile.body, "<b>1</b>"));
    EXPECT_FALSE(has(hostile.body, "\"><script>"));
    // The escaped form must be there, so the version is shown as text and has not merely been left
    // out.
    EXPECT_TRUE(has(hostile.body, "&lt;b&gt;1&lt;/b&gt;"));
}

} // namespace
