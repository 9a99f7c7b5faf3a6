#pragma once
// Runs the hub while the smart-home mode is on: event dispatch, the minute
// clock, the managers the settings enable, and a one-second device tick on a
// thread of its own. Reacts to a saved settings change by reloading the
// settings, rebuilding the devices and restarting the managers.
//
// start, stop and the settings-changed handler are serialised, so a dashboard
// switch and a settings save handled at once never interleave.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "events/event.h"
#include "util/named_thread.h"

namespace spdlog {
class logger;
}
namespace corvanta::cloud {
class CloudBridge;
}
namespace corvanta::devices {
class SettingsAccessor;
}
namespace corvanta::rules {
class RulesManager;
}

namespace corvanta::app {

class AppContext;

class MainLoop : public std::enable_shared_from_this<MainLoop> {
public:
    static constexpr const char* THREAD_NAME = "MainLoop";
    static constexpr std::chrono::seconds TICK{1};
    static constexpr std::chrono::seconds STOP_TIMEOUT{2};

    // Subscribes to settings changes at once, for the life of the process.
    static std::shared_ptr<MainLoop> create(std::shared_ptr<AppContext> dependencies,
        std::shared_ptr<rules::RulesManager> rules_manager, devices::SettingsAccessor& settings_accessor);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void start();
    void stop();
    bool is_running() const { return m_running.load(); }

    // Starts a cloud bridge when cloud sync should be on and none is held;
    // stops and drops the held one when it should be off. Called at the end
    // of every start of the managers.
    void reconcile_cloud_bridge();

    // Kept for the page API; the loop itself never calls it.
    const std::shared_ptr<rules::RulesManager>& rules_manager() const { return m_rules_manager; }

private:
    MainLoop(std::shared_ptr<AppContext> dependencies, std::shared_ptr<rules::RulesManager> rules_manager,
        devices::SettingsAccessor& settings_accessor);
    void subscribe_to_events();
    void on_settings_changed(const events::EventPtr& event);
    void update_device_manager();
    void start_all_managers();
    void stop_all_managers();

    std::shared_ptr<AppContext> m_dependencies;
    std::shared_ptr<rules::RulesManager> m_rules_manager;
    devices::SettingsAccessor& m_settings_accessor;
    std::atomic<bool> m_running{false};
    std::shared_ptr<spdlog::logger> m_logger;
    std::recursive_mutex m_lifecycle;
    util::NamedThread m_thread; // one run per start, each with its own stop token
    bool m_thread_started = false;
    // Held from a start of the managers to their stop; its dashboard service
    // holds this loop until then.
    std::shared_ptr<cloud::CloudBridge> m_cloud_bridge;
};

} // namespace corvanta::app
