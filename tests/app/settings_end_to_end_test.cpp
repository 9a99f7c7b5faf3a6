// The real program with a paired Hue bridge: the settings page saved over
// HTTP, as the page's own form posts it, makes the running hub reload its
// settings and rebuild its devices.
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/application.h"
#include "data/app_settings.h"
#include "paired_bridge.h"
#include "support/hub_process.h"
#include "support/temp_home.h"
#include "web/csrf.h"
#include "web/web_host.h"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using testing::Hub;

// The value of the page's hidden input `name`, or "".
std::string hidden_value(const std::string& page, const std::string& name)
{
    const std::string field = "name=\"" + name + "\" value=\"";
    const auto at = page.find(field);
    if (at == std::string::npos)
        return {};
    const auto start = at + field.size();
    return page.substr(start, page.find('"', start) - start);
}

TEST(SettingsProcessTest, a_settings_save_over_http_rebuilds_the_devices_of_the_running_hub)
{
    if (!lan_port_problem(web::LAN_HOST, web::LAN_PORT).empty())
        GTEST_SKIP() << "the LAN port is in use by another program on this machine";
    testing::TempHome home;
    // The data folder is prepared from this process, whose data folder is
    // fixed by the first test that used one.
    if (!testing::data_folder_is_below(home.path()))
        GTEST_SKIP() << "prepares the program's data folder from this process: run it alone (ctest does)";

    fakes::FakeHueBridge bridge;
    ASSERT_TRUE(testing::pair_bridge(bridge));
    Hub hub(home.path());
    ASSERT_TRUE(hub.started());
    ASSERT_TRUE(testing::wait_for_bridge(hub, bridge)) << hub.out() << hub.err();
    const auto port = testing::answering_ui_port(hub, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)});
    ASSERT_TRUE(port) << hub.err();

    // The page, with the forgery token its form posts back; the stored key
    // is not on it.
    httplib::Client client("127.0.0.1", *port);
    client.set_read_timeout(30, 0);
    auto page = client.Get("/settings_overview");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->body.find(bridge.options().app_key), std::string::npos);
    const std::string token = hidden_value(page->body, web::CSRF_FORM_FIELD);
    ASSERT_FALSE(token.empty());
    std::string cookie = page->get_header_value("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));

    // The user switches the Hue link off and saves.
    const httplib::Params fields{{web::CSRF_FORM_FIELD, token}, {"language", "en"}, {"app_theme", "light"},
        {"lan_enabled", "on"}, {"hue_ip", ""}};
    auto saved = client.Post("/settings_overview", {{"Cookie", cookie}}, fields);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 302) << saved->body;
    EXPECT_EQ(saved->get_header_value("Location"), "/settings_saved");

    // The running hub drops the bridge and restarts its managers.
    EXPECT_TRUE(bridge.wait_open_streams(0, 30s)) << hub.out() << hub.err();
    ASSERT_TRUE(hub.wait_for_output("Managers updated successfully", 30s)) << hub.out() << hub.err();
    const std::string out = hub.out();
    const auto line = out.find("[settings] saving lan_enabled=True\n");
    const auto reload = out.find("Settings changed, updating managers...");
    const auto rebuilt = out.find("Device manager updated with new settings");
    ASSERT_NE(line, std::string::npos) << out;
    ASSERT_NE(reload, std::string::npos) << out;
    ASSERT_NE(rebuilt, std::string::npos) << out;
    EXPECT_LT(line, reload);
    EXPECT_LT(reload, rebuilt);

    const auto stored = data::AppSettings::load();
    EXPECT_FALSE(stored.hue_enabled);
    EXPECT_TRUE(stored.has_completed_initial_settings);
    EXPECT_EQ(stored.hue_api_key.value(), bridge.options().app_key) << "an empty key input keeps the stored key";

    ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
    EXPECT_EQ(hub.wait_for_exit(5s), 0) << hub.out() << hub.err();
}

} // namespace
} // namespace corvanta::app
