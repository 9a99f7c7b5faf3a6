#pragma once
// The settings form: the fourteen user-edited fields of the settings record,
// in this order: language, sync_enabled, lan_enabled, divoom_enabled,
// hue_enabled, hue_ip, hue_api_key, sound_enabled, keycontroller_enabled,
// stay_awake, app_theme, awair_enabled, awair_api_key, usage_data_enabled.
//
// Validation cleans each field as the record defines it, then runs the record's
// own check (AppSettings::clean) on the record with the cleaned values; all its
// messages are in the form's language.
//
// The two stored credentials (hue_api_key, awair_api_key) never reach the page:
// their inputs are always empty, with a "stored" placeholder and a Clear check
// box while a value is stored. Posting an empty input keeps the stored value,
// posting text replaces it, ticking Clear with nothing typed removes it; the
// record's check sees these effective values.
//
// One form per request, on the request's thread.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/app_settings.h"
#include "web/forms/form.h"

namespace corvanta::web::forms {

// One section of the settings page.
struct Fieldset {
    using Item = std::variant<BoundField, std::vector<BoundField>>; // a field, or a group of fields
    std::string title;                // translated
    std::vector<Item> fields;
    std::vector<std::string> classes; // {"settings-section"}
    std::optional<std::string> id;
};

class AppSettingsForm : public Form {
public:
    // The browser-side patterns of the three text inputs, with their messages.
    static constexpr const char* HUE_IP_PATTERN =
        R"((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))";
    static constexpr const char* HUE_API_KEY_PATTERN = "^[A-Za-z0-9]{32,40}$";
    static constexpr const char* AWAIR_API_KEY_PATTERN = R"(^[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+$)";

    // Bound to `data` when given, else unbound; on `instance` when given, else
    // on the stored settings (AppSettings::load, which creates the row with its
    // defaults; a database error reaches the caller).
    explicit AppSettingsForm(i18n::Translator translator, std::optional<PostedData> data = std::nullopt,
        std::optional<data::AppSettings> instance = std::nullopt);

    // The record with the form's values applied once the form was cleaned.
    const data::AppSettings& instance() const { return m_instance; }

    // The record with the valid values applied; written when `commit`.
    // Throws std::logic_error on a form that is not valid.
    data::AppSettings save(bool commit = true);

    // The six sections of the settings page, built anew on every call.
    std::vector<Fieldset> get_fieldsets() const;
    // The same for a page template: a list of objects with "title", "classes"
    // (joined by blanks), "id" (when set) and "fields", each entry a bound field
    // (BoundField::to_template) with "is_group" false, or {"is_group": true,
    // "group": [bound fields]}.
    TemplateValue fieldsets_context() const;

protected:
    void post_clean() override;

private:
    data::AppSettings m_instance;
};

} // namespace corvanta::web::forms
