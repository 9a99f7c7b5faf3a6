/*
 * Edits the settings record through a form driven by two static tables. The first ties each
 * field's name to a maker of its Field, a reader of its starting value and a writer back into the
 * record; the constructor walks it to add the fields, and post_clean walks it again to copy
 * cleaned values into m_instance before the record checks itself. The second table sorts the same
 * names into page sections, which get_fieldsets turns into bound fields and fieldsets_context into
 * template values. save hands out m_instance only after is_valid has driven that cleaning.
 */
#include "web/forms/settings_form.h"

#include <functional>
#include <stdexcept>

#include "data/validation_error.h"
#include "util/message_id.h"

namespace corvanta::web::forms {

namespace {

constexpr const char* INPUT_CLASS = "form-input middle-size";
constexpr const char* CHECKBOX_CLASS = "checkbox-input";

using data::AppSettings;
using Apply = std::function<void(AppSettings&, const FormValue&)>;

// The functions take the record as an argument and keep nothing of a form, so one table serves all
// forms. initial and apply have to mirror each other, or posting an unchanged page would alter the
// record.
struct SettingsField {
    const char* name;
    std::function<std::unique_ptr<Field>(const std::string& label, const std::string& help)> make;
    std::function<FormValue(const AppSettings&)> initial;
    Apply apply;
};

// Copies value and label into strings of their own. The label stays an English message id here,
// since Select::render translates it.
std::vector<Choice> choices(const std::vector<data::Choice>& from)
{
    std::vector<Choice> out;
    for (const auto& choice : from)
        out.push_back({std::string(choice.value), std::string(choice.label)});
    return out;
}

// The trailing true marks the message as translatable, so render_attributes looks it up in the
// form's language, while class and pattern are written untranslated. The message must therefore be
// a message id, not translated text.
HtmlAttributes text_attrs(const char* pattern, const char* message)
{
    return {{"class", INPUT_CLASS}, {"pattern", pattern}, {"data-validation-message", message, true}};
}

// The pointer to member names a field of the record type, not of one object, so the same lambdas
// read and write whichever AppSettings they are given. Passing false for with_class yields a box
// without a class attribute.
SettingsField check_box(const char* name, bool AppSettings::*member, bool with_class = true)
{
    return {name,
        [with_class](const std::string& label, const std::string& help) {
            HtmlAttributes attrs;
            if (with_class)
                attrs.push_back({"class", CHECKBOX_CLASS});
            return std::make_unique<BooleanField>(label, help, false, std::move(attrs));
        },
        [member](const AppSettings& s) { return FormValue(s.*member); },
        [member](AppSettings& s, const FormValue& v) { s.*member = value_bool(v); }};
}

SettingsField text(const char* name, std::string AppSettings::*member,
    std::function<std::unique_ptr<Field>(const std::string&, const std::string&)> make)
{
    return {name, std::move(make), [member](const AppSettings& s) { return FormValue(s.*member); },
        [member](AppSettings& s, const FormValue& v) { s.*member = value_text(v); }};
}

// A sealed credential. The form sees its plain text only when it was opened;
// one that could not be opened shows as empty, and "" assigned back to it is no
// change (data::SealedText), so a failed key read never clears it.
SettingsField secret(const char* name, data::SealedText AppSettings::*member,
    std::function<std::unique_ptr<Field>(const std::string&, const std::string&)> make)
{
    return {name, std::move(make), [member](const AppSettings& s) { return FormValue((s.*member).value()); },
        [member](AppSettings& s, const FormValue& v) { s.*member = value_text(v); }};
}

// The fourteen fields in the form's order.
const std::vector<SettingsField>& settings_fields()
{
    // Built once, on the first call, and shared by all later ones; C++ makes this first
    // initialisation thread-safe. Each form still gets Field objects of its own, because make
    // creates a new one per call. The order here is the order in which fields are added and
    // applied.
    static const std::vector<SettingsField> fields{
        text("language", &AppSettings::language,
            [](const std::string& label, const std::string& help) {
                return std::make_unique<ChoiceField>(label, help, true, choices(data::LANGUAGE_CHOICES),
                    HtmlAttributes{{"class", "form-select middle-size"}});
            }),
        check_box("sync_enabled", &AppSettings::sync_enabled),
        check_box("lan_enabled", &AppSettings::lan_enabled),
        check_box("divoom_enabled", &AppSettings::divoom_enabled),
        check_box("hue_enabled", &AppSettings::hue_enabled),
        {"hue_ip",
            [](const std::string& label, const std::string& help) {
                return std::make_unique<IpAddressField>(label, help, false,
                    std::make_unique<TextInput>(
                        text_attrs(AppSettingsForm::HUE_IP_PATTERN, N_("Please enter a valid IP address"))));
            },
            [](const AppSettings& s) { return FormValue(s.hue_ip.value_or("")); },
            [](AppSettings& s, const FormValue& v) {
                // The record's address is optional while an input has only text. A missing address
                // shows as "", and "" comes back as nullopt, so posting the empty input leaves the
                // record without an address instead of with an empty one.
                const std::string address = value_text(v);
                s.hue_ip = address.empty() ? std::nullopt : std::optional<std::string>(address);
            }},
        secret("hue_api_key", &AppSettings::hue_api_key,
            [](const std::string& label, const std::string& help) {
                return std::make_unique<StoredSecretField>(label, help, AppSettings::HUE_API_KEY_MAX_LENGTH,
                    text_attrs(AppSettingsForm::HUE_API_KEY_PATTERN, N_("Please enter a valid API key")));
            }),
        check_box("sound_enabled", &AppSettings::sound_enabled, false),
        check_box("keycontroller_enabled", &AppSettings::keycontroller_enabled, false),
        check_box("stay_awake", &AppSettings::stay_awake),
        text("app_theme", &AppSettings::app_theme,
            [](const std::string& label, const std::string& help) {
                return std::make_unique<ChoiceField>(label, help, true, choices(data::THEME_CHOICES));
            }),
        check_box("awair_enabled", &AppSettings::awair_enabled),
        secret("awair_api_key", &AppSettings::awair_api_key,
            [](const std::string& label, const std::string& help) {
                return std::make_unique<StoredSecretField>(label, help, AppSettings::AWAIR_API_KEY_MAX_LENGTH,
                    text_attrs(AppSettingsForm::AWAIR_API_KEY_PATTERN, N_("Please enter a valid API token")));
            }),
        check_box("usage_data_enabled", &AppSettings::usage_data_enabled),
    };
    return fields;
}

// Gives "" for a name the record does not list, so a misspelt name shows up as a field without
// help, not as an error.
std::string help_text_of(std::string_view name)
{
    for (const auto& info : AppSettings::fields())
        if (info.name == name)
            return std::string(info.help_text);
    return {};
}

struct SectionLayout {
    const char* title;
    std::vector<std::vector<const char*>> items; // one name, or a group of names
    const char* id;
};

const std::vector<SectionLayout>& sections()
{
    // Each inner brace is one item: {"sync_enabled"}, {"lan_enabled"} are two single fields, while
    // {"hue_enabled", "hue_ip", "hue_api_key"} is one group of three. get_fieldsets looks every
    // name up in the form, so a name used here must also stand in settings_fields(). A field added
    // there but not here is missing from the sections.
    static const std::vector<SectionLayout> layout{
        {N_("Basic Settings"), {{"language"}, {"sound_enabled"}, {"keycontroller_enabled"}, {"stay_awake"}, {"app_theme"}},
            nullptr},
        {N_("Tarnwick mobile app"), {{"sync_enabled"}, {"lan_enabled"}}, "sync-access"},
        {N_("Hue Settings"), {{"hue_enabled", "hue_ip", "hue_api_key"}}, nullptr},
        {N_("Divoom Settings"), {{"divoom_enabled"}}, nullptr},
        {N_("Awair Settings"), {{"awair_enabled"}, {"awair_api_key"}}, nullptr},
        {N_("Privacy"), {{"usage_data_enabled"}}, "privacy"},
    };
    return layout;
}

// Fields inside a group get the key as well, so a template can test is_group on whichever entry it
// holds.
TemplateValue field_context(const BoundField& field)
{
    TemplateValue value = field.to_template();
    value.set("is_group", false);
    return value;
}

} // namespace

AppSettingsForm::AppSettingsForm(
    i18n::Translator translator, std::optional<PostedData> data, std::optional<AppSettings> instance)
    : Form(std::move(translator), std::move(data))
    , m_instance(instance ? std::move(*instance) : AppSettings::load())
{
    // m_instance is already set, as members are initialised before the body runs. The starting
    // values are copied out of it here, so they stay as they were when post_clean changes the
    // record later.
    for (const auto& definition : settings_fields())
        add_field(definition.name,
            definition.make(AppSettings::label(definition.name), help_text_of(definition.name)),
            definition.initial(m_instance));
}

// The loop finishes before the record's check starts, so the check sees the record with all
// cleaned values in place and not a half-updated one.
void AppSettingsForm::post_clean()
{
    for (const auto& definition : settings_fields()) {
        // A field that failed keeps the record's value, as the record's check sees it.
        if (auto found = cleaned_data().find(definition.name); found != cleaned_data().end())
            definition.apply(m_instance, found->second);
    }
    try {
        // The check reports by throwing, with messages grouped by field, and each message goes to
        // the form under its field's name. add_error drops the cleaned value, yet m_instance keeps
        // the refused one, so the record must not be written without asking is_valid.
        m_instance.clean(translator().function());
    } catch (const data::ValidationError& error) {
        for (const auto& [field, messages] : error.errors())
            for (const auto& message : messages)
                add_error(field, message);
    }
}

AppSettings AppSettingsForm::save(bool commit)
{
    // The first call also runs the cleaning that fills m_instance, so it has to come before the
    // record is written or returned. An unbound form is not valid either and throws here.
    if (!is_valid())
        throw std::logic_error("The settings could not be changed because the data didn't validate.");
    // Without commit the caller gets a copy of the changed record and nothing is written.
    if (commit)
        m_instance.save();
    return m_instance;
}

std::vector<Fieldset> AppSettingsForm::get_fieldsets() const
{
    std::vector<Fieldset> result;
    for (const auto& section : sections()) {
        Fieldset fieldset;
        fieldset.title = translator().gettext(section.title);
        fieldset.classes = {"settings-section"};
        if (section.id)
            fieldset.id = section.id;
        for (const auto& item : section.items) {
            // One name becomes a plain BoundField, several become one vector: the Hue section ends
            // up with a single item holding three fields, the sync-access section with two items.
            if (item.size() == 1) {
                fieldset.fields.emplace_back((*this)[item.front()]);
                continue;
            }
            std::vector<BoundField> group;
            for (const char* name : item)
                group.push_back((*this)[name]);
            fieldset.fields.emplace_back(std::move(group));
        }
        result.push_back(std::move(fieldset));
    }
    return result;
}

TemplateValue AppSettingsForm::fieldsets_context() const
{
    TemplateValue::List list;
    for (const auto& fieldset : get_fieldsets()) {
        TemplateValue section = TemplateValue::object();
        section.set("title", fieldset.title);
        // The blank goes before each name but the first, so {"a", "b"} gives "a b" with nothing
        // trailing.
        std::string classes;
        for (const auto& name : fieldset.classes)
            classes += (classes.empty() ? "" : " ") + name;
        section.set("classes", classes);
        // Without an id the key is left out instead of set to an empty text; only sync-access and
        // privacy have one.
        if (fieldset.id)
            section.set("id", *fieldset.id);
        TemplateValue::List fields;
        for (const auto& item : fieldset.fields) {
            // An Item holds one of two types, so once this test fails the std::get below finds its
            // vector and does not throw.
            if (const auto* single = std::get_if<BoundField>(&item)) {
                fields.push_back(field_context(*single));
                continue;
            }
            TemplateValue::List group;
            for (const auto& field : std::get<std::vector<BoundField>>(item))
                group.push_back(field_context(field));
            TemplateValue entry = TemplateValue::object();
            entry.set("is_group", true);
            entry.set("group", TemplateValue(std::move(group)));
            fields.push_back(std::move(entry));
        }
        section.set("fields", TemplateValue(std::move(fields)));
        list.push_back(std::move(section));
    }
    return TemplateValue(std::move(list));
}

} // namespace corvanta::web::forms
