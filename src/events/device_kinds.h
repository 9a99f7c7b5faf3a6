#pragma once
// The device model's three closed vocabularies: the kind of a device (and of the
// two program features switched on beside the devices), the kind of a device
// item, and the connection state of a device. Each member has one fixed
// lower-case text, which is what JSON replies, listings and stored maps carry.
// A member compares equal to its own text.
//
// Plain values and free functions: usable from any thread.
#include <optional>
#include <string_view>

namespace corvanta::events {

// Declaration order is the order listings and the settings accessor use.
enum class DeviceTypes {
    HUE,            // "hue"
    PIXOO,          // "divoom" (the display maker's name)
    VIRTUAL_SCREEN, // "virtual_screen"
    MOBILE_DEVICE,  // "mobile_device"
    AWAIR,          // "awair"
    KEYBOARD,       // "keyboard": the keyboard manager; no device has this kind
    AUDIO_MANAGER,  // "audio_manager": the audio manager; no device has this kind
};

enum class ItemType {
    HUB,    // "hub"
    LIGHT,  // "light"
    SENSOR, // "sensor"
    SWITCH, // "switch"
    BUTTON, // "button"
    PLUG,   // "plug"
    KEY,    // "key": declared, carried by no item class
    SCREEN, // "screen"
    MOBILE, // "mobile"
};

enum class ConnectionState {
    DISCONNECTED, // "disconnected"
    CONNECTING,   // "connecting"
    CONNECTED,    // "connected"
    ERROR,        // "error"
};

inline constexpr DeviceTypes ALL_DEVICE_TYPES[] = {
    DeviceTypes::HUE,      DeviceTypes::PIXOO,    DeviceTypes::VIRTUAL_SCREEN, DeviceTypes::MOBILE_DEVICE,
    DeviceTypes::AWAIR,    DeviceTypes::KEYBOARD, DeviceTypes::AUDIO_MANAGER,
};
inline constexpr ItemType ALL_ITEM_TYPES[] = {
    ItemType::HUB,  ItemType::LIGHT, ItemType::SENSOR, ItemType::SWITCH, ItemType::BUTTON,
    ItemType::PLUG, ItemType::KEY,   ItemType::SCREEN, ItemType::MOBILE,
};
inline constexpr ConnectionState ALL_CONNECTION_STATES[] = {
    ConnectionState::DISCONNECTED, ConnectionState::CONNECTING, ConnectionState::CONNECTED, ConnectionState::ERROR,
};

// The member's text.
std::string_view to_string(DeviceTypes kind);
std::string_view to_string(ItemType kind);
std::string_view to_string(ConnectionState state);

// The member whose text is `text` (exact, lower case); none for any other text.
std::optional<DeviceTypes> device_type_from_string(std::string_view text);
std::optional<ItemType> item_type_from_string(std::string_view text);

// A member equals its own text and no other ("divoom" for PIXOO, not "pixoo").
inline bool operator==(DeviceTypes kind, std::string_view text) { return to_string(kind) == text; }
inline bool operator==(ItemType kind, std::string_view text) { return to_string(kind) == text; }
inline bool operator==(ConnectionState state, std::string_view text) { return to_string(state) == text; }

} // namespace corvanta::events
