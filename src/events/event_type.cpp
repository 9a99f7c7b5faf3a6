/*
 * Maps event kinds to texts and back, and item kinds to event kinds, by scanning small tables; the
 * text lookup reuses to_string(), so a new kind is found only with both a case in the switch and
 * an entry in ALL_EVENT_TYPES.
 */
#include "events/event_type.h"

namespace corvanta::events {

std::string_view to_string(EventType type)
{
    switch (type) {
    case EventType::TIME: return "time";
    case EventType::SETTINGS_CHANGED: return "settings_changed";
    case EventType::RULE_EXECUTED: return "rule_executed";
    case EventType::DEVICES_UPDATED: return "devices_updated";
    case EventType::VIRTUAL_SCREEN_UPDATED: return "virtual_screen_updated";
    case EventType::SENSOR: return "sensor";
    case EventType::LIGHT: return "light";
    case EventType::PLUG: return "plug";
    case EventType::SWITCH: return "switch";
    case EventType::KEY_PRESS: return "key_press";
    case EventType::STATE_CHANGED: return "state_changed";
    case EventType::ROOM_PROPERTY_CHANGED: return "room_property_changed";
    }
    // Reached only for a value outside the enumerators; the empty text it gives matches no kind in
    // event_type_from_string().
    return {};
}

std::optional<EventType> event_type_from_string(std::string_view text)
{
    for (EventType type : ALL_EVENT_TYPES) {
        if (to_string(type) == text)
            return type;
    }
    return std::nullopt;
}

std::optional<EventType> event_type_for_item(ItemType kind)
{
    for (const ItemEventKind& entry : ITEMTYPE_TO_EVENTTYPE) {
        if (entry.item == kind)
            return entry.event;
    }
    return std::nullopt;
}

} // namespace corvanta::events
