#pragma once
// The hub's runtime container: the event bus, the minute clock and every
// long-lived manager, built once in a fixed order and owned for the life of
// the process. Code that is not handed the context reaches it through the
// process registry (get_runtime, get_main_loop).
#include <functional>
#include <memory>
#include <mutex>

#include "rooms/room_dependencies.h"

namespace corvanta::audio {
class AudioManager;
}
namespace corvanta::core {
class StayAwakeManager;
}
namespace corvanta::events {
class TimeEventPublisher;
}
namespace corvanta::keyboard {
class KeyboardManager;
}
namespace corvanta::platform {
class AudioOutput;
class KeyHook;
class PowerInhibitor;
} // namespace corvanta::platform
namespace corvanta::rooms {
class RoomService;
}
namespace corvanta::rules {
class RulesManager;
}

namespace corvanta::app {

class MainLoop;

// What a test may put in place of the machine's own devices. Empty members
// take the real ones.
struct AppContextOptions {
    // The process keeps one device manager for good (rooms look devices up
    // through it); a context built in a test owns a private one instead.
    bool private_device_manager = false;
    std::shared_ptr<platform::KeyHook> key_hook;
    std::shared_ptr<platform::PowerInhibitor> power_inhibitor;
    std::function<std::shared_ptr<audio::AudioManager>()> make_audio_manager;
};

class AppContext final : public rooms::RoomDependencies {
public:
    // Builds, in this order: event bus, minute clock, device manager (whose
    // device build starts on its own thread), keyboard manager, stay-awake
    // manager, state manager, room service. The audio manager is made on
    // first use; the rules manager is stored later by the process entry.
    static std::shared_ptr<AppContext> create(AppContextOptions options = {});
    ~AppContext() override;
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    events::EventBus& event_bus() override { return *m_event_bus; }
    const std::shared_ptr<events::EventBus>& shared_event_bus() const { return m_event_bus; }
    events::TimeEventPublisher& time_event_publisher() { return *m_time_event_publisher; }
    devices::DeviceManager* device_manager() override { return m_device_manager; }
    keyboard::KeyboardManager& keyboard_manager() { return *m_keyboard_manager; }
    core::StayAwakeManager& stay_awake_manager() { return *m_stay_awake_manager; }
    states::StateManager& state_manager() override { return *m_state_manager; }
    rooms::RoomService& room_manager() { return *m_room_manager; }

    // The one audio manager, created (not started) by its first reader, on
    // whichever thread that is.
    std::shared_ptr<audio::AudioManager> audio_manager();

    // The rules manager from start-up to the end of shut-down; null otherwise.
    std::shared_ptr<rules::RulesManager> rules_manager() const;
    void set_rules_manager(std::shared_ptr<rules::RulesManager> manager);

private:
    explicit AppContext(AppContextOptions options);
    void build_core_dependencies();

    AppContextOptions m_options;
    std::shared_ptr<events::EventBus> m_event_bus;
    std::unique_ptr<events::TimeEventPublisher> m_time_event_publisher;
    std::unique_ptr<devices::DeviceManager> m_own_device_manager;
    devices::DeviceManager* m_device_manager = nullptr;
    std::unique_ptr<keyboard::KeyboardManager> m_keyboard_manager;
    std::unique_ptr<core::StayAwakeManager> m_stay_awake_manager;
    std::unique_ptr<states::StateManager> m_state_manager;
    std::unique_ptr<rooms::RoomService> m_room_manager;

    mutable std::mutex m_mutex; // the audio manager's creation and the rules manager slot
    std::shared_ptr<audio::AudioManager> m_audio_manager;
    std::shared_ptr<rules::RulesManager> m_rules_manager;
};

// Builds the rules engine on the context: the condition evaluator on its
// devices and states, the action executor with the context's sound player,
// the stored rules loaded and the enabled ones subscribed.
std::shared_ptr<rules::RulesManager> make_rules_manager(const std::shared_ptr<AppContext>& context);

// The process registry: set once each during start-up, read from any thread.
void set_runtime(std::shared_ptr<AppContext> context);
std::shared_ptr<AppContext> get_runtime();
void set_main_loop(std::shared_ptr<MainLoop> loop);
std::shared_ptr<MainLoop> get_main_loop();

} // namespace corvanta::app
