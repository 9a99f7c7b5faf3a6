/*
 * Holds posted name and value pairs in arrival order and turns form values into text or a yes or
 * no.
 */
#include "web/forms/form_data.h"

namespace corvanta::web::forms {

PostedData::PostedData(std::vector<std::pair<std::string, std::string>> fields)
    : m_fields(std::move(fields))
{
}

void PostedData::add(std::string name, std::string value) { m_fields.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string> PostedData::get(std::string_view name) const
{
    // Searching from the back finds the last value: after a=1 and a=2, get("a") returns "2".
    for (auto it = m_fields.rbegin(); it != m_fields.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

bool PostedData::contains(std::string_view name) const { return get(name).has_value(); }

std::string value_text(const FormValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* state = std::get_if<bool>(&value))
        return *state ? "True" : "False";
    return {};
}

bool value_bool(const FormValue& value)
{
    if (const auto* state = std::get_if<bool>(&value))
        return *state;
    // Text "False" counts as true here, being non-empty; CheckboxInput::value_from_data turns such
    // words into a bool beforehand.
    if (const auto* text = std::get_if<std::string>(&value))
        return !text->empty();
    return false;
}

} // namespace corvanta::web::forms
