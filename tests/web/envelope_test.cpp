// The JSON envelope of the JSON views, the settings-changed event, the
// project settings' debug switch and folders, and the console text helpers.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_info.h"
#include "core/paths.h"
#include "data/app_settings.h"
#include "events/event_bus.h"
#include "support/log_capture.h"
#include "web/api_response.h"
#include "web/project_settings.h"
#include "web/request_log.h"
#include "web/settings_event.h"

using namespace corvanta;

TEST(Envelope, shapes_and_statuses)
{
    struct Case {
        const char* what;
        web::Envelope envelope;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"nothing", {}, 200, R"({"success": true})"},
        {"empty list", {.data = util::Value::array(), .error = std::nullopt, .status = 200}, 200,
            R"({"success": true, "data": []})"},
        {"zero", {.data = 0, .error = std::nullopt, .status = 200}, 200, R"({"success": true, "data": 0})"},
        {"both", {.data = util::Value{{"id", 1}}, .error = "No", .status = 200}, 200, R"({"success": false, "error": "No"})"},
        {"empty error", {.data = std::nullopt, .error = "", .status = 200}, 200, R"({"success": false, "error": ""})"},
        {"400", {.data = std::nullopt, .error = "Invalid JSON body", .status = 400}, 400,
            R"({"success": false, "error": "Invalid JSON body"})"},
        {"created", {.data = util::Value{{"name", "Küche"}, {"n", 1.5}}, .error = std::nullopt, .status = 201}, 201,
            R"({"success": true, "data": {"name": "K\u00fcche", "n": 1.5}})"},
    };
    for (const auto& c : cases) {
        const auto response = web::api_response(c.envelope);
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_EQ(response.body, c.body) << c.what;
        EXPECT_EQ(response.headers.get("Content-Type"), "application/json") << c.what;
    }
    EXPECT_EQ(web::method_not_allowed_json().body, R"({"success": false, "error": "Method not allowed"})");
    EXPECT_EQ(web::method_not_allowed_json().status, 405);
}

TEST(SettingsEvent, published_only_to_a_running_hub)
{
    auto log = corvanta::testing::LogCapture::attach("app");
    const data::AppSettings saved;

    // Registering an empty pointer removes whatever bus an earlier test in this process may have
    // left behind.
    web::register_runtime_event_bus({});
    EXPECT_FALSE(web::publish_settings_changed_event(saved));
    EXPECT_TRUE(log->contains("App runtime not available, settings change event not published"));

    auto bus = std::make_shared<events::EventBus>();
    // Atomic because the handler may run on the bus's own thread while the test polls from this
    // one.
    std::atomic<int> received{0};
    std::atomic<bool> full_restart{false};
    bus->subscribe(events::EventType::SETTINGS_CHANGED, events::EventHandler("test", [&](const events::EventPtr& e) {
        // Stored before the count goes up, so whoever sees received == 1 also sees the flag. A
        // missing full_restart reads as false and fails the check below.
        full_restart = std::get<events::SettingsChangedEvent>(*e).full_restart.value_or(false);
        ++received;
    }));
    web::register_runtime_event_bus(bus);
    // Empties the capture so that the next check can only match a message from the second attempt.
    log->clear();
    // Succeeds before start_processing(): a registered bus is enough, and the event waits until
    // processing begins.
    EXPECT_TRUE(web::publish_settings_changed_event(saved));
    EXPECT_TRUE(log->contains("Settings changed event published from UI"));
    bus->start_processing();
    // Polls up to 500 times with 2 ms between, so it waits about a second at most for a lost event
    // and ends early once one arrives.
    for (int i = 0; i < 500 && received == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Comes before the checks and before the locals go away, because the handler refers to them.
    bus->stop_processing();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(full_restart);

    // The web layer does not keep the bus alive.
    bus.reset();
    // The test has just given up its own pointer, so publishing is refused as it was with the
    // empty registration.
    EXPECT_FALSE(web::publish_settings_changed_event(saved));
    log->detach("app");
}

TEST(ProjectSettings, debug_only_for_exact_debug_mode)
{
    struct Case {
        const char* log_mode;
        bool debug;
    };
    // nullptr stands for an unset variable. The match is exact: neither another case nor the
    // trailing space in "DEBUG " is forgiven.
    const Case cases[] = {{nullptr, false}, {"", false}, {"debug", false}, {"Debug", false}, {"DEBUG ", false},
        {"PRINT_ONLY", false}, {"DEBUG", true}};
    for (const auto& c : cases)
        EXPECT_EQ(web::debug_from_log_mode(c.log_mode), c.debug) << (c.log_mode ? c.log_mode : "(unset)");
}

TEST(ProjectSettings, folders_come_from_the_bundle_and_the_data_folder)
{
    const auto settings = web::ProjectSettings::from_environment();
    EXPECT_EQ(settings.allowed_hosts, (std::vector<std::string>{"127.0.0.1", "localhost"}));
    EXPECT_EQ(settings.static_url, "/static/");
    EXPECT_EQ(settings.media_url, "/media/");
    // Compared as a list, so the order counts too: the image folder comes before the static
    // folder.
    EXPECT_EQ(settings.staticfiles_dirs,
        (std::vector<std::filesystem::path>{core::get_resource_path("assets") / "images", core::get_resource_path("web") / "static"}));
    EXPECT_EQ(settings.media_root, core::BACKEND_PATH() / "media");
    EXPECT_EQ(settings.language_code, "en-us");
    EXPECT_EQ(settings.time_zone, "UTC");
}

TEST(ConsoleText, control_characters_are_removed)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Only the control character itself goes: of an escape sequence, "[2J" remains as plain text.
    // U+009B is removed as a whole two-byte character and a stray 0x9b as a single byte, while "ü"
    // and the check mark pass through. The literal is split after \xbc because the "c" of "che"
    // would otherwise be read as another hex digit.
    const Case cases[] = {
        {"/lan/api/health", "/lan/api/health"},
        {"a\x1b[2Jb", "a[2Jb"},
        {"line\r\nforged", "lineforged"},
        {"tab\there", "tabhere"},
        {"del\x7f", "del"},
        {"c1 \xc2\x9b csi", "c1  csi"},   // U+009B
        {"stray \x9b byte", "stray  byte"}, // not UTF-8
        {"K\xc3\xbc" "che \xe2\x9c\x93", "K\xc3\xbc" "che \xe2\x9c\x93"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::printable(c.in), c.out);
}

TEST(ConsoleText, tokens_are_masked)
{
    struct Case {
        std::string query;
        std::string masked;
    };
    // The name is compared after percent-decoding, so "tok%65n" counts as token but is printed as
    // it was written. Only a whole name matches, which leaves "tokens" and "xtoken" alone. An
    // empty value is masked as well, while a bare "token" without "=" has nothing to mask.
    const Case cases[] = {
        {"token=abc", "token=***"},
        {"a=1&token=abc&b=2", "a=1&token=***&b=2"},
        {"token=", "token=***"},
        {"token", "token"},
        {"tok%65n=abc", "tok%65n=***"},
        {"token=a&token=b", "token=***&token=***"},
        {"tokens=abc&xtoken=1", "tokens=abc&xtoken=1"},
        {"a=token", "a=token"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::mask_query(c.query), c.masked) << c.query;
    // An empty query adds no question mark to the path.
    EXPECT_EQ(web::display_path("/lan/x", ""), "/lan/x");
    EXPECT_EQ(web::display_path("/lan/x", "token=abc"), "/lan/x?token=***");
}
