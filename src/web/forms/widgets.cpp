/*
 * Renders form inputs as HTML text and reads their raw values back from posted data. Rendering
 * lays the caller's extra attributes over a copy of the widget's own with merged, and
 * render_attributes then translates and escapes them. Text-like inputs share Input::render_input,
 * which writes a value only when given one; the password and secret inputs pass none. Check boxes
 * and selects build their own markup and show their state with checked or selected.
 */
#include "web/forms/widgets.h"

#include <algorithm>

#include "util/message_id.h"
#include "util/unicode.h"
#include "web/templating/escape.h"

namespace corvanta::web::forms {

namespace {

constexpr const char* STORED_PLACEHOLDER = N_("Stored (leave empty to keep)");
constexpr const char* CLEAR_LABEL = N_("Clear");

std::string lowered(std::string_view text) { return util::to_lower(text); }

} // namespace

// A replaced attribute keeps its place in the list: setting class to "b" on class="a" id="x" gives
// class="b" id="x". Names are compared exactly, case included.
void set_attribute(HtmlAttributes& attrs, HtmlAttribute attribute)
{
    for (auto& existing : attrs)
        if (existing.name == attribute.name) {
            existing = std::move(attribute);
            return;
        }
    attrs.push_back(std::move(attribute));
}

std::string render_attributes(const HtmlAttributes& attrs, const i18n::Translator& translator)
{
    std::string out;
    for (const auto& attribute : attrs) {
        out += ' ' + html_escape(attribute.name);
        if (attribute.value) {
            // Translation comes before escaping, so that markup characters in a translated text
            // are escaped too.
            const std::string value = attribute.translatable ? translator.gettext(*attribute.value) : *attribute.value;
            out += "=\"" + html_escape(value) + '"';
        }
    }
    return out;
}

Widget::Widget(HtmlAttributes attrs)
    : m_attrs(std::move(attrs))
{
}

Widget::~Widget() = default;

std::optional<std::string> Widget::attribute(std::string_view name, const i18n::Translator& translator) const
{
    for (const auto& attribute : m_attrs)
        if (attribute.name == name) {
            // A bare attribute gives "", which lets callers tell it from a missing one, reported
            // as nullopt.
            if (!attribute.value)
                return std::string();
            return attribute.translatable ? translator.gettext(*attribute.value) : *attribute.value;
        }
    return std::nullopt;
}

FormValue Widget::value_from_data(const PostedData& data, const std::string& name) const
{
    if (auto value = data.get(name))
        return *value;
    return std::monostate{};
}

HtmlAttributes Widget::merged(const HtmlAttributes& extra) const
{
    HtmlAttributes all = m_attrs;
    for (const auto& attribute : extra)
        set_attribute(all, attribute);
    return all;
}

Input::Input(std::string type, HtmlAttributes attrs)
    : Widget(std::move(attrs))
    , m_type(std::move(type))
{
}

std::string Input::render(
    const std::string& name, const FormValue& value, const HtmlAttributes& extra, const i18n::Translator& translator) const
{
    std::string text = value_text(value);
    // Nothing and "" both leave the value attribute out, but a bool false would be written as
    // "False".
    return render_input(name, text.empty() ? std::nullopt : std::optional<std::string>(text), extra, translator);
}

std::string Input::render_input(const std::string& name, const std::optional<std::string>& value,
    const HtmlAttributes& extra, const i18n::Translator& translator) const
{
    std::string html = "<input type=\"" + html_escape(m_type) + "\" name=\"" + html_escape(name) + '"';
    if (value)
        html += " value=\"" + html_escape(*value) + '"';
    // Type, name and value are written outside the merged list, so an attribute with one of these
    // names would appear twice in the tag.
    return html + render_attributes(merged(extra), translator) + '>';
}

TextInput::TextInput(HtmlAttributes attrs)
    : Input("text", std::move(attrs))
{
}

PasswordInput::PasswordInput(HtmlAttributes attrs)
    : Input("password", std::move(attrs))
{
}

std::string PasswordInput::render(
    const std::string& name, const FormValue&, const HtmlAttributes& extra, const i18n::Translator& translator) const
{
    return render_input(name, std::nullopt, extra, translator);
}

StoredSecretInput::StoredSecretInput(HtmlAttributes attrs)
    : PasswordInput(std::move(attrs))
{
}

std::string StoredSecretInput::render_secret(
    const std::string& name, const State& state, const HtmlAttributes& extra, const i18n::Translator& translator) const
{
    HtmlAttributes input_extra;
    // The placeholder goes in first so that one passed in extra replaces it; render_input then
    // lays the result over the widget's own attributes, where it wins over a placeholder set
    // there.
    if (state.stored)
        input_extra.push_back({"placeholder", STORED_PLACEHOLDER, true});
    for (const auto& attribute : extra)
        set_attribute(input_extra, attribute);
    std::string html = render_input(name, std::nullopt, input_extra, translator);
    // A requested clear shows the box even with nothing stored, so the user's tick is not lost.
    // For hue_api_key the box is named hue_api_key-clear and has the id hue_api_key-clear_id,
    // which its label points to.
    if (state.stored || state.clear_requested) {
        const std::string box_id = html_escape(clear_id(name));
        html += "\n<input type=\"checkbox\" name=\"" + html_escape(clear_name(name)) + "\" id=\"" + box_id + '"'
            + (state.clear_requested ? " checked" : "") + ">\n<label for=\"" + box_id + "\">"
            + html_escape(translator.gettext(CLEAR_LABEL)) + "</label>";
    }
    return html;
}

bool StoredSecretInput::clear_requested(const PostedData& data, const std::string& name)
{
    const auto value = data.get(clear_name(name));
    // Browsers post "on" for a ticked box without a value attribute, which counts as a request;
    // "", "false" and "False" do not.
    return value && !value->empty() && lowered(*value) != "false";
}

CheckboxInput::CheckboxInput(HtmlAttributes attrs)
    : Widget(std::move(attrs))
{
}

std::string CheckboxInput::render(
    const std::string& name, const FormValue& value, const HtmlAttributes& extra, const i18n::Translator& translator) const
{
    HtmlAttributes all = merged(extra);
    // Added after merging, so the bare checked attribute replaces one of that name from either
    // list.
    if (value_bool(value))
        set_attribute(all, {"checked", std::nullopt});
    return "<input type=\"checkbox\" name=\"" + html_escape(name) + '"' + render_attributes(all, translator) + '>';
}

FormValue CheckboxInput::value_from_data(const PostedData& data, const std::string& name) const
{
    const auto value = data.get(name);
    // Browsers leave an unticked box out of the post, so a missing name means false here, not "no
    // value" as in the base class.
    if (!value)
        return false;
    const std::string text = lowered(*value);
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    // Text other than true or false in whatever case lands here: "on" and even "0" give true, ""
    // gives false.
    return !value->empty();
}

Select::Select(std::vector<Choice> choices, HtmlAttributes attrs)
    : Widget(std::move(attrs))
    , m_choices(std::move(choices))
{
}

std::string Select::render(
    const std::string& name, const FormValue& value, const HtmlAttributes& extra, const i18n::Translator& translator) const
{
    // Compares as text, so a missing value selects a choice whose value is "". When nothing
    // matches, no option is marked and a browser shows its default, usually the first.
    const std::string selected = value_text(value);
    std::string html = "<select name=\"" + html_escape(name) + '"' + render_attributes(merged(extra), translator) + ">\n";
    for (const auto& choice : m_choices) {
        html += "  <option value=\"" + html_escape(choice.value) + '"' + (choice.value == selected ? " selected" : "")
            + '>' + html_escape(translator.gettext(choice.label)) + "</option>\n";
    }
    return html + "</select>";
}

// The emptiness test must come first, as front() on an empty vector is undefined. Choices "", "de"
// give true; "en", "de" give false.
bool Select::use_required_attribute() const { return !m_choices.empty() && m_choices.front().value.empty(); }

} // namespace corvanta::web::forms
