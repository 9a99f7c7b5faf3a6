/*
 * Converts a button press from and to JSON; a failed conversion throws and yields no partly filled
 * press.
 */
#include "events/button_press.h"

#include "events/field_reader.h"

namespace corvanta::events {

ButtonPress ButtonPress::from_json(const util::Value& mapping)
{
    std::vector<FieldError> errors;
    ButtonPress press;
    if (!detail::convert(mapping, press, "", errors))
        throw ValidationError("ButtonPress", std::move(errors));
    return press;
}

util::Value ButtonPress::to_json(bool exclude_none) const
{
    util::Value object = util::Value::object();
    // An empty field becomes null or vanishes: a press with only a press type gives three keys, or
    // one with exclude_none.
    auto put = [&](const char* key, const std::optional<std::string>& text) {
        if (text)
            object[key] = *text;
        else if (!exclude_none)
            object[key] = nullptr;
    };
    put("press_type", m_press_type);
    put("button_id", m_button_id);
    put("updated", m_updated ? std::optional<std::string>(m_updated->isoformat()) : std::nullopt);
    return object;
}

} // namespace corvanta::events
