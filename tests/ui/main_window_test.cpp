#include "ui/main_window.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_info.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "platform/fake_window_host.h"
#include "support/log_capture.h"
#include "ui/page_api.h"

namespace corvanta::ui {
namespace {

using platform::testing::FakeWindowHost;

TEST(MainWindowGeometry, the_window_is_shrunk_to_the_work_area_and_centred_in_it)
{
    struct Case {
        int left, top, right, bottom;
        WindowGeometry geometry;
    };
    const Case cases[] = {
        {0, 0, 800, 600, {800, 600, 0, 0}},
        {0, 0, 1920, 1040, {1000, 900, 460, 70}},
        {60, 0, 1920, 1080, {1000, 900, 490, 90}},
        {0, 0, 1366, 728, {1000, 728, 183, 0}},
        {0, 0, 1001, 901, {1000, 900, 0, 0}},
        {-1920, 0, 0, 1040, {1000, 900, -1460, 70}},
        {-1921, -3, 0, 0, {1000, 3, -1461, -3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_to_work_area(1000, 900, c.left, c.top, c.right, c.bottom), c.geometry)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
}

TEST(MainWindowGeometry, without_a_work_area_the_host_places_the_requested_size)
{
    FakeWindowHost host;
    EXPECT_EQ(fit_window_to_work_area(host, 1000, 900), (WindowGeometry{1000, 900, std::nullopt, std::nullopt}));
    host.set_work_area(platform::WorkArea{0, 0, 1920, 1040});
    EXPECT_EQ(fit_window_to_work_area(host, 1000, 900), (WindowGeometry{1000, 900, 460, 70}));
}

class OpenPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(core::DB_PATH().parent_path());
        std::ofstream(core::DB_PATH()) << "";
        m_log = corvanta::testing::LogCapture::attach("app");
        m_host = std::make_shared<FakeWindowHost>();
        m_parts.server.start = [this] { m_server.push_back("start"); };
        m_parts.server.url = [this] { return m_url; };
        m_parts.server.stop = [this] { m_server.push_back("stop"); };
        m_parts.build_api = [this] {
            m_api = PageApi::create({}, m_bus);
            return m_api;
        };
        m_parts.make_host = [this](platform::WindowHostOptions options) {
            m_options = options;
            return m_host;
        };
        ::unsetenv("LOG_MODE");
    }

    void TearDown() override
    {
        m_log->detach("app");
        register_api(nullptr);
        std::filesystem::remove(core::DB_PATH());
        ::unsetenv("LOG_MODE");
    }

    events::EventBus m_bus;
    std::string m_url = "http://127.0.0.1:8520/";
    std::vector<std::string> m_server;
    std::shared_ptr<PageApi> m_api;
    std::shared_ptr<FakeWindowHost> m_host;
    std::optional<platform::WindowHostOptions> m_options;
    MainWindowParts m_parts;
    std::shared_ptr<corvanta::testing::LogCapture> m_log;
};

TEST_F(OpenPageTest, opens_the_page_runs_the_loop_and_stops_the_server)
{
    m_host->set_work_area(platform::WorkArea{0, 0, 1366, 728});
    std::vector<std::string> during_loop;
    m_host->set_loop([&] {
        const auto window = m_host->windows().at(0);
        m_host->finish_load(window);
        m_bus.forward_to_ui(events::make_event(events::DevicesUpdatedEvent{}));
        during_loop = m_host->scripts(window);
        during_loop.insert(during_loop.begin(), m_server.begin(), m_server.end());
    });

    open_page("dashboard", m_parts);

    ASSERT_TRUE(m_options);
    EXPECT_EQ(m_options->ui_origin, "http://127.0.0.1:8520");
    EXPECT_NE(m_options->page_script.find("window.hub"), std::string::npos);
    const auto setup = m_host->setup(1);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->title, core::APP_NAME);
    EXPECT_EQ(setup->url, "http://127.0.0.1:8520/dashboard");
    EXPECT_EQ((WindowGeometry{setup->width, setup->height, setup->x, setup->y}), (WindowGeometry{1000, 728, 183, 0}));
    EXPECT_EQ(m_host->ran_with_debug(), false);
    EXPECT_EQ(during_loop, (std::vector<std::string>{"start",
                               R"(window.eventBus && window.eventBus.publish({"type":"devices_updated"});)"}));
    EXPECT_EQ(m_server, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(get_api(), m_api);
}

TEST_F(OpenPageTest, the_debug_option_follows_log_mode_exactly)
{
    for (const auto& [mode, debug] : {std::pair{"DEBUG", true}, {"debug", false}, {"PRINT_ONLY", false}}) {
        ::setenv("LOG_MODE", mode, 1);
        auto host = std::make_shared<FakeWindowHost>();
        m_parts.make_host = [host](platform::WindowHostOptions) { return host; };
        open_page("dashboard", m_parts);
        EXPECT_EQ(host->ran_with_debug(), debug) << mode;
    }
}

TEST_F(OpenPageTest, without_a_database_nothing_starts)
{
    std::filesystem::remove(core::DB_PATH());
    open_page("dashboard", m_parts);
    EXPECT_TRUE(m_server.empty());
    EXPECT_EQ(m_api, nullptr);
    EXPECT_FALSE(m_options);
    EXPECT_TRUE(m_log->lines().empty());
}

TEST_F(OpenPageTest, an_address_off_this_machine_is_blocked)
{
    for (const std::string base : {"http://127.0.0.1.example.net/", "https://127.0.0.1:8520/", "http://10.0.0.2:8520/"}) {
        m_url = base;
        m_server.clear();
        m_log->clear();
        open_page("dashboard", m_parts);
        EXPECT_FALSE(m_options) << base;
        EXPECT_EQ(m_server, (std::vector<std::string>{"start", "stop"})) << base;
        const auto lines = m_log->lines();
        ASSERT_EQ(lines.size(), 1u) << base;
        EXPECT_EQ(lines[0].level, spdlog::level::warn);
        EXPECT_EQ(lines[0].message, "Blocking external URL: " + base + "dashboard");
    }
}

TEST_F(OpenPageTest, an_error_while_opening_the_window_is_logged_and_ends_the_call)
{
    m_host->fail_create_window("no display");
    open_page("settings_overview", m_parts);
    EXPECT_EQ(m_server, (std::vector<std::string>{"start", "stop"}));
    EXPECT_FALSE(m_host->ran_with_debug());
    const auto lines = m_log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::critical);
    EXPECT_EQ(lines[0].message, "Critical error opening webview window: no display");
}

} // namespace
} // namespace corvanta::ui
