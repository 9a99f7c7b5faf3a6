/*
 * Builds the values templates read: a constructor fixes the kind and fills the one field that goes
 * with it. Objects are vectors of members searched from the front.
 */
#include "web/templating/template_value.h"

namespace corvanta::web {

TemplateValue::TemplateValue(bool value)
    : m_kind(Kind::Bool)
    , m_bool(value)
{
}

TemplateValue::TemplateValue(std::string text)
    : m_kind(Kind::Text)
    , m_text(std::move(text))
{
}

// Without this overload a string literal would become a Bool, since pointer to bool beats a
// conversion to std::string. The pointer must not be null.
TemplateValue::TemplateValue(const char* text)
    : TemplateValue(std::string(text))
{
}

TemplateValue::TemplateValue(std::string_view text)
    : TemplateValue(std::string(text))
{
}

TemplateValue::TemplateValue(List items)
    : m_kind(Kind::List)
    , m_items(std::move(items))
{
}

TemplateValue::TemplateValue(Object members)
    : m_kind(Kind::Object)
    , m_members(std::move(members))
{
}

TemplateValue TemplateValue::safe_html(std::string html)
{
    TemplateValue value(std::move(html));
    value.m_kind = Kind::SafeHtml;
    return value;
}

TemplateValue& TemplateValue::set(std::string key, TemplateValue value)
{
    // Whatever the value was before, it is an object from here on.
    m_kind = Kind::Object;
    for (auto& member : m_members)
        if (member.key == key) {
            member.value = std::move(value);
            return *this;
        }
    m_members.push_back({std::move(key), std::move(value)});
    return *this;
}

const TemplateValue* TemplateValue::find(std::string_view key) const
{
    for (const auto& member : m_members)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

} // namespace corvanta::web
