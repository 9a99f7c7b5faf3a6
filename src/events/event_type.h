#pragma once
// The kinds of event records. Each member has a lower-case text (its JSON form
// and the discriminator of stored triggers) and compares equal to that text.
// ITEMTYPE_TO_EVENTTYPE tells which event kind a change of a device item
// publishes.
//
// Plain values and free functions: usable from any thread.
#include <optional>
#include <string_view>

#include "events/device_kinds.h"

namespace corvanta::events {

// Declaration order is the order of the kinds everywhere they are listed.
enum class EventType {
    TIME,                   // "time"
    SETTINGS_CHANGED,       // "settings_changed"
    RULE_EXECUTED,          // "rule_executed"
    DEVICES_UPDATED,        // "devices_updated"
    VIRTUAL_SCREEN_UPDATED, // "virtual_screen_updated"
    SENSOR,                 // "sensor"
    LIGHT,                  // "light"
    PLUG,                   // "plug"
    SWITCH,                 // "switch"
    KEY_PRESS,              // "key_press"
    STATE_CHANGED,          // "state_changed"
    ROOM_PROPERTY_CHANGED,  // "room_property_changed"
};

inline constexpr EventType ALL_EVENT_TYPES[] = {
    EventType::TIME,   EventType::SETTINGS_CHANGED, EventType::RULE_EXECUTED, EventType::DEVICES_UPDATED,
    EventType::VIRTUAL_SCREEN_UPDATED, EventType::SENSOR, EventType::LIGHT, EventType::PLUG,
    EventType::SWITCH, EventType::KEY_PRESS, EventType::STATE_CHANGED, EventType::ROOM_PROPERTY_CHANGED,
};

// The member's text ("key_press").
std::string_view to_string(EventType type);

// The member whose text is `text` (exact, lower case); none for any other text.
std::optional<EventType> event_type_from_string(std::string_view text);

inline bool operator==(EventType type, std::string_view text) { return to_string(type) == text; }

// The item kinds whose changes publish events, with the kind each publishes:
// LIGHT, PLUG, SENSOR and SWITCH map to the event kinds of the same names.
struct ItemEventKind {
    ItemType item;
    EventType event;
};
inline constexpr ItemEventKind ITEMTYPE_TO_EVENTTYPE[] = {
    {ItemType::LIGHT, EventType::LIGHT},
    {ItemType::PLUG, EventType::PLUG},
    {ItemType::SENSOR, EventType::SENSOR},
    {ItemType::SWITCH, EventType::SWITCH},
};

// The event kind a change of an item of this kind publishes; none for kinds
// without an event record (hub, button, key, screen, mobile).
std::optional<EventType> event_type_for_item(ItemType kind);

} // namespace corvanta::events
