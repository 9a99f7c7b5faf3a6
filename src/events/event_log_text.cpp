#include "events/event.h"

namespace corvanta::events {

std::string to_log_text(const Event& event)
{
    const EventType type = type_of(event);
    std::string text = "type=" + std::string(to_string(type));
    // Typed keys may be passwords: a key press is logged by its kind alone.
    if (type == EventType::KEY_PRESS)
        return text;
    const util::Value mapping = to_json_mapping(event);
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        if (it.key() == "type")
            continue;
        text += ' ';
        text += it.key();
        text += '=';
        text += util::repr(it.value());
    }
    return text;
}

} // namespace corvanta::events
