/*
 * Translates device kinds, item kinds and connection states into their text, and the first two
 * back again. The reverse direction searches the list of kinds by comparing to_string() results,
 * so each spelling stands in one place only.
 */
#include "events/device_kinds.h"

namespace corvanta::events {

std::string_view to_string(DeviceTypes kind)
{
    switch (kind) {
    case DeviceTypes::HUE: return "hue";
    // The text differs from the enumerator here: "divoom" reads back as PIXOO, while "pixoo" finds
    // nothing.
    case DeviceTypes::PIXOO: return "divoom";
    case DeviceTypes::VIRTUAL_SCREEN: return "virtual_screen";
    case DeviceTypes::MOBILE_DEVICE: return "mobile_device";
    case DeviceTypes::AWAIR: return "awair";
    case DeviceTypes::KEYBOARD: return "keyboard";
    case DeviceTypes::AUDIO_MANAGER: return "audio_manager";
    }
    // Reached only by a value that matches no case, such as a number cast to the enum; the answer
    // is then an empty text.
    return {};
}

std::string_view to_string(ItemType kind)
{
    switch (kind) {
    case ItemType::HUB: return "hub";
    case ItemType::LIGHT: return "light";
    case ItemType::SENSOR: return "sensor";
    case ItemType::SWITCH: return "switch";
    case ItemType::BUTTON: return "button";
    case ItemType::PLUG: return "plug";
    case ItemType::KEY: return "key";
    case ItemType::SCREEN: return "screen";
    case ItemType::MOBILE: return "mobile";
    }
    return {};
}

std::string_view to_string(ConnectionState state)
{
    switch (state) {
    case ConnectionState::DISCONNECTED: return "disconnected";
    case ConnectionState::CONNECTING: return "connecting";
    case ConnectionState::CONNECTED: return "connected";
    case ConnectionState::ERROR: return "error";
    }
    return {};
}

std::optional<DeviceTypes> device_type_from_string(std::string_view text)
{
    // A kind is found only if it is in this list and has a case above. The comparison is exact, so
    // "Hue" answers none.
    for (DeviceTypes kind : ALL_DEVICE_TYPES) {
        if (to_string(kind) == text)
            return kind;
    }
    return std::nullopt;
}

std::optional<ItemType> item_type_from_string(std::string_view text)
{
    for (ItemType kind : ALL_ITEM_TYPES) {
        if (to_string(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace corvanta::events
