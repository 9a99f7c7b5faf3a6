#pragma once
// DashboardService: the one façade through which every dashboard of the hub
// (the desktop page, the phone API, the cloud channel) reads the hub's status
// and switches things. It owns no data: at each call it asks its
// dependencies for the device registry, the event bus and the keyboard and
// sound managers, and turns what it reads into plain mappings and lists.
//
// Replies of the switches and the item commands are exactly
// {"success": bool, "message": text}; expected failures are such replies.
// Errors of the main loop, the managers, the settings and the registry
// look-ups, and a value that does not convert to an integer, reach the caller.
//
// Item commands go by name through the device's command table and run on
// the shared asynchronous loop while the caller waits (core::run_sync, no
// time-out of its own): never call them on that loop's thread. Every command
// that succeeds publishes one DevicesUpdatedEvent.
//
// Threads: any thread, several at a time; the service keeps no state and
// takes no lock. The process start reference behind "process_uptime_ms" is
// taken once, when the program starts, and shared by every instance.
#include <memory>
#include <optional>
#include <string>

#include "util/value.h"

namespace corvanta::core {
class BaseManager;
}
namespace corvanta::devices {
class DeviceManager;
class SettingsAccessor;
} // namespace corvanta::devices
namespace corvanta::events {
class EventBus;
}

namespace corvanta::ui {

using util::Value;

// What the service reads from the running hub, asked again at every call.
class DashboardDependencies {
public:
    virtual ~DashboardDependencies() = default;
    virtual devices::DeviceManager& device_manager() = 0;
    virtual events::EventBus& event_bus() = 0;
    // Null when the hub has no such manager.
    virtual std::shared_ptr<core::BaseManager> keyboard_manager() = 0;
    virtual std::shared_ptr<core::BaseManager> audio_manager() = 0;
    // Whether the PC's sound output cannot be opened (no device to play on),
    // known before any sound has played. False when the hub cannot tell.
    virtual bool audio_output_unavailable() { return false; }
    // Whether the keyboard manager's global hook is installed. Without a
    // better source: its running flag.
    virtual bool keyboard_listening();
};

// The smart-home switch's view of the main loop.
class SmartHomeLoop {
public:
    virtual ~SmartHomeLoop() = default;
    virtual bool is_running() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class DashboardService {
public:
    // `main_loop` may be null (the smart-home switch then refuses); without a
    // settings accessor the process's shared one is read. The accessor must
    // outlive the service.
    DashboardService(std::shared_ptr<DashboardDependencies> dependencies, std::shared_ptr<SmartHomeLoop> main_loop,
        devices::SettingsAccessor* settings_accessor = nullptr);

    // {"configured", "smart_home_active", "keyboard_active", "audio_active",
    // "devices_online" (the registry's device list), "process_uptime_ms"};
    // "audio_output_unavailable" (true) follows "audio_active" while the
    // running sound manager can open no output device. "keyboard_active" is
    // what is true of key presses: the hook is installed and smart-home mode
    // runs (while it is off the bus hands no key press on).
    Value get_system_status() const;
    // {"hue", "divoom", "awair"}: the truth of the *_enabled settings; all
    // false without settings.
    Value get_integrations() const;
    // The registry's listings, unchanged.
    Value get_all_items_info() const;
    Value get_available_devices() const;
    // {"system" (the status without "devices_online"), "items", "integrations"}:
    // the format the phone API and the cloud channel hand on.
    Value get_snapshot() const;

    // The three switches: "Main loop not available" / "Smart home stopped" /
    // "Smart home started"; "Keyboard manager not available" / "Keyboard
    // stopped" / "Keyboard started"; "Audio manager not available" / "Audio
    // stopped" / "Audio started". No setting changes. A keyboard manager that
    // runs without its hook counts as stopped: it is started afresh.
    Value toggle_smart_home();
    Value toggle_keyboard();
    Value toggle_audio();

    // Item commands (item_commands.cpp). Lights, plugs, air-monitor displays
    // and screens toggle by their on-state; colour, colour temperature and
    // brightness first switch an item that is off on; a display mode is sent
    // as it is. `mirek` and `brightness` are converted to integers before
    // anything is sent or switched (util::to_int; its error reaches the
    // caller).
    Value toggle_item(const std::string& device_id, const std::string& item_id);
    Value set_light_color(const std::string& device_id, const std::string& item_id, const Value& color);
    Value set_light_color_temperature(const std::string& device_id, const std::string& item_id, const Value& mirek);
    Value set_item_brightness(const std::string& device_id, const std::string& item_id, const Value& brightness);
    Value set_item_display_mode(const std::string& device_id, const std::string& item_id, const Value& mode);

    // [{"family", "colors": [{"name", "hex"}…]}…] in the colour vocabulary's
    // family order; rebuilt at every call.
    static Value get_colors_grouped();

    // Runs the device command `method` for the item with the named arguments
    // `args` and answers its reply: "Device not found: ", "Item not found: ",
    // "Item not connected: " (not for the Awair device), "Method not
    // available: ", the error's text, "Failed to update " + name, or
    // "Updated " + name (the item id when the name is empty).
    Value run_device_method(
        const std::string& device_id, const std::string& item_id, std::string_view method, Value args);
    // Switches the item on when it has an on-state that is not true and its
    // type has a turn-on command; none when nothing failed, else the failure reply.
    std::optional<Value> ensure_item_on(const std::string& device_id, const std::string& item_id);

private:
    bool keyboard_active() const;
    bool audio_active() const;
    // {"configured", "smart_home_active", "keyboard_active", "audio_active"},
    // with "audio_output_unavailable" only when `output_state` asks for it and
    // it is true.
    Value switch_states(bool output_state) const;
    // Runs ensure_item_on, then `method` with `args`.
    Value switch_on_then_run(
        const std::string& device_id, const std::string& item_id, std::string_view method, Value args);

    std::shared_ptr<DashboardDependencies> m_dependencies;
    std::shared_ptr<SmartHomeLoop> m_main_loop;
    devices::SettingsAccessor* m_settings_accessor;
};

// The {"success", "message"} reply.
Value dashboard_reply(bool success, const std::string& message);

} // namespace corvanta::ui
