/*
 * Fits the application context and the main loop to the interfaces that the dashboard service
 * expects. Each is wrapped in a small adapter that forwards calls without caching or locking, and
 * shares ownership so that its target lives at least as long as the adapter.
 */
#include "app/dashboard_wiring.h"

#include <stdexcept>
#include <utility>

#include "app/app_context.h"
#include "app/main_loop.h"
#include "audio/audio_manager.h"
#include "keyboard/keyboard_manager.h"
#include "ui/dashboard_service.h"

namespace corvanta::app {

namespace {

class ContextDependencies final : public ui::DashboardDependencies {
public:
    explicit ContextDependencies(std::shared_ptr<AppContext> context)
        : m_context(std::move(context))
    {
    }

    devices::DeviceManager& device_manager() override
    {
        // The interface returns a reference and cannot express absence, so a missing manager
        // becomes an exception.
        devices::DeviceManager* manager = m_context->device_manager();
        if (!manager)
            throw std::runtime_error("the device manager is not available");
        return *manager;
    }
    events::EventBus& event_bus() override { return m_context->event_bus(); }
    // The context owns its keyboard manager for its whole life.
    std::shared_ptr<core::BaseManager> keyboard_manager() override
    {
        // Shares the context's ownership count while pointing at the manager, so a holder of this
        // pointer keeps the whole context alive.
        return std::shared_ptr<core::BaseManager>(m_context, &m_context->keyboard_manager());
    }
    std::shared_ptr<core::BaseManager> audio_manager() override { return m_context->audio_manager(); }
    bool audio_output_unavailable() override
    {
        // Even this query creates the audio manager if there is none yet. A null one counts as no
        // output problem.
        const auto manager = m_context->audio_manager();
        return manager && manager->output_unavailable();
    }
    bool keyboard_listening() override { return m_context->keyboard_manager().listening(); }

private:
    std::shared_ptr<AppContext> m_context;
};

class MainLoopSwitch final : public ui::SmartHomeLoop {
public:
    explicit MainLoopSwitch(std::shared_ptr<MainLoop> loop)
        : m_loop(std::move(loop))
    {
    }

    bool is_running() const override { return m_loop->is_running(); }
    void start() override { m_loop->start(); }
    void stop() override { m_loop->stop(); }

private:
    std::shared_ptr<MainLoop> m_loop;
};

} // namespace

std::shared_ptr<ui::DashboardService> make_dashboard_service(std::shared_ptr<AppContext> context,
    std::shared_ptr<MainLoop> main_loop, devices::SettingsAccessor* settings_accessor)
{
    std::shared_ptr<ui::SmartHomeLoop> loop_switch;
    // Without a main loop the service gets a null switch, not an adapter whose every call would
    // dereference a null pointer.
    if (main_loop)
        loop_switch = std::make_shared<MainLoopSwitch>(std::move(main_loop));
    return std::make_shared<ui::DashboardService>(
        std::make_shared<ContextDependencies>(std::move(context)), std::move(loop_switch), settings_accessor);
}

} // namespace corvanta::app
