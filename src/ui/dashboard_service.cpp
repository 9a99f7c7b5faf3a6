// The dashboard's status reads, snapshot and switches.
#include "ui/dashboard_service.h"

#include <chrono>
#include <utility>

#include "core/base_manager.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"

namespace corvanta::ui {

namespace {

// Taken while the program starts, before the main loop runs or a window opens;
// never reset, so stopping and starting smart-home mode leaves it alone.
const std::chrono::steady_clock::time_point PROCESS_STARTED = std::chrono::steady_clock::now();

std::int64_t process_uptime_ms()
{
    const auto elapsed = std::chrono::steady_clock::now() - PROCESS_STARTED;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

bool is_running(const std::shared_ptr<core::BaseManager>& manager) { return manager && manager->running(); }

// Stops a running manager, starts a stopped one; answers the switch's reply.
Value toggle_manager(const std::shared_ptr<core::BaseManager>& manager, const std::string& what)
{
    if (!manager)
        return dashboard_reply(false, what + " manager not available");
    if (manager->running()) {
        manager->stop();
        return dashboard_reply(true, what + " stopped");
    }
    manager->start();
    return dashboard_reply(true, what + " started");
}

} // namespace

bool DashboardDependencies::keyboard_listening() { return is_running(keyboard_manager()); }

Value dashboard_reply(bool success, const std::string& message)
{
    Value reply = Value::object();
    reply["success"] = success;
    reply["message"] = message;
    return reply;
}

DashboardService::DashboardService(std::shared_ptr<DashboardDependencies> dependencies,
    std::shared_ptr<SmartHomeLoop> main_loop, devices::SettingsAccessor* settings_accessor)
    : m_dependencies(std::move(dependencies))
    , m_main_loop(std::move(main_loop))
    , m_settings_accessor(settings_accessor ? settings_accessor : &devices::SettingsAccessor::instance())
{
}

bool DashboardService::keyboard_active() const { return m_dependencies->keyboard_listening(); }

bool DashboardService::audio_active() const { return is_running(m_dependencies->audio_manager()); }

Value DashboardService::switch_states(bool output_state) const
{
    Value states = Value::object();
    states["configured"] = m_settings_accessor->is_configured();
    const bool smart_home = m_main_loop ? m_main_loop->is_running() : false;
    states["smart_home_active"] = smart_home;
    states["keyboard_active"] = smart_home && keyboard_active();
    const bool audio = audio_active();
    states["audio_active"] = audio;
    // Present only when true: the usual status keeps its shape.
    if (output_state && audio && m_dependencies->audio_output_unavailable())
        states["audio_output_unavailable"] = true;
    return states;
}

Value DashboardService::get_system_status() const
{
    Value status = switch_states(true);
    status["devices_online"] = get_available_devices();
    status["process_uptime_ms"] = process_uptime_ms();
    return status;
}

Value DashboardService::get_integrations() const
{
    const auto settings = m_settings_accessor->get_non_sensitive_settings();
    Value integrations = Value::object();
    for (const auto& [key, setting] : {std::pair{"hue", "hue_enabled"}, std::pair{"divoom", "divoom_enabled"},
             std::pair{"awair", "awair_enabled"}}) {
        const bool known = settings && settings->is_object() && settings->contains(setting);
        integrations[key] = known && util::truthy(settings->at(setting));
    }
    return integrations;
}

Value DashboardService::get_all_items_info() const { return m_dependencies->device_manager().get_all_items_info(); }

Value DashboardService::get_available_devices() const
{
    return m_dependencies->device_manager().get_available_devices();
}

Value DashboardService::get_snapshot() const
{
    // Peers read exactly these keys: the output state is the desktop pages' own.
    Value system = switch_states(false);
    system["process_uptime_ms"] = process_uptime_ms();
    Value snapshot = Value::object();
    snapshot["system"] = std::move(system);
    snapshot["items"] = get_all_items_info();
    snapshot["integrations"] = get_integrations();
    return snapshot;
}

Value DashboardService::toggle_smart_home()
{
    if (!m_main_loop)
        return dashboard_reply(false, "Main loop not available");
    if (m_main_loop->is_running()) {
        m_main_loop->stop();
        return dashboard_reply(true, "Smart home stopped");
    }
    m_main_loop->start();
    return dashboard_reply(true, "Smart home started");
}

Value DashboardService::toggle_keyboard()
{
    const auto manager = m_dependencies->keyboard_manager();
    // A manager whose hook could not be installed runs without hearing a key:
    // the switch shows it off, so a flip tries it afresh.
    if (manager && manager->running() && !m_dependencies->keyboard_listening())
        manager->stop();
    return toggle_manager(manager, "Keyboard");
}

Value DashboardService::toggle_audio() { return toggle_manager(m_dependencies->audio_manager(), "Audio"); }

} // namespace corvanta::ui
