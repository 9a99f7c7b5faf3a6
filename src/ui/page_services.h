#pragma once
// The services behind the page API, one interface per group of page methods.
// The page API hands each call to the group's service with the page's
// arguments by position, defaults filled in, as decoded JSON values; the
// service checks their shape and answers the reply mapping (or list, or null
// for "nothing"). A service that throws fails the page's call with the error's
// message; expected failures are replies, never errors.
//
// Threads: page calls arrive on worker threads of the window host, several at
// a time; each service does its own locking.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window_host.h"
#include "util/byte_stream.h"
#include "util/value.h"

namespace corvanta::core {
class Clock;
}

namespace corvanta::devices {
class Device;
class DeviceManager;
}

namespace corvanta::events {
class EventBus;
}

namespace corvanta::keyboard {
class KeyboardManager;
}

namespace corvanta::rooms {
class RoomService;
}

namespace corvanta::rules {
class RulesManager;
}

namespace corvanta::states {
class StateManager;
}

namespace corvanta::ui {

class DashboardService;
using util::Value;

class ViewerWindows;

class DashboardCalls {
public:
    virtual ~DashboardCalls() = default;
    virtual Value toggle_smart_home() = 0;
    virtual Value toggle_keyboard() = 0;
    virtual Value toggle_audio() = 0;
    virtual Value toggle_item(const Value& device_id, const Value& item_id) = 0;
    virtual Value set_light_color(const Value& device_id, const Value& item_id, const Value& color) = 0;
    virtual Value set_light_color_temperature(const Value& device_id, const Value& item_id, const Value& mirek) = 0;
    virtual Value set_item_brightness(const Value& device_id, const Value& item_id, const Value& brightness) = 0;
    virtual Value set_item_display_mode(const Value& device_id, const Value& item_id, const Value& mode) = 0;
    virtual Value get_system_status() = 0;
    virtual Value get_all_items_info() = 0;
    virtual Value get_available_devices() = 0;
    virtual Value get_colors_grouped() = 0;
};

class RuleEditorCalls {
public:
    virtual ~RuleEditorCalls() = default;
    virtual Value key_recording(const Value& timeout) = 0;
    virtual Value get_trigger_devices() = 0;
    virtual Value get_action_devices() = 0;
    virtual Value get_trigger_items(const Value& device_id) = 0;
    virtual Value get_action_items(const Value& device_id) = 0;
    virtual Value get_item_triggers(const Value& device_id, const Value& item_id) = 0;
    virtual Value get_item_commands(const Value& device_id, const Value& item_id) = 0;
    virtual Value save_rule(const Value& rule_data) = 0;
    virtual Value delete_rule(const Value& rule_id) = 0;
    virtual Value copy_rule(const Value& rule_id) = 0;
    virtual Value toggle_rule(const Value& rule_id, const Value& enable) = 0;
    virtual Value export_rules_pack() = 0;
    virtual Value test_rule_actions(const Value& rule_id) = 0;
    virtual Value run_update(const Value& installer_url, const Value& filename) = 0;
};

class StateCalls {
public:
    virtual ~StateCalls() = default;
    virtual Value list_states() = 0;
    virtual Value create_state(const Value& name, const Value& state_type, const Value& default_value,
        const Value& group, const Value& min_value, const Value& max_value) = 0;
    virtual Value rename_state(const Value& state_id, const Value& name) = 0;
    virtual Value update_state_default(const Value& state_id, const Value& default_value) = 0;
    virtual Value set_state_bounds(const Value& state_id, const Value& min_value, const Value& max_value) = 0;
    virtual Value set_state_group(const Value& state_id, const Value& group) = 0;
    virtual Value reset_state(const Value& state_id) = 0;
    virtual Value set_state_value(const Value& state_id, const Value& value) = 0;
    virtual Value increment_state(const Value& state_id, const Value& amount) = 0;
    virtual Value delete_state(const Value& state_id) = 0;
};

class RoomCalls {
public:
    virtual ~RoomCalls() = default;
    virtual Value list_rooms(const Value& include_options) = 0;
    virtual Value list_rooms_for_rules() = 0;
    virtual Value create_room(const Value& name) = 0;
    virtual Value reorder_rooms(const Value& ordered_ids) = 0;
    virtual Value set_room_dashboard_properties(const Value& room_id, const Value& properties) = 0;
    virtual Value set_room_property_source(const Value& room_id, const Value& prop, const Value& source) = 0;
    virtual Value delete_room(const Value& room_id) = 0;
    virtual Value set_room_occupancy_timeout(const Value& room_id, const Value& minutes) = 0;
    virtual Value assign_item_to_room(const Value& device_id, const Value& item_id, const Value& room_id) = 0;
    virtual Value reorder_room_items(const Value& room_id, const Value& ordered_items) = 0;
};

class VirtualScreenCalls {
public:
    virtual ~VirtualScreenCalls() = default;
    virtual Value list_virtual_screens() = 0;
    virtual Value get_virtual_screen_state(const Value& screen_id) = 0;
    virtual Value create_virtual_screen(const Value& name) = 0;
    virtual Value rename_virtual_screen(const Value& screen_id, const Value& name) = 0;
    // `force` cannot be given from page script; pages always delete unforced.
    virtual Value delete_virtual_screen(const Value& screen_id, bool force) = 0;
    virtual Value exit_virtual_screen_fullscreen(const Value& screen_id) = 0;
    virtual Value set_virtual_screen_power(const Value& screen_id, const Value& on) = 0;
    virtual Value open_virtual_screen_viewer(const Value& screen_id) = 0;
};

class PhoneCalls {
public:
    virtual ~PhoneCalls() = default;
    virtual Value list_mobile_devices() = 0;
    virtual Value rename_mobile_device(const Value& device_id, const Value& name) = 0;
    virtual Value delete_mobile_device(const Value& device_id) = 0;
    virtual Value get_hub_pairing_code() = 0;
    virtual Value notify_hub_pairing_redeemed() = 0;
};

// The services of one page API object. A group left empty fails its page
// calls with "<group> service is not available".
struct PageServices {
    std::shared_ptr<DashboardCalls> dashboard;
    std::shared_ptr<RuleEditorCalls> rule_editor;
    std::shared_ptr<StateCalls> states;
    std::shared_ptr<RoomCalls> rooms;
    std::shared_ptr<VirtualScreenCalls> virtual_screens;
    std::shared_ptr<PhoneCalls> phones;
    // The page API's screen viewers and script publishing, shared with the
    // virtual-screen and phone groups; the page API tells it of its host,
    // forwarder and window news.
    std::shared_ptr<ViewerWindows> viewers;
};

// The dashboard group served by the dashboard service: each call goes to the
// service's operation of the same name (ids as text) and its reply comes back
// unchanged; an error of the service fails the page's call.
std::shared_ptr<DashboardCalls> dashboard_calls(std::shared_ptr<DashboardService> service);

// The room group served by the room service: each call goes unchanged to the
// service's operation of the same name and its reply comes back unchanged.
std::shared_ptr<RoomCalls> room_calls(std::shared_ptr<rooms::RoomService> service);

// The states group served by the state manager: arguments checked and
// converted, refusals answered as the codes "state_name_required",
// "state_name_exists", "state_readonly", "state_bounds_invalid" and
// "state_not_found"; other failures are logged and answered with their text.
std::shared_ptr<StateCalls> state_calls(std::shared_ptr<states::StateManager> manager);

// ---- rule editor group ------------------------------------------------------

// Where the page API object's dialogs open: its host and its main window.
struct DialogParent {
    std::shared_ptr<platform::WindowHost> host;
    platform::WindowId window = 0;
};

// What the rule editor group works with. The device manager, the keyboard
// manager and the bus must outlive the group. The functions are called on the
// page's worker threads, several at once.
struct RuleEditorParts {
    devices::DeviceManager& device_manager;
    keyboard::KeyboardManager& keyboard_manager;
    events::EventBus& event_bus;
    // The running rules manager: null before start-up and after shut-down.
    std::function<std::shared_ptr<rules::RulesManager>()> rules_manager;
    // The main window of the page API object; nothing until it is remembered.
    std::function<std::optional<DialogParent>()> main_window;
    // Writes the complete sealed rules-pack file of all rules to the sink, a
    // slice at a time; failures throw.
    std::function<void(const util::ByteSink&)> write_pack;
    // Fetches and starts an update installer: its reply mapping.
    std::function<Value(const std::string& installer_url, const std::string& filename)> run_app_update;
    // Null: the system clock.
    const core::Clock* clock = nullptr;
    // Runs a script in the open pages (the event forwarder's); empty: test
    // runs tell the pages nothing beyond the rule-executed event.
    std::function<void(const std::string& script)> publish_to_pages;
};

// The rule editor group: look-ups answered by the device manager, rules saved
// to the database and the rules manager together, the rules manager kept in
// step with the rules list, key recording on the bus (one recording at a time
// per group), the rules-pack export through the main window's save dialog
// (the file replaced whole or not at all) and the update start.
std::shared_ptr<RuleEditorCalls> rule_editor_calls(RuleEditorParts parts);

// ---- virtual-screen and phone groups ------------------------------------------

// The registered device under an id, or null.
using DeviceLookup = std::function<std::shared_ptr<devices::Device>(const std::string& device_id)>;

// The virtual-screen group: the stored screens, the live state of their items
// in the device "virtual_screen" (found through `devices`; another kind under
// that id counts as none) and their viewer windows. Refusals are answered with
// "error" and, where the pages tell them apart, the codes "name_exists",
// "not_found" and "in_use"; an id that is not UUID text fails the call.
std::shared_ptr<VirtualScreenCalls> virtual_screen_calls(DeviceLookup devices, std::shared_ptr<ViewerWindows> viewers);

// What the pairing code takes from the LAN access. A part left empty fails
// get_hub_pairing_code with "LAN pairing is not available".
struct PairingServices {
    // The active one-time code (six digits), minted when none is.
    std::function<std::string()> create_pairing_code;
    // Adds the inbound firewall rule for the LAN port when it can; the
    // mapping it answers is not used.
    std::function<Value()> ensure_lan_firewall_rule;
    // {"ok": bool, ...}; a status without "ok" counts as ok.
    std::function<Value()> lan_firewall_status;
    // The QR code (level M) of a text: rows of 1 (dark) and 0 (light)
    // without a quiet zone.
    std::function<Value(const std::string& text)> encode_qr_matrix_rows;
    // The hub's LAN address ("127.0.0.1" without a usable network).
    std::function<std::string()> local_lan_host;
    int lan_port = 8525;
};

// The paired-phones group: the stored phones with the connection state of
// their items in the device "mobile_device" (found through `devices`), and
// the pairing QR code. No reply holds a phone's token or the pairing code as
// text. Refusals are answered with "error" and the codes "not_found" and
// "name_exists"; an id that is not UUID text fails the call. The redeem
// notice reaches the pages through `viewers`.
std::shared_ptr<PhoneCalls> phone_calls(
    DeviceLookup devices, std::shared_ptr<ViewerWindows> viewers, PairingServices pairing);

} // namespace corvanta::ui
