// The real window under a display (Xvfb when none is set) over the real
// application context: a virtual screen shows a picture in its viewer window,
// the settings page is saved in the main window, and after the devices are
// rebuilt the open viewer still shows the picture, as does a viewer opened
// afresh.
#include "platform/gtk/gtk_window_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/main_loop.h"
#include "core/app_info.h"
#include "core/async_loop.h"
#include "data/database.h"
#include "data/media_records.h"
#include "data/schema.h"
#include "data/virtual_screen_record.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "devices/virtual_screen_device.h"
#include "events/event_bus.h"
#include "fakes/fake_key_hook.h"
#include "support/gif_writer.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"
#include "ui/fake_page_services.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "ui/page_services.h"
#include "ui/viewer_windows.h"
#include "views/room_pages.h"
#include "views/settings_views.h"
#include "web/pages/page_views.h"
#include "web/settings_event.h"
#include "web/web_host.h"

namespace corvanta::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 60s;

// What the viewer page shows, handed to the hub as a page call ("create_room"
// of the recording fakes): "picture <path>", "name <text>" or "dark". A page
// still loading ignores the script.
constexpr const char* REPORT_VIEWER = R"(
  (() => {
    const image = document.getElementById('screen-image');
    const idle = document.getElementById('screen-idle');
    if (document.readyState !== 'complete' || !window.hub || !window.hub.api || !image) return;
    const shown = !image.hidden && image.complete && image.naturalWidth > 0
      ? 'picture ' + new URL(image.src).pathname
      : !idle.hidden ? 'name ' + idle.textContent : 'dark';
    window.hub.api.create_room('viewer: ' + shown);
  })();
)";

constexpr const char* REPORT_READY = R"(
  if (document.readyState === 'complete' && window.hub && window.hub.api) window.hub.api.create_room('ready');
)";

class ScreenPictureRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = corvanta::testing::XvfbDisplay::ensure(); !why.empty())
            GTEST_SKIP() << why;
        fs::create_directories(core::BACKEND_PATH());
        data::schema::migrate();
        devices::SettingsAccessor::instance().refresh_settings();
        seed_screen_and_picture();

        app::AppContextOptions options;
        options.private_device_manager = true;
        options.key_hook = std::make_shared<corvanta::testing::FakeKeyHook>();
        m_context = app::AppContext::create(std::move(options));
        ASSERT_TRUE(m_context->device_manager()->wait_for_builds(10s));
        // Not started: a settings change still rebuilds the devices.
        m_loop = app::MainLoop::create(m_context, nullptr, devices::SettingsAccessor::instance());
        m_context->event_bus().start_processing();
        web::register_runtime_event_bus(m_context->shared_event_bus());

        web::WebHostConfig config;
        config.settings = web::ProjectSettings::from_environment();
        config.views = web::page_views(config.settings);
        views::SettingsViewConfig settings_config;
        settings_config.console = [](std::string_view) {};
        config.views.merge(views::settings_views(config.settings, std::move(settings_config)));
        config.views.merge(views::room_page_views(config.settings));
        config.ui_ports = {0};
        config.lan_port = 0;
        config.interface_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
        config.lan_access_enabled = [] { return false; };
        config.console = [](std::string_view) {};
        config.access_log = [](std::string_view) {};
        m_web = std::make_unique<web::WebHost>(std::move(config));
        m_web->start();

        m_origin = platform::origin_of(m_web->url());
        m_host = platform::make_gtk_window_host(
            {.ui_origin = m_origin, .page_script = page_api_script(), .open_external = [](const std::string&) {},
                .answer_save_dialog = {}});

        m_fakes = std::make_shared<testing::FakePageServices>();
        m_fakes->set_observer([this](const testing::RecordedCall& call) {
            if (call.method != "create_room" || call.arguments.empty() || !call.arguments[0].is_string())
                return;
            std::lock_guard lock(m_mutex);
            m_reports.push_back(call.arguments[0].get<std::string>());
            m_changed.notify_all();
        });
        PageServices services = m_fakes->services();
        services.viewers = std::make_shared<ViewerWindows>();
        services.virtual_screens = virtual_screen_calls(
            [context = m_context](const std::string& id) { return context->device_manager()->get_device(id); },
            services.viewers);
        m_viewers = services.viewers;
        m_api = PageApi::create(services, m_context->event_bus());
        m_api->attach_host(m_host, m_origin);
    }

    void TearDown() override
    {
        m_api.reset();
        m_host.reset();
        if (m_web)
            m_web->stop();
        web::register_runtime_event_bus({});
        m_loop.reset();
        m_context.reset();
        data::close_connection();
    }

    void seed_screen_and_picture()
    {
        data::VirtualScreen screen;
        screen.name = "Hall screen";
        screen.save();
        m_screen_id = screen.id;

        const std::vector<std::uint8_t> red(16 * 16, 0);
        data::ImageFile picture;
        picture.name = "Red square";
        picture.store_file(corvanta::testing::gif_file(16, 16, {{255, 0, 0}}, {{0, 0, 16, 16, red, std::nullopt}}),
            "red.gif");
        picture.save();
        m_picture_id = picture.id;
        m_picture_path = picture.url();
    }

    std::shared_ptr<devices::VirtualScreenDevice> screen_device() const
    {
        return std::dynamic_pointer_cast<devices::VirtualScreenDevice>(
            m_context->device_manager()->get_device(devices::VirtualScreenDevice::DEVICE_ID));
    }

    // Runs `script` in `window` until the page has reported something that
    // begins with `prefix` since the call; the last such report, or "" when
    // none came within PATIENCE. With `until`, goes on until that report came.
    std::string ask(platform::WindowId window, const char* script, const std::string& prefix,
        const std::string& until = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        std::string last;
        std::size_t read;
        {
            std::lock_guard lock(m_mutex);
            read = m_reports.size();
        }
        while (std::chrono::steady_clock::now() < deadline) {
            m_host->evaluate_script(window, script);
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, 200ms, [&] { return m_reports.size() > read; });
            for (; read < m_reports.size(); ++read)
                if (m_reports[read].rfind(prefix, 0) == 0)
                    last = m_reports[read];
            if (!last.empty() && (until.empty() || last == until))
                return last;
        }
        return last;
    }

    // The screen's viewer window, opened as the page's "View screen" does.
    std::optional<platform::WindowId> open_viewer() const
    {
        const util::Value reply = m_api->services().virtual_screens->open_virtual_screen_viewer(m_screen_id);
        EXPECT_EQ(reply["success"], true) << reply.dump();
        return m_viewers->viewer(m_screen_id);
    }

    // Main thread: opens the main window on `route` and runs it while
    // `drive` runs on a thread of its own; every window closes after it.
    void run_window(const std::string& route, const std::function<void(platform::WindowId)>& drive)
    {
        const auto window = m_host->create_window(
            {.title = "Corvanta test", .url = m_origin + route, .width = 1000, .height = 800, .x = 0, .y = 0});
        m_api->set_webview_window(window);
        std::thread driver([&] {
            drive(window);
            for (const auto open : m_host->windows())
                m_host->destroy(open);
        });
        m_host->run(false);
        driver.join();
    }

    corvanta::testing::TempHome m_home;
    std::string m_screen_id;
    std::string m_picture_id;
    std::string m_picture_path;
    std::shared_ptr<app::AppContext> m_context;
    std::shared_ptr<app::MainLoop> m_loop;
    std::unique_ptr<web::WebHost> m_web;
    std::string m_origin;
    std::shared_ptr<platform::WindowHost> m_host;
    std::shared_ptr<testing::FakePageServices> m_fakes;
    std::shared_ptr<ViewerWindows> m_viewers;
    std::shared_ptr<PageApi> m_api;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_reports;
};

TEST_F(ScreenPictureRestartTest, a_settings_save_leaves_every_viewer_showing_its_picture)
{
    const std::string picture = "viewer: picture " + m_picture_path;
    run_window("/settings_overview", [&](platform::WindowId main) {
        ASSERT_EQ(ask(main, REPORT_READY, "ready"), "ready");
        const auto before = screen_device();
        ASSERT_TRUE(before);
        ASSERT_TRUE(core::run_sync(before->playgif(m_screen_id, m_picture_id)));
        auto viewer = open_viewer();
        ASSERT_TRUE(viewer);
        ASSERT_EQ(ask(*viewer, REPORT_VIEWER, "viewer: ", picture), picture);

        // Saved with nothing changed: the devices are rebuilt all the same.
        m_host->evaluate_script(main, "document.getElementById('settings-save').click();");
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        auto after = screen_device();
        while ((!after || after == before) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            after = screen_device();
        }
        ASSERT_TRUE(after && after != before) << "the devices were not rebuilt";
        ASSERT_TRUE(m_context->device_manager()->wait_for_builds(PATIENCE));

        // The dashboard's switch sends the screen's state to its viewer, which
        // has handled it before it runs the report.
        ASSERT_TRUE(core::run_sync(after->screen_on(m_screen_id)));
        EXPECT_EQ(ask(*viewer, REPORT_VIEWER, "viewer: "), picture);

        // A viewer opened afresh reads the rebuilt screen's state.
        m_viewers->close(m_screen_id);
        viewer = open_viewer();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(ask(*viewer, REPORT_VIEWER, "viewer: ", picture), picture);
    });
}

} // namespace
} // namespace corvanta::ui
