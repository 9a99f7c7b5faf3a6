#pragma once
// Form fields: what a field accepts, how its posted text becomes its value, and
// the messages it reports. Messages are English ids translated with the form's
// translator when the form is cleaned. Immutable once the form is built.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/forms/form_data.h"
#include "web/forms/widgets.h"
#include "web/i18n/translator.h"

namespace corvanta::web::forms {

// What a field cleans: its raw value from the posted data, with the value it
// started from (the record's) and the posted data itself.
struct CleanInput {
    const std::string& name;
    const FormValue& raw;
    const FormValue& initial;
    const PostedData& data;
};

using ErrorList = std::vector<std::string>;

class Field {
public:
    Field(std::string label, std::string help_text, bool required, std::unique_ptr<Widget> widget);
    virtual ~Field();

    const std::string& label() const { return m_label; }         // English message id
    const std::string& help_text() const { return m_help_text; } // English message id, "" when none
    bool required() const { return m_required; }
    const Widget& widget() const { return *m_widget; }
    Widget& widget() { return *m_widget; }

    // The field's value from its raw value; problems are added to `errors`
    // (translated) and the returned value is then meaningless.
    virtual FormValue clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const = 0;

private:
    std::string m_label;
    std::string m_help_text;
    bool m_required;
    std::unique_ptr<Widget> m_widget;
};

// Text: surrounding white space removed, then required and length checks.
// The length limit also becomes the input's maxlength attribute.
class CharField : public Field {
public:
    CharField(std::string label, std::string help_text, bool required, std::optional<std::size_t> max_length,
        std::unique_ptr<Widget> widget);
    FormValue clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const override;

protected:
    // The stripped text; required and length checks done.
    std::string clean_text(const FormValue& raw, const i18n::Translator& translator, ErrorList& errors) const;

private:
    std::optional<std::size_t> m_max_length;
};

// One value out of a list of choices.
class ChoiceField : public Field {
public:
    ChoiceField(std::string label, std::string help_text, bool required, std::vector<Choice> choices,
        HtmlAttributes attrs = {});
    FormValue clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const override;

private:
    std::vector<Choice> m_choices;
};

// A check box: its state, never an error unless it is required and unticked.
class BooleanField : public Field {
public:
    BooleanField(std::string label, std::string help_text, bool required, HtmlAttributes attrs = {});
    FormValue clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const override;
};

// An IPv4 or IPv6 address, at most 39 characters; IPv6 comes back in its
// compressed form. Empty stays "" (the record stores no address).
class IpAddressField : public CharField {
public:
    static constexpr std::size_t MAX_LENGTH = 39; // the longest IPv6 text
    IpAddressField(std::string label, std::string help_text, bool required, std::unique_ptr<Widget> widget);
    FormValue clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const override;
};

// A stored secret (StoredSecretInput). Typed text replaces the stored value;
// an empty input keeps it; the ticked clear box, with nothing typed, removes it.
class StoredSecretField : public CharField {
public:
    StoredSecretField(std::string label, std::string help_text, std::size_t max_length, HtmlAttributes attrs);
    FormValue clean(const CleanInput& input, const i18n::Translator& translator, ErrorList& errors) const override;
};

} // namespace corvanta::web::forms
