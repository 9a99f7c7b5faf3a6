/*
 * Holds a form's fields, starting values and posted data, cleans them, and offers each field as a
 * BoundField for rendering. Cleaning is lazy: is_valid asks errors(), whose first call runs
 * full_clean, and that fills m_cleaned and m_errors before post_clean. BoundField reads messages
 * through errors_of, which does not start cleaning, so is_valid or errors() must run before a page
 * can show them.
 */
#include "web/forms/form.h"

#include <stdexcept>

#include "web/templating/escape.h"

namespace corvanta::web::forms {

namespace {

// Shared empty objects let errors_of and initial return references even when nothing is found.
const ErrorList NO_ERRORS;
const FormValue NO_VALUE;

} // namespace

// Stores addresses only, so the form with its name and field must outlive this object.
BoundField::BoundField(const Form& form, const std::string& name, const Field& field)
    : m_form(&form)
    , m_name(&name)
    , m_field(&field)
{
}

std::string BoundField::label() const { return m_form->translator().gettext(m_field->label()); }

std::string BoundField::help_text() const
{
    // In gettext catalogues the empty id conventionally names the header entry, so an empty help
    // text is not looked up.
    return m_field->help_text().empty() ? std::string() : m_form->translator().gettext(m_field->help_text());
}

FormValue BoundField::value() const
{
    // A bound form shows what was posted, so a rejected entry appears again for correction.
    if (m_form->is_bound())
        return m_field->widget().value_from_data(*m_form->data(), *m_name);
    return m_form->initial(*m_name);
}

const ErrorList& BoundField::errors() const { return m_form->errors_of(*m_name); }

std::string BoundField::widget_html() const
{
    HtmlAttributes extra;
    if (m_field->required() && m_field->widget().use_required_attribute())
        extra.push_back({"required", std::nullopt});
    extra.push_back({"id", id_for_label()});
    const i18n::Translator& translator = m_form->translator();
    // A secret widget is told only whether a value is stored and whether clearing was requested;
    // the value itself is not passed on to rendering.
    if (const auto* secret = dynamic_cast<const StoredSecretInput*>(&m_field->widget())) {
        StoredSecretInput::State state;
        state.stored = !value_text(m_form->initial(*m_name)).empty();
        state.clear_requested = m_form->is_bound() && StoredSecretInput::clear_requested(*m_form->data(), *m_name);
        return secret->render_secret(*m_name, state, extra, translator);
    }
    return m_field->widget().render(*m_name, value(), extra, translator);
}

std::string BoundField::label_tag_html() const
{
    return "<label for=\"" + html_escape(id_for_label()) + "\">" + html_escape(label()) + ":</label>";
}

std::string BoundField::errors_html() const
{
    const ErrorList& list = errors();
    if (list.empty())
        return {};
    std::string html = "<ul class=\"errorlist\">";
    // Messages can contain posted text, as the invalid choice message does, so they are escaped
    // here.
    for (const auto& message : list)
        html += "<li>" + html_escape(message) + "</li>";
    return html + "</ul>";
}

TemplateValue BoundField::to_template() const
{
    TemplateValue::List messages;
    for (const auto& message : errors())
        messages.emplace_back(message);
    // A snapshot: errors added later do not appear in it. Entries marked as safe HTML are already
    // markup, while label, help text and messages are handed over as plain text.
    TemplateValue value = TemplateValue::object();
    value.set("name", name());
    value.set("id_for_label", id_for_label());
    value.set("label", label());
    value.set("help_text", help_text());
    value.set("errors", TemplateValue(std::move(messages)));
    value.set("widget", TemplateValue::safe_html(widget_html()));
    value.set("label_tag", TemplateValue::safe_html(label_tag_html()));
    value.set("errors_html", TemplateValue::safe_html(errors_html()));
    return value;
}

Form::Form(i18n::Translator translator, std::optional<PostedData> data)
    : m_translator(std::move(translator))
    , m_data(std::move(data))
{
}

Form::~Form() = default;

// Names must be unique: a repeated one would be listed twice and replace the starting value, yet
// emplace would keep the first field. `name` is moved last because the lines before still need it.
void Form::add_field(std::string name, std::unique_ptr<Field> field, FormValue initial)
{
    m_initial[name] = std::move(initial);
    m_order.push_back(name);
    m_fields.emplace(std::move(name), std::move(field));
}

const Field& Form::field(std::string_view name) const
{
    const auto found = m_fields.find(name);
    if (found == m_fields.end())
        throw std::out_of_range("no form field named " + std::string(name));
    return *found->second;
}

BoundField Form::operator[](std::string_view name) const
{
    const auto found = m_fields.find(name);
    if (found == m_fields.end())
        throw std::out_of_range("no form field named " + std::string(name));
    // Passes the map's own key, not the argument, whose text may vanish after the call.
    return BoundField(*this, found->first, *found->second);
}

std::vector<BoundField> Form::bound_fields() const
{
    std::vector<BoundField> all;
    for (const auto& name : m_order)
        all.push_back((*this)[name]);
    return all;
}

const FormValue& Form::initial(std::string_view name) const
{
    const auto found = m_initial.find(name);
    return found == m_initial.end() ? NO_VALUE : found->second;
}

const ErrorList& Form::errors_of(std::string_view name) const
{
    for (const auto& [field, messages] : m_errors)
        if (field == name)
            return messages;
    return NO_ERRORS;
}

// Also withdraws the field's cleaned value, so a field that passed its own check but is faulted
// later no longer has one.
void Form::add_error(const std::string& name, std::string message)
{
    for (auto& [field, messages] : m_errors)
        if (field == name) {
            messages.push_back(std::move(message));
            m_cleaned.erase(name);
            return;
        }
    // Entries stay in the order in which fields first failed.
    m_errors.push_back({name, {std::move(message)}});
    m_cleaned.erase(name);
}

const ErrorDict& Form::errors()
{
    if (!m_cleaned_once)
        full_clean();
    return m_errors;
}

// An unbound form is never valid, and asking does not start its cleaning.
bool Form::is_valid() { return is_bound() && errors().empty(); }

void Form::full_clean()
{
    // Set before the work, so that a call to errors() during cleaning does not start it again.
    m_cleaned_once = true;
    if (!m_data)
        return;
    for (const auto& name : m_order) {
        const Field& definition = *m_fields.at(name);
        const FormValue raw = definition.widget().value_from_data(*m_data, name);
        ErrorList messages;
        // The input struct holds references; `raw` and the name live until clean returns, and
        // initial() refers to a stored or shared value.
        FormValue value = definition.clean({name, raw, initial(name), *m_data}, m_translator, messages);
        if (messages.empty())
            m_cleaned[name] = std::move(value);
        else
            for (auto& message : messages)
                add_error(name, std::move(message));
    }
    // Reached even when fields have failed, so it cannot count on every name being in m_cleaned.
    post_clean();
}

} // namespace corvanta::web::forms
