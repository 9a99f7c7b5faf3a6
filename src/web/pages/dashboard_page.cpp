/*
 * Builds the dashboard view, a closure that gathers its context anew for each request and hands it
 * to the renderer. The closure owns the update check and a share of the renderer, so both outlive
 * the call that built it. The check's result is turned into a nested value beside the integration
 * switches.
 */
#include "web/pages/dashboard_page.h"

#include <utility>

#include "data/app_settings.h"
#include "util/message_id.h"

namespace corvanta::web {

TemplateValue app_update_context(const AppUpdateInfo& update)
{
    TemplateValue app_update = TemplateValue::object();
    app_update.set("latest_version", update.latest_version);
    app_update.set("installer_url", update.installer_url);
    app_update.set("installer_filename", update.installer_filename);
    app_update.set("update_available", update.update_available);
    app_update.set("check_ok", update.check_ok);
    return app_update;
}

View dashboard_view(std::shared_ptr<const PageRenderer> renderer, UpdateCheck update_check)
{
    return [renderer = std::move(renderer), update_check = std::move(update_check)](Request& request) {
        const auto settings = data::AppSettings::load();
        TemplateValue integrations = TemplateValue::object();
        integrations.set("hue", settings.hue_enabled);
        integrations.set("divoom", settings.divoom_enabled);
        integrations.set("awair", settings.awair_enabled);

        TemplateValue context = TemplateValue::object();
        context.set("integrations", std::move(integrations));
        // Calling an empty std::function throws std::bad_function_call, so a view built without a
        // check uses a default AppUpdateInfo instead.
        context.set("app_update", app_update_context(update_check ? update_check() : AppUpdateInfo{}));
        return renderer->render(request, "dashboard.html", N_("Dashboard"), std::move(context));
    };
}

} // namespace corvanta::web
