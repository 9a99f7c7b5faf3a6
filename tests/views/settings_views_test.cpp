/*
 * Exercises the settings, saved, privacy and about pages over HTTP and checks what a request
 * leaves behind: the reply, the stored record, the console lines and the queued events. The
 * fixture wires the views to a recording console callback, a replaceable update result and an
 * event bus, then starts serving. Tests send requests through its helpers, which supply headers
 * and, for posts, the forgery token. The bus must be registered before a save and started after
 * it, since a queued event is what most save checks count.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "events/event_bus.h"
#include "loopback_host.h"
#include "loopback_views_test.h"
#include "views/settings_views.h"
#include "views_fixture.h"
#include "web/csrf.h"
#include "web/settings_event.h"
#include "web/web_host.h"

namespace corvanta::views {
namespace {

using data::AppSettings;

const std::string HUE_KEY = "Ab3dEfGh1jKlMn0pQrStUvWxYz0123456789abcd";

// A case-sensitive search for raw bytes, so markup must match down to its quotes and spacing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The settings and information pages on a real listener on 127.0.0.1, with
// the console line recorded and a settings-changed bus that is not running,
// so that announcements stay queued where the test can count them.
class SettingsViewsTest : public testing::LoopbackViewsTest {
protected:
    // The base class is set up first and the bus registered before the host serves, so that a
    // first save already finds a bus to announce to.
    void SetUp() override
    {
        testing::LoopbackViewsTest::SetUp();
        web::register_runtime_event_bus(m_bus);
        SettingsViewConfig config;
        // Called while the host handles a request, on another thread than the test that waits for
        // the reply, hence the lock. The callback captures this, so the fixture must outlive the
        // serving host.
        config.console = [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
            // The line comes before the store.
            m_stored_at_console.push_back(AppSettings::load().has_completed_initial_settings);
        };
        // Reads m_update when the check is called, not when the host is built, so a test can
        // change the result between two requests.
        config.update_check = [this] { return m_update; };
        auto settings = testing::loopback_host_config(m_media, {}).settings;
        serve(settings_views(settings, std::move(config)));
    }
    // The registration is held outside the fixture, so it is cleared here to keep a later test
    // from announcing to this test's bus.
    void TearDown() override
    {
        web::register_runtime_event_bus({});
        testing::LoopbackViewsTest::TearDown();
    }
    // A POST of `fields` with the form's forgery token.
    httplib::Result post(httplib::Params fields, const std::string& language = "en")
    {
        // The parameters are a multimap taken by value: the token is added to this copy, and a
        // caller can post the same fields again without collecting a second token.
        fields.emplace(web::CSRF_FORM_FIELD, m_token);
        return m_client->Post("/settings_overview", headers(language), fields);
    }
    httplib::Result get(const std::string& path, const std::string& language = "en")
    {
        return m_client->Get(path.c_str(), headers(language));
    }
    // The fields of a form that validates, with the LAN switch as given.
    static httplib::Params valid_fields(bool lan)
    {
        httplib::Params fields{{"language", "en"}, {"app_theme", "dark"}, {"sound_enabled", "on"}};
        // A switch that is off is expressed by leaving its field out, as a browser does with an
        // unticked checkbox. There is no "off" value to send.
        if (lan)
            fields.emplace("lan_enabled", "on");
        return fields;
    }
    // Returns a copy made under the lock, so callers can inspect it without holding the mutex.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::shared_ptr<events::EventBus> m_bus = std::make_shared<events::EventBus>();
    web::AppUpdateInfo m_update;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Runs parallel to m_lines: entry i tells whether the record was already marked completed when
    // line i was printed.
    std::vector<bool> m_stored_at_console;
};

TEST_F(SettingsViewsTest, first_visit_shows_the_form_on_defaults_with_the_first_run_banner)
{
    auto reply = get("/settings_overview");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(contains(reply->body, "id=\"first-run-banner\""));
    EXPECT_TRUE(contains(reply->body, "href=\"" + core::WEBSITE_URL() + "\""));
    // Matching the whole name attribute with its quotes keeps a label or a longer field name from
    // passing as the input itself.
    for (const char* field : {"language", "sync_enabled", "lan_enabled", "divoom_enabled", "hue_enabled", "hue_ip",
             "hue_api_key", "sound_enabled", "keycontroller_enabled", "stay_awake", "app_theme", "awair_enabled",
             "awair_api_key", "usage_data_enabled"})
        EXPECT_TRUE(contains(reply->body, std::string("name=\"") + field + "\"")) << field;
    // Every section of the form, and the Hue buttons with their routes.
    for (const char* part : {"Basic Settings", "Hue Settings", "Awair Settings", "id=\"privacy\"",
             "data-url=\"/api/search_for_hue_ip\"", "data-url=\"/api/search_for_hue_api_key\"", "id=\"phone-pairing\""})
        EXPECT_TRUE(contains(reply->body, part)) << part;
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(AppSettings::load().has_completed_initial_settings);
}

TEST_F(SettingsViewsTest, the_form_carries_the_forgery_token_its_save_needs)
{
    // Goes through the client directly, without the fixture's headers, so that the token and
    // cookie come from the page itself, as they would for a browser.
    auto page = m_client->Get("/settings_overview");
    ASSERT_TRUE(page);
    const std::string field = "name=\"csrfmiddlewaretoken\" value=\"";
    const auto at = page->body.find(field);
    ASSERT_NE(at, std::string::npos);
    // Takes the text between the end of the marker and the next quote. The marker has 34
    // characters: found at 100, it puts the token's start at 134, and a closing quote at 198 gives
    // a length of 198 - 100 - 34 = 64.
    const std::string token = page->body.substr(at + field.size(), page->body.find('"', at + field.size()) - at - field.size());
    ASSERT_FALSE(token.empty());
    std::string cookie = page->get_header_value("Set-Cookie");
    // Keeps the name=value pair and drops the attributes after the first semicolon, which do not
    // belong in a Cookie request header.
    cookie = cookie.substr(0, cookie.find(';'));

    httplib::Params fields = valid_fields(true);
    fields.emplace(web::CSRF_FORM_FIELD, token);
    auto saved = m_client->Post("/settings_overview", {{"Cookie", cookie}}, fields);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 302);
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(SettingsViewsTest, any_method_but_post_shows_the_stored_record_without_saving)
{
    // Values are stored beforehand so that the page can be seen to read the record.
    AppSettings stored = AppSettings::load();
    stored.hue_ip = "10.0.0.5";
    stored.app_theme = "light";
    stored.save();
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        auto reply = send_with_method(method, "/settings_overview");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(contains(reply->body, "value=\"10.0.0.5\""));
        EXPECT_TRUE(contains(reply->body, "<option value=\"light\" selected>"));
    }
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(m_bus->queue_size(), 0u);
}

TEST_F(SettingsViewsTest, a_valid_save_prints_stores_announces_and_redirects)
{
    struct Case {
        const char* name;
        bool lan;
        std::string line;
    };
    const Case cases[] = {
        {"LAN on", true, "[settings] saving lan_enabled=True"},
        {"LAN off", false, "[settings] saving lan_enabled=False"},
        {"nothing changed still saves", false, "[settings] saving lan_enabled=False"},
    };
    // Neither the lines nor the queue is emptied between cases, so both must grow by one per save
    // and stand at 3 after the last. The third case repeats the second to show that an unchanged
    // form is not skipped.
    std::size_t saves = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = post(valid_fields(c.lan));
        ASSERT_TRUE(reply);
        ++saves;
        EXPECT_EQ(reply->status, 302);
        EXPECT_EQ(reply->get_header_value("Location"), "/settings_saved");
        ASSERT_EQ(lines().size(), saves);
        EXPECT_EQ(lines().back(), c.line);
        const AppSettings stored = AppSettings::load();
        EXPECT_TRUE(stored.has_completed_initial_settings);
        EXPECT_EQ(stored.lan_enabled, c.lan);
        EXPECT_EQ(stored.app_theme, "dark");
        EXPECT_TRUE(stored.sound_enabled);
        // The posted form has no stay_awake field, and a missing switch is stored as off.
        EXPECT_FALSE(stored.stay_awake);
        // One settings-changed event per save, queued after the store.
        EXPECT_EQ(m_bus->queue_size(), saves);
    }
    // The console line came before the first store.
    EXPECT_FALSE(m_stored_at_console.front());

    // The banner is gone once a save went through.
    auto page = get("/settings_overview");
    ASSERT_TRUE(page);
    EXPECT_FALSE(contains(page->body, "first-run-banner"));
}

TEST_F(SettingsViewsTest, the_announced_event_asks_for_a_full_restart)
{
    // Atomic because the handler counts while this thread polls.
    std::atomic<int> restarts{0};
    m_bus->subscribe(events::EventType::SETTINGS_CHANGED, events::EventHandler("test", [&](const events::EventPtr& e) {
        // An event that leaves full_restart unset counts as no restart and would fail the test.
        if (std::get<events::SettingsChangedEvent>(*e).full_restart.value_or(false))
            ++restarts;
    }));
    auto reply = post(valid_fields(true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    m_bus->start_processing();
    // Waits up to 500 times 2 ms, about one second, and leaves as soon as the event has arrived.
    for (int i = 0; i < 500 && restarts == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The handler refers to a local counter, so processing is stopped before the test returns.
    m_bus->stop_processing();
    EXPECT_EQ(restarts, 1);
}

TEST_F(SettingsViewsTest, a_save_without_a_running_hub_still_stores_and_redirects)
{
    // Takes back the registration made in SetUp, leaving the save no bus to announce to.
    web::register_runtime_event_bus({});
    auto reply = post(valid_fields(true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 302);
    EXPECT_TRUE(AppSettings::load().has_completed_initial_settings);
}

TEST_F(SettingsViewsTest, a_rejected_save_shows_the_posted_values_and_errors_and_changes_nothing)
{
    struct Case {
        const char* name;
        httplib::Params extra;
        std::string error_part;
    };
    // Each case breaks one rule on top of an otherwise valid form. In the last, 999 is above the
    // 255 an IPv4 part can hold.
    const Case cases[] = {
        {"Hue on without address", {{"hue_enabled", "on"}, {"hue_api_key", HUE_KEY}}, "is required when"},
        {"Awair on without key", {{"awair_enabled", "on"}}, "is required when"},
        {"address that is none", {{"hue_ip", "192.168.1.999"}}, "Enter a valid IPv4 or IPv6 address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Params fields = valid_fields(false);
        // Erased first because emplace on a multimap would add a second app_theme beside "dark"
        // instead of replacing it.
        fields.erase("app_theme");
        fields.emplace("app_theme", "light");
        for (const auto& [name, value] : c.extra)
            fields.emplace(name, value);
        auto reply = post(fields);
        ASSERT_TRUE(reply);
        // A rejected form is rendered again with 200, while an accepted one redirects with 302.
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(contains(reply->body, "class=\"errorlist\""));
        EXPECT_TRUE(contains(reply->body, c.error_part));
        // The posted values, not the stored ones.
        EXPECT_TRUE(contains(reply->body, "<option value=\"light\" selected>"));
        EXPECT_TRUE(contains(reply->body, "id=\"first-run-banner\""));
        // A key typed into the form is not sent back either.
        EXPECT_FALSE(contains(reply->body, HUE_KEY));
    }
    // Checked once after the loop, since a trace left by any of the cases would still be there.
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(m_bus->queue_size(), 0u);
    const AppSettings stored = AppSettings::load();
    EXPECT_FALSE(stored.has_completed_initial_settings);
    EXPECT_EQ(stored.app_theme, AppSettings().app_theme);
    EXPECT_FALSE(stored.hue_enabled);
}

TEST_F(SettingsViewsTest, errors_come_in_the_request_language)
{
    httplib::Params fields = valid_fields(false);
    fields.emplace("awair_enabled", "on");
    auto english = post(fields, "en");
    auto german = post(fields, "de");
    ASSERT_TRUE(english && german);
    EXPECT_TRUE(contains(english->body, "is required when"));
    // The missing English text alone would also fit a page without errors, so the error list is
    // checked as well.
    EXPECT_FALSE(contains(german->body, "is required when"));
    EXPECT_TRUE(contains(german->body, "class=\"errorlist\""));
}

TEST_F(SettingsViewsTest, a_post_without_the_forgery_token_is_refused_before_the_view)
{
    // Sends the cookie but not the matching form field. The post helper is bypassed because it
    // would add that field.
    const httplib::Headers cookie_only{{"Cookie", std::string(web::CSRF_COOKIE_NAME) + "=" + m_token}};
    auto reply = m_client->Post("/settings_overview", cookie_only, valid_fields(true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // The view prints before it stores, so an empty console shows that the save was never begun.
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(AppSettings::load().has_completed_initial_settings);
}

TEST_F(SettingsViewsTest, stored_keys_never_reach_the_page)
{
    const std::string awair_key = "aaaaaaaaaaaa.bbbbbbbbbbbbbbbbbb.cccccccccccccccc";
    AppSettings stored = AppSettings::load();
    stored.hue_api_key = HUE_KEY;
    stored.awair_api_key = awair_key;
    stored.save();

    auto shown = get("/settings_overview");
    // A rejected save, and a save that keeps the keys by leaving their inputs empty.
    httplib::Params rejected = valid_fields(true);
    // Hue is switched on without an address, which makes this form fail although a key is stored.
    rejected.emplace("hue_enabled", "on");
    auto refused = post(rejected);
    auto saved = post(valid_fields(true));
    ASSERT_TRUE(shown && refused && saved);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(saved->status, 302);
    for (const auto* body : {&shown->body, &refused->body}) {
        EXPECT_FALSE(contains(*body, HUE_KEY));
        EXPECT_FALSE(contains(*body, awair_key));
        EXPECT_TRUE(contains(*body, "Stored (leave empty to keep)"));
    }
    // The accepted form carried neither key, yet both are still stored. A missing key means keep,
    // unlike a missing switch, which means off.
    const AppSettings after = AppSettings::load();
    EXPECT_EQ(after.hue_api_key.value(), HUE_KEY);
    EXPECT_EQ(after.awair_api_key.value(), awair_key);
}

TEST_F(SettingsViewsTest, information_pages_render)
{
    for (const char* path : {"/settings_saved", "/privacy_and_data"}) {
        SCOPED_TRACE(path);
        auto reply = get(path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(contains(reply->body, "<main id=\"content\">"));
    }
    EXPECT_TRUE(contains(get("/privacy_and_data")->body, "aria-current=\"page\""));
    EXPECT_TRUE(contains(get("/settings_saved")->body, "Settings saved"));
    EXPECT_TRUE(contains(get("/settings_saved", "de")->body, "Einstellungen gespeichert"));
}

TEST_F(SettingsViewsTest, about_page_shows_the_release_check_of_each_request)
{
    struct Case {
        const char* name;
        web::AppUpdateInfo update;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    // The two trailing flags choose the notice: true and true offer the update, false and true
    // report the current release, and a default-constructed value gives the unknown notice.
    const Case cases[] = {
        {"update available", {"9.9.9", "https://example.invalid/setup.exe", "setup.exe", true, true},
            {"id=\"update-notice\"", "9.9.9", "https://example.invalid/setup.exe"}, {"update-current", "update-unknown"}},
        {"current", {"", "", "", false, true}, {"id=\"update-current\""}, {"update-notice", "update-unknown"}},
        {"feed unreachable", {}, {"id=\"update-unknown\""}, {"update-notice", "update-current"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the request is sent, so one running host shows three different results in
        // turn.
        m_update = c.update;
        auto reply = get("/about");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(contains(reply->body, core::VERSION));
        for (const auto& part : c.shown)
            EXPECT_TRUE(contains(reply->body, part)) << part;
        // Together with the shown parts this proves that the three notices exclude one another.
        for (const auto& part : c.absent)
            EXPECT_FALSE(contains(reply->body, part)) << part;
    }
}

} // namespace
} // namespace corvanta::views
