#pragma once
// One press of a switch button, as the switch reported it. Immutable: its
// fields are read through getters; a new press replaces a record as a whole.
// Two presses are equal when their press type and button id are equal; the
// press time is not compared.
//
// Plain value: usable from any thread.
#include <optional>
#include <string>

#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::events {

class ButtonPress {
public:
    ButtonPress() = default;
    ButtonPress(std::optional<std::string> press_type, std::optional<std::string> button_id,
        std::optional<util::Timestamp> updated = std::nullopt)
        : m_press_type(std::move(press_type))
        , m_button_id(std::move(button_id))
        , m_updated(updated)
    {
    }

    // Builds a press from a mapping with "press_type", "button_id" and
    // "updated" (ISO 8601 text); other keys are dropped. Throws ValidationError.
    static ButtonPress from_json(const util::Value& mapping);

    // The kind of press ("initial_press", "short_release", "long_release", "long_press").
    const std::optional<std::string>& press_type() const { return m_press_type; }
    // The id of the pressed button.
    const std::optional<std::string>& button_id() const { return m_button_id; }
    // When the press was reported.
    const std::optional<util::Timestamp>& updated() const { return m_updated; }

    // {"press_type", "button_id", "updated"} in that order, the time as ISO 8601
    // text; with `exclude_none` the keys holding none are left out.
    util::Value to_json(bool exclude_none = false) const;

    friend bool operator==(const ButtonPress& a, const ButtonPress& b)
    {
        return a.m_press_type == b.m_press_type && a.m_button_id == b.m_button_id;
    }

private:
    std::optional<std::string> m_press_type;
    std::optional<std::string> m_button_id;
    std::optional<util::Timestamp> m_updated;
};

} // namespace corvanta::events
