#pragma once
// The HTML inputs of forms. A widget renders one field's input from its name,
// its value and attributes, and reads that field's raw value back from posted
// data. Every value and attribute is HTML-escaped when rendered; texts marked
// translatable are translated at render time. Widgets are immutable once the
// form is built: any thread may render them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/forms/form_data.h"
#include "web/i18n/translator.h"

namespace corvanta::web::forms {

struct HtmlAttribute {
    std::string name;
    std::optional<std::string> value; // nullopt: a boolean attribute, written bare
    bool translatable = false;        // value is an English message id
};
using HtmlAttributes = std::vector<HtmlAttribute>;

// Sets (replacing) or appends an attribute.
void set_attribute(HtmlAttributes& attrs, HtmlAttribute attribute);
// ` name="value"` for each attribute, in order.
std::string render_attributes(const HtmlAttributes& attrs, const i18n::Translator& translator);

struct Choice {
    std::string value;
    std::string label; // English message id
};

class Widget {
public:
    explicit Widget(HtmlAttributes attrs = {});
    virtual ~Widget();

    // The widget's own attributes, in render order.
    const HtmlAttributes& attrs() const { return m_attrs; }
    HtmlAttributes& attrs() { return m_attrs; }
    // The attribute's value, translated when it is a message (nullopt when missing).
    std::optional<std::string> attribute(std::string_view name, const i18n::Translator& translator) const;

    // `extra` follows the widget's own attributes (the form adds "id").
    virtual std::string render(const std::string& name, const FormValue& value, const HtmlAttributes& extra,
        const i18n::Translator& translator) const = 0;
    // The field's raw value in posted data: nothing when missing.
    virtual FormValue value_from_data(const PostedData& data, const std::string& name) const;
    // Whether a required field's input may carry the "required" attribute.
    virtual bool use_required_attribute() const { return true; }

protected:
    HtmlAttributes merged(const HtmlAttributes& extra) const;

private:
    HtmlAttributes m_attrs;
};

// <input type="..." name="..." value="...">; no value when the value is empty.
class Input : public Widget {
public:
    Input(std::string type, HtmlAttributes attrs);
    std::string render(const std::string& name, const FormValue& value, const HtmlAttributes& extra,
        const i18n::Translator& translator) const override;

protected:
    std::string render_input(const std::string& name, const std::optional<std::string>& value,
        const HtmlAttributes& extra, const i18n::Translator& translator) const;

private:
    std::string m_type;
};

class TextInput : public Input {
public:
    explicit TextInput(HtmlAttributes attrs = {});
};

// A masked input that never writes a value into the page.
class PasswordInput : public Input {
public:
    explicit PasswordInput(HtmlAttributes attrs = {});
    std::string render(const std::string& name, const FormValue& value, const HtmlAttributes& extra,
        const i18n::Translator& translator) const override;
};

// A masked input for a stored secret. The secret itself never reaches the page:
// the input is empty; while a secret is stored it carries the placeholder
// "Stored (leave empty to keep)" and is followed by a "Clear" check box named
// <name>-clear that asks to remove the stored secret.
class StoredSecretInput : public PasswordInput {
public:
    explicit StoredSecretInput(HtmlAttributes attrs = {});

    // Set by the form: whether a secret is stored, and whether the posted data
    // asked to clear it (the check box stays ticked when the form is shown again).
    struct State {
        bool stored = false;
        bool clear_requested = false;
    };
    std::string render_secret(const std::string& name, const State& state, const HtmlAttributes& extra,
        const i18n::Translator& translator) const;

    static std::string clear_name(const std::string& name) { return name + "-clear"; }
    static std::string clear_id(const std::string& name) { return name + "-clear_id"; }
    // Whether the posted data ticks the clear box.
    static bool clear_requested(const PostedData& data, const std::string& name);
};

// A check box: ticked for a true value. A box missing from posted data is
// false; "false" and "" are false, "true" and every other text true.
class CheckboxInput : public Widget {
public:
    explicit CheckboxInput(HtmlAttributes attrs = {});
    std::string render(const std::string& name, const FormValue& value, const HtmlAttributes& extra,
        const i18n::Translator& translator) const override;
    FormValue value_from_data(const PostedData& data, const std::string& name) const override;
    bool use_required_attribute() const override { return false; }
};

// A drop-down list of choices; the option whose value equals the field's value
// is selected.
class Select : public Widget {
public:
    Select(std::vector<Choice> choices, HtmlAttributes attrs = {});
    std::string render(const std::string& name, const FormValue& value, const HtmlAttributes& extra,
        const i18n::Translator& translator) const override;
    // A required list whose first choice is not empty cannot be left unchosen.
    bool use_required_attribute() const override;

    const std::vector<Choice>& choices() const { return m_choices; }

private:
    std::vector<Choice> m_choices;
};

} // namespace corvanta::web::forms
