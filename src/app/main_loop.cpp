/*
 * Switches the hub's running parts on and off as one unit. start() brings up event processing, the
 * time publisher, the managers and then the tick thread; stop() takes them down under the same
 * lock, and either call returns early when `m_running` already has the wanted value. A settings
 * change that asks for a full restart arrives over the event bus, rebuilds the devices in both
 * states and restarts the managers only while running. The cloud bridge is settled last in a
 * manager start and dropped in a manager stop.
 */
#include "app/main_loop.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "app/app_context.h"
#include "app/dashboard_wiring.h"
#include "audio/audio_manager.h"
#include "cloud/cloud_bridge.h"
#include "core/logger.h"
#include "core/stay_awake_manager.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "events/time_event_publisher.h"
#include "keyboard/keyboard_manager.h"

namespace corvanta::app {

std::shared_ptr<MainLoop> MainLoop::create(std::shared_ptr<AppContext> dependencies,
    std::shared_ptr<rules::RulesManager> rules_manager, devices::SettingsAccessor& settings_accessor)
{
    std::shared_ptr<MainLoop> loop(
        new MainLoop(std::move(dependencies), std::move(rules_manager), settings_accessor));
    // Done after construction because weak_from_this() is still empty inside the constructor;
    // subscribing there would register an expired owner.
    loop->subscribe_to_events();
    return loop;
}

// The accessor is kept as a reference, so it must outlive the loop.
MainLoop::MainLoop(std::shared_ptr<AppContext> dependencies, std::shared_ptr<rules::RulesManager> rules_manager,
    devices::SettingsAccessor& settings_accessor)
    : m_dependencies(std::move(dependencies))
    , m_rules_manager(std::move(rules_manager))
    , m_settings_accessor(settings_accessor)
    , m_logger(core::get_logger("app"))
{
}

MainLoop::~MainLoop() { stop(); }

void MainLoop::subscribe_to_events()
{
    m_dependencies->event_bus().subscribe(events::EventType::SETTINGS_CHANGED,
        events::EventHandler::method(weak_from_this(), &MainLoop::on_settings_changed,
            "MainLoop._on_settings_changed"));
    m_logger->debug("MainLoop subscribed to settings changed events");
}

void MainLoop::on_settings_changed(const events::EventPtr& event)
{
    m_logger->info("Settings changed, updating managers...");
    const auto* changed = event ? std::get_if<events::SettingsChangedEvent>(event.get()) : nullptr;
    // A missing `full_restart` counts as false: such an event is logged, but neither settings nor
    // devices are touched.
    if (!changed || !changed->full_restart.value_or(false))
        return;
    std::lock_guard lock(m_lifecycle);
    // Comes before the managers restart, since start_all_managers() reads the enabled types from
    // this accessor.
    m_settings_accessor.refresh_settings();
    update_device_manager();
    // A stop that came first has stopped the managers for good; the next
    // start brings them up from the settings just read.
    if (!m_running.load())
        return;
    stop_all_managers();
    start_all_managers();
    m_logger->info("Managers updated successfully");
}

void MainLoop::update_device_manager()
{
    auto* devices = m_dependencies->device_manager();
    devices->clear_devices();
    devices->build_required_devices();
    m_logger->info("Device manager updated with new settings");
}

void MainLoop::start_all_managers()
{
    const std::vector<events::DeviceTypes> enabled = m_settings_accessor.get_enabled_device_types();
    const auto has = [&](events::DeviceTypes kind) {
        return std::find(enabled.begin(), enabled.end(), kind) != enabled.end();
    };
    // One manager that cannot start (no global key hook on this desktop, no
    // sound output) leaves the hub and the other managers running.
    const auto start = [this](core::BaseManager& manager) {
        try {
            manager.start();
        } catch (const std::exception& error) {
            m_logger->error("Failed to start {}: {}", manager.class_name(), error.what());
        }
    };
    if (has(events::DeviceTypes::AUDIO_MANAGER))
        start(*m_dependencies->audio_manager());
    if (has(events::DeviceTypes::KEYBOARD))
        start(m_dependencies->keyboard_manager());
    // Follows its own setting, not the list of enabled device types.
    if (m_settings_accessor.is_stay_awake_enabled())
        start(m_dependencies->stay_awake_manager());
    reconcile_cloud_bridge();
}

void MainLoop::reconcile_cloud_bridge()
{
    // start() and on_settings_changed() get here with the lock already held, which is why the
    // mutex is recursive; a direct call from outside takes it here.
    std::lock_guard lock(m_lifecycle);
    bool wanted = false;
    try {
        wanted = cloud::should_enable_cloud_sync();
    } catch (const std::exception& error) {
        // `wanted` stays false after a failed read, so a bridge already held is stopped as if sync
        // were off.
        m_logger->error("Could not read the cloud sync settings: {}", error.what());
    }
    if (wanted && !m_cloud_bridge) {
        cloud::CloudBridgeConfig config;
        config.dashboard = make_dashboard_service(m_dependencies, shared_from_this(), &m_settings_accessor);
        config.event_bus = m_dependencies->shared_event_bus();
        config.main_loop_running = [weak = weak_from_this()] {
            const auto loop = weak.lock();
            return loop && loop->is_running();
        };
        m_cloud_bridge = cloud::CloudBridge::create(std::move(config));
        m_cloud_bridge->start();
    } else if (!wanted && m_cloud_bridge) {
        m_cloud_bridge->stop();
        m_cloud_bridge.reset();
    }
}

void MainLoop::stop_all_managers()
{
    // Stops the managers without asking which are enabled: after a settings change the accessor
    // already holds the new values, which may no longer list one that is running.
    m_dependencies->audio_manager()->stop();
    m_dependencies->keyboard_manager().stop();
    m_dependencies->stay_awake_manager().stop();
    if (m_cloud_bridge) {
        m_cloud_bridge->stop();
        m_cloud_bridge.reset();
    }
}

void MainLoop::start()
{
    std::lock_guard lock(m_lifecycle);
    if (m_running.load())
        return;
    m_logger->debug("Starting MainLoop...");
    // Set before the managers start, so a bridge started below already sees the loop as running.
    m_running.store(true);
    m_dependencies->event_bus().start_processing();
    m_dependencies->time_event_publisher().start();
    start_all_managers();

    // A tick thread left over from a stop whose wait ran out has its own stop
    // token set, so it ends after its current update and never polls beside
    // this one. The body holds the context, never the loop.
    m_thread.start(THREAD_NAME, [context = m_dependencies, logger = m_logger](util::StopToken stop) {
        while (!stop.stop_requested()) {
            // Caught inside the loop, so one failed update costs a single tick and not the thread.
            try {
                context->device_manager()->update();
            } catch (const std::exception& error) {
                logger->error("Error in MainLoop: {}", error.what());
            }
            // The pause follows the update: one that takes 0.3 s puts ticks about 1.3 s apart.
            stop.wait_for(TICK);
        }
    });
    // Still false if the first start() throws earlier; `m_running` is true by then, so stop() does
    // its work but skips the join.
    m_thread_started = true;
    m_logger->debug("MainLoop started successfully");
}

void MainLoop::stop()
{
    std::lock_guard lock(m_lifecycle);
    if (!m_running.load())
        return;
    m_logger->debug("Stopping MainLoop...");
    m_running.store(false);
    // Requested ahead of the other stops, so the tick thread can finish while they run and the
    // bounded wait at the end is shorter.
    m_thread.request_stop();
    m_dependencies->event_bus().stop_processing();
    m_dependencies->time_event_publisher().stop();
    stop_all_managers();
    if (m_thread_started)
        m_thread.join_for(STOP_TIMEOUT);
    m_logger->debug("MainLoop stopped");
}

} // namespace corvanta::app
