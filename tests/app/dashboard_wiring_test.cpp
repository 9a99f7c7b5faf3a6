// The dashboard service over the real application context and main loop.
#include <memory>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/dashboard_wiring.h"
#include "app/main_loop.h"
#include "data/app_settings.h"
#include "data/database.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/keyboard_manager.h"
#include "media/startup_database.h"
#include "rules/rules_manager.h"
#include "support/temp_home.h"
#include "ui/dashboard_service.h"

namespace corvanta::app {
namespace {

using util::Value;

// The expected answer to a toggle, compared as a whole so that the success flag and the wording
// must both match.
Value reply(bool success, const char* message) { return Value{{"success", success}, {"message", message}}; }

class DashboardWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(media::setup_database());
        devices::SettingsAccessor::instance().refresh_settings();
        AppContextOptions options;
        options.private_device_manager = true;
        options.key_hook = std::make_shared<testing::FakeKeyHook>();
        // The order follows what each step takes: the rules manager is made from the context, the
        // loop from both, and the dashboard from the context and the loop.
        m_context = AppContext::create(std::move(options));
        m_context->set_rules_manager(make_rules_manager(m_context));
        m_loop = MainLoop::create(m_context, m_context->rules_manager(), devices::SettingsAccessor::instance());
        m_dashboard = make_dashboard_service(m_context, m_loop);
    }

    void TearDown() override
    {
        // Takes things down in reverse. The dashboard goes first because it was made over the loop
        // and context, the loop is stopped before its rules manager is taken out of the context,
        // and the database closes last.
        m_dashboard.reset();
        m_loop->stop();
        m_context->set_rules_manager(nullptr);
        m_loop.reset();
        m_context.reset();
        data::close_connection();
    }

    testing::TempHome m_home;
    std::shared_ptr<AppContext> m_context;
    std::shared_ptr<MainLoop> m_loop;
    std::shared_ptr<ui::DashboardService> m_dashboard;
};

TEST_F(DashboardWiringTest, stopping_smart_home_stops_the_managers_and_starting_brings_them_back)
{
    // Started first, so that the first toggle below is a stop and the second a start.
    m_loop->start();
    const Value running = m_dashboard->get_system_status();
    EXPECT_EQ(running["smart_home_active"], true);
    EXPECT_EQ(running["keyboard_active"], true);
    EXPECT_EQ(running["audio_active"], true);

    EXPECT_EQ(m_dashboard->toggle_smart_home(), reply(true, "Smart home stopped"));
    const Value stopped = m_dashboard->get_system_status();
    EXPECT_EQ(stopped["smart_home_active"], false);
    EXPECT_EQ(stopped["keyboard_active"], false);
    EXPECT_EQ(stopped["audio_active"], false);
    // Stopping the managers must not reset the process uptime. Equality is allowed because both
    // readings can fall within the same millisecond.
    EXPECT_GE(stopped["process_uptime_ms"].get<std::int64_t>(), running["process_uptime_ms"].get<std::int64_t>());

    EXPECT_EQ(m_dashboard->toggle_smart_home(), reply(true, "Smart home started"));
    // Asks the loop and the keyboard manager directly, so the restart is not judged by the
    // dashboard's reply alone.
    EXPECT_TRUE(m_loop->is_running());
    EXPECT_TRUE(m_context->keyboard_manager().running());
}

TEST_F(DashboardWiringTest, keyboard_switch_leaves_the_setting_alone)
{
    m_loop->start();
    EXPECT_EQ(m_dashboard->toggle_keyboard(), reply(true, "Keyboard stopped"));
    EXPECT_EQ(m_dashboard->toggle_keyboard(), reply(true, "Keyboard started"));
    // Loaded afresh from storage. The test itself never writes this setting, so true is what a
    // newly set-up database holds.
    EXPECT_TRUE(data::AppSettings::load().keycontroller_enabled);
    // The dashboard has to pass on the device manager's own list unchanged.
    EXPECT_EQ(m_dashboard->get_available_devices(), m_context->device_manager()->get_available_devices());
}

} // namespace
} // namespace corvanta::app
