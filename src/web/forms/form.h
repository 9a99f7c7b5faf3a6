#pragma once
// A form: named fields in order, either unbound (showing initial values) or
// bound to posted data, which it cleans once, on the first question about its
// validity, in its translator's language. One form serves one request on one
// thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/forms/fields.h"
#include "web/forms/form_data.h"
#include "web/i18n/translator.h"
#include "web/templating/template_value.h"

namespace corvanta::web::forms {

// Field name -> messages, in field order.
using ErrorDict = std::vector<std::pair<std::string, ErrorList>>;

class Form;

// One field of one form, as a page shows it. Cheap to copy; refers to its form,
// which must outlive it.
class BoundField {
public:
    BoundField(const Form& form, const std::string& name, const Field& field);

    const std::string& name() const { return *m_name; }
    std::string id_for_label() const { return "id_" + *m_name; }
    std::string label() const;     // translated
    std::string help_text() const; // translated, "" when none
    const Field& field() const { return *m_field; }
    // The value the input shows: the posted one on a bound form, else the initial one.
    FormValue value() const;
    const ErrorList& errors() const;

    // The input's HTML.
    std::string widget_html() const;
    // <label for="id_name">Label:</label>
    std::string label_tag_html() const;
    // <ul class="errorlist"><li>…</li></ul>, or "" without errors.
    std::string errors_html() const;

    // "name", "id_for_label", "label", "help_text", "errors" (texts), and the
    // markup "widget", "label_tag", "errors_html".
    TemplateValue to_template() const;

private:
    const Form* m_form;
    const std::string* m_name;
    const Field* m_field;
};

class Form {
public:
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    bool is_bound() const { return m_data.has_value(); }
    // Bound and without errors (cleans on first call).
    bool is_valid();
    const ErrorDict& errors();
    const ErrorList& errors_of(std::string_view name) const; // after cleaning; empty before
    // The cleaned values of the fields without errors.
    const std::map<std::string, FormValue, std::less<>>& cleaned_data() const { return m_cleaned; }

    const Field& field(std::string_view name) const;
    BoundField operator[](std::string_view name) const;
    std::vector<BoundField> bound_fields() const;
    const std::vector<std::string>& field_names() const { return m_order; }

    const i18n::Translator& translator() const { return m_translator; }
    const std::optional<PostedData>& data() const { return m_data; }
    const FormValue& initial(std::string_view name) const;

    // Adds an error to a field and drops its cleaned value.
    void add_error(const std::string& name, std::string message);

protected:
    Form(i18n::Translator translator, std::optional<PostedData> data);

    void add_field(std::string name, std::unique_ptr<Field> field, FormValue initial);
    // Runs after the fields are cleaned (the record's own check of a record form).
    virtual void post_clean() {}

private:
    void full_clean();

    i18n::Translator m_translator;
    std::optional<PostedData> m_data;
    std::vector<std::string> m_order;
    std::map<std::string, std::unique_ptr<Field>, std::less<>> m_fields;
    std::map<std::string, FormValue, std::less<>> m_initial;
    std::map<std::string, FormValue, std::less<>> m_cleaned;
    ErrorDict m_errors;
    bool m_cleaned_once = false;
};

} // namespace corvanta::web::forms
