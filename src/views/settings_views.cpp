/*
 * Serves the settings form and three information pages as views that share one immutable bundle of
 * renderer, router and configuration. A request for the form loads the stored record and builds a
 * form on it; a POST validates first and, when refused, goes back through the same rendering path
 * with a list of errors. An accepted POST runs in a fixed order: take the record from the form,
 * mark the setup complete, write the console line, store, announce the change, redirect. The
 * information pages only render a template, one of them with the result of an update check.
 */
#include "views/settings_views.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "util/console.h"
#include "util/message_id.h"
#include "web/forms/settings_form.h"
#include "web/i18n/translator.h"
#include "web/pages/page_renderer.h"
#include "web/route_table.h"
#include "web/router.h"
#include "web/settings_event.h"

namespace corvanta::views {

namespace {

// One const instance is held through a shared_ptr by each view's closure, so it lives as long as
// any of the views does. Requests only read it, which is why the handlers take it by const
// reference.
struct Shared {
    std::shared_ptr<const web::PageRenderer> renderer;
    web::Router router;
    SettingsViewConfig config;
};

void write_console(const SettingsViewConfig& config, std::string_view line)
{
    if (config.console)
        config.console(line);
    else
        util::console_line(line);
}

// One entry per message of a refused save, in the order of the page: whether
// it links to its field ("linked"), the control's "id", the field's "label"
// and the "message". A field the page does not show is not linked.
web::TemplateValue error_summary(web::forms::AppSettingsForm& form)
{
    // Built in two passes: first the fields the page shows, in page order, then what is left in
    // the form's error map. The set of shown names keeps a message from being listed in both.
    web::TemplateValue::List entries;
    const auto entry = [&entries](const web::forms::BoundField* field, const std::string& message) {
        web::TemplateValue item = web::TemplateValue::object();
        item.set("linked", field != nullptr);
        if (field) {
            item.set("id", field->id_for_label());
            item.set("label", field->label());
        }
        item.set("message", message);
        entries.push_back(std::move(item));
    };
    std::set<std::string, std::less<>> shown;
    const auto add = [&](const web::forms::BoundField& field) {
        // The name is recorded even when the field has no errors; the set means "on the page", not
        // "has failed".
        shown.insert(field.name());
        for (const auto& message : field.errors())
            entry(&field, message);
    };
    // An item is either one field or a group of several, so the variant is unpacked here; both
    // kinds end in the same add().
    for (const auto& fieldset : form.get_fieldsets())
        for (const auto& item : fieldset.fields) {
            if (const auto* single = std::get_if<web::forms::BoundField>(&item))
                add(*single);
            else
                for (const auto& field : std::get<std::vector<web::forms::BoundField>>(item))
                    add(field);
        }
    // Errors whose key matches no shown field would otherwise be lost, leaving a refused save
    // without a reason. They get a null field, so "linked" is false and neither "id" nor "label"
    // is set.
    for (const auto& [name, messages] : form.errors()) {
        if (shown.count(name))
            continue;
        for (const auto& message : messages)
            entry(nullptr, message);
    }
    return web::TemplateValue(std::move(entries));
}

// `summary`: the errors of a refused save, shown above the form.
web::Response render_settings(web::Request& request, const Shared& shared, const web::forms::AppSettingsForm& form,
    const data::AppSettings& stored, std::optional<web::TemplateValue> summary = std::nullopt)
{
    web::TemplateValue context = web::TemplateValue::object();
    // Both keys are set only for a refused save; a plain view of the page leaves them out of the
    // context.
    if (summary) {
        context.set("save_failed", true);
        context.set("error_summary", std::move(*summary));
    }
    context.set("form", form.fieldsets_context());
    context.set("website_url", core::WEBSITE_URL());
    // Read from the stored record, not from the posted form, so a refused first save still counts
    // as incomplete.
    context.set("incomplete_initial_settings", !stored.has_completed_initial_settings);
    // The form posts the token itself; the layout's copy is for scripts.
    context.set("csrf_token", request.csrf_token());
    return shared.renderer->render(request, "settings_overview.html", N_("Settings"), std::move(context));
}

web::Response settings_overview(web::Request& request, const Shared& shared)
{
    const auto translator = web::i18n::shipped_catalogues().translator(request.language_code);
    // The same loaded record backs the form and the setup flag, so both describe one state of the
    // store.
    const data::AppSettings stored = data::AppSettings::load();
    if (request.method != "POST") {
        const web::forms::AppSettingsForm form(translator, std::nullopt, stored);
        return render_settings(request, shared, form, stored);
    }

    web::forms::AppSettingsForm form(translator, web::forms::PostedData(request.form.pairs()), stored);
    // Validation has to run before error_summary() reads the errors. The form is passed on with
    // its posted values, so the user's input is shown again.
    if (!form.is_valid())
        return render_settings(request, shared, form, stored, error_summary(form));

    // The form only hands over the record here; the write is record.save() below. That leaves room
    // to set the setup flag, so both reach the store in one save.
    data::AppSettings record = form.save(false);
    record.has_completed_initial_settings = true;
    write_console(shared.config,
        std::string("[settings] saving lan_enabled=") + (record.lan_enabled ? "True" : "False"));
    record.save();
    // A hub that is not running yet, or a bus that refuses, is logged there;
    // the values are stored either way.
    web::publish_settings_changed_event(record);
    // Redirecting after the POST means that reloading the resulting page does not send the form
    // again.
    return web::Response::redirect(shared.router.reverse("settings_saved"));
}

} // namespace

web::ViewMap settings_views(const web::ProjectSettings& settings, SettingsViewConfig config)
{
    // Renderer and router are built once, when the views are created, and not per request.
    auto shared = std::make_shared<const Shared>(
        Shared{web::PageRenderer::shipped(settings), web::Router(web::url_patterns(settings)), std::move(config)});
    web::ViewMap views;
    views["settings_overview"] = [shared](web::Request& request) { return settings_overview(request, *shared); };
    views["settings_saved"] = [shared](web::Request& request) {
        return shared->renderer->render(request, "settings_saved.html", N_("Settings saved"), web::TemplateValue::object());
    };
    views["privacy_and_data"] = [shared](web::Request& request) {
        return shared->renderer->render(
            request, "privacy_and_data.html", N_("Privacy & Data"), web::TemplateValue::object());
    };
    views["about"] = [shared](web::Request& request) {
        // The check runs on each request for this page. With none configured, a default
        // AppUpdateInfo goes through the same context builder, so the template finds "app_update"
        // either way.
        const auto& check = shared->config.update_check;
        web::TemplateValue context = web::TemplateValue::object();
        context.set("app_update", web::app_update_context(check ? check() : web::AppUpdateInfo{}));
        return shared->renderer->render(request, "about.html", N_("About"), std::move(context));
    };
    return views;
}

} // namespace corvanta::views
