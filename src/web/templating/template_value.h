#pragma once
// The values a page template sees: text, which is always HTML-escaped when
// shown; markup that this program made itself (form inputs, error lists),
// shown as it is; booleans, lists and objects for sections. Names typed by
// users or read from packs are text, never markup.
// A plain value: build it, hand it to the engine, any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::web {

class TemplateValue {
public:
    enum class Kind { Empty, Bool, Text, SafeHtml, List, Object };
    struct Member;
    using List = std::vector<TemplateValue>;
    using Object = std::vector<Member>;

    TemplateValue() = default;
    TemplateValue(bool value);
    TemplateValue(std::string text);
    TemplateValue(const char* text);
    TemplateValue(std::string_view text);
    TemplateValue(List items);
    TemplateValue(Object members);

    // Markup shown unescaped; only for HTML this program built from escaped parts.
    static TemplateValue safe_html(std::string html);
    static TemplateValue object() { return TemplateValue(Object{}); }

    Kind kind() const { return m_kind; }
    bool as_bool() const { return m_bool; }
    const std::string& text() const { return m_text; } // Text and SafeHtml
    const List& items() const { return m_items; }
    const Object& members() const { return m_members; }

    // Object members: set replaces a member of the same key, else appends.
    TemplateValue& set(std::string key, TemplateValue value);
    const TemplateValue* find(std::string_view key) const;

private:
    Kind m_kind = Kind::Empty;
    bool m_bool = false;
    std::string m_text;
    List m_items;
    Object m_members;
};

struct TemplateValue::Member {
    std::string key;
    TemplateValue value;
};

} // namespace corvanta::web
